// Tests of the hot-plug agent: the register's channel ports come from the
// device map of a made-up device tree, raw USB devices from the simulated USB
// library; a recording listener stands for the service.
#include <QMutex>
#include <QTest>

#include <memory>

#include "FakeSysfs.h"
#include "HotplugAgent.h"
#include "HotplugListener.h"
#include "Poller.h"
#include "PseudoTerminal.h"
#include "SimUsbBus.h"
#include "TestHostEnvironment.h"

namespace {

constexpr int timeout = 10000;
constexpr int pollMs = 50;

class RecordingListener : public HotplugListener
{
public:
    void deviceArrived(const QMap<QString, QString>& properties) override { record(QStringLiteral("+"), properties); }
    void deviceRemoved(const QMap<QString, QString>& properties) override { record(QStringLiteral("-"), properties); }

    // "+VCOM 2", "-VCOM 2", "+USB 5", in order.
    QStringList calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }

private:
    void record(const QString& sign, const QMap<QString, QString>& properties)
    {
        QMutexLocker lock(&m_mutex);
        m_calls << sign + properties.value(QStringLiteral("Type")) + QLatin1Char(' ') +
                properties.value(QStringLiteral("Dev"));
    }

    mutable QMutex m_mutex;
    QStringList m_calls;
};

} // namespace

class HotplugAgentTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_host = std::make_unique<TestHostEnvironment>();
        m_sysfs = std::make_unique<FakeSysfs>(m_host->sysfsRoot(), m_host->devRoot());
        m_bus = std::make_unique<SimUsbBus>(m_host->root());
        m_line = std::make_unique<PseudoTerminal>();
        QVERIFY(m_line->open());
    }
    void cleanup()
    {
        m_bus.reset();
        m_sysfs.reset();
        m_line.reset();
        m_host.reset();
    }

    void channelPortsComeAndGo()
    {
        // Two registers: control (00), second (01) and channel (02) ports;
        // another maker's device with an interface 02 too.
        for (const QString& serial : {QStringLiteral("A"), QStringLiteral("B")}) {
            for (int mi = 0; mi < 3; ++mi)
                QVERIFY(m_sysfs->addUsbPort(
                    FakeSysfs::registerPort(QStringLiteral("ttyACM%1%2").arg(serial).arg(mi), mi, serial),
                    m_line->slavePath()));
        }
        FakeSysfs::UsbPort foreign = FakeSysfs::registerPort(QStringLiteral("ttyUSB0"), 2, QStringLiteral("C"));
        foreign.vendorId = 0x0403;
        QVERIFY(m_sysfs->addUsbPort(foreign, m_line->slavePath()));

        RecordingListener listener;
        auto agent = std::make_unique<HotplugAgent>(&listener, pollMs);
        // Both channel ports in the first poll: COM3 and COM6 by kernel order.
        QTRY_COMPARE_WITH_TIMEOUT(listener.calls(), (QStringList{"+VCOM 3", "+VCOM 6"}), timeout);

        // Away during a poll: removed, then back under its old name.
        m_sysfs->removePort(QStringLiteral("ttyACMA2"));
        QTRY_COMPARE_WITH_TIMEOUT(listener.calls().size(), 3, timeout);
        QCOMPARE(listener.calls().last(), QStringLiteral("-VCOM 3"));
        QVERIFY(m_sysfs->addUsbPort(
            FakeSysfs::registerPort(QStringLiteral("ttyACMA7"), 2, QStringLiteral("A")), m_line->slavePath()));
        QTRY_COMPARE_WITH_TIMEOUT(listener.calls().size(), 4, timeout);
        QCOMPARE(listener.calls().last(), QStringLiteral("+VCOM 3"));

        // Nothing is called once the agent is gone.
        agent.reset();
        m_sysfs->removePort(QStringLiteral("ttyACMB2"));
        QTest::qWait(4 * pollMs);
        QCOMPARE(listener.calls().size(), 4);
    }

    void usbDevicesAreAnnouncedOncePerNumber()
    {
        SimUsbBus::Device registerDevice;
        registerDevice.address = 5;
        registerDevice.productId = 0x0077; // any product of the maker
        m_bus->plug(registerDevice);
        SimUsbBus::Device mouse;
        mouse.address = 6;
        mouse.vendorId = 0x046d;
        m_bus->plug(mouse);

        RecordingListener listener;
        HotplugAgent agent(&listener, pollMs);
        QTRY_COMPARE_WITH_TIMEOUT(listener.calls(), QStringList{"+USB 5"}, timeout);

        // Back under the same number: its own worker finds it, no new arrival.
        m_bus->unplug(1, 5);
        QTest::qWait(3 * pollMs);
        m_bus->plug(registerDevice);
        QTest::qWait(3 * pollMs);
        QCOMPARE(listener.calls(), QStringList{"+USB 5"});

        // A new number, and an address that two buses share.
        registerDevice.address = 9;
        m_bus->plug(registerDevice);
        registerDevice.bus = 2;
        registerDevice.address = 6;
        m_bus->plug(registerDevice);
        QTRY_COMPARE_WITH_TIMEOUT(listener.calls(), (QStringList{"+USB 5", "+USB 9", "+USB 2006"}), timeout);

        // Its data interface held by the kernel's serial driver: served
        // through its port, not announced until the driver lets it go.
        registerDevice.bus = 1;
        registerDevice.address = 12;
        registerDevice.extra = QStringLiteral("driver=2");
        m_bus->plug(registerDevice);
        QTest::qWait(4 * pollMs);
        QCOMPARE(listener.calls().size(), 3);
        m_bus->setExtra(1, 12, QString());
        QTRY_COMPARE_WITH_TIMEOUT(listener.calls().size(), 4, timeout);
        QCOMPARE(listener.calls().last(), QStringLiteral("+USB 12"));
    }

private:
    std::unique_ptr<TestHostEnvironment> m_host;
    std::unique_ptr<FakeSysfs> m_sysfs;
    std::unique_ptr<SimUsbBus> m_bus;
    std::unique_ptr<PseudoTerminal> m_line;
};

QTEST_GUILESS_MAIN(HotplugAgentTest)
#include "HotplugAgentTest.moc"
