// The application's message box and its replaceable handler.
#include "AppMessageBox.h"

#include <QApplication>
#include <QMessageBox>

void AppMessageBox::show(const QString& text, Icon icon)
{
    // An empty handler, the default, falls through to the real modal box.
    const Handler& current = handler();
    if (current)
        current(text, icon);
    else
        showBox(text, icon);
}

AppMessageBox::Handler AppMessageBox::setHandler(Handler replacement)
{
    // The old handler is moved out before the replacement is stored, so the caller can put it back
    // later.
    Handler previous = std::move(handler());
    handler() = std::move(replacement);
    return previous;
}

QString AppMessageBox::title()
{
    const QString name = QCoreApplication::applicationName();
    // An application without a name still gets a caption.
    return name.isEmpty() ? QStringLiteral("Mendrik") : name;
}

void AppMessageBox::showBox(const QString& text, Icon icon)
{
    QMessageBox::Icon boxIcon = QMessageBox::Information;
    if (icon == Icon::Warning)
        boxIcon = QMessageBox::Warning;
    else if (icon == Icon::Error)
        boxIcon = QMessageBox::Critical;
    QMessageBox box(boxIcon, title(), text, QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
}

AppMessageBox::Handler& AppMessageBox::handler()
{
    // A function-local static, so the handler exists on first use whatever the order of static
    // initialization.
    static Handler instance;
    return instance;
}
