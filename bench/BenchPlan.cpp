// Planning and running the measurement rounds.
#include "BenchPlan.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>

namespace {

// Flushes after each line, so progress appears at once even when stderr is buffered.
void progress(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

QString number(qint64 value)
{
    return QString::number(value);
}

// One figure of a finished run for the progress line.
QString headline(const QJsonObject& result)
{
    // A failed run shows only its error. Otherwise each known figure present is printed with four
    // significant digits, so an upMBps of 123.456 shows as "upMBps=123.5". A result without
    // "intact" counts as intact.
    if (!result.value(QStringLiteral("ok")).toBool())
        return QStringLiteral("FAILED: %1").arg(result.value(QStringLiteral("error")).toString());
    static const QStringList keys{QStringLiteral("upMBps"), QStringLiteral("downMBps"), QStringLiteral("rtt1MedianUs"),
        QStringLiteral("rtt100MedianUs"), QStringLiteral("cpuPercentOfCore"), QStringLiteral("wakeupsPerSecond"),
        QStringLiteral("aggregateMBps"), QStringLiteral("rttP99Us"), QStringLiteral("logBytesPerByte")};
    QStringList parts;
    for (const QString& key : keys)
        if (result.contains(key))
            parts.append(QStringLiteral("%1=%2").arg(key).arg(result.value(key).toDouble(), 0, 'g', 4));
    if (!result.value(QStringLiteral("intact")).toBool(true))
        parts.append(QStringLiteral("NOT INTACT"));
    return parts.join(QLatin1Char(' '));
}

} // namespace

BenchPlan::BenchPlan(const Settings& settings)
    : m_settings(settings)
{
    // Builds the usual variant set for one command: socat and bridge with the same arguments after
    // "--relay", plus bridge-b running the same bridge arguments with bridgeProgramB when that is
    // set. For example, pair({"idle"}) gives ["--relay","socat","idle"] and
    // ["--relay","bridge","idle"].
    const auto pair = [this](const QStringList& arguments) {
        QList<Variant> variants{
            {QStringLiteral("socat"), QStringList{QStringLiteral("--relay"), QStringLiteral("socat")} + arguments},
            {QStringLiteral("bridge"), QStringList{QStringLiteral("--relay"), QStringLiteral("bridge")} + arguments}};
        if (!m_settings.bridgeProgramB.isEmpty())
            variants.append({QStringLiteral("bridge-b"),
                QStringList{QStringLiteral("--relay"), QStringLiteral("bridge")} + arguments,
                m_settings.bridgeProgramB});
        return variants;
    };
    const Settings& s = m_settings;
    m_cases.append(
        {QStringLiteral("throughput"), QStringLiteral("Throughput, %1 KiB each way").arg(s.throughputBytes / 1024),
            pair({QStringLiteral("throughput"), QStringLiteral("--bytes"), number(s.throughputBytes)})});

    // direct is put first, so it runs before the relays in even rounds. addLatencyFloor subtracts
    // its figures per round.
    QList<Variant> latency = pair({QStringLiteral("latency"), QStringLiteral("--count"), number(s.latencyCount)});
    latency.prepend({QStringLiteral("direct"),
        {QStringLiteral("--relay"), QStringLiteral("direct"), QStringLiteral("latency"), QStringLiteral("--count"),
            number(s.latencyCount)}});
    m_cases.append(
        {QStringLiteral("latency"), QStringLiteral("Latency, %1 round trips per size").arg(s.latencyCount), latency});

    m_cases.append(
        {QStringLiteral("idle"), QStringLiteral("Idle, %1 registers for %2 s").arg(s.idleRegisters).arg(s.idleSeconds),
            pair({QStringLiteral("idle"), QStringLiteral("--registers"), number(s.idleRegisters),
                QStringLiteral("--seconds"), number(s.idleSeconds)})});

    // One case per entry, named scale-N, so an entry of 16 gives scale-16.
    for (int registers : s.scaleRegisters)
        m_cases.append({QStringLiteral("scale-%1").arg(registers),
            QStringLiteral("Scale, %1 registers, %2 KiB document and answer each")
                .arg(registers)
                .arg(s.scaleBytes / 1024),
            pair({QStringLiteral("scale"), QStringLiteral("--registers"), number(registers), QStringLiteral("--bytes"),
                number(s.scaleBytes)})});

    m_cases.append({QStringLiteral("fleet"),
        QStringLiteral("Fleet, %1 registers at 10 messages of 100 B per second for %2 s")
            .arg(s.fleetRegisters)
            .arg(s.fleetSeconds),
        pair({QStringLiteral("fleet"), QStringLiteral("--registers"), number(s.fleetRegisters),
            QStringLiteral("--seconds"), number(s.fleetSeconds), QStringLiteral("--rate"), QStringLiteral("10")})});

    // The proxies against a pty-to-pty socat (an older bridge without them
    // has nothing to measure here).
    for (const int protocol : {2, 3}) {
        // The proxy cases only have socat and bridge variants; bridge-b is never added here.
        const QStringList arguments{QStringLiteral("proxy"), QStringLiteral("--protocol"), number(protocol),
            QStringLiteral("--count"), number(s.proxyCount)};
        m_cases.append({QStringLiteral("proxy-%1").arg(protocol),
            QStringLiteral("Serial proxy, protocol %1: %2 commands of the cash software, one at a time")
                .arg(protocol)
                .arg(s.proxyCount),
            {{QStringLiteral("socat"), QStringList{QStringLiteral("--relay"), QStringLiteral("socat")} + arguments},
                {QStringLiteral("bridge"),
                    QStringList{QStringLiteral("--relay"), QStringLiteral("bridge")} + arguments}}});
    }

    // Built only when a tmpfs root is given. Both variants are the same bridge upload with
    // --answer-bytes 0 and differ only in where the logs go.
    if (!s.tmpfsRoot.isEmpty()) {
        const QStringList upload{QStringLiteral("--relay"), QStringLiteral("bridge"), QStringLiteral("throughput"),
            QStringLiteral("--bytes"), number(s.throughputBytes), QStringLiteral("--answer-bytes"),
            QStringLiteral("0")};
        m_cases.append({QStringLiteral("logging"),
            QStringLiteral("Logging, %1 KiB register to server, logs on tmpfs or disk").arg(s.throughputBytes / 1024),
            {{QStringLiteral("logs-tmpfs"), upload + QStringList{QStringLiteral("--logs-root"), s.tmpfsRoot}},
                {QStringLiteral("logs-disk"), upload + QStringList{QStringLiteral("--logs-root"), s.workRoot}}}});
    }

    // Names act as prefixes, so "scale" keeps every scale-N case. The case order is kept, and the
    // break adds each case at most once even when several names match it.
    if (!s.only.isEmpty()) {
        QList<Case> chosen;
        for (const Case& c : std::as_const(m_cases))
            for (const QString& name : s.only)
                if (c.name.startsWith(name)) {
                    chosen.append(c);
                    break;
                }
        m_cases = chosen;
    }
}

// Runs this same executable with "measure" and the variant's arguments in a separate process. The
// variant's own bridge program wins over the default.
QJsonObject BenchPlan::runChild(const QString& caseName, const Variant& variant) const
{
    QProcess child;
    QStringList arguments{QStringLiteral("measure")};
    arguments += variant.arguments;
    arguments += {QStringLiteral("--work-root"), m_settings.workRoot, QStringLiteral("--bridge"),
        variant.bridgeProgram.isEmpty() ? m_settings.bridgeProgram : variant.bridgeProgram};
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The child receives SIGTERM if this process dies, so an aborted bench leaves no measurements
    // running.
    child.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    child.start(QCoreApplication::applicationFilePath(), arguments);
    // On timeout: terminate, wait up to 10 s, then kill and wait up to 5 s, and report the case as
    // failed.
    if (!child.waitForFinished(m_settings.childTimeoutSeconds * 1000)) {
        child.terminate();
        if (!child.waitForFinished(10000)) {
            child.kill();
            child.waitForFinished(5000);
        }
        return QJsonObject{{QStringLiteral("ok"), false},
            {QStringLiteral("error"),
                QStringLiteral("%1/%2 took longer than %3 s")
                    .arg(caseName, variant.label)
                    .arg(m_settings.childTimeoutSeconds)}};
    }
    // Only the last stdout line is read as the result, so earlier output lines are ignored. Empty
    // output splits into one empty line, which is not a JSON object and gives "no result".
    const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
    const QJsonDocument document = QJsonDocument::fromJson(lines.constLast());
    if (!document.isObject())
        return QJsonObject{{QStringLiteral("ok"), false},
            {QStringLiteral("error"), QStringLiteral("no result (exit code %1)").arg(child.exitCode())}};
    return document.object();
}

void BenchPlan::run()
{
    QElapsedTimer clock;
    clock.start();
    // Every round runs every variant of every case once, so index i of each result list is round
    // i. addLatencyFloor depends on that.
    for (int round = 0; round < m_settings.runs; ++round) {
        for (const Case& c : std::as_const(m_cases)) {
            QList<Variant> order = c.variants;
            // Alternate which side goes first, so a slow drift of the
            // machine's load does not always favour the same side.
            if (round % 2)
                std::reverse(order.begin(), order.end());
            for (const Variant& variant : std::as_const(order)) {
                QElapsedTimer runClock;
                runClock.start();
                const QJsonObject result = runChild(c.name, variant);
                m_results[c.name][variant.label].append(result);
                progress(QStringLiteral("[%1/%2] %3 %4 (%5 s): %6")
                             .arg(round + 1)
                             .arg(m_settings.runs)
                             .arg(c.name, variant.label)
                             .arg(double(runClock.elapsed()) / 1000.0, 0, 'f', 1)
                             .arg(headline(result)));
            }
        }
    }
    addLatencyFloor();
    // The elapsed time covers all rounds plus the floor computation.
    m_elapsedSeconds = double(clock.elapsed()) / 1000.0;
}

void BenchPlan::addLatencyFloor()
{
    // The round trip a relay adds: its round trip minus the direct socket's
    // in the same round.
    if (!m_results.contains(QStringLiteral("latency")))
        return;
    auto& latency = m_results[QStringLiteral("latency")];
    // A copy, and empty when direct never ran, in which case the i < direct.size() bound skips
    // every run.
    const QList<QJsonObject> direct = latency.value(QStringLiteral("direct"));
    for (const QString& label : {QStringLiteral("socat"), QStringLiteral("bridge"), QStringLiteral("bridge-b")}) {
        if (!latency.contains(label))
            continue;
        QList<QJsonObject>& runs = latency[label];
        // Runs and direct results are paired by index, which is the round. A round where either
        // side failed gets no added figures.
        for (qsizetype i = 0; i < runs.size() && i < direct.size(); ++i) {
            if (!runs[i].value(QStringLiteral("ok")).toBool() || !direct.at(i).value(QStringLiteral("ok")).toBool())
                continue;
            for (const QString& key : {QStringLiteral("rtt1MedianUs"), QStringLiteral("rtt1P99Us"),
                     QStringLiteral("rtt100MedianUs"), QStringLiteral("rtt100P99Us")}) {
                QString added = QStringLiteral("added") + key;
                // "added" followed by "rtt1MedianUs" has the "r" at index 5; uppercasing it gives
                // "addedRtt1MedianUs". A key missing from a result reads as 0 in the subtraction.
                added[5] = added.at(5).toUpper();
                runs[i][added] = runs[i].value(key).toDouble() - direct.at(i).value(key).toDouble();
            }
        }
    }
}
