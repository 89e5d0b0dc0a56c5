// The protocol-3 proxy between a simulated cash software and a simulated
// register on pseudo-terminals, with short time limits.
#include "ComProxyRuvo3.h"
#include "ProxyTestSupport.h"
#include "Ruvo3Station.h"
#include "SimulatedRegister.h"
#include "TestHostEnvironment.h"

namespace {

// Milliseconds allowed for every QTRY wait and thread wait; the short proxy timings keep
// reconnections well inside it.
constexpr int kWait = 10000;

// fromHex skips characters that are not hex digits, so hex("c1 05") gives the two bytes C1 05.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// Shortened timings let async renewal (400 ms) and reopening (1500 ms) happen within kWait. Every
// test hands the returned proxy to ProxyRun, whose destructor deletes it.
ComProxyRuvo3* makeProxy(const QString& devPort = QStringLiteral("COM2"))
{
    ProxyDeviceEntry device;
    device.id = QStringLiteral("P");
    device.appPort = QStringLiteral("COM1");
    device.devPort = devPort;
    auto* proxy = new ComProxyRuvo3(device);
    ComProxyRuvo3::Timing timing;
    timing.asyncRenewalMs = 400;
    timing.reconnectMs = 1500;
    timing.openPauseMs = 50;
    timing.passPauseMs = 5;
    timing.retryPauseMs = 100;
    proxy->setTiming(timing);
    return proxy;
}

// Skips the first `from` frames, so comparing only what came after a mark taken before an action;
// a mark past the end gives an empty list.
QList<QByteArray> bodies(const QList<Ruvo3Frame>& frames, int from = 0)
{
    QList<QByteArray> result;
    for (int i = from; i < frames.size(); ++i)
        result.append(frames.at(i).body);
    return result;
}

// The frames that reset the register: every task cancelled, all tasks
// reset, a new async task.
QList<QByteArray> initialisation(const char* asyncTask)
{
    QList<QByteArray> expected;
    // Seven cancels (C2 E0 to C2 E6), then C4 and the async task, make nine frames, which is why
    // tests wait for nine.
    for (int task = 0xE0; task <= 0xE6; ++task)
        expected.append(hex("c2") + char(task));
    expected.append(hex("c4"));
    expected.append(hex("c1 05") + hex(asyncTask));
    return expected;
}

} // namespace

// init builds a fresh environment and both stations before each test, and cleanup destroys them in
// reverse order.
class ComProxyRuvo3Test : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void initialisesRegisterAndRelaysFramesUnchanged();
    void operatorDataBothWays();
    void silentRegisterIsReconnectedAndReinitialised();
    void lostLinkReplyRenewsTheAsyncTask();
    void portErrorsReopenOnlyForRealErrors();
    void operatorDataForAClosedRegisterIsLogged();
    void stopEndsTheLoopFromEitherThread_data();
    void stopEndsTheLoopFromEitherThread();

private:
    bool startProxy(ComProxyRuvo3* proxy);

    std::unique_ptr<TestHostEnvironment> m_environment;
    std::unique_ptr<Ruvo3Station> m_register;
    std::unique_ptr<Ruvo3Station> m_cash;
    std::unique_ptr<ProxyRun<ComProxyRuvo3>> m_run;
};

void ComProxyRuvo3Test::init()
{
    m_environment = std::make_unique<TestHostEnvironment>();
    m_register = std::make_unique<Ruvo3Station>(QStringLiteral("COM2"), Ruvo3Station::Role::Register);
    QVERIFY(m_register->open());
    m_register->u2e()->setAutoAnswerVersion(false);
    m_cash = std::make_unique<Ruvo3Station>(QStringLiteral("COM1"), Ruvo3Station::Role::CashSoftware);
    QVERIFY(m_cash->open());
}

void ComProxyRuvo3Test::cleanup()
{
    // The proxy's thread is stopped and the proxy deleted first, while both stations' ports still
    // exist.
    m_run.reset();
    m_cash.reset();
    m_register.reset();
    m_environment.reset();
}

bool ComProxyRuvo3Test::startProxy(ComProxyRuvo3* proxy)
{
    m_run = std::make_unique<ProxyRun<ComProxyRuvo3>>(proxy);
    // True once the proxy's log holds at least two lines containing "OK", false if kWait passes
    // first.
    return QTest::qWaitFor([this] { return m_run->count(QStringLiteral("OK")) >= 2; }, kWait);
}

void ComProxyRuvo3Test::initialisesRegisterAndRelaysFramesUnchanged()
{
    QVERIFY(startProxy(makeProxy()));
    QTRY_VERIFY_WITH_TIMEOUT(m_register->frames().size() >= 9, kWait);
    QCOMPARE(bodies(m_register->frames()).mid(0, 9), initialisation("e5"));
    // The register's first reply announces the link; the reply to 0xC4
    // renews the async task.
    QTRY_COMPARE_WITH_TIMEOUT(m_run->established, 1, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(m_register->asyncTask(), 0xE6, kWait);
    // The nine initialisation frames plus the cancel and submit of the renewal give at least 11
    // outgoing log lines.
    QVERIFY(m_run->count(QStringLiteral("-o> id = ")) >= 11);

    // A frame with escapes goes through unchanged; so does the answer.
    const QByteArray body = hex("10 fe fd 20");
    m_cash->sendFrame(0x01, body);
    const QByteArray answer = Ruvo3Frame::build(0x01, Ruvo3Station::answerTo(body));
    QTRY_COMPARE_WITH_TIMEOUT(m_cash->receivedBytes(), answer, kWait);
    // contains rather than a comparison, because the register has already received the
    // initialisation frames.
    QVERIFY(m_register->receivedBytes().contains(Ruvo3Frame::build(0x01, body)));
    // The log shows the body as carried on the line: FE written FD EE and FD written FD ED, so
    // four bytes appear as six.
    QCOMPARE(m_run->count(QStringLiteral("--> id = 01, data = [10 FD EE FD ED 20 (6 bytes)], crc = ")), 1);

    // Replies with the proxy's ids never reach the cash software.
    m_register->sendFrame(0xE7, hex("a3"));
    m_register->sendFrame(0xFF, hex("a3 01"));
    m_register->sendFrame(0x02, hex("a3 02"));
    // Two frames: the earlier answer to id 01 and this 02 reply, while E7 and FF are held back.
    QTRY_COMPARE_WITH_TIMEOUT(m_cash->frames().size(), 2, kWait);
    QCOMPARE(m_cash->frames().at(1).id, quint8(0x02));

    // The cash software resets the register: the proxy's tasks go first,
    // and a new async task follows.
    const int mark = int(m_register->frames().size());
    m_cash->sendFrame(0x03, hex("c4"));
    // Ten frames: seven cancels, the forwarded C4, then the renewal's cancel and submit.
    QTRY_VERIFY_WITH_TIMEOUT(m_register->frames().size() >= mark + 10, kWait);
    QList<QByteArray> expected = initialisation("e5").mid(0, 7);
    expected << hex("c4");
    // The async timer's queries may come in between, never inside.
    const QList<QByteArray> after = bodies(m_register->frames(), mark);
    const qsizetype start = after.indexOf(hex("c2 e0"));
    QVERIFY(start >= 0);
    QCOMPARE(after.mid(start, 8), expected);
    // Then the async task is renewed: the old one cancelled, the other one
    // of the pair submitted.
    const QByteArray cancelled = after.value(start + 8);
    const QByteArray submitted = after.value(start + 9);
    QCOMPARE(cancelled.left(1), hex("c2"));
    QCOMPARE(submitted.left(2), hex("c1 05"));
    // The cancelled and submitted ids must be E5 and E6 in either order; E5 ^ E6 is 03, and only
    // that pair of the two gives it here.
    QCOMPARE(quint8(cancelled.at(1)) ^ quint8(submitted.at(2)), 0xE5 ^ 0xE6);
    // The forwarded C4 keeps the cash software's id 03, unlike the proxy's own frames.
    QCOMPARE(m_register->frames().at(mark + int(start) + 7).id, quint8(0x03));
}

void ComProxyRuvo3Test::operatorDataBothWays()
{
    QVERIFY(startProxy(makeProxy()));
    QTRY_COMPARE_WITH_TIMEOUT(m_run->established, 1, kWait);

    // After A3 the 0xDA marker is looked for in the second byte, after A6 in the third; the bytes
    // after it become operator data. "a3 00 da" has it in the wrong place and is forwarded.
    m_register->sendFrame(0xF0, hex("a3 da 01 02"));
    m_register->sendFrame(0xF0, hex("a6 00 da 03 fe"));
    m_register->sendFrame(0xF0, hex("a3 00 da"));
    // A damaged frame would feed the operator wrong bytes: dropped.
    QByteArray damaged = Ruvo3Frame::build(0xF0, hex("a3 da 09"));
    // Flipping bit 0 of the last byte spoils the check byte.
    damaged.back() = char(damaged.back() ^ 1);
    m_register->sendRaw(damaged);
    m_register->sendFrame(0xF0, hex("a3 da"));
    QTRY_COMPARE_WITH_TIMEOUT(m_run->data.size(), 3, kWait);
    QCOMPARE(m_run->data.at(0), hex("01 02"));
    QCOMPARE(m_run->data.at(1), hex("03 fe"));
    QCOMPARE(m_run->data.at(2), QByteArray());
    QCOMPARE(m_run->count(QStringLiteral("bad check byte, operator data dropped")), 1);
    // Only the frame without 0xDA in its place reaches the cash software.
    QTRY_COMPARE_WITH_TIMEOUT(m_cash->frames().size(), 1, kWait);
    QCOMPARE(m_cash->frames().at(0).body, hex("a3 00 da"));

    const int mark = int(m_register->frames().size());
    // The proxy lives in its own thread after moveToThread, so using it as the context runs the
    // lambda there.
    QMetaObject::invokeMethod(m_run->worker, [this] { m_run->worker->onOfdDataReceived(hex("0a fd")); });
    QTRY_VERIFY_WITH_TIMEOUT(m_register->frames().size() > mark, kWait);
    const QByteArray task = m_register->frames().at(mark).body;
    QCOMPARE(task.left(2), hex("c1 00"));
    QVERIFY(quint8(task.at(2)) >= 0xE0 && quint8(task.at(2)) <= 0xE4);
    // The operator bytes go out after 00 00 DA in a C1 00 task whose id lies between E0 and E4.
    QCOMPARE(task.mid(3), hex("00 00 da 0a fd"));
}

void ComProxyRuvo3Test::silentRegisterIsReconnectedAndReinitialised()
{
    QVERIFY(startProxy(makeProxy()));
    QTRY_COMPARE_WITH_TIMEOUT(m_run->established, 1, kWait);
    m_register->setSilent(true);
    QTRY_COMPARE_WITH_TIMEOUT(m_run->lost, 1, kWait);
    // The mark is taken after the loss, so only frames of the reopening are searched.
    const int mark = int(m_register->frames().size());
    m_register->setSilent(false);
    QTRY_COMPARE_WITH_TIMEOUT(m_run->count(QStringLiteral("Open COM2...")), 2, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(m_register->frames().size() >= mark + 9, kWait);
    const QList<QByteArray> after = bodies(m_register->frames(), mark);
    const qsizetype start = after.indexOf(hex("c2 e0"));
    QVERIFY(start >= 0);
    // Only the seven cancels and C4 are compared; the ninth frame, which carries the async task
    // id, is left unchecked.
    QCOMPARE(after.mid(start, 8), initialisation("e5").mid(0, 8));
    // The first reply after the reopening announces the link again.
    QTRY_COMPARE_WITH_TIMEOUT(m_run->established, 2, kWait);
}

void ComProxyRuvo3Test::lostLinkReplyRenewsTheAsyncTask()
{
    QVERIFY(startProxy(makeProxy()));
    QTRY_COMPARE_WITH_TIMEOUT(m_register->asyncTask(), 0xE6, kWait);
    m_register->setLinkLost(true);
    QTRY_COMPARE_WITH_TIMEOUT(m_run->lost, 1, kWait);
    m_register->setLinkLost(false);
    QVERIFY(m_run->count(QStringLiteral("reinit async on timer")) >= 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_run->established, 2, kWait);
    // The renewal swaps the async task from E6 to E5.
    QTRY_COMPARE_WITH_TIMEOUT(m_register->asyncTask(), 0xE5, kWait);
    // Unlike silence, a lost-link reply causes no reopening of the port.
    QCOMPARE(m_run->count(QStringLiteral("Open COM2...")), 1);
}

void ComProxyRuvo3Test::portErrorsReopenOnlyForRealErrors()
{
    QVERIFY(startProxy(makeProxy()));
    QTRY_COMPARE_WITH_TIMEOUT(m_run->established, 1, kWait);
    ComProxyRuvo3* proxy = m_run->worker;
    for (auto error : {QSerialPort::NoError, QSerialPort::UnsupportedOperationError})
        QMetaObject::invokeMethod(proxy, [proxy, error] { proxy->devError(error); });
    QMetaObject::invokeMethod(proxy, [proxy] { proxy->appError(QSerialPort::NoError); });
    // The queued calls run in order on the proxy's thread, so once the app error is logged both
    // dev errors have been handled.
    QTRY_COMPARE_WITH_TIMEOUT(m_run->count(QStringLiteral("app error 0")), 1, kWait);
    QCOMPARE(m_run->count(QStringLiteral("dev error 0")), 1);
    // Codes are the serial library's own: unsupported operation is 7 here.
    QCOMPARE(m_run->count(QStringLiteral("dev error %1").arg(int(QSerialPort::UnsupportedOperationError))), 1);
    QCOMPARE(m_run->lost, 0);

    // A read error counts as real: it is announced as lost and the port is reopened.
    QMetaObject::invokeMethod(proxy, [proxy] { proxy->devError(QSerialPort::ReadError); });
    QTRY_COMPARE_WITH_TIMEOUT(m_run->count(QStringLiteral("Open COM2...")), 2, kWait);
    QCOMPARE(m_run->lost, 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_run->established, 2, kWait);
}

void ComProxyRuvo3Test::operatorDataForAClosedRegisterIsLogged()
{
    // No station opens COM9, so the register port stays closed.
    ComProxyRuvo3* proxy = makeProxy(QStringLiteral("COM9"));
    m_run = std::make_unique<ProxyRun<ComProxyRuvo3>>(proxy);
    QTRY_VERIFY_WITH_TIMEOUT(m_run->count(QStringLiteral("Open COM9...")) >= 1, kWait);
    QMetaObject::invokeMethod(proxy, [proxy] { proxy->onOfdDataReceived(hex("01 02")); });
    QTRY_COMPARE_WITH_TIMEOUT(
        m_run->count(QStringLiteral("dev port closed, operator data lost: 01 02 (2 bytes)")), 1, kWait);
}

void ComProxyRuvo3Test::stopEndsTheLoopFromEitherThread_data()
{
    QTest::addColumn<bool>("ownThread");
    QTest::newRow("service thread") << false;
    QTest::newRow("proxy thread") << true;
}

void ComProxyRuvo3Test::stopEndsTheLoopFromEitherThread()
{
    QFETCH(bool, ownThread);
    QVERIFY(startProxy(makeProxy()));
    QElapsedTimer elapsed;
    elapsed.start();
    ComProxyRuvo3* proxy = m_run->worker;
    // Queued, stop runs in the proxy's own thread; called directly, it runs in the test's thread,
    // as a service would call it.
    if (ownThread)
        QMetaObject::invokeMethod(proxy, &ComProxyRuvo3::stop, Qt::QueuedConnection);
    else
        proxy->stop();
    QTRY_COMPARE_WITH_TIMEOUT(m_run->finished, 1, kWait);
    QVERIFY(m_run->thread.wait(kWait));
    // Stopping must take well under the 1500 ms reopen pause plus margin.
    QVERIFY2(elapsed.elapsed() < 2000, qPrintable(QString::number(elapsed.elapsed())));
    // The ports were closed by the proxy's thread: the cash software's
    // frames go nowhere now.
    m_cash->sendFrame(0x01, hex("10"));
    // 200 ms gives a forwarded frame time to arrive, had the cash port still been open.
    QTest::qWait(200);
    QVERIFY(!m_register->receivedBytes().contains(Ruvo3Frame::build(0x01, hex("10"))));
}

// A core application without a GUI is enough for the queued calls and the QTRY event processing.
QTEST_GUILESS_MAIN(ComProxyRuvo3Test)
#include "ComProxyRuvo3Test.moc"
