// A ManagerHost for tests: records every sleep and every program the
// handlers start, in order, and either runs those programs for real, each to
// its end before the handler goes on, or only records them. Sleeps take no
// time unless realSleepMs says so.
#pragma once

#include "ManagerHost.h"

#include <QList>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <memory>

class ScriptedHost
{
public:
    enum class Programs { Run, RecordOnly };

    explicit ScriptedHost(Programs programs = Programs::RecordOnly);
    ~ScriptedHost();

    ManagerHost host();

    // "sleep 1000", "sc create Vyx ...", "open <folder>", "kill <name>".
    QStringList events;
    // Milliseconds of real time each sleep takes besides waiting for the
    // started programs (for loops that poll a real process).
    int realSleepMs = 0;

    // Waits until every started program has ended.
    void waitForPrograms();

private:
    Programs m_programs;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// Writes an executable shell script that stands in for a service program:
// it runs until it is terminated (or, with ignoreTerm, until it is killed).
QString writeServiceScript(const QString& path, bool ignoreTerm = false);

// Ends every running service of the redirected service records at once, so
// that no test leaves a process behind.
void killAllServices();
