// Tests of the USB port worker against the simulated USB library, whose
// endpoints lead to pseudo-terminals: opening, bytes both ways, unplugging
// and replugging, halted endpoints, failures and stopping.
#include <QPointer>
#include <QTest>
#include <QThread>

#include <memory>

#include "CapturingAppender.h"
#include "DeviceEntry.h"
#include "LogManager.h"
#include "Logger.h"
#include "PseudoTerminal.h"
#include "SimUsbBus.h"
#include "TestHostEnvironment.h"
#include "UsbDeviceNumber.h"
#include "UsbWorker.h"

namespace {

// Upper bound in milliseconds for the QTRY waits below; a passing wait ends as soon as its
// condition holds, so the large value only matters when a test fails.
constexpr int timeout = 10000;

// One worker in its own thread with the service's wiring; what it announces
// is recorded on the test's thread.
class UsbRun : public QObject
{
    Q_OBJECT

public:
    explicit UsbRun(const QString& port)
        : m_thread(new QThread)
    {
        DeviceEntry entry;
        entry.id = port;
        entry.port = port;
        entry.isSerial = false;
        entry.isHotplugged = true;
        m_worker = new UsbWorker(entry);
        // Small pauses so that the worker's repeated searches and retries fit well inside the
        // waits the tests use.
        m_worker->setSearchPause(50);
        m_worker->setRetryPause(100);
        m_logger = LogManager::logger(m_worker->objectName());
        // Attached before the thread starts, so even the worker's first lines, such as the opening
        // message, are captured; the destructor detaches it again.
        log = CapturingAppender::attachTo(m_logger);
        m_worker->moveToThread(m_thread);
        connect(m_thread, &QThread::started, m_worker, &IWorker::start);
        connect(m_thread, &QThread::finished, m_worker, &IWorker::stop);
        // Direct, so quit runs in the worker's thread as finished is emitted, without needing an
        // event on the test's thread, where the QThread object lives.
        connect(m_worker, &IWorker::finished, m_thread, &QThread::quit, Qt::DirectConnection);
        connect(m_worker, &IWorker::finished, m_worker, &QObject::deleteLater);
        // Deleting the thread object nulls the QPointer m_thread, which is how threadGone and the
        // destructor tell that the run has fully ended.
        connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
        connect(this, &UsbRun::ofdData, m_worker, &IPortWorker::onOfdDataReceived);
        // Each lambda has this object as context, so it runs queued on the test's thread, the only
        // thread that reads received and events.
        connect(m_worker, &IPortWorker::portDataReceived, this, [this](const QByteArray& data) { received += data; });
        connect(m_worker, &IPortWorker::portConnectionEstablished, this,
            [this] { events << QStringLiteral("established"); });
        connect(m_worker, &IPortWorker::portConnectionLost, this, [this] { events << QStringLiteral("lost"); });
        connect(m_worker, &IWorker::finished, this, [this] { events << QStringLiteral("finished"); });
        m_thread->start();
    }

    // Stops the worker only if the thread still exists, then spins the event loop for up to 200 ×
    // 20 ms = 4 s so the queued deletion of the thread can run; the appender is removed last so
    // late lines still land in it.
    ~UsbRun() override
    {
        if (!m_thread.isNull())
            m_worker->stop();
        for (int i = 0; i < 200 && !m_thread.isNull(); ++i)
            QTest::qWait(20);
        m_logger->removeAppender(log);
    }

    // Called directly from the test's thread rather than queued.
    void stop() { m_worker->stop(); }
    bool threadGone() const { return m_thread.isNull(); }
    void sendFromOfd(const QByteArray& data) { emit ofdData(data); }
    QStringList messages() const { return log->messages(); }

    std::shared_ptr<CapturingAppender> log;
    QByteArray received;
    QStringList events;

signals:
    void ofdData(QByteArray data);

private:
    UsbWorker* m_worker;
    QPointer<QThread> m_thread;
    Logger* m_logger;
};

} // namespace

class UsbWorkerTest : public QObject
{
    Q_OBJECT

private slots:
    // Each test gets a fresh host environment, a simulated bus built on its root, and a
    // pseudo-terminal standing for the register; bytes the worker writes to a device reach this
    // terminal and collect in m_fromBridge.
    void init()
    {
        m_host = std::make_unique<TestHostEnvironment>();
        m_bus = std::make_unique<SimUsbBus>(m_host->root());
        m_register = std::make_unique<PseudoTerminal>();
        QVERIFY(m_register->open());
        connect(m_register.get(), &PseudoTerminal::readyRead, this, [this] { m_fromBridge += m_register->readAll(); });
        m_fromBridge.clear();
    }
    void cleanup()
    {
        // Torn down in reverse order of creation, since the bus was built on the host's root.
        m_register.reset();
        m_bus.reset();
        m_host.reset();
    }

    void opensRelaysBothWaysAndReleasesAtStop()
    {
        // Plugged before the run starts, so the first search already finds it.
        m_bus->plug(device(5));
        UsbRun run(QStringLiteral("5"));
        QTRY_COMPARE_WITH_TIMEOUT(run.events, QStringList{QStringLiteral("established")}, timeout);
        // Exactly these two lines so far: the opening of bus 001, address 005, and its success.
        QCOMPARE(run.messages(), (QStringList{QStringLiteral("Open USB: 001/005"), QStringLiteral("SUCCESS")}));

        // Length given explicitly so that the zero byte counts as data; 0xff checks that high
        // bytes pass unchanged.
        const QByteArray fromRegister("\x0a\x1b\x00\xff", 4);
        m_register->write(fromRegister);
        QTRY_COMPARE_WITH_TIMEOUT(run.received, fromRegister, timeout);
        run.sendFromOfd(QByteArray("\x01\x02", 2));
        QTRY_COMPARE_WITH_TIMEOUT(m_fromBridge, QByteArray("\x01\x02", 2), timeout);
        // The write line is polled since it may be logged after the bytes arrive; the read line is
        // checked only after that wait.
        QTRY_VERIFY_WITH_TIMEOUT(run.messages().contains(QStringLiteral("write: 01 02 (2 bytes)")), timeout);
        QVERIFY(run.messages().contains(QStringLiteral("read: 0A 1B 00 FF (4 bytes)")));

        run.stop();
        QTRY_VERIFY_WITH_TIMEOUT(run.threadGone(), timeout);
        QCOMPARE(run.events.last(), QStringLiteral("finished"));
        // The whole run's bus calls: open, claim interface 2, clear halts on the IN endpoint 0x83
        // and the OUT endpoint 0x02, and at stop release and close.
        QCOMPARE(m_bus->events(),
            (QStringList{"open 001/005", "claim 001/005 2", "clear-halt 001/005 0x83", "clear-halt 001/005 0x02",
                "release 001/005 2", "close 001/005"}));
    }

    void unplugGivesOneErrorAndReplugReopens()
    {
        // No device yet, so the worker keeps searching.
        UsbRun run(QStringLiteral("5"));
        // Nothing to write to yet: dropped without a trace.
        run.sendFromOfd(QByteArray("lost"));
        // Two hundred milliseconds without a device leave no log line, neither from searching nor
        // from the dropped write.
        QTest::qWait(200);
        QVERIFY(run.messages().isEmpty());

        m_bus->plug(device(5));
        QTRY_COMPARE_WITH_TIMEOUT(run.events.size(), 1, timeout);
        m_bus->unplug(1, 5);
        QTRY_COMPARE_WITH_TIMEOUT(run.events, (QStringList{"established", "lost"}), timeout);
        // Time for several retries: still only one error line and no new events, so failing
        // searches after the loss add nothing.
        QTest::qWait(300);
        QCOMPARE(run.messages().filter(QStringLiteral("error: ")),
            QStringList{QStringLiteral("error: -4 (No such device)")});
        QCOMPARE(run.events.size(), 2);

        // Back under the same number: opened again, bytes flow again.
        m_bus->plug(device(5));
        QTRY_COMPARE_WITH_TIMEOUT(run.events, (QStringList{"established", "lost", "established"}), timeout);
        QCOMPARE(run.messages().count(QStringLiteral("SUCCESS")), 2);
        m_register->write("again");
        QTRY_COMPARE_WITH_TIMEOUT(run.received, QByteArray("again"), timeout);
        // The bytes sent before any device existed are not held back and delivered later.
        QVERIFY(!m_fromBridge.contains("lost"));
    }

    void haltedEndpointIsClearedOrReopened()
    {
        // Halted before use: the clearing at opening frees it.
        m_bus->plug(device(5, QStringLiteral("stall=0x83:s1")));
        UsbRun run(QStringLiteral("5"));
        QTRY_COMPARE_WITH_TIMEOUT(run.events.size(), 1, timeout);
        m_register->write("ok");
        QTRY_COMPARE_WITH_TIMEOUT(run.received, QByteArray("ok"), timeout);

        // Halted in use: a read error, then a new opening clears it.
        m_bus->setExtra(1, 5, QStringLiteral("stall=0x83:s2"));
        // The halt in use costs one loss, then the new opening clears it and the link is back.
        QTRY_COMPARE_WITH_TIMEOUT(run.events, (QStringList{"established", "lost", "established"}), timeout);
        QCOMPARE(
            run.messages().filter(QStringLiteral("error: ")), QStringList{QStringLiteral("error: -9 (Pipe error)")});
        m_register->write("go");
        // received is never cleared, so bytes from before and after the reopening join as "okgo".
        QTRY_COMPARE_WITH_TIMEOUT(run.received, QByteArray("okgo"), timeout);
    }

    // Each row injects a failure at one stage of opening; firstEvents are the bus calls of the
    // first attempt, showing that only what succeeded is undone: nothing after a failed open,
    // close after a failed claim, release and close after a failed control message.
    void failedOpeningIsLoggedClosedAndRetried_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("firstEvents");
        QTest::newRow("open") << "open=-3"
                              << "Can't open device 001/005 [Access denied]" << QStringList{};
        QTest::newRow("claim") << "claim=-6"
                               << "Can't claim device 001/005 [Resource busy]"
                               << QStringList{"open 001/005", "close 001/005"};
        QTest::newRow("control") << "control=-9"
                                 << "Can't send control message to 001/005 [Pipe error]"
                                 << QStringList{
                                        "open 001/005", "claim 001/005 2", "release 001/005 2", "close 001/005"};
    }

    void failedOpeningIsLoggedClosedAndRetried()
    {
        QFETCH(QString, failure);
        QFETCH(QString, line);
        QFETCH(QStringList, firstEvents);
        m_bus->plug(device(5, failure));
        UsbRun run(QStringLiteral("5"));
        // Two copies of the line prove a retry after the logged failure.
        QTRY_VERIFY_WITH_TIMEOUT(run.messages().count(line) >= 2, timeout);
        QVERIFY(run.events.isEmpty());
        // Only the first attempt is compared, since retries append more calls.
        QCOMPARE(m_bus->events().mid(0, firstEvents.size()), firstEvents);

        // An empty setting removes the injected failure, so the next retry opens the device.
        m_bus->setExtra(1, 5, QString());
        QTRY_COMPARE_WITH_TIMEOUT(run.events, QStringList{QStringLiteral("established")}, timeout);
        QCOMPARE(run.messages().last(), QStringLiteral("SUCCESS"));
    }

    // With no device, the worker is searching when stopped; the 2000 ms limit is tighter than the
    // usual timeout.
    void stopEndsSearchingPromptly()
    {
        UsbRun run(QStringLiteral("5"));
        QTest::qWait(100);
        run.stop();
        QTRY_VERIFY_WITH_TIMEOUT(run.threadGone(), 2000);
        QCOMPARE(run.events, QStringList{QStringLiteral("finished")});
    }

    // A unique address is the number as it stands; when address 5 is also on bus 1, the device on
    // bus 2 expects 2005, which combines its bus and address.
    void deviceNumbers_data()
    {
        QTest::addColumn<int>("bus");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("otherBus");
        QTest::addColumn<int>("otherAddress");
        QTest::addColumn<int>("number");
        QTest::newRow("address unique") << 1 << 5 << 2 << 6 << 5;
        QTest::newRow("address also on another bus") << 2 << 5 << 1 << 5 << 2005;
    }

    void deviceNumbers()
    {
        QFETCH(int, bus);
        QFETCH(int, address);
        QFETCH(int, otherBus);
        QFETCH(int, otherAddress);
        QFETCH(int, number);
        const UsbDeviceNumber::Location self{quint8(bus), quint8(address)};
        const UsbDeviceNumber::Location other{quint8(otherBus), quint8(otherAddress)};
        QCOMPARE(UsbDeviceNumber::numberOf(self, {self, other}), number);
        // The number must pick out the device it was made for and not the other one.
        QVERIFY(UsbDeviceNumber::matches(number, self));
        QVERIFY(!UsbDeviceNumber::matches(number, other));
    }

    void nonDecimalPortIsDeviceZero()
    {
        m_bus->plug(device(5));
        // The port text is not decimal, so no plugged device is picked.
        UsbRun run(QStringLiteral("x5"));
        QTest::qWait(300);
        QVERIFY(run.events.isEmpty());
        // No bus calls at all: the worker never tried to open anything.
        QVERIFY(m_bus->events().isEmpty());
    }

private:
    // Every simulated device leads to the same register terminal, whatever its address.
    SimUsbBus::Device device(int address, const QString& extra = {}) const
    {
        SimUsbBus::Device d;
        d.address = address;
        d.tty = m_register->slavePath();
        d.extra = extra;
        return d;
    }

    std::unique_ptr<TestHostEnvironment> m_host;
    std::unique_ptr<SimUsbBus> m_bus;
    std::unique_ptr<PseudoTerminal> m_register;
    QByteArray m_fromBridge;
};

QTEST_GUILESS_MAIN(UsbWorkerTest)
#include "UsbWorkerTest.moc"
