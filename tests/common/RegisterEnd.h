// The register's end of a pseudo-terminal linked under a COM name, collecting
// whatever the bridge writes to it. Tests that use it link ruvo_pty.
#pragma once

#include "PseudoTerminal.h"

#include <QByteArray>
#include <QObject>
#include <QString>

struct RegisterEnd
{
    explicit RegisterEnd(const QString& comName)
    {
        opened = pty.open() && pty.linkAs(comName);
        QObject::connect(&pty, &PseudoTerminal::readyRead, [this] { received += pty.readAll(); });
    }

    PseudoTerminal pty;
    bool opened = false;
    QByteArray received;
};
