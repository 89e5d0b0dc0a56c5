// The OFD worker in its own thread, driven as its port worker drives it:
// register bytes in through onDataReceived, frames out through sendData,
// link announcements through pause/unpause; its channels reach real
// loopback servers.
#include "CapturingAppender.h"
#include "LogManager.h"
#include "LoopbackServer.h"
#include "OfdWorker.h"
#include "TestHostEnvironment.h"
#include "U2eFrameDecoder.h"
#include "WorkerThread.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <ctime>
#include <memory>
#include <sys/resource.h>

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

QByteArray portValue(quint16 port)
{
    QByteArray value;
    value.append(char(port & 0xFF));
    value.append(char(port >> 8));
    return value;
}

// The register's side of one OFD worker, played from the test's thread.
class Register : public QObject
{
public:
    explicit Register(const QString& id, int keepAliveMs = 60000, int frameCompletionMs = 300, int versionPassMs = 20)
        : log(CapturingAppender::attachTo(LogManager::logger(QStringLiteral("Ofd-") + id)))
        , debugLog(CapturingAppender::attachTo(LogManager::logger(QStringLiteral("Debug-") + id)))
        , ofd(new OfdWorker(id))
        , m_id(id)
    {
        OfdWorker::Timing timing;
        timing.versionPassMs = versionPassMs;
        timing.keepAliveMs = keepAliveMs;
        timing.frameCompletionMs = frameCompletionMs;
        timing.tcp.connectMs = 2000;
        timing.tcp.queueWaitMs = 300;
        timing.tcp.queuePollMs = 100;
        ofd->setTiming(timing);
        // The service's wiring: the worker and its thread delete themselves.
        bindToThread(ofd, m_thread);
        connect(ofd, &OfdWorker::sendData, this, [this](const QByteArray& frame) {
            m_decoder.feed(frame);
            while (auto command = m_decoder.next())
                frames.append(*command);
        });
        m_thread->start();
    }

    ~Register() override
    {
        stop();
        LogManager::logger(QStringLiteral("Ofd-") + m_id)->removeAppender(log);
        LogManager::logger(QStringLiteral("Debug-") + m_id)->removeAppender(debugLog);
    }

    void stop()
    {
        if (m_thread.isNull() || m_thread->isFinished())
            return;
        QMetaObject::invokeMethod(
            ofd, [o = ofd.data()] { o->stop(); }, Qt::QueuedConnection);
        // The worker is deleted as its thread ends.
        m_thread->wait();
    }
    bool isRunning() const { return !m_thread.isNull() && m_thread->isRunning(); }

    void send(quint8 tag, const QByteArray& value = {}) { sendBytes(TlvCommand::frame(tag, value)); }
    void sendBytes(const QByteArray& bytes)
    {
        QMetaObject::invokeMethod(
            ofd, [o = ofd.data(), bytes] { o->onDataReceived(bytes); }, Qt::QueuedConnection);
    }
    void linkUp()
    {
        QMetaObject::invokeMethod(
            ofd, [o = ofd.data()] { o->unpause(); }, Qt::QueuedConnection);
    }
    void linkDown()
    {
        QMetaObject::invokeMethod(
            ofd, [o = ofd.data()] { o->pause(); }, Qt::QueuedConnection);
    }

    // Link up, first version request answered with 3; frames so far dropped.
    bool handshake()
    {
        linkUp();
        if (!waitFor(U2eTag::rxRequestVersion))
            return false;
        send(U2eTag::txResponseVersion, hex("03"));
        // The answer to our own request shows that the version was taken.
        send(U2eTag::txRequestVersion);
        const bool answered = waitFor(U2eTag::rxResponseVersion);
        frames.clear();
        return answered;
    }

    int count(quint8 tag, const QByteArray& value) const
    {
        return int(std::count(frames.begin(), frames.end(), TlvCommand{tag, value}));
    }
    int count(quint8 tag) const
    {
        return int(std::count_if(frames.begin(), frames.end(), [tag](const TlvCommand& c) { return c.tag == tag; }));
    }
    bool waitFor(quint8 tag, const QByteArray& value, int times = 1)
    {
        return QTest::qWaitFor([&] { return count(tag, value) >= times; }, 8000);
    }
    bool waitFor(quint8 tag)
    {
        return QTest::qWaitFor([&] { return count(tag) >= 1; }, 8000);
    }
    bool waitForLog(const QString& message)
    {
        return QTest::qWaitFor([&] { return log->messages().contains(message); }, 8000);
    }
    // True when no frame comes for `ms` milliseconds.
    bool staysQuiet(int ms)
    {
        const qsizetype before = frames.size();
        return !QTest::qWaitFor([&] { return frames.size() != before; }, ms);
    }
    // Data frames of a channel, concatenated.
    QByteArray dataOf(int channel) const
    {
        QByteArray bytes;
        for (const TlvCommand& c : frames) {
            if (c.tag == U2eTag::rxData0 + channel)
                bytes += c.value;
        }
        return bytes;
    }

    // Connects channel n to the server and waits for the connected report.
    QTcpSocket* connectChannel(int n, LoopbackServer& server)
    {
        const quint8 stateTag = quint8(U2eTag::rxConnectState0 + n);
        const int reported = count(stateTag, hex("01"));
        send(quint8(U2eTag::txPort0 + n), portValue(server.port()));
        send(quint8(U2eTag::txConnect0 + n), "127.0.0.1");
        QTcpSocket* peer = server.nextConnection();
        if (peer == nullptr || !waitFor(stateTag, hex("01"), reported + 1))
            return nullptr;
        return peer;
    }

    // Connects channel n, whose server sends `answer` and hangs up at once;
    // true once the channel's TCP worker has seen the end.
    bool serverAnswersAndHangsUp(int n, LoopbackServer& server, const QByteArray& answer)
    {
        Logger* tcpLogger = LogManager::logger(QStringLiteral("TCP%1-%2").arg(n).arg(m_id));
        auto tcpLog = CapturingAppender::attachTo(tcpLogger);
        const auto detach = qScopeGuard([&] { tcpLogger->removeAppender(tcpLog); });
        QTcpSocket* peer = connectChannel(n, server);
        if (peer == nullptr)
            return false;
        peer->write(answer);
        peer->disconnectFromHost();
        return QTest::qWaitFor([&] { return tcpLog->messages().contains(QStringLiteral("connection lost")); }, 8000);
    }

    std::shared_ptr<CapturingAppender> log;
    std::shared_ptr<CapturingAppender> debugLog;
    QPointer<OfdWorker> ofd;
    QList<TlvCommand> frames;

private:
    QString m_id;
    QPointer<QThread> m_thread = new QThread;
    U2eFrameDecoder m_decoder;
};

// CPU time of the whole process so far, threads included.
qint64 processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Bytes that say where they are in the stream.
QByteArray numbered(int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(char(i));
    return bytes;
}

// Accepts every connection on 127.0.0.1 in its own thread and sends 200
// bytes on each.
class AnsweringServer : public QThread
{
public:
    ~AnsweringServer() override
    {
        quit();
        wait();
    }

    bool waitForPort()
    {
        return QTest::qWaitFor([this] { return m_port.load() != 0; }, 5000);
    }
    quint16 port() const { return m_port.load(); }

protected:
    void run() override
    {
        QTcpServer server;
        server.setMaxPendingConnections(1000);
        if (!server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0))
            return;
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
            while (QTcpSocket* peer = server.nextPendingConnection()) {
                peer->setParent(&server);
                peer->write(numbered(200));
                QObject::connect(peer, &QTcpSocket::disconnected, peer, &QObject::deleteLater);
            }
        });
        m_port = server.serverPort();
        exec();
    }

private:
    std::atomic<quint16> m_port{0};
};

} // namespace

class OfdWorkerTest : public QObject
{
    Q_OBJECT

private slots:
    void pausedUntilLinkThenAsksForVersion();
    void versionAnswers_data();
    void versionAnswers();
    void otherFramesDoNotHastenVersionRequests();
    void keepAliveAfterSilence();
    void grantsMoveServerBytes();
    void serverBytesAndGrantInAnyOrderMoveAtOnce();
    void disconnectReportWaitsForLastByte();
    void channelZeroReplacesConnection();
    void otherChannelsKeepOpenConnection();
    void closeRequestSuppressesReport();
    void closeOnIdleChannelLeavesNextConnectionReported_data();
    void closeOnIdleChannelLeavesNextConnectionReported();
    void pauseEndsConnectionsAndReportsAfterContinue();
    void lineDropReportsConnectionsWithoutWaitingForGrants_data();
    void lineDropReportsConnectionsWithoutWaitingForGrants();
    void connectionWithoutDescriptorsFailsAlone();
    void connectWithoutPortFails();
    void exchangeLog_data();
    void exchangeLog();
    void exchangeLogGoesToDebugLogOnly();
    void stopEndsEveryChannel();
    void stopDoesNotWaitForUnfinishedFrame();
    void stopFromAnotherThreadEndsAnIdleLoop();
    void randomInputNeverStallsWorker();

private:
    TestHostEnvironment m_host;
};

void OfdWorkerTest::pausedUntilLinkThenAsksForVersion()
{
    Register reg(QStringLiteral("p1"));
    QCOMPARE(reg.log->messages(), QStringList{"pause"});
    QVERIFY(reg.staysQuiet(300));

    reg.linkUp();
    QVERIFY(reg.waitFor(U2eTag::rxRequestVersion, {}, 3));
    // Before the version only the answer counts; the exchange log is kept.
    reg.send(U2eTag::txRequestVersion);
    reg.send(U2eTag::txLog, hex("0501"));
    reg.send(U2eTag::txConnect0, "127.0.0.1");
    QTRY_COMPARE(reg.log->messages().count("Command ignored, wait for version"), 3);
    QTRY_COMPARE(reg.debugLog->messages().size(), 2);
    QCOMPARE(reg.count(U2eTag::rxResponseVersion), 0);

    const QStringList messages = reg.log->messages();
    QCOMPARE(messages.at(1), QStringLiteral("continue"));
    QCOMPARE(messages.at(2), QStringLiteral("Command --> U2E_TLV_RX_REQUEST_VERSION"));
    QVERIFY(!messages.contains("Connect to 127.0.0.1:0"));
}

void OfdWorkerTest::versionAnswers_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("error");

    QTest::newRow("3") << hex("03") << true << QString();
    QTest::newRow("1, more bytes ignored") << hex("01ffff") << true << QString();
    QTest::newRow("0x80 reads as -128") << hex("80") << true << QString();
    QTest::newRow("4") << hex("04") << false << "Invalid version - 4";
    QTest::newRow("127") << hex("7f") << false << "Invalid version - 127";
    QTest::newRow("empty") << QByteArray() << false << "Invalid version";
}

void OfdWorkerTest::versionAnswers()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, accepted);
    QFETCH(QString, error);

    Register reg(QStringLiteral("v1"));
    reg.linkUp();
    QVERIFY(reg.waitFor(U2eTag::rxRequestVersion));
    reg.send(U2eTag::txResponseVersion, value);
    reg.send(U2eTag::txRequestVersion);
    if (accepted) {
        QVERIFY(reg.waitFor(U2eTag::rxResponseVersion, hex("03")));
        // No more requests once the version is known.
        reg.frames.clear();
        QVERIFY(reg.staysQuiet(200));
    } else {
        QVERIFY(reg.waitForLog(error));
        QVERIFY(reg.waitForLog("Command ignored, wait for version"));
        const int asked = reg.count(U2eTag::rxRequestVersion);
        QVERIFY(reg.waitFor(U2eTag::rxRequestVersion, {}, asked + 2));
        QCOMPARE(reg.count(U2eTag::rxResponseVersion), 0);
        QVERIFY(reg.log->lines().contains("ERROR [Ofd-v1] " + error));
    }
}

void OfdWorkerTest::otherFramesDoNotHastenVersionRequests()
{
    Register reg(QStringLiteral("v2"), 60000, 300, 400);
    reg.linkUp();
    QVERIFY(reg.waitFor(U2eTag::rxRequestVersion));
    QElapsedTimer clock;
    clock.start();
    // A register busy with other frames before it answers: every frame is
    // dropped, and each pass still asks once.
    for (int i = 0; i < 20; ++i) {
        reg.send(U2eTag::txLog, hex("0101"));
        QTest::qWait(50);
    }
    QTRY_COMPARE(reg.log->messages().count("Command ignored, wait for version"), 20);
    const qint64 passes = clock.elapsed() / 400;
    QVERIFY2(reg.count(U2eTag::rxRequestVersion) <= passes + 2,
        qPrintable(
            QStringLiteral("%1 requests in %2 ms").arg(reg.count(U2eTag::rxRequestVersion)).arg(clock.elapsed())));
    // The answer is taken without sitting out the rest of the pass.
    reg.send(U2eTag::txResponseVersion, hex("03"));
    reg.send(U2eTag::txRequestVersion);
    QVERIFY(reg.waitFor(U2eTag::rxResponseVersion));
}

void OfdWorkerTest::keepAliveAfterSilence()
{
    Register reg(QStringLiteral("k1"), 400);
    QVERIFY(reg.handshake());
    QElapsedTimer silence;
    silence.start();
    QVERIFY(reg.waitFor(U2eTag::rxRequestVersion));
    QVERIFY(silence.elapsed() >= 200);
    QCOMPARE(reg.frames.size(), 1);
    // The answer to a keep-alive request changes nothing.
    reg.send(U2eTag::txResponseVersion, hex("03"));
    reg.send(U2eTag::txRequestVersion);
    QVERIFY(reg.waitFor(U2eTag::rxResponseVersion));
}

void OfdWorkerTest::grantsMoveServerBytes()
{
    LoopbackServer server;
    Register reg(QStringLiteral("g1"));
    QVERIFY(reg.handshake());
    QTcpSocket* peer = reg.connectChannel(0, server);
    QVERIFY(peer);
    QVERIFY(reg.log->messages().contains(QStringLiteral("Connect to 127.0.0.1:%1").arg(server.port())));

    reg.send(U2eTag::txData0, "document");
    reg.send(U2eTag::txData0); // an empty write goes through as well
    QCOMPARE(LoopbackServer::readAtLeast(peer, 8), QByteArray("document"));

    const QByteArray answer = numbered(40);
    peer->write(answer);
    peer->flush();
    // Nothing moves without a grant; a negative grant lets nothing through.
    QVERIFY(reg.staysQuiet(200));
    // ... and costs nothing while the bytes wait behind it.
    reg.send(quint8(U2eTag::txPacketSize0), hex("80"));
    const qint64 cpuBefore = processCpuMs();
    QVERIFY(reg.staysQuiet(500));
    QVERIFY2(processCpuMs() - cpuBefore < 150, qPrintable(QString::number(processCpuMs() - cpuBefore)));

    reg.send(quint8(U2eTag::txPacketSize0), hex("10"));
    QVERIFY(reg.waitFor(U2eTag::rxData0));
    QCOMPARE(reg.frames.last(), (TlvCommand{U2eTag::rxData0, answer.left(16)}));
    // One frame per grant.
    QVERIFY(reg.staysQuiet(200));
    QCOMPARE(reg.count(U2eTag::rxData0), 1);

    reg.send(quint8(U2eTag::txPacketSize0), hex("7f"));
    QTRY_COMPARE(reg.count(U2eTag::rxData0), 2);
    QCOMPARE(reg.dataOf(0), answer);
}

void OfdWorkerTest::serverBytesAndGrantInAnyOrderMoveAtOnce()
{
    // The loop sleeps until there is work: the server's bytes for a channel
    // that holds a grant are work, and so is a grant for bytes that wait.
    LoopbackServer server;
    Register reg(QStringLiteral("g2"));
    QVERIFY(reg.handshake());
    QTcpSocket* peer = reg.connectChannel(1, server);
    QVERIFY(peer);
    const quint8 data1 = quint8(U2eTag::rxData0 + 1);

    reg.send(quint8(U2eTag::txPacketSize0 + 1), hex("7f"));
    QVERIFY(reg.staysQuiet(100));
    peer->write("after the grant");
    peer->flush();
    QVERIFY(reg.waitFor(data1, "after the grant"));

    // Both at the same moment, together with a frame to act on.
    peer->write("same moment");
    peer->flush();
    reg.send(quint8(U2eTag::txPacketSize0 + 1), hex("7f"));
    reg.send(U2eTag::txRequestVersion);
    QVERIFY(reg.waitFor(U2eTag::rxResponseVersion));
    QTRY_COMPARE(reg.dataOf(1), QByteArray("after the grantsame moment"));
}

void OfdWorkerTest::disconnectReportWaitsForLastByte()
{
    LoopbackServer server;
    Register reg(QStringLiteral("d1"));
    QVERIFY(reg.handshake());
    const QByteArray answer = numbered(100);
    QVERIFY(reg.serverAnswersAndHangsUp(2, server, answer));

    // The channel is down: data for it is dropped.
    reg.send(quint8(U2eTag::txData0 + 2), "late");
    QVERIFY(reg.waitForLog("No write, connection lost"));

    const quint8 state2 = U2eTag::rxConnectState0 + 2;
    for (int grant = 1; grant <= 4; ++grant) {
        QCOMPARE(reg.count(state2, hex("00")), 0);
        reg.send(quint8(U2eTag::txPacketSize0 + 2), hex("1e")); // 30 bytes
        QTRY_COMPARE(reg.count(quint8(U2eTag::rxData0 + 2)), grant);
    }
    QVERIFY(reg.waitFor(state2, hex("00")));
    QCOMPARE(reg.frames.last(), (TlvCommand{state2, hex("00")}));
    QCOMPARE(reg.dataOf(2), answer);
    QCOMPARE(reg.count(state2, hex("00")), 1);
}

void OfdWorkerTest::channelZeroReplacesConnection()
{
    LoopbackServer first;
    LoopbackServer second;
    Register reg(QStringLiteral("r0"));
    QVERIFY(reg.handshake());
    QTcpSocket* old = reg.connectChannel(0, first);
    QVERIFY(old);

    QTcpSocket* fresh = reg.connectChannel(0, second);
    QVERIFY(fresh);
    QVERIFY(LoopbackServer::waitForClose(old));
    QCOMPARE(reg.count(U2eTag::rxConnectState0, hex("01")), 2);

    // The new connection carries the data, and the old one is never
    // reported as ended.
    reg.send(U2eTag::txData0, "next");
    QCOMPARE(LoopbackServer::readAtLeast(fresh, 4), QByteArray("next"));
    QVERIFY(reg.staysQuiet(300));
    QCOMPARE(reg.count(U2eTag::rxConnectState0, hex("00")), 0);
}

void OfdWorkerTest::otherChannelsKeepOpenConnection()
{
    LoopbackServer first;
    LoopbackServer second;
    Register reg(QStringLiteral("r1"));
    QVERIFY(reg.handshake());
    QTcpSocket* kept = reg.connectChannel(1, first);
    QVERIFY(kept);

    reg.send(quint8(U2eTag::txPort0 + 1), portValue(second.port()));
    reg.send(quint8(U2eTag::txConnect0 + 1), QByteArray("127.0.0.1\0junk", 14));
    QVERIFY(reg.waitForLog(QStringLiteral("Connect to 127.0.0.1:%1").arg(second.port())));
    QVERIFY(second.nextConnection(300) == nullptr);

    reg.send(quint8(U2eTag::txData0 + 1), "still here");
    QCOMPARE(LoopbackServer::readAtLeast(kept, 10), QByteArray("still here"));
    QCOMPARE(reg.count(quint8(U2eTag::rxConnectState0 + 1)), 1);

    // Once the connection has ended, the next request connects anew.
    kept->disconnectFromHost();
    QVERIFY(reg.waitFor(quint8(U2eTag::rxConnectState0 + 1), hex("00")));
    QVERIFY(reg.connectChannel(1, second));
}

void OfdWorkerTest::closeRequestSuppressesReport()
{
    LoopbackServer server;
    Register reg(QStringLiteral("c1"));
    QVERIFY(reg.handshake());
    QTcpSocket* zero = reg.connectChannel(0, server);
    QTcpSocket* three = reg.connectChannel(3, server);
    QVERIFY(zero && three);

    reg.send(quint8(U2eTag::txConnect0Close + 3));
    reg.send(quint8(U2eTag::txConnect0Close));
    QVERIFY(LoopbackServer::waitForClose(three));
    QVERIFY(LoopbackServer::waitForClose(zero));
    QVERIFY(reg.waitForLog("ignore to send command U2E_TLV_RX_CONNECT_STATE3"));
    QVERIFY(reg.waitForLog("ignore to send command U2E_TLV_RX_CONNECT_STATE0"));
    QVERIFY(reg.staysQuiet(300));
    QCOMPARE(reg.count(quint8(U2eTag::rxConnectState0 + 3), hex("00")), 0);
    QCOMPARE(reg.count(U2eTag::rxConnectState0, hex("00")), 0);

    // The suppression was used up: the next connection's end is reported.
    QTcpSocket* again = reg.connectChannel(3, server);
    QVERIFY(again);
    again->disconnectFromHost();
    QVERIFY(reg.waitFor(quint8(U2eTag::rxConnectState0 + 3), hex("00")));
}

void OfdWorkerTest::closeOnIdleChannelLeavesNextConnectionReported_data()
{
    QTest::addColumn<int>("channel");
    QTest::newRow("channel 0") << 0;
    QTest::newRow("channel 3") << 3;
}

void OfdWorkerTest::closeOnIdleChannelLeavesNextConnectionReported()
{
    QFETCH(int, channel);
    LoopbackServer server;
    Register reg(QStringLiteral("c2"));
    QVERIFY(reg.handshake());
    // Closing a channel that has no connection ...
    reg.send(quint8(U2eTag::txConnect0Close + channel));
    QTcpSocket* peer = reg.connectChannel(channel, server);
    QVERIFY(peer);
    // ... does not hide the end of the next one from the register.
    peer->disconnectFromHost();
    QVERIFY(reg.waitFor(quint8(U2eTag::rxConnectState0 + channel), hex("00")));
    QVERIFY(reg.log->messages().filter("ignore to send command").isEmpty());
}

void OfdWorkerTest::pauseEndsConnectionsAndReportsAfterContinue()
{
    LoopbackServer server;
    Register reg(QStringLiteral("l1"));
    QVERIFY(reg.handshake());
    QTcpSocket* peer = reg.connectChannel(0, server);
    QVERIFY(peer);
    reg.send(U2eTag::txPacketSize0, hex("10"));

    reg.linkDown();
    QVERIFY(LoopbackServer::waitForClose(peer));
    QTRY_COMPARE(reg.log->messages().count("pause"), 2);
    reg.frames.clear();
    QVERIFY(reg.staysQuiet(300));

    // Bytes left from before the link came back are not read as frames.
    reg.sendBytes(hex("9005aabb"));
    reg.linkUp();
    QVERIFY(reg.waitForLog("continue"));
    // The report of the connection the pause ended follows the first
    // version request.
    QVERIFY(reg.waitFor(U2eTag::rxConnectState0, hex("00")));
    QCOMPARE(reg.frames.first(), (TlvCommand{U2eTag::rxRequestVersion, {}}));
    QCOMPARE(reg.frames.at(1), (TlvCommand{U2eTag::rxConnectState0, hex("00")}));
    QVERIFY(!reg.log->messages().join('\n').contains("!="));
}

void OfdWorkerTest::lineDropReportsConnectionsWithoutWaitingForGrants_data()
{
    QTest::addColumn<bool>("serverHangsUpFirst");
    QTest::newRow("connection ended before the drop") << true;
    QTest::newRow("connection ended by the drop") << false;
}

void OfdWorkerTest::lineDropReportsConnectionsWithoutWaitingForGrants()
{
    QFETCH(bool, serverHangsUpFirst);
    LoopbackServer server;
    Register reg(QStringLiteral("l2"));
    QVERIFY(reg.handshake());
    // The server's answer waits for a grant, and (once the connection has
    // ended) so does the report of the end.
    if (serverHangsUpFirst) {
        QVERIFY(reg.serverAnswersAndHangsUp(2, server, numbered(50)));
    } else {
        auto tcpLog = CapturingAppender::attachTo(LogManager::logger("TCP2-l2"));
        const auto detach = qScopeGuard([&] { LogManager::logger("TCP2-l2")->removeAppender(tcpLog); });
        QTcpSocket* peer = reg.connectChannel(2, server);
        QVERIFY(peer);
        peer->write(numbered(50));
        peer->flush();
        QTRY_VERIFY(!tcpLog->messages().filter("tcp read:").isEmpty());
    }

    // The line drops and comes back. The register's grants went with it:
    // the end is reported at once, and the bytes it never took are dropped.
    reg.linkDown();
    QTRY_COMPARE(reg.log->messages().count("pause"), 2);
    reg.frames.clear();
    reg.linkUp();
    const quint8 state2 = U2eTag::rxConnectState0 + 2;
    QVERIFY(reg.waitFor(state2, hex("00")));
    QVERIFY(reg.log->messages().contains("50 bytes of a connection cut by the line dropped"));

    // Nothing of the old connection comes later.
    reg.send(U2eTag::txResponseVersion, hex("03"));
    reg.send(U2eTag::txRequestVersion);
    QVERIFY(reg.waitFor(U2eTag::rxResponseVersion));
    reg.send(quint8(U2eTag::txPacketSize0 + 2), hex("7f"));
    QVERIFY(reg.staysQuiet(200));
    QCOMPARE(reg.dataOf(2), QByteArray());
    QCOMPARE(reg.count(state2, hex("00")), 1);
}

void OfdWorkerTest::connectionWithoutDescriptorsFailsAlone()
{
    LoopbackServer server;
    Register reg(QStringLiteral("m1"));
    QVERIFY(reg.handshake());

    // The process at its open-file limit: the connection fails and is
    // reported as ended, the worker goes on.
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const auto restore = qScopeGuard([&saved] { setrlimit(RLIMIT_NOFILE, &saved); });
    const int open = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(open + 1);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &tight), 0);
    reg.send(quint8(U2eTag::txPort0 + 1), portValue(server.port()));
    reg.send(quint8(U2eTag::txConnect0 + 1), "127.0.0.1");
    const quint8 state1 = U2eTag::rxConnectState0 + 1;
    QVERIFY(reg.waitFor(state1, hex("00")));
    setrlimit(RLIMIT_NOFILE, &saved);
    QVERIFY(reg.log->messages().contains("Cannot open a connection: Too many open files"));
    QCOMPARE(reg.count(state1, hex("01")), 0);

    // Once descriptors are there again, the same channel connects.
    QVERIFY(reg.connectChannel(1, server));
}

void OfdWorkerTest::connectWithoutPortFails()
{
    Register reg(QStringLiteral("n1"));
    QVERIFY(reg.handshake());
    // Half a port number is refused and the channel keeps no port.
    reg.send(U2eTag::txPort0, hex("50"));
    QVERIFY(reg.waitForLog("Invalid port value: 50 (1 bytes)"));
    reg.send(U2eTag::txConnect0, "127.0.0.1");
    QVERIFY(reg.waitForLog("Connect to 127.0.0.1:0"));
    QVERIFY(reg.waitFor(U2eTag::rxConnectState0, hex("00")));
    QCOMPARE(reg.count(U2eTag::rxConnectState0, hex("01")), 0);
}

void OfdWorkerTest::exchangeLog_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("to storage") << hex("01aabb")
                                << QStringList{
                                       "01 AA BB (3 bytes)", "Начало передачи сообщения в ФН: [AA BB (2 bytes)]"};
    QTest::newRow("to storage, more") << hex("02cc")
                                      << QStringList{
                                             "02 CC (2 bytes)", "Продолжение передачи сообщения в ФН: [CC (1 bytes)]"};
    QTest::newRow("from storage") << hex("03aabb")
                                  << QStringList{
                                         "03 AA BB (3 bytes)", "Начало приема сообщения от ФН: [AA BB (2 bytes)]"};
    QTest::newRow("from storage, more") << hex("04")
                                        << QStringList{
                                               "04 (1 bytes)", "Продолжение приема сообщения от ФН: [ (0 bytes)]"};
    QTest::newRow("error") << hex("05ff") << QStringList{"05 FF (2 bytes)", "Ошибка в процессе обмена с ФН [FF]"};
    QTest::newRow("error with low code") << hex("050a11")
                                         << QStringList{"05 0A 11 (3 bytes)", "Ошибка в процессе обмена с ФН [0A]"};
    QTest::newRow("unknown error") << hex("05")
                                   << QStringList{"05 (1 bytes)", "Неизвестная ошибка в процессе обмена с ФН"};
    QTest::newRow("other kind") << hex("0901") << QStringList{"09 01 (2 bytes)"};
    QTest::newRow("empty") << QByteArray() << QStringList{" (0 bytes)"};
}

void OfdWorkerTest::exchangeLog()
{
    QFETCH(QByteArray, value);
    QFETCH(QStringList, lines);

    Register reg(QStringLiteral("x1"));
    QVERIFY(reg.handshake());
    reg.send(U2eTag::txLog, value);
    reg.send(U2eTag::txRequestVersion);
    QVERIFY(reg.waitFor(U2eTag::rxResponseVersion));
    QCOMPARE(reg.debugLog->messages(), lines);
}

void OfdWorkerTest::exchangeLogGoesToDebugLogOnly()
{
    auto root = CapturingAppender::attachTo(LogManager::rootLogger());
    {
        Register reg(QStringLiteral("x2"));
        QVERIFY(reg.handshake());
        reg.send(U2eTag::txLog, hex("01aabb"));
        QTRY_COMPARE(reg.debugLog->messages().size(), 2);
    }
    LogManager::rootLogger()->removeAppender(root);
    QVERIFY(!root->lines().join('\n').contains("[Debug-x2]"));
    QVERIFY(root->lines().contains("INFO [Ofd-x2] Command <-- U2E_TLV_TX_LOG"));

    QFile file(m_host.vyxDir() + QStringLiteral("/logs/Debug.log"));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY(text.contains("INFO  [Debug-x2] Начало передачи сообщения в ФН: [AA BB (2 bytes)]"));
}

void OfdWorkerTest::stopEndsEveryChannel()
{
    LoopbackServer server;
    Register reg(QStringLiteral("s1"));
    QVERIFY(reg.handshake());
    QList<QTcpSocket*> peers;
    for (int n = 0; n < U2eTag::channelCount; ++n) {
        peers << reg.connectChannel(n, server);
        QVERIFY(peers.last());
    }
    // Bytes still waiting for a grant do not hold the end back.
    peers.at(1)->write("pending");
    reg.stop();
    QVERIFY(!reg.isRunning());
    for (QTcpSocket* peer : peers)
        QVERIFY(LoopbackServer::waitForClose(peer));
}

void OfdWorkerTest::stopDoesNotWaitForUnfinishedFrame()
{
    // Production's completion limit: the stop must not sit it out.
    Register reg(QStringLiteral("s2"), 60000, 10000);
    QVERIFY(reg.handshake());
    // A header that announces 10 value bytes, of which 2 arrive.
    reg.sendBytes(hex("A00A0102"));
    QVERIFY(reg.staysQuiet(300));
    QElapsedTimer elapsed;
    elapsed.start();
    reg.stop();
    QVERIFY(!reg.isRunning());
    QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
}

void OfdWorkerTest::stopFromAnotherThreadEndsAnIdleLoop()
{
    // Called directly rather than queued: the idle loop must still notice,
    // and stop() returns once the loop's pass has ended.
    Register reg(QStringLiteral("s3"));
    QVERIFY(reg.handshake());
    QVERIFY(reg.staysQuiet(100));
    std::unique_ptr<QThread> stopper(QThread::create([o = reg.ofd.data()] { o->stop(); }));
    stopper->start();
    QVERIFY(stopper->wait(5000));
    QTRY_VERIFY_WITH_TIMEOUT(!reg.isRunning(), 5000);
}

void OfdWorkerTest::randomInputNeverStallsWorker()
{
    // The server answers every connection, so grants have bytes to move.
    // It runs in a thread of its own so that it keeps accepting while this
    // thread waits for the worker to stop.
    AnsweringServer server;
    server.start();
    QVERIFY(server.waitForPort());

    Register reg(QStringLiteral("f1"));
    reg.ofd->setHostLookup([](const QString& host) {
        QHostInfo info;
        if (host == QLatin1String("ofd.test")) {
            info.setAddresses({QHostAddress(QStringLiteral("127.0.0.1"))});
        } else {
            info.setError(QHostInfo::HostNotFound);
            info.setErrorString(QStringLiteral("Host not found"));
        }
        return info;
    });
    QVERIFY(reg.handshake());

    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    const QByteArray port = portValue(server.port());
    for (int round = 0; round < 600; ++round) {
        QByteArray batch;
        for (int i = 0; i < 20; ++i) {
            const int kind = random.bounded(10);
            if (kind == 0) {
                // Raw bytes: lengths that lie, headers cut short.
                for (int b = random.bounded(1, 8); b > 0; --b)
                    batch.append(char(random.bounded(256)));
                continue;
            }
            quint8 tag = quint8(random.bounded(256));
            if (kind < 6) {
                static const quint8 tags[] = {0x40, 0x41, 0x42, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0};
                tag = quint8(tags[random.bounded(int(std::size(tags)))] + (tag & 0x03) * (tag >= 0x50 && tag < 0xA0));
            }
            QByteArray value(random.bounded(0, 24), '\0');
            for (char& c : value)
                c = char(random.bounded(256));
            if (tag == U2eTag::txRequestVersion)
                tag = U2eTag::txDns; // its answer marks the end of the run below
            if ((tag & 0xF0) == U2eTag::txPort0)
                value = port; // never another local port
            else if ((tag & 0xF0) == U2eTag::txConnect0 && random.bounded(2) == 0)
                value = "ofd.test";
            batch += TlvCommand::frame(tag, value);
        }
        reg.sendBytes(batch);
    }

    // Whatever state the stream is in, zeros complete any frame in progress
    // and then read as empty frames; the worker must still answer, after
    // everything sent before.
    bool answered = false;
    for (int attempt = 0; attempt < 6 && !answered; ++attempt) {
        reg.frames.clear();
        reg.sendBytes(QByteArray(300 + attempt % 2, '\0') + hex("4200"));
        answered = QTest::qWaitFor([&] { return reg.count(U2eTag::rxResponseVersion, hex("03")) > 0; }, 3000);
    }
    QVERIFY(answered);
    reg.stop();
    QVERIFY(!reg.isRunning());
}

QTEST_GUILESS_MAIN(OfdWorkerTest)
#include "OfdWorkerTest.moc"
