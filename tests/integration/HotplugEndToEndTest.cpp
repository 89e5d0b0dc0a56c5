// End-to-end in hot-plug mode: Brivane serves registers as they are plugged
// in, on raw USB (the simulated USB library in front of the real one) or on
// their virtual COM port (a made-up device tree whose nodes are the
// registers' pseudo-terminals), and lets them go as they are unplugged.
#include "BrivaneRunner.h"
#include "FakeSysfs.h"
#include "OfdDocument.h"
#include "SimUsbBus.h"
#include "SimulatedRegister.h"
#include "TestHostEnvironment.h"
#include "TestOfdServer.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>

namespace {

// Default limit in milliseconds for the waits in this file.
constexpr int kWait = 20000;

// The log line for the version answer of register `id`; its count in Vyx.log shows how often the
// register was served anew.
QString versionAnswer(const QString& id)
{
    return QStringLiteral("[Ofd-%1] Command <-- U2E_TLV_TX_RESPONSE_VERSION").arg(id);
}

} // namespace

// Each slot runs with its own environment, fake device tree, simulated USB bus, Brivane and
// receipt server, all built in init() and torn down in cleanup().
class HotplugEndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_environment = std::make_unique<TestHostEnvironment>();
        QVERIFY(m_environment->isValid());
        // The fake device tree and the simulated bus live under the environment's roots, where
        // Brivane looks for devices.
        m_sysfs = std::make_unique<FakeSysfs>(m_environment->sysfsRoot(), m_environment->devRoot());
        m_bus = std::make_unique<SimUsbBus>(m_environment->root());
        // Brivane inherits this: the simulated USB library before the real one.
        qputenv("LD_LIBRARY_PATH", SimUsbBus::libraryDir().toLocal8Bit());
        m_brivane = std::make_unique<BrivaneRunner>(*m_environment);
        // Hot-plug mode is set to auto, with a fixed entry for id 9 that hot-plug mode must not
        // serve.
        QVERIFY(m_environment->writeFile(QStringLiteral("ProgramData/Ruvo/Vyx/settings.xml"),
            "<?xml version=\"1.0\"?>\n<settings>\n  <hotplug>auto</hotplug>\n"
            "  <device><id>9</id><port>COM9</port></device>\n</settings>\n"));
        // A receipt server answering each document with 2000 bytes.
        m_server = std::make_unique<TestOfdServer>(TestOfdServer::Options{TestOfdServer::Mode::Receipt, 2000});
        QVERIFY(m_server->listen());
    }

    void cleanup()
    {
        // On failure, the last 60 lines of Vyx.log are printed to help trace what the bridge did.
        if (QTest::currentTestFailed() && m_brivane) {
            const QStringList lines = m_brivane->vyxLog().split(QLatin1Char('\n'));
            qWarning("Vyx.log ends with:\n%s", qPrintable(lines.mid(qMax(0, int(lines.size()) - 60)).join('\n')));
        }
        // Brivane is stopped first, before the registers, server, bus and device tree it uses are
        // dropped.
        if (m_brivane && m_brivane->isRunning())
            m_brivane->terminate(15000);
        m_brivane.reset();
        m_registers.clear();
        m_server.reset();
        m_bus.reset();
        m_sysfs.reset();
        // The variable is cleared so that it does not carry over into the next test.
        qunsetenv("LD_LIBRARY_PATH");
        m_environment.reset();
    }

    void usbRegisterCarriesADocumentAndComesBackAfterUnplugging()
    {
        SimulatedRegister* reg = addRegister(QStringLiteral("usb-register"));
        SimUsbBus::Device device;
        // Address 5 gives the register the id 5 and the USB name 001/005 in the log.
        device.address = 5;
        device.tty = reg->slavePath();
        m_bus->plug(device);
        QVERIFY(m_brivane->start());
        QVERIFY(m_brivane->waitForVyxLog(QStringLiteral("[Vyx] Hotplug mode"), kWait));
        QVERIFY(m_brivane->waitForVyxLog(versionAnswer(QStringLiteral("5")), kWait));
        QVERIFY(m_brivane->vyxLog().contains(QStringLiteral("[USB-5] Open USB: 001/005")));
        // The entry of the file is not served in this mode.
        QVERIFY(!m_brivane->vyxLog().contains(QStringLiteral("Register Vyx worker [9]")));

        // The first document goes over channel 1.
        carryDocument(reg, 1);

        // Unplugged in the middle of a transfer: one error line, the OFD
        // worker pauses; plugged in again: opened again, version asked again.
        reg->connectChannel(1, QStringLiteral("127.0.0.1"), m_server->port());
        reg->sendData(1, OfdDocument::patternBytes(3, 1500));
        // The version answers seen so far; after plugging in again there must be one more.
        const int answers = int(m_brivane->vyxLog().count(versionAnswer(QStringLiteral("5"))));
        m_bus->unplug(1, 5);
        // -4 is the simulated library's no-device error; exactly one such line is allowed.
        QVERIFY(m_brivane->waitForVyxLog(QStringLiteral("[USB-5] error: -4 (No such device)"), kWait));
        // The first pause is logged at start-up, so a second one comes from the unplugging.
        QVERIFY(m_brivane->waitForVyxLogCount(QStringLiteral("[Ofd-5] pause"), 2, kWait));
        m_bus->plug(device);
        // A second SUCCESS means the device was opened again after plugging in.
        QVERIFY(m_brivane->waitForVyxLogCount(QStringLiteral("[USB-5] SUCCESS"), 2, kWait));
        QVERIFY(m_brivane->waitForVyxLogCount(versionAnswer(QStringLiteral("5")), answers + 1, kWait));
        const QString log = m_brivane->vyxLog();
        QCOMPARE(log.count(QStringLiteral("[USB-5] error: ")), 1);
        // The worker is registered only once, so the same pair serves the register after it comes
        // back.
        QCOMPARE(log.count(QStringLiteral("Register Vyx worker [5]")), 1);
        carryDocument(reg, 2);
    }

    void comPortRegistersFollowTheirPorts()
    {
        // Register A with its control port (00) and channel port (02),
        // register B with its channel port only; both at the first poll.
        SimulatedRegister* a = addRegister(QStringLiteral("register-a"));
        SimulatedRegister* control = addRegister(QStringLiteral("register-a-control"));
        SimulatedRegister* b = addRegister(QStringLiteral("register-b"));
        // Interface 0 is A's control port and must not be served; interface 2 is the channel port
        // of A and of B.
        QVERIFY(m_sysfs->addUsbPort(
            FakeSysfs::registerPort(QStringLiteral("ttyACM0"), 0, QStringLiteral("A")), control->slavePath()));
        QVERIFY(m_sysfs->addUsbPort(
            FakeSysfs::registerPort(QStringLiteral("ttyACM2"), 2, QStringLiteral("A")), a->slavePath()));
        QVERIFY(m_sysfs->addUsbPort(
            FakeSysfs::registerPort(QStringLiteral("ttyACM3"), 2, QStringLiteral("B")), b->slavePath()));
        QVERIFY(m_brivane->start());
        QVERIFY(m_brivane->waitForVyxLog(versionAnswer(QStringLiteral("2")), kWait));
        QVERIFY(m_brivane->waitForVyxLog(versionAnswer(QStringLiteral("3")), kWait));
        // A's channel port is served as id 2 through COM2, while its control port gets no worker
        // 1.
        QVERIFY(m_brivane->vyxLog().contains(QStringLiteral("[COM-2] Opening COM2...")));
        QVERIFY(!m_brivane->vyxLog().contains(QStringLiteral("Register Vyx worker [1]")));
        carryDocument(a, 0);

        // B's port vanishes: its pair stops, both of its threads end; A goes on.
        const int threadsBefore = m_brivane->threadCount();
        m_sysfs->removePort(QStringLiteral("ttyACM3"));
        QVERIFY(m_brivane->waitForVyxLog(QStringLiteral("[Vyx] Stop Vyx worker [3]"), kWait));
        QTRY_VERIFY_WITH_TIMEOUT(m_brivane->threadCount() <= threadsBefore - 2, kWait);
        carryDocument(a, 1);

        // Back again: served again, by one pair.
        const int answers = int(m_brivane->vyxLog().count(versionAnswer(QStringLiteral("3"))));
        QVERIFY(m_sysfs->addUsbPort(
            FakeSysfs::registerPort(QStringLiteral("ttyACM4"), 2, QStringLiteral("B")), b->slavePath()));
        // B returns on ttyACM4 and is still served as id 3, by a newly registered pair.
        QVERIFY(m_brivane->waitForVyxLogCount(QStringLiteral("Register Vyx worker [3]"), 2, kWait));
        QVERIFY(m_brivane->waitForVyxLogCount(versionAnswer(QStringLiteral("3")), answers + 1, kWait));
    }

    void sigtermWithUsbAndComPortRegistersEndsPromptly()
    {
        SimulatedRegister* usb = addRegister(QStringLiteral("usb-register"));
        SimulatedRegister* com = addRegister(QStringLiteral("com-register"));
        SimUsbBus::Device device;
        // USB register with id 7, next to a COM-port register with id 1.
        device.address = 7;
        device.tty = usb->slavePath();
        m_bus->plug(device);
        QVERIFY(m_sysfs->addUsbPort(
            FakeSysfs::registerPort(QStringLiteral("ttyACM0"), 2, QStringLiteral("C")), com->slavePath()));
        QVERIFY(m_brivane->start());
        QVERIFY(m_brivane->waitForVyxLog(versionAnswer(QStringLiteral("7")), kWait));
        QVERIFY(m_brivane->waitForVyxLog(versionAnswer(QStringLiteral("1")), kWait));
        for (SimulatedRegister* reg : {usb, com}) {
            reg->connectChannel(0, QStringLiteral("127.0.0.1"), m_server->port());
            QTRY_COMPARE_WITH_TIMEOUT(reg->lastConnectState(0), 1, kWait);
        }

        QElapsedTimer stopping;
        stopping.start();
        QVERIFY2(m_brivane->terminate(5000), "Brivane did not end within 5 s of SIGTERM");
        qInfo("Brivane ended %lld ms after SIGTERM", qint64(stopping.elapsed()));
        QCOMPARE(m_brivane->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_brivane->exitCode(), 0);
        // The simulated bus must record the release of interface 2 and, as its very last event,
        // the closing of the device.
        QVERIFY(m_bus->events().contains(QStringLiteral("release 001/007 2")));
        QCOMPARE(m_bus->events().last(), QStringLiteral("close 001/007"));
    }

private:
    SimulatedRegister* addRegister(const QString& name)
    {
        // A failed open only warns; the test then fails at its first wait on that register.
        m_registers.push_back(std::make_unique<SimulatedRegister>(name));
        if (!m_registers.back()->open())
            qWarning("cannot open %s: %s", qPrintable(name), qPrintable(m_registers.back()->errorString()));
        return m_registers.back().get();
    }

    // A document over the channel to the receipt server, and its receipt back.
    void carryDocument(SimulatedRegister* reg, int channel)
    {
        // Receipts add up on a channel across calls, so the target is the earlier total plus the
        // server's 2000-byte answer.
        const int before = int(reg->received(channel).size());
        reg->connectChannel(channel, QStringLiteral("127.0.0.1"), m_server->port());
        QTRY_COMPARE_WITH_TIMEOUT(reg->lastConnectState(channel), 1, kWait);
        // A single 127-byte grant in the plan before the 500-byte document is sent.
        reg->setGrantPlan(channel, {127});
        reg->sendData(channel, OfdDocument::makeDocument(OfdDocument::patternBytes(quint32(channel + 1), 500)));
        QTRY_COMPARE_WITH_TIMEOUT(int(reg->received(channel).size()), before + 2000, kWait);
    }

    std::unique_ptr<TestHostEnvironment> m_environment;
    std::unique_ptr<FakeSysfs> m_sysfs;
    std::unique_ptr<SimUsbBus> m_bus;
    std::unique_ptr<BrivaneRunner> m_brivane;
    std::unique_ptr<TestOfdServer> m_server;
    std::vector<std::unique_ptr<SimulatedRegister>> m_registers;
};

QTEST_GUILESS_MAIN(HotplugEndToEndTest)
#include "HotplugEndToEndTest.moc"
