// `Mendrik`: the administrator's manager of the bridge service.
#include "ManagerForms.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mendrik"));
    QApplication::setFont(TFormSet::formFont());

    ManagerForms forms;
    forms.show();

    // For unattended checks: closes the window, as the user would, after the
    // given number of milliseconds.
    bool timed = false;
    const int quitAfterMs = qEnvironmentVariableIntValue("MENDRIK_QUIT_AFTER_MS", &timed);
    if (timed && quitAfterMs >= 0)
        QTimer::singleShot(quitAfterMs, &forms.window, &QWidget::close);

    return app.exec();
}
