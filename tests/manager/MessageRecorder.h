// Catches the manager's message boxes for the life of the object, so tests
// read their texts and icons instead of blocking on them.
#pragma once

#include "AppMessageBox.h"

#include <QList>
#include <QString>
#include <QStringList>

class MessageRecorder
{
public:
    struct Message
    {
        QString text;
        AppMessageBox::Icon icon;
    };

    MessageRecorder();
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    const QList<Message>& messages() const { return m_messages; }
    QStringList texts() const;
    void clear() { m_messages.clear(); }

private:
    QList<Message> m_messages;
    AppMessageBox::Handler m_previous;
};
