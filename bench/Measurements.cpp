// The measurement runs.
#include "Measurements.h"

#include "ConditionWait.h"
#include "OfdDocument.h"
#include "ProcessProbe.h"
#include "ProxyMeasurement.h"
#include "Statistics.h"
#include "RegisterLine.h"
#include "U2eRegisterLine.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace Measurements {

namespace {

// Divisor for CPU figures expressed per MiB moved.
constexpr double mebibyte = 1024.0 * 1024.0;

// A failed result has no intact key, only ok set to false and the error text.
QJsonObject failure(const QString& error)
{
    return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
}

BenchRig::Options rigOptions(const Parameters& parameters)
{
    BenchRig::Options options;
    options.relay = parameters.relay;
    options.registers = parameters.registers;
    options.workDir = parameters.workDir;
    options.logsDir = parameters.logsDir;
    options.bridgeProgram = parameters.bridgeProgram;
    // The bring-up timeout grows by 300 ms per register above a 60 s floor: 200 registers keep
    // 60000 ms, 400 registers get 120000 ms.
    options.timeoutMs = qMax(60000, parameters.registers * 300);
    options.server.keepReceived = false;
    return options;
}

// Pauses by running a local event loop, so sockets, timers and relay output keep being handled
// during the wait, unlike a sleep.
void letTimePass(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Per-register figures divide the totals for all relay processes: 20000 KiB RSS over 200 registers
// gives 100 KiB per register.
void addMemory(QJsonObject& out, const ProcessSample& sample, int registers)
{
    out[QStringLiteral("threads")] = sample.threads;
    out[QStringLiteral("processes")] = sample.processes;
    out[QStringLiteral("rssKiB")] = double(sample.rssKb);
    out[QStringLiteral("pssKiB")] = double(sample.pssKb);
    out[QStringLiteral("rssKiBPerRegister")] = double(sample.rssKb) / registers;
    out[QStringLiteral("pssKiBPerRegister")] = double(sample.pssKb) / registers;
}

struct RoundTrips
{
    // One entry per completed echo; fewer than requested means the timeout ended the series.
    std::vector<qint64> nanoseconds;
    bool intact = true;
};

// One message at a time: send, wait for the whole echo, send the next.
RoundTrips measureRoundTrips(RegisterLine* line, int size, int count, int timeoutMs)
{
    RoundTrips result;
    result.nanoseconds.reserve(size_t(count));
    QEventLoop loop;
    QElapsedTimer clock;
    QByteArray payload;
    QByteArray echoed;
    qint64 sentAt = 0;
    // The seed starts from the message size, so the 1-byte and 100-byte series use different
    // patterns, and each message takes the next seed.
    quint32 seed = 0xE0C40000u + quint32(size);
    const auto sendNext = [&] {
        payload = OfdDocument::patternBytes(++seed, size);
        echoed.clear();
        sentAt = clock.nsecsElapsed();
        line->send(payload);
    };
    // Echo chunks accumulate until at least the payload's length has come back; the time is taken
    // at the chunk that completes it, and any extra bytes make the comparison fail.
    const auto connection = QObject::connect(line, &RegisterLine::received, &loop, [&](const QByteArray& bytes) {
        echoed.append(bytes);
        if (echoed.size() < payload.size())
            return;
        result.nanoseconds.push_back(clock.nsecsElapsed() - sentAt);
        result.intact = result.intact && echoed == payload;
        if (int(result.nanoseconds.size()) >= count)
            loop.quit();
        else
            sendNext();
    });
    // On timeout the loop just quits with fewer samples; the caller compares the count with what
    // it asked for.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    clock.start();
    sendNext();
    loop.exec();
    // Disconnected before returning, because the lambda refers to locals of this function.
    QObject::disconnect(connection);
    return result;
}

} // namespace

QJsonObject throughput(const Parameters& parameters)
{
    BenchRig::Options options = rigOptions(parameters);
    // A negative answerBytes means the answer is as long as the document.
    const qint64 answerBytes = parameters.answerBytes < 0 ? parameters.bytes : parameters.answerBytes;
    options.server.mode = TestOfdServer::Mode::Receipt;
    options.server.answerSize = int(answerBytes);
    BenchRig rig;
    if (!rig.bringUp(options))
        return failure(rig.errorString());

    // The document is exactly `bytes` long on the wire, header included.
    const QByteArray body = OfdDocument::patternBytes(0xB0D10001u, int(parameters.bytes) - OfdDocument::headerSize);
    const QByteArray document = OfdDocument::makeDocument(body);
    // The expected answer is built locally from the same body and compared byte for byte with what
    // the register gets.
    const QByteArray receipt = OfdDocument::makeReceipt(body, 1, int(answerBytes));
    RegisterLine* line = rig.lines().constFirst();
    // Null for socat and direct lines; frames then stays 0 and the grant figures are left out.
    auto* u2eLine = qobject_cast<U2eRegisterLine*>(line);

    // Let the relay fall back into its idle rhythm first.
    letTimePass(300);
    const QList<qint64> pids = rig.relayPids();
    QEventLoop loop;
    QElapsedTimer clock;
    ProcessSample atStart, atUpEnd, atDownEnd;
    qint64 upEndNs = -1, downEndNs = -1, framesAtUpEnd = 0, frames = 0;
    bool upIntact = false;
    QByteArray got;
    // The server's receipt of the whole document ends the upload phase and starts the download
    // phase: time, CPU sample, body check and the frame count so far are all taken here.
    QObject::connect(rig.server(), &TestOfdServer::documentReceived, &loop, [&](int, const QByteArray& received) {
        upEndNs = clock.nsecsElapsed();
        atUpEnd = ProcessProbe::sample(pids);
        upIntact = received == body;
        framesAtUpEnd = u2eLine ? u2eLine->framesReceived() : 0;
    });
    // The download ends when the register holds at least the receipt's length; frames counts only
    // those that arrived after the upload ended.
    QObject::connect(line, &RegisterLine::received, &loop, [&](const QByteArray& bytes) {
        got.append(bytes);
        if (got.size() < receipt.size())
            return;
        downEndNs = clock.nsecsElapsed();
        atDownEnd = ProcessProbe::sample(pids);
        frames = u2eLine ? u2eLine->framesReceived() - framesAtUpEnd : 0;
        loop.quit();
    });
    QTimer::singleShot(parameters.timeoutMs, &loop, &QEventLoop::quit);
    // Sampled before the clock starts, so upload CPU covers the whole send.
    atStart = ProcessProbe::sample(pids);
    clock.start();
    line->send(document);
    loop.exec();

    // Read before tearDown deletes the simulated registers.
    const int protocolErrors = rig.protocolErrors();
    rig.tearDown();
    // upEndNs still at -1 means the server never got the document.
    if (upEndNs < 0)
        return failure(QStringLiteral("the document did not arrive within %1 ms").arg(parameters.timeoutMs));
    if (downEndNs < 0)
        return failure(QStringLiteral("%1 of %2 answer bytes within %3 ms")
                           .arg(got.size())
                           .arg(receipt.size())
                           .arg(parameters.timeoutMs));

    const double upSeconds = double(upEndNs) / 1e9;
    // Download time runs from the server's receipt of the document to the last answer byte, not
    // from the send.
    const double downSeconds = double(downEndNs - upEndNs) / 1e9;
    QJsonObject out{{QStringLiteral("ok"), true}};
    out[QStringLiteral("upBytes")] = double(document.size());
    out[QStringLiteral("downBytes")] = double(receipt.size());
    out[QStringLiteral("upMBps")] = double(document.size()) / upSeconds / 1e6;
    out[QStringLiteral("downMBps")] = double(receipt.size()) / downSeconds / 1e6;
    // Example: 50 ms of relay CPU while a 1 MiB document went up gives 50 ms per MiB.
    out[QStringLiteral("upCpuMsPerMiB")] =
        double(ProcessProbe::cpuNsBetween(atStart, atUpEnd)) / 1e6 / (double(document.size()) / mebibyte);
    out[QStringLiteral("downCpuMsPerMiB")] =
        double(ProcessProbe::cpuNsBetween(atUpEnd, atDownEnd)) / 1e6 / (double(receipt.size()) / mebibyte);
    out[QStringLiteral("upIntact")] = upIntact;
    out[QStringLiteral("downIntact")] = got == receipt;
    out[QStringLiteral("intact")] = upIntact && got == receipt && protocolErrors == 0;
    out[QStringLiteral("protocolErrors")] = protocolErrors;
    if (u2eLine && frames > 0) {
        // Example: a 1048576-byte answer carried in 8192 frames gives 128 bytes per grant, and 0.8
        // s of download over those frames gives about 98 us per frame.
        out[QStringLiteral("bytesPerGrant")] = double(receipt.size()) / double(frames);
        out[QStringLiteral("grantRoundTripUs")] = double(downEndNs - upEndNs) / 1e3 / double(frames);
    }
    if (parameters.relay == BenchRig::Relay::Bridge)
        out[QStringLiteral("logBytesPerByte")] = double(rig.logBytes()) / double(document.size() + receipt.size());
    return out;
}

QJsonObject latency(const Parameters& parameters)
{
    BenchRig::Options options = rigOptions(parameters);
    options.server.mode = TestOfdServer::Mode::Echo;
    BenchRig rig;
    if (!rig.bringUp(options))
        return failure(rig.errorString());
    letTimePass(300);
    QJsonObject out{{QStringLiteral("ok"), true}};
    bool intact = true;
    // Both sizes run on the first register's line; if either series falls short the whole
    // measurement fails, and the rig's destructor tears it down.
    for (const int size : {1, 100}) {
        const RoundTrips trips =
            measureRoundTrips(rig.lines().constFirst(), size, parameters.count, parameters.timeoutMs);
        if (int(trips.nanoseconds.size()) < parameters.count)
            return failure(QStringLiteral("%1 of %2 round trips of %3 bytes within %4 ms")
                               .arg(trips.nanoseconds.size())
                               .arg(parameters.count)
                               .arg(size)
                               .arg(parameters.timeoutMs));
        intact = intact && trips.intact;
        const QString prefix = QStringLiteral("rtt%1").arg(size);
        out[prefix + QStringLiteral("MedianUs")] = Statistics::percentile(trips.nanoseconds, 0.5) / 1e3;
        out[prefix + QStringLiteral("P99Us")] = Statistics::percentile(trips.nanoseconds, 0.99) / 1e3;
        // Percentile 1.0 is the slowest round trip.
        out[prefix + QStringLiteral("MaxUs")] = Statistics::percentile(trips.nanoseconds, 1.0) / 1e3;
    }
    out[QStringLiteral("intact")] = intact && rig.protocolErrors() == 0;
    return out;
}

QJsonObject idle(const Parameters& parameters)
{
    BenchRig::Options options = rigOptions(parameters);
    options.server.mode = TestOfdServer::Mode::Sink;
    BenchRig rig;
    if (!rig.bringUp(options))
        return failure(rig.errorString());
    // Connection set-up and the first keep-alive rhythm settle first.
    letTimePass(1000);
    const QList<qint64> pids = rig.relayPids();
    const ProcessSample before = ProcessProbe::sample(pids);
    QElapsedTimer clock;
    clock.start();
    letTimePass(parameters.seconds * 1000);
    const ProcessSample after = ProcessProbe::sample(pids);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    // Read before tearDown, which stops every relay and would make the count meaningless.
    const int ended = rig.endedRelays();
    rig.tearDown();
    if (ended > 0)
        return failure(QStringLiteral("%1 relay processes ended while idle").arg(ended));

    const double cpuSeconds = double(ProcessProbe::cpuNsBetween(before, after)) / 1e9;
    const int n = parameters.registers;
    QJsonObject out{{QStringLiteral("ok"), true}, {QStringLiteral("intact"), true}};
    // Example: 0.2 s of CPU over a 10 s window is 2 percent of a core, and with 200 registers 0.1
    // ms per register per second.
    out[QStringLiteral("cpuPercentOfCore")] = cpuSeconds / seconds * 100.0;
    out[QStringLiteral("cpuMsPerRegisterPerSecond")] = cpuSeconds * 1e3 / n / seconds;
    // Voluntary context switches are reported as wakeups; the switch rate includes involuntary
    // ones too.
    out[QStringLiteral("wakeupsPerSecond")] = double(after.voluntarySwitches - before.voluntarySwitches) / seconds;
    out[QStringLiteral("switchesPerSecond")] = double(after.contextSwitches() - before.contextSwitches()) / seconds;
    out[QStringLiteral("wakeupsPerRegisterPerSecond")] =
        double(after.voluntarySwitches - before.voluntarySwitches) / seconds / n;
    addMemory(out, after, n);
    return out;
}

QJsonObject scale(const Parameters& parameters)
{
    BenchRig::Options options = rigOptions(parameters);
    options.server.mode = TestOfdServer::Mode::Receipt;
    options.server.answerSize = int(parameters.bytes);
    // Every channel of every register open; the plain relay has just one.
    options.channels = parameters.relay == BenchRig::Relay::Bridge ? 4 : 1;
    BenchRig rig;
    if (!rig.bringUp(options))
        return failure(rig.errorString());
    letTimePass(500);

    const QList<RegisterLine*> lines = rig.lines();
    const int n = int(lines.size());
    QList<QByteArray> bodies, receipts;
    QSet<QByteArray> expectedBodies;
    for (int i = 0; i < n; ++i) {
        // Each register sends a different body, so the server's bodies can be told apart.
        bodies.append(
            OfdDocument::patternBytes(0x5CA1E000u + quint32(i), int(parameters.bytes) - OfdDocument::headerSize));
        receipts.append(OfdDocument::makeReceipt(bodies.constLast(), 1, int(parameters.bytes)));
        // The server's signal does not say which register sent a body, so bodies are matched by
        // hash; remove succeeds once per hash, so a repeated body is not counted twice.
        expectedBodies.insert(OfdDocument::sha256Hex(bodies.constLast()));
    }
    QList<QByteArray> got(n);
    int complete = 0;
    int documentsIntact = 0;
    QEventLoop loop;
    QObject::connect(rig.server(), &TestOfdServer::documentReceived, &loop, [&](int, const QByteArray& body) {
        if (expectedBodies.remove(OfdDocument::sha256Hex(body)))
            ++documentsIntact;
    });
    for (int i = 0; i < n; ++i) {
        QObject::connect(lines.at(i), &RegisterLine::received, &loop, [&, i](const QByteArray& bytes) {
            // wasShort ensures each register is counted as complete once, even when more bytes
            // arrive after its answer is whole.
            const bool wasShort = got[i].size() < receipts.at(i).size();
            got[i].append(bytes);
            if (wasShort && got[i].size() >= receipts.at(i).size() && ++complete == n)
                loop.quit();
        });
    }
    QTimer::singleShot(parameters.timeoutMs, &loop, &QEventLoop::quit);
    const QList<qint64> pids = rig.relayPids();
    const ProcessSample before = ProcessProbe::sample(pids);
    QElapsedTimer clock;
    clock.start();
    // All documents are sent back to back right after the clock starts, so the window covers every
    // register's upload and answer.
    for (int i = 0; i < n; ++i)
        lines.at(i)->send(OfdDocument::makeDocument(bodies.at(i)));
    loop.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const ProcessSample after = ProcessProbe::sample(pids);
    int answersIntact = 0;
    for (int i = 0; i < n; ++i)
        if (got.at(i) == receipts.at(i))
            ++answersIntact;
    const int protocolErrors = rig.protocolErrors();
    rig.tearDown();
    if (complete < n)
        return failure(QStringLiteral("%1 of %2 registers got their whole answer within %3 ms")
                           .arg(complete)
                           .arg(n)
                           .arg(parameters.timeoutMs));

    QJsonObject out{{QStringLiteral("ok"), true}};
    // Both directions count: 10 registers moving 65536 bytes each way in 0.5 s give 10 * 2 * 65536
    // / 0.5 / 1e6, about 2.62 MB/s.
    out[QStringLiteral("aggregateMBps")] = double(n) * 2.0 * double(parameters.bytes) / seconds / 1e6;
    out[QStringLiteral("seconds")] = seconds;
    out[QStringLiteral("cpuPercentOfCore")] = double(ProcessProbe::cpuNsBetween(before, after)) / 1e9 / seconds * 100.0;
    // A register is counted only once both its document and its answer matched, so the smaller
    // count is used.
    out[QStringLiteral("intactRegisters")] = qMin(answersIntact, documentsIntact);
    out[QStringLiteral("intact")] = answersIntact == n && documentsIntact == n && protocolErrors == 0;
    addMemory(out, after, n);
    return out;
}

QJsonObject fleet(const Parameters& parameters)
{
    BenchRig::Options options = rigOptions(parameters);
    options.server.mode = TestOfdServer::Mode::Echo;
    BenchRig rig;
    if (!rig.bringUp(options))
        return failure(rig.errorString());
    letTimePass(500);

    struct Sender
    {
        QByteArray payload;
        QByteArray echoed;
        qint64 sentAt = 0;
        bool waiting = false;
        quint32 seed = 0;
        QTimer* timer = nullptr;
    };
    constexpr int messageSize = 100;
    const QList<RegisterLine*> lines = rig.lines();
    // Sized once before pointers to elements are taken, so the timer and receive lambdas can hold
    // Sender pointers safely.
    std::vector<Sender> senders(size_t(lines.size()));
    std::vector<qint64> rtts;
    // Reserves for one echo per register per tick over the window, plus one.
    rtts.reserve(size_t(lines.size()) * size_t(parameters.seconds * parameters.rate + 1));
    qint64 sent = 0, late = 0, corrupted = 0;
    bool sending = true;
    QElapsedTimer clock;
    clock.start();
    // This loop is never run; it is only the context and parent for connections and timers, which
    // fire during letTimePass and waitUntil.
    QEventLoop loop;
    // Example: rate 10 gives a 100 ms interval, rate 3 gives 333 ms, and a rate above 1000 would
    // give 0 and is raised to 1 ms.
    const int interval = qMax(1, 1000 / qMax(1, parameters.rate));
    for (int i = 0; i < lines.size(); ++i) {
        Sender* sender = &senders[size_t(i)];
        // Seeds are spaced 7919 apart per register so registers send different patterns.
        sender->seed = 0xF1EE0000u + quint32(i) * 7919u;
        sender->timer = new QTimer(&loop);
        sender->timer->setInterval(interval);
        sender->timer->setTimerType(Qt::PreciseTimer);
        RegisterLine* line = lines.at(i);
        QObject::connect(sender->timer, &QTimer::timeout, &loop, [&, sender, line] {
            if (!sending)
                return;
            // A tick while the last echo is still out sends nothing and is counted as late, so
            // each register has at most one message in flight.
            if (sender->waiting) {
                ++late;
                return;
            }
            sender->payload = OfdDocument::patternBytes(++sender->seed, messageSize);
            sender->echoed.clear();
            sender->waiting = true;
            sender->sentAt = clock.nsecsElapsed();
            ++sent;
            line->send(sender->payload);
        });
        QObject::connect(line, &RegisterLine::received, &loop, [&, sender](const QByteArray& bytes) {
            sender->echoed.append(bytes);
            // Bytes are appended even when nothing is outstanding, but only a full echo of an
            // outstanding message records a round trip and clears waiting.
            if (!sender->waiting || sender->echoed.size() < sender->payload.size())
                return;
            rtts.push_back(clock.nsecsElapsed() - sender->sentAt);
            if (sender->echoed != sender->payload)
                ++corrupted;
            sender->waiting = false;
        });
        // Spread the registers' first messages over one interval.
        QTimer::singleShot(
            int(QRandomGenerator::global()->bounded(interval)), sender->timer, qOverload<>(&QTimer::start));
    }
    const QList<qint64> pids = rig.relayPids();
    const ProcessSample before = ProcessProbe::sample(pids);
    // The window starts after timers were set up, and its length is read from the clock instead of
    // trusting the requested seconds.
    const qint64 startNs = clock.nsecsElapsed();
    letTimePass(parameters.seconds * 1000);
    const ProcessSample after = ProcessProbe::sample(pids);
    const double seconds = double(clock.nsecsElapsed() - startNs) / 1e9;
    // New ticks send nothing from here on; outstanding echoes get up to 5 s to come back, and any
    // still waiting afterwards count as lost.
    sending = false;
    // Echoes still on their way.
    waitUntil(
        [&] { return std::none_of(senders.begin(), senders.end(), [](const Sender& s) { return s.waiting; }); }, 5000);
    const qint64 lost = std::count_if(senders.begin(), senders.end(), [](const Sender& s) { return s.waiting; });
    const int protocolErrors = rig.protocolErrors();
    rig.tearDown();

    QJsonObject out{{QStringLiteral("ok"), true}};
    out[QStringLiteral("messages")] = double(sent);
    out[QStringLiteral("messagesPerSecond")] = double(sent) / seconds;
    out[QStringLiteral("lateTicks")] = double(late);
    out[QStringLiteral("rttMedianUs")] = Statistics::percentile(rtts, 0.5) / 1e3;
    out[QStringLiteral("rttP99Us")] = Statistics::percentile(rtts, 0.99) / 1e3;
    out[QStringLiteral("rttMaxUs")] = Statistics::percentile(rtts, 1.0) / 1e3;
    out[QStringLiteral("cpuPercentOfCore")] = double(ProcessProbe::cpuNsBetween(before, after)) / 1e9 / seconds * 100.0;
    out[QStringLiteral("intact")] = corrupted == 0 && lost == 0 && protocolErrors == 0;
    out[QStringLiteral("corrupted")] = double(corrupted);
    out[QStringLiteral("lost")] = double(lost);
    addMemory(out, after, int(lines.size()));
    return out;
}

// Picks the measurement by kind name; an unknown name gives a failure result instead of running
// anything.
QJsonObject run(const QString& kind, const Parameters& parameters)
{
    if (kind == QLatin1String("throughput"))
        return throughput(parameters);
    if (kind == QLatin1String("latency"))
        return latency(parameters);
    if (kind == QLatin1String("idle"))
        return idle(parameters);
    if (kind == QLatin1String("scale"))
        return scale(parameters);
    if (kind == QLatin1String("fleet"))
        return fleet(parameters);
    if (kind == QLatin1String("proxy"))
        return proxy(parameters);
    return failure(QStringLiteral("unknown measurement '%1'").arg(kind));
}

} // namespace Measurements
