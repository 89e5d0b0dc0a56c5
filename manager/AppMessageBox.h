// The manager's one way to tell the user something: the application's
// message box, captioned with the application title and kept on top.
#pragma once

#include <QString>

#include <functional>

class AppMessageBox
{
public:
    enum class Icon { Information, Warning, Error };
    using Handler = std::function<void(const QString& text, Icon icon)>;

    // Shows text and returns when the user has closed the box.
    static void show(const QString& text, Icon icon = Icon::Information);

    // Replaces the box, e.g. by a recorder in tests; an empty handler gives
    // back the real box. Returns the handler that was in place.
    static Handler setHandler(Handler handler);

    // The title of every box.
    static QString title();

private:
    static void showBox(const QString& text, Icon icon);
    static Handler& handler();
};
