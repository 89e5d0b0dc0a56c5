// The protocol-2 proxy between a simulated cash software and a simulated
// register on pseudo-terminals, with short time limits.
#include "ComProxyRuvo2.h"
#include "ProxyTestSupport.h"
#include "RegisterEnd.h"
#include "Ruvo2Frame.h"
#include "Ruvo2Station.h"
#include "SimulatedRegister.h"
#include "TestHostEnvironment.h"

#include <QFile>

#include <sys/file.h>

namespace {

constexpr int kWait = 10000;

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

ProxyDeviceEntry entry()
{
    ProxyDeviceEntry device;
    device.id = QStringLiteral("P");
    device.appPort = QStringLiteral("COM1");
    device.devPort = QStringLiteral("COM2");
    device.protocol = 2;
    return device;
}

ComProxyRuvo2* makeProxy()
{
    auto* proxy = new ComProxyRuvo2(entry());
    ComProxyRuvo2::Timing timing;
    timing.byteWaitMs = 100;
    timing.answerWaitMs = 300;
    timing.nakPauseMs = 50;
    timing.devConflictPauseMs = 100;
    timing.appConflictPauseMs = 200;
    timing.passPauseMs = 5;
    timing.retryPauseMs = 100;
    proxy->setTiming(timing);
    return proxy;
}

// A whole transfer of the message as the cash software writes it when the
// other side answers at once.
QByteArray transferOf(const QByteArray& message)
{
    return Ruvo2::ENQ + Ruvo2::buildFrame(message) + Ruvo2::EOT;
}

} // namespace

class ComProxyRuvo2Test : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void relaysBothWaysAndCarriesOperatorData();
    void linkRecoversFromConflictNakAndBadCheckBytes();
    void failuresAreLoggedAndRelayGoesOn_data();
    void failuresAreLoggedAndRelayGoesOn();
    void longestMessagePassesAndLongerIsRefused();
    void messageStartedDuringRepeatIsRelayed();
    void portErrorsReopenOnlyForRealErrors();
    void portHeldByAnotherProgramWaitsForIt();
    void stopEndsTheLoopFromEitherThread_data();
    void stopEndsTheLoopFromEitherThread();

private:
    // Starts the proxy and waits until both of its ports are open.
    bool startProxy();

    std::unique_ptr<TestHostEnvironment> m_environment;
    std::unique_ptr<Ruvo2Station> m_register;
    std::unique_ptr<ProxyRun<ComProxyRuvo2>> m_run;
};

void ComProxyRuvo2Test::init()
{
    m_environment = std::make_unique<TestHostEnvironment>();
    m_register = std::make_unique<Ruvo2Station>(QStringLiteral("COM2"), Ruvo2Station::Role::Register);
    QVERIFY(m_register->open());
    // Operator data here is not a real U2E exchange: the register keeps quiet.
    m_register->u2e()->setAutoAnswerVersion(false);
}

void ComProxyRuvo2Test::cleanup()
{
    m_run.reset();
    m_register.reset();
    m_environment.reset();
}

bool ComProxyRuvo2Test::startProxy()
{
    m_run = std::make_unique<ProxyRun<ComProxyRuvo2>>(makeProxy());
    return QTest::qWaitFor([this] { return m_run->count(QStringLiteral("OK")) >= 2; }, kWait);
}

void ComProxyRuvo2Test::relaysBothWaysAndCarriesOperatorData()
{
    Ruvo2Station cash(QStringLiteral("COM1"), Ruvo2Station::Role::CashSoftware);
    QVERIFY(cash.open());
    QVERIFY(startProxy());
    QCOMPARE(m_run->established, 1);

    // Before the cash software has said anything the prefix is two zeros.
    QMetaObject::invokeMethod(m_run->worker, [this] { m_run->worker->onOfdDataReceived(hex("0100")); });
    QTRY_COMPARE_WITH_TIMEOUT(m_register->received().size(), 1, kWait);
    QCOMPARE(m_register->received().at(0), hex("0000da0100"));

    // Commands with bytes that need escapes, both ways.
    const QList<QByteArray> commands{hex("3f 01 02"), hex("e0 03 10 03"), hex("11")};
    for (const QByteArray& command : commands)
        cash.send(command);
    QTRY_COMPARE_WITH_TIMEOUT(cash.received().size(), commands.size(), kWait);
    for (int i = 0; i < commands.size(); ++i) {
        QCOMPARE(m_register->received().at(i + 1), commands.at(i));
        QCOMPARE(cash.received().at(i), Ruvo2Station::answerTo(commands.at(i)));
    }
    QVERIFY(m_run->count(QStringLiteral("app -> dev | E0 03 10 03 (4 bytes)")) == 1);
    QVERIFY(m_run->count(QStringLiteral("dev -> app | E0 00 03 10 03 (5 bytes)")) == 1);

    // Operator data goes behind the first two bytes of the latest command.
    QMetaObject::invokeMethod(m_run->worker, [this] { m_run->worker->onOfdDataReceived(hex("aabb")); });
    QTRY_COMPARE_WITH_TIMEOUT(m_register->received().size(), commands.size() + 2, kWait);
    QCOMPARE(m_register->received().last(), hex("1100da aabb"));
    QVERIFY(m_run->count(QStringLiteral("ofd -> dev | 11 00 DA AA BB (5 bytes)")) == 1);

    // The register's 0xDA messages go to the OFD worker without 0xDA, never
    // to the cash software; 0xDA alone is an empty announcement.
    m_register->send(hex("da 41 03"));
    m_register->send(hex("da"));
    QTRY_COMPARE_WITH_TIMEOUT(m_run->data.size(), 2, kWait);
    QCOMPARE(m_run->data.at(0), hex("41 03"));
    QCOMPARE(m_run->data.at(1), QByteArray());
    QCOMPARE(cash.received().size(), commands.size());
    QCOMPARE(m_run->count(QStringLiteral("dev -> ofd | DA 41 03 (3 bytes)")), 1);
}

void ComProxyRuvo2Test::linkRecoversFromConflictNakAndBadCheckBytes()
{
    Ruvo2Station cash(QStringLiteral("COM1"), Ruvo2Station::Role::CashSoftware);
    QVERIFY(cash.open());
    QVERIFY(startProxy());

    // The register wants to send when the proxy does: the proxy backs off.
    m_register->send(hex("da 01"));
    m_register->answerEnqWithEnq(1);
    m_register->nakFrames(2);
    m_register->corruptFrames(2);
    cash.send(hex("51 52"));
    QTRY_COMPARE_WITH_TIMEOUT(cash.received().size(), 1, kWait);
    QCOMPARE(cash.received().at(0), Ruvo2Station::answerTo(hex("51 52")));
    QTRY_COMPARE_WITH_TIMEOUT(m_run->data.size(), 1, kWait);
    QCOMPARE(m_run->data.at(0), hex("01"));
    QVERIFY(m_run->count(QStringLiteral("Conflict")) >= 1);
    QCOMPARE(m_run->count(QStringLiteral("error in line")), 0);
}

void ComProxyRuvo2Test::failuresAreLoggedAndRelayGoesOn_data()
{
    QTest::addColumn<QByteArray>("fromCash");
    QTest::addColumn<bool>("registerSilent");
    QTest::addColumn<int>("line");

    const QByteArray frame = Ruvo2::buildFrame(hex("41"));
    QByteArray badFrame = frame;
    badFrame.back() = char(badFrame.back() ^ 1);
    QTest::newRow("384 stray bytes") << QByteArray(101, 'x') << false << 384;
    QTest::newRow("421 silence after ACK") << QByteArray(1, Ruvo2::ENQ) << false << 421;
    QTest::newRow("531 repeated ENQs") << QByteArray(12, Ruvo2::ENQ) << false << 531;
    QTest::newRow("537 bad check bytes") << (Ruvo2::ENQ + badFrame.repeated(11)) << false << 537;
    QTest::newRow("543 repeated frame") << (Ruvo2::ENQ + frame.repeated(12)) << false << 543;
    QTest::newRow("548 register silent") << transferOf(hex("41")) << true << 548;
}

void ComProxyRuvo2Test::failuresAreLoggedAndRelayGoesOn()
{
    QFETCH(QByteArray, fromCash);
    QFETCH(bool, registerSilent);
    QFETCH(int, line);

    RegisterEnd cash(QStringLiteral("COM1"));
    QVERIFY(cash.opened);
    m_register->setAnswering(false);
    m_register->setSilent(registerSilent);
    QVERIFY(startProxy());
    cash.pty.write(fromCash);
    const QString failure = QStringLiteral("error in line %1").arg(line);
    QTRY_COMPARE_WITH_TIMEOUT(m_run->count(failure), 1, kWait);
    QCOMPARE(m_run->count(QStringLiteral("error in line")), 1);

    // The next message gets through.
    m_register->setSilent(false);
    const int before = int(m_register->received().size());
    cash.pty.write(transferOf(hex("42 43")));
    QTRY_COMPARE_WITH_TIMEOUT(m_register->received().size(), before + 1, kWait);
    QCOMPARE(m_register->received().last(), hex("42 43"));
}

void ComProxyRuvo2Test::longestMessagePassesAndLongerIsRefused()
{
    RegisterEnd cash(QStringLiteral("COM1"));
    QVERIFY(cash.opened);
    // This cash software only talks: no answers for it.
    m_register->setAnswering(false);
    QVERIFY(startProxy());
    const QByteArray longest(Ruvo2::maxMessageSize, Ruvo2::DLE);
    const QByteArray tooLong(Ruvo2::maxMessageSize + 1, 'y');
    // The refused frame counts as one failed reception; the frame sent after
    // it in the same transfer is taken.
    cash.pty.write(Ruvo2::ENQ + Ruvo2::buildFrame(tooLong) + Ruvo2::buildFrame(hex("44")) + Ruvo2::EOT);
    cash.pty.write(transferOf(longest));
    QTRY_COMPARE_WITH_TIMEOUT(m_register->received().size(), 2, kWait);
    QCOMPARE(m_register->received().at(0), hex("44"));
    QCOMPARE(m_register->received().at(1), longest);
    QCOMPARE(m_run->count(QStringLiteral("error in line")), 0);
}

void ComProxyRuvo2Test::messageStartedDuringRepeatIsRelayed()
{
    // The cash software lets the proxy's frame time out once, then starts
    // its own message instead of acknowledging the repeat.
    RegisterEnd cash(QStringLiteral("COM1"));
    QVERIFY(cash.opened);
    int step = 0;
    QObject::connect(&cash.pty, &PseudoTerminal::readyRead, &cash.pty, [&] {
        const QByteArray bytes = cash.received;
        if (step == 0 && bytes.endsWith(Ruvo2::ENQ)) {
            step = 1;
            cash.pty.write(QByteArray(1, Ruvo2::ACK));
        } else if (step == 1 && bytes.count(Ruvo2::STX) >= 2) {
            step = 2;
            cash.pty.write(QByteArray(1, Ruvo2::ENQ));
        } else if (step == 2 && bytes.endsWith(Ruvo2::ACK)) {
            step = 3;
            cash.pty.write(Ruvo2::buildFrame(hex("77 78")) + Ruvo2::EOT);
        }
    });
    QVERIFY(startProxy());
    cash.pty.write(transferOf(hex("70")));
    QTRY_COMPARE_WITH_TIMEOUT(m_register->received().size(), 2, kWait);
    QCOMPARE(m_register->received().at(0), hex("70"));
    QCOMPARE(m_register->received().at(1), hex("77 78"));
    QCOMPARE(step, 3);
}

void ComProxyRuvo2Test::portErrorsReopenOnlyForRealErrors()
{
    RegisterEnd cash(QStringLiteral("COM1"));
    QVERIFY(startProxy());
    ComProxyRuvo2* proxy = m_run->worker;
    QMetaObject::invokeMethod(proxy, [proxy] { proxy->devError(QSerialPort::NoError); });
    QMetaObject::invokeMethod(proxy, [proxy] { proxy->appError(QSerialPort::NoError); });
    QTRY_COMPARE_WITH_TIMEOUT(m_run->count(QStringLiteral("app error 0")), 1, kWait);
    QCOMPARE(m_run->count(QStringLiteral("dev error 0")), 1);
    QCOMPARE(m_run->lost, 0);
    QCOMPARE(m_run->count(QStringLiteral("Open COM2...")), 1);

    QMetaObject::invokeMethod(proxy, [proxy] { proxy->devError(QSerialPort::ReadError); });
    QTRY_COMPARE_WITH_TIMEOUT(m_run->established, 2, kWait);
    QCOMPARE(m_run->lost, 1);
    QCOMPARE(m_run->count(QStringLiteral("Open COM2...")), 2);
    // The app side reopens without announcements.
    QMetaObject::invokeMethod(proxy, [proxy] { proxy->appError(QSerialPort::ReadError); });
    QTRY_COMPARE_WITH_TIMEOUT(m_run->count(QStringLiteral("Open COM1...")), 2, kWait);
    QCOMPARE(m_run->lost, 1);
    QCOMPARE(m_run->established, 2);
}

void ComProxyRuvo2Test::portHeldByAnotherProgramWaitsForIt()
{
    // Another program has the cash software's line and keeps no lock file,
    // only the device lock: the proxy must not share the line with it.
    RegisterEnd cash(QStringLiteral("COM1"));
    QVERIFY(cash.opened);
    QFile holder(cash.pty.slavePath());
    QVERIFY(holder.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QCOMPARE(::flock(holder.handle(), LOCK_EX | LOCK_NB), 0);

    m_run = std::make_unique<ProxyRun<ComProxyRuvo2>>(makeProxy());
    const QString locked = QStringLiteral("The port is locked by another program");
    QTRY_VERIFY_WITH_TIMEOUT(m_run->count(locked) >= 2, kWait);
    // Only the register's side is open.
    QCOMPARE(m_run->count(QStringLiteral("OK")), 1);

    holder.close();
    QTRY_COMPARE_WITH_TIMEOUT(m_run->count(QStringLiteral("OK")), 2, kWait);
    cash.pty.write(QByteArray(1, Ruvo2::ENQ));
    QTRY_VERIFY_WITH_TIMEOUT(cash.received.contains(Ruvo2::ACK), kWait);
}

void ComProxyRuvo2Test::stopEndsTheLoopFromEitherThread_data()
{
    QTest::addColumn<bool>("ownThread");
    QTest::newRow("service thread") << false;
    QTest::newRow("proxy thread") << true;
}

void ComProxyRuvo2Test::stopEndsTheLoopFromEitherThread()
{
    QFETCH(bool, ownThread);
    // A cash software that keeps the proxy busy with a transfer that never
    // completes.
    RegisterEnd cash(QStringLiteral("COM1"));
    QVERIFY(startProxy());
    cash.pty.write(QByteArray(1, Ruvo2::ENQ));
    QTRY_VERIFY_WITH_TIMEOUT(cash.received.contains(Ruvo2::ACK), kWait);

    QElapsedTimer elapsed;
    elapsed.start();
    ComProxyRuvo2* proxy = m_run->worker;
    if (ownThread)
        QMetaObject::invokeMethod(proxy, &ComProxyRuvo2::stop, Qt::QueuedConnection);
    else
        proxy->stop();
    QTRY_COMPARE_WITH_TIMEOUT(m_run->finished, 1, kWait);
    QVERIFY(m_run->thread.wait(kWait));
    QVERIFY2(elapsed.elapsed() < 2000, qPrintable(QString::number(elapsed.elapsed())));
    // Stopping again is harmless.
    proxy->stop();
}

QTEST_GUILESS_MAIN(ComProxyRuvo2Test)
#include "ComProxyRuvo2Test.moc"
