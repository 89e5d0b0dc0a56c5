// The recording host of the manager's tests.
#include "ScriptedHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <sys/types.h>

#include "ServiceControl.h"

ScriptedHost::ScriptedHost(Programs programs)
    : m_programs(programs)
{ }

ScriptedHost::~ScriptedHost()
{
    waitForPrograms();
}

ManagerHost ScriptedHost::host()
{
    ManagerHost host;
    host.sleep = [this](int ms) {
        events << QStringLiteral("sleep %1").arg(ms);
        waitForPrograms();
        if (realSleepMs > 0)
            QThread::msleep(static_cast<unsigned long>(realSleepMs));
    };
    host.processEvents = [] { QCoreApplication::processEvents(); };
    host.shellOpen = [this](const QString& program, const QString& parameters) {
        events << QFileInfo(program).fileName() + QLatin1Char(' ') + parameters;
        if (m_programs == Programs::RecordOnly)
            return true;
        auto process = std::make_unique<QProcess>();
        process->setProgram(program);
        process->setArguments(QProcess::splitCommand(parameters));
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start();
        const bool started = process->waitForStarted(10000);
        // Each program ends before the handler goes on, so that two `sc` runs
        // never overlap and the outcome does not depend on their timing.
        process->waitForFinished(60000);
        m_processes.push_back(std::move(process));
        return started;
    };
    host.openFolder = [this](const QString& folder) {
        events << QStringLiteral("open ") + folder;
        return true;
    };
    host.killProcessByName = [this](const QString& name) {
        events << QStringLiteral("kill ") + name;
        return false;
    };
    return host;
}

void ScriptedHost::waitForPrograms()
{
    for (auto& process : m_processes) {
        if (process->state() != QProcess::NotRunning)
            process->waitForFinished(60000);
    }
}

QString writeServiceScript(const QString& path, bool ignoreTerm)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    // The shell stays the service's process (the layer signals only a
    // process that still runs the program it started with) and ends on
    // SIGTERM.
    file.write(
        ignoreTerm ? "#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 1; done\n" : "#!/bin/sh\nwhile :; do sleep 1; done\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
    return path;
}

void killAllServices()
{
    for (const QString& name : ServiceControl::services()) {
        const qint64 pid = ServiceControl::processId(name);
        if (pid > 0)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}
