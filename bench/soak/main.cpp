// ruvo-soak: the bridge under a fault-injection soak. N simulated registers
// on pseudo-terminals keep all four channels busy with random documents that
// echo servers send back, while a fault injector drops and restores register
// lines, kills servers (resetting their connections and refusing new ones
// until they are back) and stalls them with SIGSTOP/SIGCONT. At the end
// every session is checked against what the protocol promises, and the
// bridge's memory, open descriptors and threads are compared with their
// values after warm-up. Prints a table; exits non-zero on any violation.
#include "ProcessProbe.h"
#include "SoakRegister.h"
#include "SoakServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/prctl.h>

namespace {

// Flushed at once so progress lines show up promptly even when stdout is a pipe or file.
void say(const QString& text)
{
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

// Runs the event loop for `ms`, or until `done` holds.
void pump(qint64 ms, const std::function<bool()>& done = {})
{
    // Each pass runs a nested event loop for at most 100 ms, so `done` is checked about every 100
    // ms. For example, ms = 250 gives slices of 100, 100 and 50 ms. The qMax of 1 keeps the last
    // slice from being a zero timeout.
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired() && !(done && done())) {
        QEventLoop loop;
        QTimer::singleShot(int(qMin<qint64>(100, qMax<qint64>(1, deadline.remainingTime()))), &loop, &QEventLoop::quit);
        loop.exec();
    }
}

struct Usage
{
    qint64 rssKb = 0;
    int threads = 0;
    int fds = 0;
};

// RSS and threads come from ProcessProbe. Descriptors are the entries of /proc/PID/fd, and
// QDir::System keeps entries such as sockets and pipes in the count.
Usage usageOf(qint64 pid)
{
    const ProcessSample sample = ProcessProbe::sample({pid});
    Usage usage;
    usage.rssKb = sample.rssKb;
    usage.threads = sample.threads;
    usage.fds = int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                        .size());
    return usage;
}

// Sums the sizes of all files, hidden ones included, in every subfolder. A missing folder gives 0.
qint64 folderBytes(const QString& path)
{
    qint64 total = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Fault-injection soak of the bridge service."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("registers"), QStringLiteral("Registers (1 to 200)."), QStringLiteral("n"),
        QStringLiteral("50")});
    parser.addOption({QStringLiteral("minutes"), QStringLiteral("Length of the run."), QStringLiteral("minutes"),
        QStringLiteral("10")});
    parser.addOption({QStringLiteral("servers"), QStringLiteral("Echo server processes."), QStringLiteral("n"),
        QStringLiteral("4")});
    parser.addOption({QStringLiteral("warmup"),
        QStringLiteral("Warm-up before the first faults and the baseline sample, in seconds."),
        QStringLiteral("seconds"), QStringLiteral("60")});
    parser.addOption({QStringLiteral("bridge"), QStringLiteral("The bridge program."), QStringLiteral("path")});
    parser.addOption(
        {QStringLiteral("server"), QStringLiteral("The ofd-test-server program."), QStringLiteral("path")});
    parser.addOption({QStringLiteral("work"),
        QStringLiteral("Folder for links, settings and logs (a temporary one if not given)."), QStringLiteral("path")});
    parser.addOption({QStringLiteral("seed"), QStringLiteral("Seed of the random documents and faults."),
        QStringLiteral("n"), QStringLiteral("1")});
    parser.addOption(
        {QStringLiteral("log-file-mib"), QStringLiteral("Size limit of one log file (settings.xml maxfilesize)."),
            QStringLiteral("MiB"), QStringLiteral("16")});
    parser.process(app);

    // toInt() yields 0 for text that is not a number, so a bad --registers value becomes 1 and
    // --servers likewise becomes 1.
    const int registers = qBound(1, parser.value(QStringLiteral("registers")).toInt(), 200);
    // At least half a minute, so runMs is never below 30000.
    const double minutes = qMax(0.5, parser.value(QStringLiteral("minutes")).toDouble());
    const int serverCount = qBound(1, parser.value(QStringLiteral("servers")).toInt(), 16);
    const qint64 runMs = qint64(minutes * 60000);
    // Warm-up is capped at a quarter of the run. With 10 minutes, runMs = 600000 and the cap is
    // 150000, so the default 60 s stays 60000. With 0.5 minutes the cap is 7500.
    const qint64 warmupMs = qMin<qint64>(qint64(parser.value(QStringLiteral("warmup")).toInt()) * 1000, runMs / 4);
    const quint32 seed = parser.value(QStringLiteral("seed")).toUInt();
    const int logFileMiB = qMax(1, parser.value(QStringLiteral("log-file-mib")).toInt());
    const QString binDir = QCoreApplication::applicationDirPath();
    const QString bridgeProgram = parser.isSet(QStringLiteral("bridge")) ? parser.value(QStringLiteral("bridge"))
                                                                         : binDir + QStringLiteral("/Brivane");
    const QString serverProgram = parser.isSet(QStringLiteral("server")) ? parser.value(QStringLiteral("server"))
                                                                         : binDir + QStringLiteral("/ofd-test-server");

    // Created even when --work is given; it lives until main returns.
    QTemporaryDir temporary;
    const QString work =
        QDir(parser.isSet(QStringLiteral("work")) ? parser.value(QStringLiteral("work")) : temporary.path())
            .absolutePath();
    QDir().mkpath(work);
    // Set before any child starts, so the bridge started below inherits these folders through its
    // environment.
    qputenv("PROGRAMDATA", (work + QStringLiteral("/ProgramData")).toLocal8Bit());
    qputenv("RUVO_COM_DIR", (work + QStringLiteral("/com")).toLocal8Bit());
    qputenv("RUVO_REGISTRY_DIR", (work + QStringLiteral("/registry")).toLocal8Bit());
    qputenv("RUVO_SERVICES_DIR", (work + QStringLiteral("/services")).toLocal8Bit());
    const QString logsDir = work + QStringLiteral("/logs");
    // Writes to a closed socket or pipe then fail with an error instead of killing the soak.
    std::signal(SIGPIPE, SIG_IGN);

    // Servers.
    std::vector<std::unique_ptr<SoakServer>> servers;
    // Any server that does not start ends the run with exit code 2 before any register or the
    // bridge exists.
    for (int i = 0; i < serverCount; ++i) {
        servers.push_back(std::make_unique<SoakServer>(serverProgram));
        if (!servers.back()->start()) {
            say(QStringLiteral("soak: cannot start %1: %2").arg(serverProgram, servers.back()->errorString()));
            return 2;
        }
    }

    // Registers: register r's channel c talks to server (r + c) mod K.
    SoakRegister::Options registerOptions;
    std::vector<std::unique_ptr<SoakRegister>> fleet;
    for (int r = 0; r < registers; ++r) {
        // The port is looked up on each call, so a server brought back later is reached on its
        // current port. Example with 4 servers: register 5, channel 2 goes to server (5 + 2) mod 4
        // = 3. `servers` is captured by reference and outlives every register.
        auto portOf = [&servers, r](int channel) { return servers[size_t(r + channel) % servers.size()]->port(); };
        fleet.push_back(std::make_unique<SoakRegister>(
            QStringLiteral("COM%1").arg(r + 1), portOf, seed * 7919u + quint32(r), registerOptions));
        if (!fleet.back()->open()) {
            say(QStringLiteral("soak: cannot make COM%1: %2").arg(r + 1).arg(fleet.back()->errorString()));
            return 2;
        }
    }

    // The bridge, as the service runs in production.
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<settings>\n";
    // Device ids and COM names run from 1 to `registers`, the same names the registers were opened
    // under above.
    for (int r = 0; r < registers; ++r)
        xml += "  <device><id>" + QByteArray::number(r + 1) + "</id><port>COM" + QByteArray::number(r + 1) +
            "</port></device>\n";
    // Puts the log folder under the work folder, where it is measured at the end.
    xml += "  <logs><dir>" + logsDir.toUtf8() + "</dir><maxfilesize>" + QByteArray::number(logFileMiB) +
        "</maxfilesize></logs>\n</settings>\n";
    QDir().mkpath(work + QStringLiteral("/ProgramData/Ruvo/Vyx"));
    QFile settings(work + QStringLiteral("/ProgramData/Ruvo/Vyx/settings.xml"));
    // A short write counts as failure just like a failed open.
    if (!settings.open(QIODevice::WriteOnly | QIODevice::Truncate) || settings.write(xml) != xml.size()) {
        say(QStringLiteral("soak: cannot write %1").arg(settings.fileName()));
        return 2;
    }
    settings.close();
    // Both output streams of the bridge go to bridge.out in the work folder.
    QProcess bridge;
    bridge.setProgram(bridgeProgram);
    bridge.setStandardInputFile(QProcess::nullDevice());
    bridge.setStandardOutputFile(work + QStringLiteral("/bridge.out"));
    bridge.setStandardErrorFile(work + QStringLiteral("/bridge.out"));
    // As with the servers, the bridge is killed if the soak process dies.
    bridge.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    bridge.start();
    if (!bridge.waitForStarted(10000)) {
        say(QStringLiteral("soak: cannot start %1: %2").arg(bridgeProgram, bridge.errorString()));
        return 2;
    }
    // Kept for /proc sampling and for the SIGTERM at the end.
    const qint64 bridgePid = bridge.processId();
    say(QStringLiteral("soak: %1 registers, %2 servers, %3 min, bridge pid %4, work %5")
            .arg(registers)
            .arg(serverCount)
            .arg(minutes)
            .arg(bridgePid)
            .arg(work));

    QElapsedTimer clock;
    clock.start();
    // Starts at zero; the watch timer raises it once per second for the whole run, quiet phases
    // included.
    Usage peak;
    auto notePeak = [&] {
        const Usage now = usageOf(bridgePid);
        peak.rssKb = qMax(peak.rssKb, now.rssKb);
        peak.threads = qMax(peak.threads, now.threads);
        peak.fds = qMax(peak.fds, now.fds);
    };
    // Fires inside every pump(), so stuck sessions are ended and peaks noted through every phase.
    QTimer watch;
    watch.setInterval(1000);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (auto& soakRegister : fleet)
            soakRegister->checkProgress();
        notePeak();
    });
    watch.start();

    auto setRunning = [&](bool running) {
        for (auto& soakRegister : fleet)
            soakRegister->setRunning(running);
    };
    auto allQuiet = [&] {
        for (auto& soakRegister : fleet)
            if (!soakRegister->isQuiet())
                return false;
        return true;
    };
    // Lets running sessions end, waits for the bridge to settle, samples.
    auto quietSample = [&](const char* what) {
        // Stops new sessions and waits up to 120 s for all registers to go quiet. It then waits 5
        // s more and samples, even if some register is still busy after the 120 s. Traffic is
        // turned back on afterwards.
        setRunning(false);
        pump(120000, allQuiet);
        pump(5000);
        const Usage usage = usageOf(bridgePid);
        say(QStringLiteral("soak: %1 at %2 s: RSS %3 KiB, %4 threads, %5 descriptors")
                .arg(QLatin1String(what))
                .arg(clock.elapsed() / 1000)
                .arg(usage.rssKb)
                .arg(usage.threads)
                .arg(usage.fds));
        setRunning(true);
        return usage;
    };

    // Warm-up, then the baseline.
    setRunning(true);
    pump(warmupMs);
    const Usage baseline = quietSample("baseline");

    // Faults until the end of the run.
    QRandomGenerator random(seed);
    int lineDrops = 0, serverKills = 0, serverStalls = 0;
    // A server takes one fault at a time; its flag is cleared by the timer that brings it back.
    std::vector<bool> serverBusy(servers.size(), false);
    QTimer injector;
    injector.setSingleShot(true);
    std::function<void()> injectNext = [&] {
        // bounded(100) gives 0 to 99: below 40 is a line drop (40 %), 40 to 69 a kill (30 %), and
        // 70 to 99 a stall (30 %).
        const int kind = int(random.bounded(100));
        if (kind < 40) {
            SoakRegister* target = fleet[size_t(random.bounded(int(fleet.size())))].get();
            // Picking a register whose line is already down, or a busy server below, injects
            // nothing, but the next fault is still scheduled.
            if (target->isLineUp()) {
                target->dropLine();
                ++lineDrops;
                // The upper bound is exclusive, so the line is back after 1 to 5 s. `target` as
                // context drops the timer if the register is destroyed first.
                QTimer::singleShot(int(random.bounded(1000, 5001)), target, [target] { target->restoreLine(); });
            }
        } else {
            const int s = int(random.bounded(int(servers.size())));
            if (!serverBusy[size_t(s)]) {
                serverBusy[size_t(s)] = true;
                SoakServer* server = servers[size_t(s)].get();
                if (kind < 70) {
                    server->kill();
                    ++serverKills;
                    // The restart comes 0 to 5 s later on the same port. Until then, connections
                    // to that port are refused.
                    QTimer::singleShot(int(random.bounded(0, 5001)), server, [&, server, s] {
                        if (!server->start())
                            say(QStringLiteral("soak: server %1 did not come back: %2")
                                    .arg(s)
                                    .arg(server->errorString()));
                        serverBusy[size_t(s)] = false;
                    });
                } else {
                    server->pause();
                    ++serverStalls;
                    // The stall lasts 2 to 8 s.
                    QTimer::singleShot(int(random.bounded(2000, 8001)), server, [&, server, s] {
                        server->resume();
                        serverBusy[size_t(s)] = false;
                    });
                }
            }
        }
        // Each handler schedules the next fault 3 to 10 s later, so faults form one chain on the
        // single-shot timer.
        injector.start(int(random.bounded(3000, 10001)));
    };
    QObject::connect(&injector, &QTimer::timeout, injectNext);
    // The first fault comes one second after the baseline.
    injector.start(1000);

    // Leaves a fault-free tail of a tenth of the run, at most 30 s. For 10 minutes, 600000 - 30000
    // = 570000 ms. For 2 minutes, 120000 - 12000 = 108000 ms.
    const qint64 faultsEndMs = runMs - qMin<qint64>(runMs / 10, 30000);
    // Progress lines fall on multiples of 30 s of the run clock.
    qint64 nextReportMs = (clock.elapsed() / 30000 + 1) * 30000;
    // The `done` callback also prints progress, and it ends the fault phase early if the bridge
    // process stops running.
    pump(qMax<qint64>(0, faultsEndMs - clock.elapsed()), [&] {
        if (clock.elapsed() >= nextReportMs) {
            nextReportMs += 30000;
            qint64 sessions = 0, completed = 0;
            for (auto& soakRegister : fleet) {
                sessions += soakRegister->totals().sessions;
                completed += soakRegister->totals().completed;
            }
            const Usage now = usageOf(bridgePid);
            say(QStringLiteral("soak: %1 s: %2 sessions, %3 completed; faults %4 line drops, %5 server kills, %6 "
                               "stalls; RSS %7 KiB, %8 threads, %9 fds")
                    .arg(clock.elapsed() / 1000)
                    .arg(sessions)
                    .arg(completed)
                    .arg(lineDrops)
                    .arg(serverKills)
                    .arg(serverStalls)
                    .arg(now.rssKb)
                    .arg(now.threads)
                    .arg(now.fds));
        }
        return bridge.state() != QProcess::Running;
    });

    // Faults off: everything back, a last stretch of plain traffic.
    injector.stop();
    // Gives pending restore timers time to fire; a stall lasts at most 8 s and a kill's restart
    // comes within 5 s.
    pump(8000, [&] {
        for (bool busy : serverBusy)
            if (busy)
                return false;
        return true;
    });
    // Whatever is still stopped or down is brought back directly; resume() comes first because it
    // does nothing unless the process runs.
    for (auto& server : servers) {
        server->resume();
        if (!server->isRunning())
            server->start();
    }
    // Every line is asked to come back, whether or not it was dropped.
    for (auto& soakRegister : fleet)
        soakRegister->restoreLine();
    // The last stretch runs to the end of the run but lasts at least settleMs + 2000 ms (12 s with
    // defaults), so registers whose lines just came back can settle and owe no report. It ends
    // early if the bridge stops.
    pump(qMax<qint64>(registerOptions.settleMs + 2000, runMs - clock.elapsed()),
        [&] { return bridge.state() != QProcess::Running; });
    const bool bridgeAlive = bridge.state() == QProcess::Running;
    // Without a live bridge the end usage stays zero, and the RSS, thread and descriptor rows fail
    // through bridgeAlive.
    const Usage last = bridgeAlive ? quietSample("end") : Usage{};
    setRunning(false);
    watch.stop();

    // Totals.
    SoakRegister::Totals sum;
    QStringList violations;
    int protocolErrors = 0;
    // Every protocol error is counted, but only the first three of each register join the
    // violation list.
    for (auto& soakRegister : fleet) {
        const SoakRegister::Totals& t = soakRegister->totals();
        sum.sessions += t.sessions;
        sum.completed += t.completed;
        sum.reportedLosses += t.reportedLosses;
        sum.refused += t.refused;
        sum.lineDropLosses += t.lineDropLosses;
        sum.suppressedLosses += t.suppressedLosses;
        sum.bytesSent += t.bytesSent;
        sum.bytesEchoed += t.bytesEchoed;
        sum.corrupted += t.corrupted;
        sum.stuck += t.stuck;
        sum.missingReports += t.missingReports;
        violations += t.violations;
        protocolErrors += int(soakRegister->protocolErrors().size());
        for (const QString& error : soakRegister->protocolErrors().mid(0, 3))
            violations << soakRegister->comName() + QStringLiteral(": protocol: ") + error;
    }
    const qint64 logBytes = folderBytes(logsDir);
    // The bound is 30 log files of the size limit: 16 MiB gives 480 MiB, that is 503316480 bytes.
    const qint64 logBound = qint64(2) * 15 * logFileMiB * 1024 * 1024;

    // SIGTERM must end the bridge cleanly.
    bool stoppedCleanly = false;
    if (bridgeAlive) {
        ::kill(pid_t(bridgePid), SIGTERM);
        stoppedCleanly =
            bridge.waitForFinished(30000) && bridge.exitStatus() == QProcess::NormalExit && bridge.exitCode() == 0;
        if (bridge.state() == QProcess::Running) {
            bridge.kill();
            bridge.waitForFinished(5000);
        }
    }

    struct Row
    {
        QString what;
        QString value;
        QString bound;
        bool ok;
    };
    // Example: a baseline of 40000 KiB allows 60000 + 32768 = 92768 KiB at the end. Threads may
    // grow by 8 and descriptors by 16.
    const qint64 rssBoundKb = baseline.rssKb * 3 / 2 + 32 * 1024;
    const int threadBound = baseline.threads + 8;
    const int fdBound = baseline.fds + 16;
    // Rows with an empty bound are informational and always ok, except sessions and completed,
    // which must be above zero.
    const QList<Row> rows{
        {QStringLiteral("registers x channels"), QStringLiteral("%1 x 4").arg(registers), QString(), true},
        {QStringLiteral("run"), QStringLiteral("%1 s").arg(clock.elapsed() / 1000), QString(), true},
        {QStringLiteral("sessions"), QString::number(sum.sessions), QString(), sum.sessions > 0},
        {QStringLiteral("  echoed whole, checked"), QString::number(sum.completed), QString(), sum.completed > 0},
        {QStringLiteral("  cut short, reported 00"), QString::number(sum.reportedLosses), QString(), true},
        {QStringLiteral("  refused or failed, reported 00"), QString::number(sum.refused), QString(), true},
        {QStringLiteral("  cut by a line drop, reported after it"), QString::number(sum.lineDropLosses), QString(),
            true},
        {QStringLiteral("  report swallowed by a crossing close"), QString::number(sum.suppressedLosses), QString(),
            true},
        {QStringLiteral("bytes sent / echoed back"), QStringLiteral("%1 / %2").arg(sum.bytesSent).arg(sum.bytesEchoed),
            QString(), true},
        {QStringLiteral("faults: line drops / server kills / stalls"),
            QStringLiteral("%1 / %2 / %3").arg(lineDrops).arg(serverKills).arg(serverStalls), QString(), true},
        {QStringLiteral("corrupted or reordered echoes"), QString::number(sum.corrupted), QStringLiteral("0"),
            sum.corrupted == 0},
        {QStringLiteral("stuck sessions (loss without report)"), QString::number(sum.stuck), QStringLiteral("0"),
            sum.stuck == 0},
        {QStringLiteral("line drops without a later report"), QString::number(sum.missingReports), QStringLiteral("0"),
            sum.missingReports == 0},
        {QStringLiteral("protocol errors of the bridge"), QString::number(protocolErrors), QStringLiteral("0"),
            protocolErrors == 0},
        {QStringLiteral("bridge alive to the end"), bridgeAlive ? QStringLiteral("yes") : QStringLiteral("no"),
            QStringLiteral("yes"), bridgeAlive},
        {QStringLiteral("RSS KiB: baseline / end / peak"),
            QStringLiteral("%1 / %2 / %3").arg(baseline.rssKb).arg(last.rssKb).arg(peak.rssKb),
            QStringLiteral("end <= %1").arg(rssBoundKb), bridgeAlive && last.rssKb <= rssBoundKb},
        {QStringLiteral("threads: baseline / end / peak"),
            QStringLiteral("%1 / %2 / %3").arg(baseline.threads).arg(last.threads).arg(peak.threads),
            QStringLiteral("end <= %1").arg(threadBound), bridgeAlive && last.threads <= threadBound},
        {QStringLiteral("descriptors: baseline / end / peak"),
            QStringLiteral("%1 / %2 / %3").arg(baseline.fds).arg(last.fds).arg(peak.fds),
            QStringLiteral("end <= %1").arg(fdBound), bridgeAlive && last.fds <= fdBound},
        {QStringLiteral("log folder bytes"), QString::number(logBytes), QStringLiteral("<= %1").arg(logBound),
            logBytes <= logBound},
        {QStringLiteral("SIGTERM ends the bridge cleanly"),
            stoppedCleanly ? QStringLiteral("yes") : QStringLiteral("no"), QStringLiteral("yes"), stoppedCleanly},
    };
    // The exit code depends on the rows alone; the violation lines printed below only give detail.
    bool allOk = true;
    say(QString());
    say(QStringLiteral("| measure | value | bound | ok |"));
    say(QStringLiteral("|---|---|---|---|"));
    for (const Row& row : rows) {
        allOk = allOk && row.ok;
        say(QStringLiteral("| %1 | %2 | %3 | %4 |")
                .arg(row.what, row.value, row.bound, row.ok ? QStringLiteral("ok") : QStringLiteral("FAIL")));
    }
    // Stuck sessions are the rarest and the most telling: first.
    std::stable_partition(violations.begin(), violations.end(),
        [](const QString& text) { return text.contains(QLatin1String("no progress")); });
    for (const QString& text : violations.mid(0, 20))
        say(QStringLiteral("violation: ") + text);
    say(allOk ? QStringLiteral("soak: passed") : QStringLiteral("soak: FAILED"));
    // Registers go first because their port lambdas refer to the servers. Both are destroyed while
    // the application object still exists.
    fleet.clear();
    servers.clear();
    // 0 means passed, 1 means failed; setup failures returned 2 earlier.
    return allOk ? 0 : 1;
}
