// Starting and ending the relay processes.
#include "RelayFleet.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

RelayFleet::RelayFleet(QObject* parent)
    : QObject(parent)
{ }

RelayFleet::~RelayFleet()
{
    // This uses a shorter grace than stop()'s default. After an explicit stop() the list is empty,
    // so this does nothing.
    stop(2000);
}

QProcess* RelayFleet::launch(const QString& program, const QStringList& arguments, const QString& outputPath)
{
    // The process is parented to the fleet and added to m_processes only once it has started. A
    // failed start deletes it and leaves the reason in m_errorString.
    auto* process = new QProcess(this);
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    // Both streams append to the same file, so earlier output is kept; an empty path discards
    // them.
    process->setStandardOutputFile(outputPath.isEmpty() ? QProcess::nullDevice() : outputPath, QIODevice::Append);
    process->setStandardErrorFile(outputPath.isEmpty() ? QProcess::nullDevice() : outputPath, QIODevice::Append);
    // A relay must never outlive the benchmark, whatever ends it.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process->start();
    if (!process->waitForStarted(10000)) {
        m_errorString = QStringLiteral("%1: %2").arg(program, process->errorString());
        delete process;
        return nullptr;
    }
    m_processes.append(process);
    return process;
}

bool RelayFleet::startSocat(const QStringList& linkPaths, quint16 port)
{
    for (const QString& link : linkPaths) {
        const QStringList arguments{
            QStringLiteral("pty,raw,echo=0,link=%1").arg(link), QStringLiteral("tcp:127.0.0.1:%1").arg(port)};
        if (!launch(QStringLiteral("socat"), arguments, QString()))
            return false;
    }
    return true;
}

bool RelayFleet::startSocatPair(const QString& linePathA, const QString& linePathB)
{
    // Both ends are opened as existing files, raw and without echo, so socat copies bytes between
    // two terminals made elsewhere.
    const QStringList arguments{
        QStringLiteral("file:%1,raw,echo=0").arg(linePathA), QStringLiteral("file:%1,raw,echo=0").arg(linePathB)};
    return launch(QStringLiteral("socat"), arguments, QString()) != nullptr;
}

bool RelayFleet::startBridge(
    const QString& program, const QList<BridgeDevice>& devices, const QString& logsDir, const QString& outputPath)
{
    // Builds one <device> element per register with its id and line name. The header and logs
    // section are added by startBridgeWith().
    QByteArray entries;
    for (const BridgeDevice& device : devices)
        entries += "  <device>\n    <id>" + device.id.toUtf8() + "</id>\n    <port>" + device.comName.toUtf8() +
            "</port>\n  </device>\n";
    return startBridgeWith(program, entries, logsDir, outputPath);
}

bool RelayFleet::startBridgeProxy(const QString& program, int protocol, const QString& app, const QString& dev,
    const QString& logsDir, const QString& outputPath)
{
    // This is a single proxy entry with the fixed id P1; the register's side is set to 115200
    // baud.
    const QByteArray entry = "  <device type=\"ovy\">\n    <id>P1</id>\n    <protocol>" + QByteArray::number(protocol) +
        "</protocol>\n    <app><port>" + app.toUtf8() + "</port></app>\n    <dev><port>" + dev.toUtf8() +
        "</port><baudrate>115200</baudrate></dev>\n  </device>\n";
    return startBridgeWith(program, entry, logsDir, outputPath);
}

bool RelayFleet::startBridgeWith(
    const QString& program, const QByteArray& entries, const QString& logsDir, const QString& outputPath)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<settings>\n" + entries;
    xml += "  <logs>\n    <dir>" + logsDir.toUtf8() + "</dir>\n  </logs>\n</settings>\n";
    // The service reads its settings from this fixed place under PROGRAMDATA, so the file is
    // written in full before launch. A short write counts as failure.
    const QString vyxDir = qEnvironmentVariable("PROGRAMDATA") + QStringLiteral("/Ruvo/Vyx");
    QDir().mkpath(vyxDir);
    QDir().mkpath(logsDir);
    QFile file(vyxDir + QStringLiteral("/settings.xml"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(xml) != xml.size()) {
        m_errorString = QStringLiteral("cannot write %1").arg(file.fileName());
        return false;
    }
    file.close();
    // No argument: the service itself, as it runs in production.
    return launch(program, {}, outputPath) != nullptr;
}

QList<qint64> RelayFleet::pids() const
{
    QList<qint64> result;
    // Only running processes are listed, so a later sample covers just the live ones.
    for (const QProcess* process : m_processes)
        if (process->state() == QProcess::Running)
            result.append(process->processId());
    return result;
}

int RelayFleet::endedCount() const
{
    int ended = 0;
    // Counts processes that started and have since exited. The proxy warm-up gives up early on a
    // nonzero count.
    for (const QProcess* process : m_processes)
        if (process->state() == QProcess::NotRunning)
            ++ended;
    return ended;
}

void RelayFleet::stop(int graceMs)
{
    // Every process gets SIGTERM before any is waited on, so they shut down in parallel.
    for (QProcess* process : std::as_const(m_processes))
        if (process->state() == QProcess::Running)
            ::kill(pid_t(process->processId()), SIGTERM);
    // One deadline shared by all the waits keeps this phase within graceMs. With 5000 ms and a
    // first process that takes 3000 ms, the others get at most 2000 ms. qMax keeps each wait at
    // least 1 ms once the deadline has passed.
    const QDeadlineTimer deadline(graceMs);
    for (QProcess* process : std::as_const(m_processes))
        if (process->state() == QProcess::Running)
            process->waitForFinished(int(qMax<qint64>(1, deadline.remainingTime())));
    // Any process still running is killed outright and waited for up to 2 s.
    for (QProcess* process : std::as_const(m_processes)) {
        if (process->state() == QProcess::Running) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
    // Deleting the QProcess objects and clearing the list leaves pids() empty and lets the fleet
    // start new processes.
    qDeleteAll(m_processes);
    m_processes.clear();
}
