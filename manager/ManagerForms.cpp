// Creation and wiring of the manager's forms.
#include "ManagerForms.h"

#include <QGuiApplication>
#include <QScreen>

ManagerForms::ManagerForms(ManagerHost host)
    : formSet(std::move(host))
    , window(formSet)
    , portDialog(formSet.formPortSet, &window)
{
    formSet.FormCreate();
    formSet.showPortDialog = [this] {
        // Below the configured-port list, near its buttons.
        portDialog.move(window.pos() + QPoint(98, 393));
        portDialog.exec();
    };
}

void ManagerForms::show()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        const QSize size(FormSet::NarrowClientWidth, FormSet::ClientHeight);
        window.move(available.center() - QPoint(size.width() / 2, size.height() / 2));
    }
    window.show();
}
