// Creation and wiring of the manager's forms.
#include "ManagerForms.h"

#include <QGuiApplication>
#include <QScreen>

// Members are built in the order the header declares them, so formSet exists before portDiscovery
// and registerChecks take it, and window exists before the two dialogs that it parents.
ManagerForms::ManagerForms(ManagerHost host)
    : formSet(host)
    , portDiscovery(formSet, host)
    , registerChecks(formSet, portDiscovery, host)
    , window(formSet)
    , portDialog(formSet.formPortSet, &window)
    , formOFD(formSet.zarn)
    , ofdWindow(formOFD, &window)
{
    // FormCreate runs before any of the hooks below are assigned.
    formSet.FormCreate();
    formSet.showPortDialog = [this] {
        // Below the configured-port list, near its buttons.
        portDialog.move(window.pos() + QPoint(98, 393));
        // exec blocks until the dialog closes, so whoever calls showPortDialog reads formPortSet
        // only after the user is done.
        portDialog.exec();
    };
    formSet.portRefresh = [this] { portDiscovery.tick(); };
    formSet.createAutomationObject = [this] { registerChecks.CreateAutomationObject(); };
    formSet.closeAutomationObject = [this] { registerChecks.CloseAutomationObject(); };
    formSet.checkComHandler = [this] { registerChecks.btnCheckComClick(); };
    formSet.testOfdHandler = [this] { registerChecks.btnTestOFDClick(); };
    registerChecks.showOfdForm = [this](const QString& identity) {
        formOFD.lblKKM = identity;
        const QRect main = window.frameGeometry();
        // Centres the OFD window on the main frame; for a 400 by 300 form centred at (600, 400) it
        // goes to (400, 250).
        ofdWindow.move(main.center() - QPoint(FormOFD::clientWidth / 2, FormOFD::clientHeight / 2));
        ofdWindow.exec();
    };
}

void ManagerForms::show()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // The narrow size is 561 by 649, so on a 1920 by 1040 area centred at (960, 520) the
        // window goes to (680, 196).
        const QSize size(FormSet::narrowClientWidth, FormSet::clientHeight);
        window.move(available.center() - QPoint(size.width() / 2, size.height() / 2));
    }
    window.show();
}
