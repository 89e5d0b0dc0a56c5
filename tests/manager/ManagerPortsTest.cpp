// The manager's port discovery on a made-up device tree whose ports are
// pseudo-terminals: the list from the device map, availability from lock
// files and real holders, the visible list across ticks, the roles of the
// register's ports, and the owner report through the real handle tool with
// a real Brivane holding a port.
#include "BrivaneRunner.h"
#include "FakeSysfs.h"
#include "FormSet.h"
#include "MessageRecorder.h"
#include "PortAvailability.h"
#include "PortDiscovery.h"
#include "PseudoTerminal.h"
#include "RegisterChecks.h"
#include "ScriptedHost.h"
#include "SimDriverSetup.h"
#include "TestHostEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Returns one text per item in list order: the caption when subItem is negative, otherwise that
// sub-item.
QStringList column(const ReportList& list, int subItem)
{
    QStringList texts;
    for (const ReportItem& item : list.items())
        texts << (subItem < 0 ? item.caption : item.subItem(subItem));
    return texts;
}

// Opens the terminal with O_NOCTTY so it cannot become the controlling terminal and O_NONBLOCK so
// the open does not wait. It sets both directions to the speed and returns false if any step
// fails; once opened, the descriptor is closed either way.
bool setSpeed(const QString& device, speed_t speed)
{
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    termios settings{};
    const bool done = ::tcgetattr(fd, &settings) == 0 && ::cfsetospeed(&settings, speed) == 0 &&
        ::cfsetispeed(&settings, speed) == 0 && ::tcsetattr(fd, TCSANOW, &settings) == 0;
    ::close(fd);
    return done;
}

} // namespace

class TestManagerPorts : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void portListInNumericOrderFromTheDeviceMap();
    void lockFilesMakePortsBusy_data();
    void lockFilesMakePortsBusy();
    void visibleListChangesOnlyWithTheStatePattern();
    void rolesFromPlugAndPlayEntities();
    void portHeldByBrivaneIsNamedInTheReports();
    void managersOwnHandleAloneShowsNoReport();

private:
    QString plug(const FakeSysfs::UsbPort& port);
    void writeLock(const QString& path, qint64 pid);
    void setUpDriver();

    std::unique_ptr<TestHostEnvironment> m_env;
    std::unique_ptr<FakeSysfs> m_sysfs;
    std::vector<std::unique_ptr<PseudoTerminal>> m_lines;
    std::unique_ptr<SimDriverSetup> m_sim;
    std::unique_ptr<ScriptedHost> m_scripted;
    std::unique_ptr<FormSet> m_form;
    std::unique_ptr<PortDiscovery> m_ports;
    std::unique_ptr<RegisterChecks> m_checks;
    QString m_lockDir;
};

void TestManagerPorts::init()
{
    m_env = std::make_unique<TestHostEnvironment>();
    QVERIFY(m_env->isValid());
    // The fake sysfs and device tree live under the environment's root.
    m_sysfs = std::make_unique<FakeSysfs>(m_env->sysfsRoot(), m_env->devRoot());
    m_lockDir = m_env->root() + QStringLiteral("/lock");
    QDir().mkpath(m_lockDir);
    // Lock files go to a private folder through RUVO_LOCK_DIR, which cleanup unsets so it does not
    // carry over to the next test.
    qputenv("RUVO_LOCK_DIR", m_lockDir.toLocal8Bit());
    m_scripted = std::make_unique<ScriptedHost>();
    m_form = std::make_unique<FormSet>(m_scripted->host());
    m_form->tmr.stop();
    // The build's program folder, whose Com sub-folder holds the handle tool.
    m_form->setManagerDir(TestHostEnvironment::binDir());
    // Discovery and register checks share the form and the host, and the checks also use
    // discovery, so they are built after it.
    m_ports = std::make_unique<PortDiscovery>(*m_form, m_scripted->host());
    m_checks = std::make_unique<RegisterChecks>(*m_form, *m_ports, m_scripted->host());
}

void TestManagerPorts::cleanup()
{
    // Teardown runs in reverse order of construction. Objects holding references go first, and the
    // pseudo-terminals close before the fake sysfs and the environment are dropped.
    m_checks.reset();
    m_ports.reset();
    m_form.reset();
    m_scripted.reset();
    m_sim.reset();
    m_lines.clear();
    m_sysfs.reset();
    qunsetenv("RUVO_LOCK_DIR");
    m_env.reset();
}

QString TestManagerPorts::plug(const FakeSysfs::UsbPort& port)
{
    // Each pseudo-terminal stays open in m_lines for the whole test, and its slave becomes the
    // fake USB port's device. An empty string means either step failed.
    auto line = std::make_unique<PseudoTerminal>();
    if (!line->open())
        return QString();
    const QString slave = line->slavePath();
    m_lines.push_back(std::move(line));
    return m_sysfs->addUsbPort(port, slave) ? slave : QString();
}

void TestManagerPorts::writeLock(const QString& path, qint64 pid)
{
    // The file name comes from PortAvailability for the given path. The first line is the pid,
    // which decides whether the lock counts as held.
    QFile lock(m_lockDir + QLatin1Char('/') + PortAvailability::lockFileName(path));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(pid) + "\nsomeprogram\nhost\n");
}

void TestManagerPorts::setUpDriver()
{
    // The simulated driver starts with no registers. After the wrapper is registered and the
    // automation object created, zarnOK must be set; tests that probe through the driver call this
    // first.
    m_sim = std::make_unique<SimDriverSetup>(*m_env);
    QVERIFY(SimDriverSetup::setInstallDir(SimDriverSetup::installDir()));
    QVERIFY(m_sim->writeState(R"({"registers": []})"));
    QProcess regsvr32;
    regsvr32.start(TestHostEnvironment::binDir() + QStringLiteral("/regsvr32"),
        {QStringLiteral("/s"), TestHostEnvironment::libDir() + QStringLiteral("/addin_zarn10_x64.so")});
    QVERIFY(regsvr32.waitForFinished(30000));
    m_checks->CreateAutomationObject();
    QVERIFY(m_form->zarnOK);
}

void TestManagerPorts::portListInNumericOrderFromTheDeviceMap()
{
    // After enumeration, COM1 must be the channel (ttyACM1), COM2 the built-in ttyS0 and COM10 the
    // hand-made link to ttyACM0.
    const QString control = plug(FakeSysfs::registerPort(QStringLiteral("ttyACM0"), 0));
    const QString channel = plug(FakeSysfs::registerPort(QStringLiteral("ttyACM1"), 2));
    auto builtin = std::make_unique<PseudoTerminal>();
    QVERIFY(builtin->open());
    QVERIFY(m_sysfs->addBuiltinPort(QStringLiteral("ttyS0"), 4, builtin->slavePath()));
    m_lines.push_back(std::move(builtin));
    // A name given by hand: COM10 sorts before COM2 as text, not as a number.
    QVERIFY(QFile::link(m_sysfs->devicePath(QStringLiteral("ttyACM0")), m_env->comDir() + QStringLiteral("/COM10")));
    // Only the channel's speed is changed, so the first row's 19200 shows the speed is read from
    // the device. DefaultBaudRate accepts a trailing colon and gives 0 for an unknown port.
    QVERIFY(setSpeed(channel, B19200));

    m_form->chkOnlyRuvo = false;
    m_ports->EnumerateSerialPorts();
    // Numeric order puts COM10 after COM2: 1, 2, 10.
    QCOMPARE(column(m_form->lvPorts2, -1), QStringList({"COM1", "COM2", "COM10"}));
    QCOMPARE(column(m_form->lvPorts2, 0), QStringList({"ruvo-usbcom1", "ttyS0", "ruvo-usbcom0"}));
    QCOMPARE(m_form->lvPorts2.item(0).subItem(1), QStringLiteral("19200"));
    QCOMPARE(column(m_form->lvPorts2, 2), QStringList({"Доступен", "Доступен", "Доступен"}));
    QCOMPARE(column(m_form->lvPorts2, 3), QStringList({"", "", ""}));
    QCOMPARE(PortDiscovery::DefaultBaudRate(QStringLiteral("COM1:")), 19200);
    QCOMPARE(PortDiscovery::DefaultBaudRate(QStringLiteral("COM99")), 0);

    // The list is cleared so that the result shows the second enumeration alone. With only-Ruvo
    // on, the built-in COM2 is dropped.
    m_form->lvPorts2.clear();
    m_form->chkOnlyRuvo = true;
    m_ports->EnumerateSerialPorts();
    QCOMPARE(column(m_form->lvPorts2, -1), QStringList({"COM1", "COM10"}));
    Q_UNUSED(control);
}

void TestManagerPorts::lockFilesMakePortsBusy_data()
{
    // underLink writes the lock under the COM link's path instead of the device's; live chooses
    // this process's pid or one that no process has.
    QTest::addColumn<bool>("underLink");
    QTest::addColumn<bool>("live");
    QTest::addColumn<QString>("state");
    QTest::newRow("held under the device's own name") << false << true << PortDiscovery::Busy;
    QTest::newRow("held under the COM link") << true << true << PortDiscovery::Busy;
    QTest::newRow("lock of an ended process") << false << false << PortDiscovery::Available;
}

void TestManagerPorts::lockFilesMakePortsBusy()
{
    QFETCH(bool, underLink);
    QFETCH(bool, live);
    QFETCH(QString, state);
    const QString device = plug(FakeSysfs::registerPort(QStringLiteral("ttyACM0"), 0));
    m_ports->EnumerateSerialPorts();
    QCOMPARE(column(m_form->lvPorts2, 2), QStringList{PortDiscovery::Available});

    // This test process is alive, so its pid makes the lock count as held.
    qint64 pid = QCoreApplication::applicationPid();
    if (!live)
        pid = 999999999; // above any process id the kernel gives
    // A lock under the COM1 link must also mark the device busy, so availability has to resolve
    // both names to the same port.
    writeLock(underLink ? m_env->comDir() + QStringLiteral("/COM1") : device, pid);
    m_form->lvPorts2.clear();
    m_ports->EnumerateSerialPorts();
    QCOMPARE(column(m_form->lvPorts2, 2), QStringList{state});
}

void TestManagerPorts::visibleListChangesOnlyWithTheStatePattern()
{
    const QString first = plug(FakeSysfs::registerPort(QStringLiteral("ttyACM0"), 0));
    plug(FakeSysfs::registerPort(QStringLiteral("ttyACM1"), 2));
    // A tick refreshes lvPorts2 and copies it into the visible list only when the pattern of
    // states changes.
    m_ports->tick();
    ReportList& visible = m_form->lvPortsVyx;
    QCOMPARE(column(visible, -1), QStringList({"COM1", "COM2"}));
    // The purposes are set by hand so the test can check whether they survive a copy.
    visible.setSubItem(0, 3, QStringLiteral("РУВО-Ф (№ 1) "));
    visible.setSubItem(1, 3, FormSet::PurposeVyx);
    visible.select(1);

    // The same pattern: nothing changes, not even with another port in place
    // of one in the same state.
    m_sysfs->removePort(QStringLiteral("ttyACM1"));
    // lvPorts2 now shows COM1 and COM3, but both are still available. The pattern is unchanged, so
    // the visible list keeps COM2 and its selection.
    plug(FakeSysfs::registerPort(QStringLiteral("ttyACM2"), 2, QStringLiteral("K002")));
    m_ports->tick();
    QCOMPARE(column(m_form->lvPorts2, -1), QStringList({"COM1", "COM3"}));
    QCOMPARE(column(visible, -1), QStringList({"COM1", "COM2"}));
    QCOMPARE(visible.selectedIndex(), 1);

    // A port turns busy: the list is copied anew, purposes kept by caption,
    // the focus mark on the row that was selected.
    m_sysfs->removePort(QStringLiteral("ttyACM2"));
    // ttyACM1 returns as COM2, and the lock on first makes COM1 busy. colStatLast records the new
    // pattern as the states joined without a separator.
    plug(FakeSysfs::registerPort(QStringLiteral("ttyACM1"), 2));
    writeLock(first, QCoreApplication::applicationPid());
    m_ports->tick();
    QCOMPARE(column(visible, -1), QStringList({"COM1", "COM2"}));
    QCOMPARE(column(visible, 2), QStringList({"Занят", "Доступен"}));
    QCOMPARE(column(visible, 3), QStringList({"РУВО-Ф (№ 1) ", "Служба Vyx"}));
    // After the copy, the focus mark is on row 1 and the selection is cleared.
    QCOMPARE(visible.focusedIndex(), 1);
    QCOMPARE(visible.selectedIndex(), -1);
    QCOMPARE(m_form->colStatLast, QStringLiteral("ЗанятДоступен"));
}

void TestManagerPorts::rolesFromPlugAndPlayEntities()
{
    // COM1 is the service's port of one register, COM12 the control port of
    // another: COM1 must not take COM12's role.
    plug(FakeSysfs::registerPort(QStringLiteral("ttyACM1"), 2));
    // A second register with serial K002 whose control port is linked by hand as COM12.
    plug(FakeSysfs::registerPort(QStringLiteral("ttyACM0"), 0, QStringLiteral("K002")));
    QVERIFY(QFile::link(m_sysfs->devicePath(QStringLiteral("ttyACM0")), m_env->comDir() + QStringLiteral("/COM12")));
    m_ports->EnumerateSerialPorts();
    QCOMPARE(column(m_form->lvPorts2, -1), QStringList({"COM1", "COM12"}));

    // COM1 must get vyx and COM12 kkm. The log stays at 6 lines after the lookups for COM3 and for
    // an empty name, so those lookups add no lines.
    QCOMPARE(m_ports->FindUsbPortRole(QStringLiteral("COM1"), QStringLiteral("RUVO USB")), QStringLiteral("vyx"));
    QCOMPARE(m_ports->FindUsbPortRole(QStringLiteral("COM12"), QStringLiteral("RUVO USB")), QStringLiteral("kkm"));
    QCOMPARE(m_form->mmo1.size(), 6); // three lines per entity of the maker
    QCOMPARE(m_ports->FindUsbPortRole(QStringLiteral("COM3"), QStringLiteral("RUVO USB")), QString());
    QCOMPARE(m_ports->FindUsbPortRole(QString(), QStringLiteral("RUVO USB")), QString());
    QCOMPARE(m_form->mmo1.size(), 6);
}

void TestManagerPorts::portHeldByBrivaneIsNamedInTheReports()
{
    // The real driver is needed because checking ports probes through it.
    setUpDriver();
    plug(FakeSysfs::registerPort(QStringLiteral("ttyACM2"), 2));
    const QString control = plug(FakeSysfs::registerPort(QStringLiteral("ttyACM0"), 0));
    m_ports->EnumerateSerialPorts();
    QCOMPARE(column(m_form->lvPorts2, 0), QStringList({"ruvo-usbcom0", "ruvo-usbcom2"}));
    // Row 0 is the control port (ruvo-usbcom0), which Brivane is set to hold as kkm.
    const QString controlPort = m_form->lvPorts2.item(0).caption;

    BrivaneRunner brivane(*m_env);
    QVERIFY(brivane.writeSettings({{QStringLiteral("kkm"), controlPort}}));
    QVERIFY2(brivane.start(), qPrintable(brivane.errorString()));
    // Brivane holds the port once its lock appears, within 20 s.
    QTRY_VERIFY_WITH_TIMEOUT(PortAvailability::isLocked(control), 20000);
    // The canonical path is used because the report names the resolved executable.
    const QString brivanePath =
        QFileInfo(TestHostEnvironment::binDir() + QStringLiteral("/Brivane")).canonicalFilePath();
    // The expected report entry for each held port: the port, the phrase, the holder's path and a
    // blank line.
    const QString entry =
        controlPort + QStringLiteral(" - используется процессом ") + brivanePath + QStringLiteral("\r\n\r\n");

    m_ports->tick();
    QCOMPARE(column(m_form->lvPortsVyx, 2), QStringList({"Занят", "Доступен"}));

    MessageRecorder messages;
    m_scripted->realSleepMs = 50; // the handle tool needs real time
    // The busy control port gets the unknown purpose and the channel gets the service purpose. One
    // message lists the port that could not be checked, and the button ends up enabled.
    m_checks->btnCheckComClick();
    QCOMPARE(column(m_form->lvPortsVyx, 3), QStringList({RegisterChecks::PurposeUnknown, FormSet::PurposeVyx}));
    QCOMPARE(messages.texts(), QStringList{QStringLiteral("Не удалось проверить все порты:\r\n\r\n") + entry});
    QVERIFY(m_form->btnCheckComEnabled);

    // "3. Настроить ККМ" on the busy control port: the report also names
    // this process, which holds the line's other end.
    messages.clear();
    // The OFD button on the busy row gives one message that names Brivane's entry and also this
    // test's executable. Afterwards the button is enabled again with its caption restored.
    m_form->lvPortsVyx.select(0);
    m_checks->btnTestOFDClick();
    QCOMPARE(messages.texts().size(), 1);
    const QString report = messages.texts().constFirst();
    QVERIFY2(report.startsWith(QStringLiteral("Не удалось открыть порт:\r\n\r\n")), qPrintable(report));
    QVERIFY2(report.contains(entry), qPrintable(report));
    QVERIFY2(
        report.contains(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()), qPrintable(report));
    QVERIFY(m_form->btnTestOFDEnabled);
    QCOMPARE(m_form->btnTestOFDCaption, QStringLiteral("3. Настроить ККМ"));
    // Brivane must end within 10 s.
    QVERIFY(brivane.terminate(10000));
}

void TestManagerPorts::managersOwnHandleAloneShowsNoReport()
{
    setUpDriver();
    // The only holder is this process's own lock, so checking shows no message. The log gains one
    // line naming the device, and the port's purpose is the service.
    const QString channel = plug(FakeSysfs::registerPort(QStringLiteral("ttyACM2"), 2));
    writeLock(channel, QCoreApplication::applicationPid());
    m_ports->tick();
    QCOMPARE(column(m_form->lvPortsVyx, 2), QStringList{"Занят"});

    MessageRecorder messages;
    m_scripted->realSleepMs = 50;
    m_checks->btnCheckComClick();
    QCOMPARE(m_form->mmo1.size(), 1);
    QVERIFY2(m_form->mmo1.constFirst().endsWith(QStringLiteral("\\Device\\ruvo-usbcom2")),
        qPrintable(m_form->mmo1.constFirst()));
    QVERIFY(messages.texts().isEmpty());
    QCOMPARE(column(m_form->lvPortsVyx, 3), QStringList{FormSet::PurposeVyx});
}

QTEST_MAIN(TestManagerPorts)
#include "ManagerPortsTest.moc"
