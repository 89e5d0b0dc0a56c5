// Recording of the manager's message boxes.
#include "MessageRecorder.h"

MessageRecorder::MessageRecorder()
{
    // Each message is appended instead of shown; the handler it replaces is kept.
    m_previous = AppMessageBox::setHandler([this](const QString& text, AppMessageBox::Icon icon) {
        m_messages.append({text, icon});
    });
}

MessageRecorder::~MessageRecorder()
{
    // Puts back the replaced handler, so later messages no longer reach this object.
    AppMessageBox::setHandler(m_previous);
}

QStringList MessageRecorder::texts() const
{
    QStringList result;
    for (const Message& message : m_messages)
        result << message.text;
    return result;
}
