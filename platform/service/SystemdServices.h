// The service control layer on a host where systemd runs as the init
// system: each service is a unit in the local unit folder, started,
// stopped and watched through systemctl, so it gets systemd's supervision
// (restart after a crash, the journal, ordering at boot and shutdown).
#pragma once

#include "ServiceControl.h"

#include <QString>
#include <QStringList>

class SystemdServices
{
public:
    // What a call came to: error 0 for success, else the number and text
    // that `sc` prints.
    struct Outcome
    {
        int error = 0;
        QString message;
    };

    // The folder for units that `create` writes: RUVO_SYSTEMD_UNIT_DIR,
    // else /etc/systemd/system.
    static QString unitDir();
    // "vyx.service" for "Vyx": lower case, and every character that a unit
    // name cannot hold written as \xNN, as systemd-escape does.
    static QString unitName(const QString& serviceName);
    // The unit file that `create` writes for a record whose binary path is
    // valid (see ServiceCommandLine): the path as ExecStart with its quoting.
    static QString unitText(const ServiceControl::Record& record);

    static bool exists(const QString& name);
    static bool record(const QString& name, ServiceControl::Record* out);
    static Outcome create(const ServiceControl::Record& record);
    static Outcome remove(const QString& name);
    static Outcome start(const QString& name);
    static Outcome stop(const QString& name, int timeoutMs);
    static ServiceControl::State query(const QString& name);
    static qint64 processId(const QString& name);
    // Services whose units `create` wrote, by name, sorted.
    static QStringList services();
};
