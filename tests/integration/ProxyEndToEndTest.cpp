// End-to-end through the serial proxies: Brivane in console mode between a
// simulated cash software and a simulated register of protocol 2 or 3,
// while the register's operator exchange reaches a test OFD server.
#include "BrivaneRunner.h"
#include "OfdDocument.h"
#include "Ruvo2Frame.h"
#include "Ruvo2Station.h"
#include "Ruvo3Station.h"
#include "SimulatedRegister.h"
#include "TestHostEnvironment.h"
#include "TestOfdServer.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Timeout in milliseconds for each wait on Brivane's log, on a connect state or on the count of
// answers; the wait for the whole document at the register uses 60000 instead.
constexpr int kWait = 30000;

// The cash software's and the register's stations of one proxy, whatever
// the protocol.
struct StationPair
{
    // Only the pair of the requested protocol is made, and any protocol other than 2 gets the
    // protocol-3 stations. opened is true only when both ends opened, and the register's end is
    // not opened once the cash software's end fails.
    StationPair(int protocol, const QString& appCom, const QString& devCom)
    {
        if (protocol == 2) {
            cash2 = std::make_unique<Ruvo2Station>(appCom, Ruvo2Station::Role::CashSoftware);
            register2 = std::make_unique<Ruvo2Station>(devCom, Ruvo2Station::Role::Register);
            opened = cash2->open() && register2->open();
        } else {
            cash3 = std::make_unique<Ruvo3Station>(appCom, Ruvo3Station::Role::CashSoftware);
            register3 = std::make_unique<Ruvo3Station>(devCom, Ruvo3Station::Role::Register);
            opened = cash3->open() && register3->open();
        }
    }

    // The simulated device behind whichever register station exists; the constructor always makes
    // one of the two.
    SimulatedRegister* u2e() const { return register2 ? register2->u2e() : register3->u2e(); }

    // Command number i of the cash software.
    void sendCommand(int i)
    {
        // Each body carries the command number as decimal text between fixed bytes, so bodies with
        // different numbers differ and each can be found on its own at the other end.
        const QByteArray body = QByteArray::fromHex("3c") + QByteArray::number(i) + QByteArray::fromHex("03 10 fe fd");
        // A protocol-3 frame number takes i modulo 0x80: i = 130 gives 2, so frame numbers repeat
        // after 128 commands.
        if (cash2)
            cash2->send(body);
        else
            cash3->sendFrame(quint8(i % 0x80), body);
        // Bodies are kept in send order so that answer i can be matched with command i.
        commands.append(body);
    }

    // What the cash software has received so far: messages for protocol 2, frames for protocol 3.
    int answers() const { return cash2 ? int(cash2->received().size()) : int(cash3->frames().size()); }

    // The cash software's commands reached the register unchanged, and the
    // register's answers came back unchanged, in order.
    bool commandsPassedUnchanged(QString* why) const
    {
        // For protocol 2 the register may hold the body anywhere among its messages, but the cash
        // software's i-th message must be the answer to body i, so answers are checked in order.
        // For protocol 3 both raw byte streams are only searched for the rebuilt frames, which
        // checks content but not order.
        for (int i = 0; i < commands.size(); ++i) {
            const QByteArray& body = commands.at(i);
            if (cash2) {
                if (!register2->received().contains(body) ||
                    cash2->received().value(i) != Ruvo2Station::answerTo(body)) {
                    *why = QStringLiteral("protocol-2 command %1").arg(i);
                    return false;
                }
            } else {
                // The frame is rebuilt with the same number sendCommand used, so a byte search
                // stands in for parsing the stream.
                const QByteArray frame = Ruvo3Frame::build(quint8(i % 0x80), body);
                const QByteArray answer = Ruvo3Frame::build(quint8(i % 0x80), Ruvo3Station::answerTo(body));
                if (!register3->receivedBytes().contains(frame) || !cash3->receivedBytes().contains(answer)) {
                    *why = QStringLiteral("protocol-3 command %1").arg(i);
                    return false;
                }
            }
        }
        return true;
    }

    bool opened = false;
    std::unique_ptr<Ruvo2Station> cash2;
    std::unique_ptr<Ruvo2Station> register2;
    std::unique_ptr<Ruvo3Station> cash3;
    std::unique_ptr<Ruvo3Station> register3;
    QList<QByteArray> commands;
};

} // namespace

class ProxyEndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void documentAndCommandsPassThrough_data();
    void documentAndCommandsPassThrough();
    void sigtermWithBothProxiesRelayingEndsWithinFiveSeconds();

private:
    // Waits up to kWait for Brivane's log line saying that the proxy named id received the version
    // response. The tests wait for this line before they drive the register's channels.
    bool handshake(const QString& id)
    {
        return m_brivane->waitForVyxLog(
            QStringLiteral("[Ofd-%1] Command <-- U2E_TLV_TX_RESPONSE_VERSION").arg(id), kWait);
    }

    std::unique_ptr<TestHostEnvironment> m_environment;
    std::unique_ptr<BrivaneRunner> m_brivane;
};

// Each test gets a fresh host environment. When it is not valid, QVERIFY leaves init before the
// runner is built.
void ProxyEndToEndTest::init()
{
    m_environment = std::make_unique<TestHostEnvironment>();
    QVERIFY(m_environment->isValid());
    m_brivane = std::make_unique<BrivaneRunner>(*m_environment);
}

void ProxyEndToEndTest::cleanup()
{
    // A Brivane that is still running gets up to 15 s to end. The runner is then dropped before
    // the environment it was built on.
    if (m_brivane && m_brivane->isRunning())
        m_brivane->terminate(15000);
    m_brivane.reset();
    m_environment.reset();
}

void ProxyEndToEndTest::documentAndCommandsPassThrough_data()
{
    // Each protocol runs once with hot-plug off and once with it on.
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("hotplug");
    QTest::newRow("protocol 2") << 2 << false;
    QTest::newRow("protocol 3") << 3 << false;
    QTest::newRow("protocol 2, hot-plug mode") << 2 << true;
    QTest::newRow("protocol 3, hot-plug mode") << 3 << true;
}

void ProxyEndToEndTest::documentAndCommandsPassThrough()
{
    QFETCH(int, protocol);
    QFETCH(bool, hotplug);

    // The 700 is also the byte count the register must later hold on channel 0, compared byte for
    // byte with the server's reply.
    TestOfdServer server({TestOfdServer::Mode::Receipt, 700});
    QVERIFY(server.listen());
    StationPair stations(protocol, QStringLiteral("COM1"), QStringLiteral("COM2"));
    QVERIFY(stations.opened);
    // One proxy, id P, with the cash software on COM1 and the register on COM2. Its log prefix
    // ComProxy2-P or ComProxy3-P is checked at the end.
    QVERIFY(m_brivane->writeSettings(
        {}, {{QStringLiteral("P"), QStringLiteral("COM1"), QStringLiteral("COM2"), protocol}}, hotplug));
    QVERIFY2(m_brivane->start(), qPrintable(m_brivane->errorString()));
    // The worker must be registered before the version response can be awaited.
    QVERIFY(m_brivane->waitForVyxLog(QStringLiteral("[Vyx] Register Ovy worker [P]")));
    QVERIFY(handshake(QStringLiteral("P")));

    SimulatedRegister* u2e = stations.u2e();
    // Channel 0 of the register goes to the test server, and connect state 1 is awaited before the
    // grant plan is set and data is sent.
    u2e->connectChannel(0, QStringLiteral("127.0.0.1"), server.port());
    QTRY_COMPARE_WITH_TIMEOUT(u2e->lastConnectState(0), 1, kWait);
    u2e->setGrantPlan(0, {127, 50});
    const QByteArray document = OfdDocument::makeDocument(OfdDocument::patternBytes(5, 600));
    u2e->sendData(0, document);
    // The cash software talks to the register all the while.
    constexpr int commandCount = 6;
    // Commands go out while the document is still in flight, so the proxy must carry serial
    // traffic and the operator exchange at once.
    for (int i = 0; i < commandCount; ++i)
        stations.sendCommand(i);

    // Waits up to 60 s for all 700 bytes to reach the register.
    QTRY_COMPARE_WITH_TIMEOUT(u2e->received(0).size(), 700, 60000);
    // The server's first received message must be the document, and the register must have exactly
    // the server's first reply.
    QCOMPARE(server.received(1), document);
    QCOMPARE(u2e->received(0), server.sent(1));
    QVERIFY2(u2e->protocolErrors().isEmpty(), qPrintable(u2e->protocolErrors().join(QLatin1Char('\n'))));
    // Answers are counted only after the document exchange, then matched with the commands.
    QTRY_COMPARE_WITH_TIMEOUT(stations.answers(), commandCount, kWait);
    QString why;
    QVERIFY2(stations.commandsPassedUnchanged(&why), qPrintable(why));

    // The log is read once, after all traffic, so the open lines for both ports are in it.
    const QString log = m_brivane->vyxLog();
    QVERIFY(log.contains(QStringLiteral("[ComProxy%1-P] Open COM2...").arg(protocol)));
    QVERIFY(log.contains(QStringLiteral("[ComProxy%1-P] Open COM1...").arg(protocol)));
    QVERIFY(!log.contains(QStringLiteral("error in line")));
}

void ProxyEndToEndTest::sigtermWithBothProxiesRelayingEndsWithinFiveSeconds()
{
    // With keepReceived off, the server does not store the data, which keeps flowing until Brivane
    // stops.
    TestOfdServer::Options options{TestOfdServer::Mode::Sink, 1 << 16};
    options.keepReceived = false;
    TestOfdServer server(options);
    QVERIFY(server.listen());
    // Two proxies, one per protocol, each on its own pair of ports, relay at the same time.
    StationPair second(2, QStringLiteral("COM1"), QStringLiteral("COM2"));
    StationPair third(3, QStringLiteral("COM3"), QStringLiteral("COM4"));
    QVERIFY(second.opened && third.opened);
    QVERIFY(m_brivane->writeSettings({},
        {{QStringLiteral("P2"), QStringLiteral("COM1"), QStringLiteral("COM2"), 2},
            {QStringLiteral("P3"), QStringLiteral("COM3"), QStringLiteral("COM4"), 3}},
        false));
    QVERIFY(m_brivane->start());
    QVERIFY(handshake(QStringLiteral("P2")));
    QVERIFY(handshake(QStringLiteral("P3")));
    // Both registers are pointed at the server before either connection is awaited, so the two
    // connects run together.
    for (StationPair* stations : {&second, &third}) {
        stations->u2e()->connectChannel(0, QStringLiteral("127.0.0.1"), server.port());
        stations->u2e()->setGrantPlan(0, {127});
    }
    for (StationPair* stations : {&second, &third})
        QTRY_COMPARE_WITH_TIMEOUT(stations->u2e()->lastConnectState(0), 1, kWait);

    // Commands keep coming and operator data keeps flowing both ways.
    int next = 0;
    QTimer commands;
    // Every 250 ms both pairs send a command with the same number. next is captured by reference
    // and outlives the timer, which is destroyed first at the end of the function.
    QObject::connect(&commands, &QTimer::timeout, &commands, [&] {
        second.sendCommand(next);
        third.sendCommand(next);
        ++next;
    });
    commands.start(250);
    // The 20000-byte payloads keep both operator links busy while SIGTERM arrives.
    for (StationPair* stations : {&second, &third})
        stations->u2e()->sendData(0, OfdDocument::patternBytes(9, 20000));
    // Traffic must be running on both proxies before SIGTERM: more than 200 bytes back on channel
    // 0 and more than 2 answers each.
    for (StationPair* stations : {&second, &third}) {
        QTRY_VERIFY_WITH_TIMEOUT(stations->u2e()->received(0).size() > 200, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(stations->answers() > 2, kWait);
    }

    // Only the stop is timed. terminate(5000) fails the test past 5 s, and the elapsed time is
    // logged only after a stop within that limit.
    QElapsedTimer stopping;
    stopping.start();
    QVERIFY2(m_brivane->terminate(5000), "Brivane did not end within 5 s of SIGTERM");
    qInfo("Brivane ended %lld ms after SIGTERM", qint64(stopping.elapsed()));
    // A normal exit with code 0 shows that SIGTERM was handled; a process killed by the signal
    // would report a crash exit.
    QCOMPARE(m_brivane->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_brivane->exitCode(), 0);
}

QTEST_GUILESS_MAIN(ProxyEndToEndTest)
#include "ProxyEndToEndTest.moc"
