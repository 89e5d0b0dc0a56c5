// The device map on a made-up device tree whose nodes are pseudo-terminals:
// what is found, how COM numbers are given and kept, hand-made links,
// SERIALCOMM, and refreshes from several processes at once.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <algorithm>

#include <map>
#include <memory>
#include <vector>

#include "DeviceMap.h"
#include "FakeSysfs.h"
#include "PseudoTerminal.h"
#include "RegistryStore.h"
#include "TestHostEnvironment.h"

namespace {

using PortMap = std::map<std::string, std::string>; // kernel name -> COM name

// Loses the order of the list; each kernel name is unique in these tests, so no entry is
// overwritten.
PortMap comNames(const std::vector<SerialPortInfo>& ports)
{
    PortMap names;
    for (const SerialPortInfo& port : ports)
        names[port.kernelName] = port.comName;
    return names;
}

} // namespace

class DeviceMapTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_environment = std::make_unique<TestHostEnvironment>();
        // The fake device tree lives inside the environment's own roots, so each test starts from
        // an empty tree.
        m_sysfs = std::make_unique<FakeSysfs>(m_environment->sysfsRoot(), m_environment->devRoot());
    }
    void cleanup()
    {
        // The tree goes first, then the pseudo-terminals it points at, then the environment
        // holding both.
        m_sysfs.reset();
        m_ptys.clear();
        m_environment.reset();
    }

    void findsPortsWithHardwareAndTheirIdentity()
    {
        // A registerPort device is VID 2912, PID 0005 with serial K001, unless a serial is given;
        // the second argument is the interface number.
        QVERIFY(m_sysfs->addUsbPort(FakeSysfs::registerPort(QStringLiteral("ttyACM0"), 0), pty()));
        QVERIFY(m_sysfs->addUsbPort(FakeSysfs::registerPort(QStringLiteral("ttyACM2"), 2), pty()));
        FakeSysfs::UsbPort other;
        other.kernelName = QStringLiteral("ttyUSB0");
        other.vendorId = 0x0403;
        other.productId = 0x6001;
        other.revision = 0x0600;
        other.usbPath = QStringLiteral("1-2.4");
        other.interfaceNumber = 0;
        QVERIFY(m_sysfs->addUsbPort(other, pty()));
        QVERIFY(m_sysfs->addBuiltinPort(QStringLiteral("ttyS10"), 4, pty()));
        // ttyS2 is numbered before ttyS10 (COM3, COM4), so the number in the kernel name is
        // compared as a number.
        QVERIFY(m_sysfs->addBuiltinPort(QStringLiteral("ttyS2"), 4, pty()));
        // Left out: a placeholder UART, a virtual terminal, a port without node.
        QVERIFY(m_sysfs->addBuiltinPort(QStringLiteral("ttyS3"), 0, pty()));
        QVERIFY(m_sysfs->addVirtualTty(QStringLiteral("tty1"), pty()));
        // An empty device path leaves the port without a node.
        QVERIFY(m_sysfs->addUsbPort(FakeSysfs::registerPort(QStringLiteral("ttyACM1"), 1), QString()));

        const std::vector<SerialPortInfo> ports = DeviceMap().refresh();
        QStringList rows;
        for (const SerialPortInfo& port : ports) {
            rows << QString::fromStdString(port.comName + " " + port.kernelName + " " + port.deviceName() + " " +
                port.hardwareId() + " | " + port.caption() + " | " + port.deviceId());
        }
        // The ruvo-usbcom number follows the kernel name, not the interface. The device id ends in
        // serial&0&four-digit interface, and without a serial it uses the USB path with
        // punctuation turned into underscores, so 1-2.4 becomes 1_2_4.
        const QStringList expected = {
            "COM1 ttyACM0 ruvo-usbcom0 USB\\VID_2912&PID_0005&REV_0100&MI_00 | RUVO USB Serial Port (COM1) | "
            "USB\\VID_2912&PID_0005&MI_00\\K001&0&0000",
            "COM2 ttyACM2 ruvo-usbcom2 USB\\VID_2912&PID_0005&REV_0100&MI_02 | RUVO USB Serial Port (COM2) | "
            "USB\\VID_2912&PID_0005&MI_02\\K001&0&0002",
            "COM3 ttyS2 ttyS2 *PNP0501 | Communications Port (COM3) | ACPI\\PNP0501\\ttyS2",
            "COM4 ttyS10 ttyS10 *PNP0501 | Communications Port (COM4) | ACPI\\PNP0501\\ttyS10",
            "COM5 ttyUSB0 ttyUSB0 USB\\VID_0403&PID_6001&REV_0600&MI_00 | USB Serial Port (COM5) | "
            "USB\\VID_0403&PID_6001&MI_00\\1_2_4&0&0000",
        };
        QCOMPARE(rows, expected);
        // Each COM entry is a symbolic link to the device node.
        QCOMPARE(QFileInfo(m_environment->comDir() + "/COM2").symLinkTarget(),
            m_sysfs->devicePath(QStringLiteral("ttyACM2")));
    }

    void keepsNumbersAcrossUnplugAndRestart()
    {
        QVERIFY(m_sysfs->addUsbPort(FakeSysfs::registerPort(QStringLiteral("ttyACM0"), 0), pty()));
        QVERIFY(m_sysfs->addUsbPort(FakeSysfs::registerPort(QStringLiteral("ttyACM1"), 2), pty()));
        QVERIFY(m_sysfs->addBuiltinPort(QStringLiteral("ttyS0"), 4, pty()));
        QCOMPARE(
            comNames(DeviceMap().refresh()), (PortMap{{"ttyACM0", "COM1"}, {"ttyACM1", "COM2"}, {"ttyS0", "COM3"}}));

        // Unplugged: its links go, the others stay; its numbers stay kept.
        m_sysfs->removePort(QStringLiteral("ttyACM0"));
        m_sysfs->removePort(QStringLiteral("ttyACM1"));
        QCOMPARE(comNames(DeviceMap().refresh()), (PortMap{{"ttyS0", "COM3"}}));
        QVERIFY(!QFileInfo::exists(m_environment->comDir() + "/COM1"));
        // COM2 must not be left behind as a link, though its number stays reserved.
        QVERIFY(!QFileInfo(m_environment->comDir() + "/COM2").isSymLink());

        // A new device takes the lowest number not kept for another.
        FakeSysfs::UsbPort stranger = FakeSysfs::registerPort(QStringLiteral("ttyACM0"), 2, QStringLiteral("K777"));
        // Serial K777 takes COM4: COM1 and COM2 are kept for K001, and COM3 is in use.
        QVERIFY(m_sysfs->addUsbPort(stranger, pty()));
        // The register comes back under other kernel names (and a fresh map
        // object, as after a restart): same numbers.
        QVERIFY(m_sysfs->addUsbPort(FakeSysfs::registerPort(QStringLiteral("ttyACM4"), 0), pty()));
        QVERIFY(m_sysfs->addUsbPort(FakeSysfs::registerPort(QStringLiteral("ttyACM5"), 2), pty()));
        // K001's interfaces 0 and 2 get COM1 and COM2 again under new kernel names, so a number
        // belongs to serial plus interface.
        QCOMPARE(comNames(DeviceMap().refresh()),
            (PortMap{{"ttyACM0", "COM4"}, {"ttyACM4", "COM1"}, {"ttyACM5", "COM2"}, {"ttyS0", "COM3"}}));
        QCOMPARE(QFileInfo(m_environment->comDir() + "/COM2").symLinkTarget(),
            m_sysfs->devicePath(QStringLiteral("ttyACM5")));

        // Without a serial number the USB path stands for the device.
        FakeSysfs::UsbPort anonymous = FakeSysfs::registerPort(QStringLiteral("ttyACM7"), 2, QString());
        anonymous.usbPath = QStringLiteral("2-1");
        QVERIFY(m_sysfs->addUsbPort(anonymous, pty()));
        // The USB path 2-1 serves as the identity, and COM5 is the lowest number still free.
        QCOMPARE(comNames(DeviceMap().refresh())["ttyACM7"], std::string("COM5"));
        m_sysfs->removePort(QStringLiteral("ttyACM7"));
        DeviceMap().refresh();
        anonymous.kernelName = QStringLiteral("ttyACM8");
        QVERIFY(m_sysfs->addUsbPort(anonymous, pty()));
        // The number is kept across removal and a new kernel name.
        QCOMPARE(comNames(DeviceMap().refresh())["ttyACM8"], std::string("COM5"));
    }

    void respectsHandMadeLinks()
    {
        const QString com = m_environment->comDir();
        // COM1 leads to a device of the administrator's, COM2 to a port the
        // map also finds, COM4 is not a link at all.
        const QString ownDevice = pty();
        QVERIFY(QFile::link(ownDevice, com + "/COM1"));
        const QString acm = pty();
        QVERIFY(m_sysfs->addUsbPort(FakeSysfs::registerPort(QStringLiteral("ttyACM0"), 2), acm));
        QVERIFY(QFile::link(m_sysfs->devicePath(QStringLiteral("ttyACM0")), com + "/COM2"));
        QVERIFY(m_environment->writeFile("com/COM4", "not a link"));
        QVERIFY(m_sysfs->addBuiltinPort(QStringLiteral("ttyS0"), 4, pty()));
        QVERIFY(m_sysfs->addBuiltinPort(QStringLiteral("ttyS1"), 4, pty()));

        std::vector<SerialPortInfo> ports = DeviceMap().refresh();
        // COM2 already leads to ttyACM0's node, so the map takes it over. COM1 and COM4 are taken,
        // so ttyS1 skips to COM5 after ttyS0 gets COM3.
        QCOMPARE(comNames(ports), (PortMap{{"ttyACM0", "COM2"}, {"ttyS0", "COM3"}, {"ttyS1", "COM5"}}));
        // Refresh returns the ports in COM order, so element 0 is ttyACM0 on COM2.
        QVERIFY(ports[0].comNameByHand);

        // The administrator's entries are never touched, also when their
        // devices go away.
        m_sysfs->removePort(QStringLiteral("ttyACM0"));
        // The first terminal made is ownDevice, so closing it removes the target of COM1.
        m_ptys.front()->closeMaster();
        ports = DeviceMap().refresh();
        QCOMPARE(comNames(ports), (PortMap{{"ttyS0", "COM3"}, {"ttyS1", "COM5"}}));
        QCOMPARE(QFileInfo(com + "/COM1").symLinkTarget(), ownDevice);
        QVERIFY(QFileInfo(com + "/COM2").isSymLink());
        // The plain file keeps its 10 bytes, the length of "not a link".
        QCOMPARE(QFileInfo(com + "/COM4").size(), qint64(10));

        // A link of the map that the administrator changed becomes theirs.
        QFile::remove(com + "/COM3");
        QVERIFY(QFile::link(ownDevice, com + "/COM3"));
        ports = DeviceMap().refresh();
        // COM1 to COM5 are all taken, so ttyS0 moves to COM6.
        QCOMPARE(comNames(ports), (PortMap{{"ttyS0", "COM6"}, {"ttyS1", "COM5"}}));
        QCOMPARE(QFileInfo(com + "/COM3").symLinkTarget(), ownDevice);
    }

    void writesSerialCommAsWindows()
    {
        QVERIFY(m_sysfs->addUsbPort(FakeSysfs::registerPort(QStringLiteral("ttyACM0"), 0), pty()));
        QVERIFY(m_sysfs->addUsbPort(FakeSysfs::registerPort(QStringLiteral("ttyACM1"), 2), pty()));
        QVERIFY(m_sysfs->addBuiltinPort(QStringLiteral("ttyS0"), 4, pty()));
        // A register simulated on a pseudo-terminal, linked by hand.
        PseudoTerminal& handMade = *newPty();
        QVERIFY(handMade.linkAs(QStringLiteral("COM9")));
        // The SERIALCOMM name of the hand-made link is the slave path without its first five
        // characters.
        const QString ptsName = handMade.slavePath().mid(5);

        // Only the three found ports are returned, yet COM9 still appears in SERIALCOMM.
        QVERIFY(DeviceMap().refresh().size() == 3);
        std::vector<std::pair<std::string, std::string>> values;
        QCOMPARE(RegistryStore().listValues(RegistryHive::LocalMachine, DeviceMap::serialCommKey, values),
            long(ERROR_SUCCESS));
        std::map<std::string, std::string> serialComm(values.begin(), values.end());
        // Each value maps "\Device\" plus the device name to the COM name. ttyACM1 appears as
        // ruvo-usbcom1 although it is interface 2.
        QCOMPARE(serialComm,
            (std::map<std::string, std::string>{{"\\Device\\ruvo-usbcom0", "COM1"}, {"\\Device\\ruvo-usbcom1", "COM2"},
                {"\\Device\\ttyS0", "COM3"}, {"\\Device\\" + ptsName.toStdString(), "COM9"}}));

        // Idempotent: a second refresh changes neither the store nor the links.
        const QByteArray before = m_environment->registryContent();
        const QStringList entries = QDir(m_environment->comDir()).entryList(QDir::AllEntries | QDir::System);
        DeviceMap().refresh();
        // Raw registry bytes and the list of links are compared, so any rewrite would show.
        QCOMPARE(m_environment->registryContent(), before);
        QCOMPARE(QDir(m_environment->comDir()).entryList(QDir::AllEntries | QDir::System), entries);

        // The search of the hot-plug agent and the entities of the manager.
        DeviceMap map;
        const std::vector<DeviceMap::PortsClassDevice> search = map.searchPortsClass();
        QCOMPARE(search.size(), size_t(3));
        // Index 1 is the second port in COM order, ttyACM1 on COM2.
        QCOMPARE(search[1].hardwareId, std::string("USB\\VID_2912&PID_0005&REV_0100&MI_02"));
        QCOMPARE(search[1].portName, std::string("COM2"));
        QCOMPARE(map.pnpEntities()[0].caption, std::string("RUVO USB Serial Port (COM1)"));
    }

    void concurrentRefreshesAgree()
    {
        for (int i = 0; i < 12; ++i) {
            // Four devices, S0 to S3, each with interfaces 0, 1 and 2 on USB paths 1-1 to 1-4.
            FakeSysfs::UsbPort port =
                FakeSysfs::registerPort(QStringLiteral("ttyACM%1").arg(i), i % 3, QStringLiteral("S%1").arg(i / 3));
            port.usbPath = QStringLiteral("1-%1").arg(i / 3 + 1);
            QVERIFY(m_sysfs->addUsbPort(port, pty()));
        }
        std::vector<std::unique_ptr<QProcess>> tools;
        // Six processes refresh the same tree and folder at once.
        for (int i = 0; i < 6; ++i) {
            tools.push_back(std::make_unique<QProcess>());
            tools.back()->start(TestHostEnvironment::binDir() + "/devmap", {QStringLiteral("refresh")});
        }
        for (const auto& tool : tools) {
            QVERIFY(tool->waitForFinished(30000));
            QCOMPARE(tool->exitCode(), 0);
            QCOMPARE(tool->readAllStandardError(), QByteArray());
        }
        // Every port has one number of its own, and the folder holds exactly
        // the twelve links (no temporary leftovers).
        const PortMap names = comNames(DeviceMap().refresh());
        for (int i = 0; i < 12; ++i)
            QCOMPARE(names.at(QStringLiteral("ttyACM%1").arg(i).toStdString()), "COM" + std::to_string(i + 1));
        QStringList expected;
        for (int i = 1; i <= 12; ++i)
            expected << QStringLiteral("COM%1").arg(i);
        QStringList entries =
            QDir(m_environment->comDir()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        // entryList sorts by text, which puts COM10 before COM2, so the names are sorted by the
        // number after "COM".
        std::sort(entries.begin(), entries.end(),
            [](const QString& a, const QString& b) { return a.mid(3).toInt() < b.mid(3).toInt(); });
        QCOMPARE(entries, expected);
    }

    void toolListsPortsAndRejectsBadUsage()
    {
        QVERIFY(m_sysfs->addUsbPort(FakeSysfs::registerPort(QStringLiteral("ttyACM0"), 2), pty()));
        // A fresh host: the COM port folder and its parents are made.
        const QString comDir = m_environment->root() + "/fresh/Ruvo/com";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // RUVO_COM_DIR points the tool at a folder that does not exist yet.
        environment.insert(QStringLiteral("RUVO_COM_DIR"), comDir);
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(TestHostEnvironment::binDir() + "/devmap", {QStringLiteral("list")});
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode(), 0);
        // One tab-separated line per port. Interface 2 gives MI_02 and the suffix 0002, while the
        // device name keeps ruvo-usbcom0.
        QCOMPARE(tool.readAllStandardOutput(),
            QByteArray("COM1\tttyACM0\truvo-usbcom0\tUSB\\VID_2912&PID_0005&REV_0100&MI_02\t"
                       "RUVO USB Serial Port (COM1)\tUSB\\VID_2912&PID_0005&MI_02\\K001&0&0002\n"));
        QCOMPARE(QFileInfo(comDir + "/COM1").symLinkTarget(), m_sysfs->devicePath(QStringLiteral("ttyACM0")));
        tool.start(TestHostEnvironment::binDir() + "/devmap", {QStringLiteral("remove")});
        QVERIFY(tool.waitForFinished(30000));
        // An unknown command exits with code 2.
        QCOMPARE(tool.exitCode(), 2);
    }

private:
    PseudoTerminal* newPty()
    {
        m_ptys.push_back(std::make_unique<PseudoTerminal>());
        // A failed open is only logged, so the test's own checks then fail.
        if (!m_ptys.back()->open())
            qWarning() << m_ptys.back()->errorString();
        return m_ptys.back().get();
    }
    // Hands out a new terminal's slave path; the terminal itself stays open in m_ptys until
    // cleanup.
    QString pty() { return newPty()->slavePath(); }

    std::unique_ptr<TestHostEnvironment> m_environment;
    std::unique_ptr<FakeSysfs> m_sysfs;
    std::vector<std::unique_ptr<PseudoTerminal>> m_ptys;
};

QTEST_GUILESS_MAIN(DeviceMapTest)
#include "DeviceMapTest.moc"
