// Bringing up server, registers and relays for one run.
#include "BenchRig.h"

#include "ConditionWait.h"
#include "RawRegisterLine.h"
#include "RelayFleet.h"
#include "SimulatedRegister.h"
#include "TcpRegisterLine.h"
#include "U2eRegisterLine.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace {

// The budget each simulated register is told to grant on every channel once the bridge is up;
// bringUpBridge passes it as the only entry of each grant plan.
constexpr int fullGrant = 127;

} // namespace

BenchRig::BenchRig(QObject* parent)
    : QObject(parent)
{ }

BenchRig::~BenchRig()
{
    // Stops relays and frees lines, registers and server even when the owner never called
    // tearDown; calling it again after an explicit tearDown is harmless because every pointer is
    // reset and every list cleared.
    tearDown();
}

// Any other name, the empty one included, returns false and leaves *relay as the caller set it.
bool BenchRig::parseRelay(const QString& name, Relay* relay)
{
    if (name == QLatin1String("direct"))
        *relay = Relay::Direct;
    else if (name == QLatin1String("socat"))
        *relay = Relay::Socat;
    else if (name == QLatin1String("bridge"))
        *relay = Relay::Bridge;
    else
        return false;
    return true;
}

QString BenchRig::relayName(Relay relay)
{
    switch (relay) {
    case Relay::Direct: return QStringLiteral("direct");
    case Relay::Socat: return QStringLiteral("socat");
    case Relay::Bridge: return QStringLiteral("bridge");
    }
    // Reached only for a value outside the three enumerators.
    return QString();
}

// Keeps only the latest reason and returns false, so each bring-up step can end with return
// fail(...).
bool BenchRig::fail(const QString& reason)
{
    m_errorString = reason;
    return false;
}

bool BenchRig::bringUp(const Options& options)
{
    // The server listens first because every relay mode needs its port; on a later failure nothing
    // is torn down here, and the partly built rig stays until tearDown or destruction.
    m_server = std::make_unique<TestOfdServer>(options.server);
    if (!m_server->listen())
        return fail(QStringLiteral("test server: %1").arg(m_server->errorString()));
    // Setting RUVO_BENCH_TRACE echoes each server message line as a warning.
    if (qEnvironmentVariableIsSet("RUVO_BENCH_TRACE"))
        connect(m_server.get(), &TestOfdServer::message, this,
            [](const QString& line) { qWarning("server: %s", qPrintable(line)); });
    // Decided for every relay kind, so logBytes always has a folder to sum.
    m_logsDir = options.logsDir.isEmpty() ? options.workDir + QStringLiteral("/logs") : options.logsDir;
    switch (options.relay) {
    case Relay::Direct: return bringUpDirect(options);
    case Relay::Socat: return bringUpSocat(options);
    case Relay::Bridge: return bringUpBridge(options);
    }
    return false;
}

bool BenchRig::bringUpDirect(const Options& options)
{
    // No relay process: each line is a TCP socket straight to the server, and the run is ready
    // once the server counts as many open connections as registers.
    for (int i = 0; i < options.registers; ++i) {
        auto* line = new TcpRegisterLine(this);
        line->connectTo(m_server->port());
        m_lines.append(line);
    }
    if (!waitUntil([&] { return m_server->openConnectionCount() >= options.registers; }, options.timeoutMs))
        return fail(QStringLiteral("direct sockets: %1 of %2 connected")
                        .arg(m_server->openConnectionCount())
                        .arg(options.registers));
    return true;
}

bool BenchRig::bringUpSocat(const Options& options)
{
    // Links are workDir/pty/line1 to lineN, numbered from 1.
    const QString ptyDir = options.workDir + QStringLiteral("/pty");
    QDir().mkpath(ptyDir);
    QStringList links;
    for (int i = 0; i < options.registers; ++i)
        links.append(QStringLiteral("%1/line%2").arg(ptyDir).arg(i + 1));
    m_relays = std::make_unique<RelayFleet>();
    if (!m_relays->startSocat(links, m_server->port()))
        return fail(m_relays->errorString());
    for (const QString& link : std::as_const(links)) {
        // The wait also ends when any socat has ended, and the second existence check then turns
        // that into a failure instead of waiting out the whole timeout.
        if (!waitUntil([&] { return QFileInfo::exists(link) || m_relays->endedCount() > 0; }, options.timeoutMs) ||
            !QFileInfo::exists(link))
            return fail(QStringLiteral("socat did not make %1").arg(link));
        auto* line = new RawRegisterLine(this);
        // The line is not yet in m_lines, so it is deleted here, after its error text has been
        // copied.
        if (!line->open(link)) {
            const QString error = line->errorString();
            delete line;
            return fail(error);
        }
        m_lines.append(line);
    }
    // An open pty does not prove socat reached the server, so the server's connection count is
    // checked too.
    if (!waitUntil([&] { return m_server->openConnectionCount() >= options.registers; }, options.timeoutMs))
        return fail(
            QStringLiteral("socat: %1 of %2 connected").arg(m_server->openConnectionCount()).arg(options.registers));
    return true;
}

bool BenchRig::bringUpBridge(const Options& options)
{
    QList<RelayFleet::BridgeDevice> devices;
    for (int i = 0; i < options.registers; ++i) {
        // Registers are COM1 to COMn, and the bridge device list pairs ids "1" to "n" with those
        // names.
        const QString comName = QStringLiteral("COM%1").arg(i + 1);
        auto* simulatedRegister = new SimulatedRegister(comName, this);
        if (!simulatedRegister->open())
            return fail(QStringLiteral("%1: %2").arg(comName, simulatedRegister->errorString()));
        m_registers.append(simulatedRegister);
        // Only channel 0 of each register gets a line; other channels are connected below but
        // carry no traffic.
        m_lines.append(new U2eRegisterLine(simulatedRegister, 0, this));
        devices.append({QString::number(i + 1), comName});
    }
    m_relays = std::make_unique<RelayFleet>();
    if (!m_relays->startBridge(
            options.bridgeProgram, devices, m_logsDir, options.workDir + QStringLiteral("/bridge.out")))
        return fail(m_relays->errorString());

    // The bridge takes the version answer in the pass after its request, so
    // frames sent after the second request come after an accepted answer.
    if (!waitUntil(
            [&] {
                // An ended relay stops the wait early; the check after the wait then reports it as
                // a failure.
                if (m_relays->endedCount() > 0)
                    return true;
                for (const SimulatedRegister* r : std::as_const(m_registers))
                    if (r->versionRequests() < 2)
                        return false;
                return true;
            },
            options.timeoutMs) ||
        m_relays->endedCount() > 0)
        return fail(QStringLiteral("bridge: no version handshake with every register (see %1/bridge.out and the logs)")
                        .arg(options.workDir));

    // One deadline covers every retry round, so repeated connect requests never stretch bring-up
    // past timeoutMs.
    const QDeadlineTimer deadline(options.timeoutMs);
    const auto allConnected = [&] {
        for (const SimulatedRegister* r : std::as_const(m_registers))
            for (int channel = 0; channel < options.channels; ++channel)
                if (r->lastConnectState(channel) != 1)
                    return false;
        return true;
    };
    while (!allConnected()) {
        if (deadline.hasExpired() || m_relays->endedCount() > 0)
            return fail(QStringLiteral("bridge: not every channel connected"));
        // A connect request that met a pass still waiting for the version is
        // ignored by the bridge; ask again for those still unconnected.
        for (SimulatedRegister* r : std::as_const(m_registers))
            for (int channel = 0; channel < options.channels; ++channel)
                if (r->lastConnectState(channel) != 1)
                    r->connectChannel(channel, QStringLiteral("127.0.0.1"), m_server->port());
        // Each round waits at most 5000 ms and at least 1 ms: with 12000 ms left it waits 5000,
        // with the deadline passed it waits 1 ms and the loop top then fails.
        waitUntil(allConnected, int(qMin<qint64>(5000, qMax<qint64>(1, deadline.remainingTime()))));
    }
    // The register grants the largest budget again after every data frame.
    for (SimulatedRegister* r : std::as_const(m_registers))
        for (int channel = 0; channel < options.channels; ++channel)
            r->setGrantPlan(channel, {fullGrant});
    return true;
}

QList<qint64> BenchRig::relayPids() const
{
    // The direct rig starts no relays, so it reports no pids and no ended relays.
    return m_relays ? m_relays->pids() : QList<qint64>();
}

int BenchRig::endedRelays() const
{
    return m_relays ? m_relays->endedCount() : 0;
}

qint64 BenchRig::logBytes() const
{
    qint64 total = 0;
    // Files in subfolders count too.
    QDirIterator it(m_logsDir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        total += QFileInfo(it.next()).size();
    return total;
}

int BenchRig::protocolErrors() const
{
    int errors = 0;
    // Only simulated registers are checked, so direct and socat rigs always report 0.
    for (const SimulatedRegister* r : m_registers)
        errors += int(r->protocolErrors().size());
    return errors;
}

void BenchRig::tearDown()
{
    // Relays end before lines and registers so their logs are complete; lines go before registers
    // because bridge lines wrap a register, and the server goes last.
    if (m_relays)
        m_relays->stop();
    m_relays.reset();
    qDeleteAll(m_lines);
    m_lines.clear();
    qDeleteAll(m_registers);
    m_registers.clear();
    m_server.reset();
}
