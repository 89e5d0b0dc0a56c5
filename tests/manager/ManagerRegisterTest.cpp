// The register checks and the OFD form against the real automation object
// (registered with regsvr32 in a redirected registry store) over the
// simulated driver, whose state file plays the registers and records what
// reached them.
#include "FormOFD.h"
#include "FormSet.h"
#include "MessageRecorder.h"
#include "PortDiscovery.h"
#include "RegisterChecks.h"
#include "ScriptedHost.h"
#include "ServiceControl.h"
#include "SimDriverSetup.h"
#include "TestHostEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QTest>

namespace {

const QString moduleName = QStringLiteral("addin_zarn10_x64.so");

ReportItem row(const QString& caption, const QString& device, const QString& state = PortDiscovery::Available,
    const QString& purpose = QString())
{
    return {caption, {device, QStringLiteral("115200"), state, purpose}};
}

QJsonObject reg(const QString& port, const QString& modelName, const QString& serial = QStringLiteral("0001"))
{
    return {{QStringLiteral("port"), port}, {QStringLiteral("modelName"), modelName},
        {QStringLiteral("serialNumber"), serial}};
}

bool registerModule()
{
    QProcess regsvr32;
    regsvr32.start(TestHostEnvironment::binDir() + QStringLiteral("/regsvr32"),
        {QStringLiteral("/s"), TestHostEnvironment::libDir() + QLatin1Char('/') + moduleName});
    return regsvr32.waitForFinished(30000) && regsvr32.exitCode() == 0;
}

} // namespace

class TestManagerRegister : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void bindingRegistersTheWrapperWhenCreationFails();
    void bindingWithoutDriverFolderLeavesNoObject();
    void compareVersions_data();
    void compareVersions();
    void probingNamesEveryRegisterPort_data();
    void probingNamesEveryRegisterPort();
    void checkComMessagesWithoutPortsOrDriver();
    void checkComRestartsARunningService();
    void testOfdRefusesBeforeAnyDriverCall();
    void testOfdOpensTheFormOnTheRegister();
    void ofdFormShowsSettingsAndDocuments();
    void ofdApplyWritesAndChecksTheChannel();
    void ofdDiagnosticsAndTune();

private:
    void writeState(const QJsonArray& registers, const QJsonObject& extra = {});
    QJsonObject state() const { return QJsonDocument::fromJson(m_sim->readState()).object(); }

    std::unique_ptr<TestHostEnvironment> m_env;
    std::unique_ptr<SimDriverSetup> m_sim;
    std::unique_ptr<ScriptedHost> m_scripted;
    std::unique_ptr<FormSet> m_form;
    std::unique_ptr<PortDiscovery> m_ports;
    std::unique_ptr<RegisterChecks> m_checks;
    std::unique_ptr<FormOFD> m_ofd;
    QString m_managerDir;
};

void TestManagerRegister::init()
{
    m_env = std::make_unique<TestHostEnvironment>();
    QVERIFY(m_env->isValid());
    m_sim = std::make_unique<SimDriverSetup>(*m_env);
    // Points the simulated driver at its own install folder; this must succeed before any
    // automation object is created.
    QVERIFY(SimDriverSetup::setInstallDir(SimDriverSetup::installDir()));
    m_scripted = std::make_unique<ScriptedHost>(ScriptedHost::Programs::Run);
    m_form = std::make_unique<FormSet>(m_scripted->host());
    // The periodic form timer is stopped so nothing refreshes during a test; the service test
    // later checks that the timer was started again.
    m_form->tmr.stop();
    m_managerDir = m_env->root() + QStringLiteral("/manager");
    // Creates the manager folder with its Com subfolder, where the wrapper test puts its own copy
    // of the module.
    QDir().mkpath(m_managerDir + QStringLiteral("/Com"));
    m_form->setManagerDir(m_managerDir);
    // Ports and checks share the scripted host, so the commands they run are recorded in
    // m_scripted->events, which the tests compare.
    m_ports = std::make_unique<PortDiscovery>(*m_form, m_scripted->host());
    m_checks = std::make_unique<RegisterChecks>(*m_form, *m_ports, m_scripted->host());
    // The OFD form works on the same automation object as the main form, so a register opened
    // through m_checks is the one the form reads.
    m_ofd = std::make_unique<FormOFD>(m_form->zarn);
}

void TestManagerRegister::cleanup()
{
    // Services are killed first, so a service started by a test does not outlive the objects that
    // watch it.
    killAllServices();
    // Objects are reset in the reverse of init's order: m_checks holds m_form and m_ports, m_ports
    // holds m_form, and all of them use the scripted host and the environment.
    m_ofd.reset();
    m_checks.reset();
    m_ports.reset();
    m_form.reset();
    m_scripted.reset();
    m_sim.reset();
    m_env.reset();
}

void TestManagerRegister::writeState(const QJsonArray& registers, const QJsonObject& extra)
{
    // Keys from extra, such as version, are kept; a registers key in extra would be replaced by
    // the given array.
    QJsonObject object = extra;
    object.insert(QStringLiteral("registers"), registers);
    // A failed write records a test failure, but QVERIFY returns only from this helper, so the
    // calling test goes on.
    QVERIFY(m_sim->writeState(QJsonDocument(object).toJson()));
}

// The manager's own copy goes to the driver's langs/com folder, regsvr32
// (the one beside the manager) registers it, and a later attempt succeeds.
void TestManagerRegister::bindingRegistersTheWrapperWhenCreationFails()
{
    // Links regsvr32 into the manager folder, which is where the binding runs it from, as the
    // comment above says.
    QVERIFY(QFile::link(
        TestHostEnvironment::binDir() + QStringLiteral("/regsvr32"), m_managerDir + QStringLiteral("/regsvr32")));
    QVERIFY(QFile::copy(TestHostEnvironment::libDir() + QLatin1Char('/') + moduleName,
        m_managerDir + QStringLiteral("/Com/") + moduleName));
    // Only the driver's bin folder exists, so the binding has to create langs/com itself.
    QVERIFY(QDir().mkpath(m_env->programFiles() + QStringLiteral("/Ruvo/Drivers10/KKT/bin")));

    // Precondition: the object cannot be created yet, because the module is not registered.
    QVERIFY(!m_form->zarn.create());
    // Falls back to copying and registering the wrapper, then tries creation again.
    m_checks->CreateAutomationObject();

    QVERIFY(m_form->zarnOK);
    QVERIFY(m_form->zarn.isValid());
    const QString wrapper = m_env->programFiles() + QStringLiteral("/Ruvo/Drivers10/KKT/langs/com/") + moduleName;
    QVERIFY(QFileInfo(wrapper).isFile());
    // The scripted host records exactly two commands: regsvr32 with the quoted wrapper path, then
    // a 500 pause before the retry.
    QCOMPARE(m_scripted->events,
        QStringList({QStringLiteral("regsvr32 /s \"%1\"").arg(wrapper), QStringLiteral("sleep 500")}));
}

void TestManagerRegister::bindingWithoutDriverFolderLeavesNoObject()
{
    // With no driver bin folder, the binding gives up without running any command and without
    // creating langs.
    m_checks->CreateAutomationObject();
    QVERIFY(!m_form->zarnOK);
    QVERIFY(m_scripted->events.isEmpty());
    QVERIFY(!QFileInfo::exists(m_env->programFiles() + QStringLiteral("/Ruvo/Drivers10/KKT/langs")));
}

void TestManagerRegister::compareVersions_data()
{
    // The rows show the result codes: 0 when the versions are equal, 1 when a is newer, 2 when b
    // is newer.
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("result");
    QTest::newRow("equal") << "10.10.0.0"
                           << "10.10.0.0" << 0;
    // Missing trailing parts count as 0, so 10.10 equals 10.10.0.0.
    QTest::newRow("missing parts are 0") << "10.10.0.0"
                                         << "10.10" << 0;
    QTest::newRow("newer driver") << "10.10.0.0"
                                  << "10.10.2.0" << 2;
    QTest::newRow("numeric not text") << "10.10.0.0"
                                      << "10.9.99.0" << 1;
    // An extra nonzero part makes b newer: 10.10.0.0.1 against 10.10.0.0.0 gives 2.
    QTest::newRow("longer b") << "10.10.0.0"
                              << "10.10.0.0.1" << 2;
    // The part x reads as 0, so b is 10.0.5; a's 10 in the second part wins, giving 1.
    QTest::newRow("not a number is 0") << "10.10.0.0"
                                       << "10.x.5" << 1;
}

void TestManagerRegister::compareVersions()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, result);
    QCOMPARE(RegisterChecks::CompareVersions(a, b), result);
}

void TestManagerRegister::probingNamesEveryRegisterPort_data()
{
    QTest::addColumn<QString>("driverVersion");
    QTest::addColumn<QString>("refusedPurpose");
    QTest::newRow("driver newer than 10.10.0.0") << "10.10.2.0" << RegisterChecks::PurposeNotSupported;
    QTest::newRow("driver 10.10") << "10.10" << RegisterChecks::PurposeUnknown;
}

void TestManagerRegister::probingNamesEveryRegisterPort()
{
    QFETCH(QString, driverVersion);
    QFETCH(QString, refusedPurpose);
    QVERIFY(registerModule());
    // The register on COM5 refuses the open call, so its purpose comes from the version rule
    // rather than from the register.
    QJsonObject refusing = reg(QStringLiteral("COM5"), QStringLiteral("РУВО-Ф"));
    refusing.insert(QStringLiteral("refuse"), QJsonArray{QStringLiteral("open")});
    // COM3 has a register with a serial, COM7 one with an empty model name and COM9 one with a
    // different model name; the driver version goes into the state file as an extra key.
    writeState({reg(QStringLiteral("COM3"), QStringLiteral("РУВО-Ф"), QStringLiteral("0012345678")), refusing,
                   reg(QStringLiteral("COM7"), QString()), reg(QStringLiteral("COM9"), QStringLiteral("Чужой"))},
        {{QStringLiteral("version"), driverVersion}});
    // Replaces the system device query with fixed entries: the same USB device on COM6 through
    // interface MI_02 and on COM3 through MI_00, plus an ACPI serial port on COM4.
    m_ports->pnpEntities = [] {
        return QList<PortDiscovery::PnpEntity>{{QStringLiteral("RUVO USB Serial Device (COM6)"),
                                                   QStringLiteral("USB\\VID_2912&PID_0005&MI_02\\7&2A&0&0002")},
            {QStringLiteral("RUVO USB Serial Device (COM3)"),
                QStringLiteral("USB\\VID_2912&PID_0005&MI_00\\7&2A&0&0000")},
            {QStringLiteral("Other (COM4)"), QStringLiteral("ACPI\\PNP0501\\02")}};
    };
    m_checks->CreateAutomationObject();
    QVERIFY(m_form->zarnOK);

    // The rows are COM3, COM4, COM5, COM6, COM7 and COM9 in that order; COM3 starts with the
    // purpose old, so the test can see it overwritten.
    ReportList& list = m_form->lvPortsVyx;
    list.replaceAll(
        {row(QStringLiteral("COM3"), QStringLiteral("ruvo-usbcom0"), PortDiscovery::Available, QStringLiteral("old")),
            row(QStringLiteral("COM4"), QStringLiteral("ruvo-usbcom1")),
            row(QStringLiteral("COM5"), QStringLiteral("ruvo-usbcom3")),
            row(QStringLiteral("COM6"), QStringLiteral("ruvo-usbcom2")),
            row(QStringLiteral("COM7"), QStringLiteral("ruvo-usbcom4")),
            row(QStringLiteral("COM9"), QStringLiteral("ttyS0"))});
    // ProbePorts fills sub-item 3 of each row in place and must return true here.
    QVERIFY(m_checks->ProbePorts(list));

    QStringList purposes;
    for (const ReportItem& item : list.items())
        purposes << item.subItem(3);
    // Expected purposes, row by row: COM3 gets its model and serial, COM4 PurposeUnknown, COM5 the
    // version-dependent label, COM6 the service purpose, and COM7 and COM9 nothing.
    QCOMPARE(purposes,
        QStringList({QStringLiteral("РУВО-Ф (№ 0012345678) "), RegisterChecks::PurposeUnknown, refusedPurpose,
            FormSet::PurposeVyx, QString(), QString()}));
    // Every opened register is closed again; the service's and the foreign
    // port are never opened.
    QJsonArray expected{QJsonObject{{QStringLiteral("port"), QStringLiteral("COM3")}},
        QJsonObject{{QStringLiteral("port"), QStringLiteral("COM7")}}};
    // Only COM3 and COM7 appear in opened, because the refused open on COM5 is not recorded; each
    // open is matched by a close.
    QCOMPARE(state().value(QStringLiteral("opened")).toArray(), expected);
    QCOMPARE(state().value(QStringLiteral("closed")).toArray(), expected);
}

void TestManagerRegister::checkComMessagesWithoutPortsOrDriver()
{
    // Collects the message boxes raised from this point on.
    MessageRecorder messages;
    // A list with only a non-USB port gives the no-registers message without trying the driver.
    m_form->lvPortsVyx.replaceAll({row(QStringLiteral("COM1"), QStringLiteral("ttyS0"))});
    m_checks->btnCheckComClick();
    QCOMPARE(messages.texts(),
        QStringList{QStringLiteral("ККМ не подключены или не установлена 64-битная версия драйвера.")});

    messages.clear();
    // A USB port is present but the module was never registered, so both buttons report the
    // missing driver.
    m_form->lvPortsVyx.replaceAll({row(QStringLiteral("COM3"), QStringLiteral("ruvo-usbcom0"))});
    m_checks->btnCheckComClick();
    m_checks->btnTestOFDClick();
    const QString noDriver =
        QStringLiteral("Не удалось подключиться к драйверу ККМ, установите 64-битную версия драйвера.");
    QCOMPARE(messages.texts(), QStringList({noDriver, noDriver}));
    // After the failure the check button is enabled again and its caption is reset, so the user
    // can retry.
    QVERIFY(m_form->btnCheckComEnabled);
    QCOMPARE(m_form->btnCheckComCaption, QStringLiteral("1. Определить порты"));
}

// The service is stopped for the probing and runs again afterwards, as a
// new process.
void TestManagerRegister::checkComRestartsARunningService()
{
    QVERIFY(registerModule());
    writeState({reg(QStringLiteral("COM3"), QStringLiteral("РУВО-Ф"))});
    m_checks->CreateAutomationObject();
    // A service that takes a moment to end after the stop request.
    const QString program = m_env->root() + QStringLiteral("/svc/Brivane");
    QVERIFY(m_env->writeFile(
        QStringLiteral("svc/Brivane"), "#!/bin/sh\ntrap 'sleep 1; exit 0' TERM\nwhile :; do sleep 0.1; done\n"));
    QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner));
    // Creates an auto-start service under the name the form watches, then starts it and remembers
    // its process id.
    QVERIFY(ServiceControl::create({FormSet::ServiceName, program, ServiceControl::StartType::Auto}));
    QVERIFY(ServiceControl::start(FormSet::ServiceName));
    const qint64 before = ServiceControl::processId(FormSet::ServiceName);
    m_form->vyxName = FormSet::ServiceName;
    // Refreshing with vyxName set is what fills vyxStat with running.
    m_form->RefreshServiceState();
    QCOMPARE(m_form->vyxStat, QStringLiteral("running"));
    m_form->lvPortsVyx.replaceAll({row(QStringLiteral("COM3"), QStringLiteral("ruvo-usbcom0"))});

    MessageRecorder messages;
    // Scripted sleeps now really wait 50 each, so the wait for the stopping service passes in real
    // time.
    m_scripted->realSleepMs = 50;
    m_checks->btnCheckComClick();
    const qint64 after = ServiceControl::processId(FormSet::ServiceName);
    QVERIFY(after != 0);
    // A different non-zero process id shows that the service was started again rather than left
    // running.
    QVERIFY(after != before);
    // After the check, the form timer stopped in init runs again, the button is enabled and no
    // message was raised.
    QVERIFY(m_form->tmr.isActive());
    QVERIFY(m_form->btnCheckComEnabled);
    QVERIFY(messages.texts().isEmpty());
    killAllServices();
}

void TestManagerRegister::testOfdRefusesBeforeAnyDriverCall()
{
    QVERIFY(registerModule());
    writeState({reg(QStringLiteral("COM3"), QStringLiteral("РУВО-Ф"))});
    m_checks->CreateAutomationObject();
    QVERIFY(m_form->zarnOK);
    MessageRecorder messages;
    bool shown = false;
    // Replaces the form display with a flag, so the test can tell whether the form would have
    // opened.
    m_checks->showOfdForm = [&shown](const QString&) { shown = true; };
    // Drops the calls recorded during creation, so the final check sees only calls made by the
    // clicks.
    m_sim->takeCalls();

    ReportList& list = m_form->lvPortsVyx;
    list.replaceAll(
        {row(QStringLiteral("COM3"), QStringLiteral("ruvo-usbcom2"), PortDiscovery::Available, FormSet::PurposeVyx),
            row(QStringLiteral("COM1"), QStringLiteral("ttyS0"))});
    // With no row selected, the first click asks the user to choose a port.
    m_checks->btnTestOFDClick();
    list.select(0);
    // Row 0 is marked with the service purpose and row 1 has a non-USB device; both are refused as
    // not being the control port.
    m_checks->btnTestOFDClick();
    list.select(1);
    m_checks->btnTestOFDClick();
    const QString notControl = QStringLiteral("Выбранный порт не является портом управления ККМ");
    QCOMPARE(messages.texts(), QStringList({QStringLiteral("Выберите порт"), notControl, notControl}));
    QVERIFY(!shown);
    // None of the three refusals reached the driver.
    QVERIFY(m_sim->takeCalls().isEmpty());

    // While probing runs (its button disabled) the click does nothing at all.
    messages.clear();
    list.select(0);
    // With the check button disabled, as it is during probing, even a valid selection gives no
    // message.
    m_form->btnCheckComEnabled = false;
    m_checks->btnTestOFDClick();
    QVERIFY(messages.texts().isEmpty());
}

void TestManagerRegister::testOfdOpensTheFormOnTheRegister()
{
    QVERIFY(registerModule());
    writeState({reg(QStringLiteral("COM3"), QStringLiteral("РУВО-Ф"), QStringLiteral("0012345678"))});
    m_checks->CreateAutomationObject();
    MessageRecorder messages;
    QString shownWith;
    bool openWhileShown = false;
    // The callback runs where the form would be shown: it records the identity, checks that the
    // register is open at that moment, and closes it.
    m_checks->showOfdForm = [&](const QString& identity) {
        shownWith = identity;
        openWhileShown = m_form->zarn.callBool("isOpened");
        m_form->zarn.call("close");
    };

    m_form->lvPortsVyx.replaceAll({row(QStringLiteral("COM3"), QStringLiteral("ruvo-usbcom0")),
        row(QStringLiteral("COM4"), QStringLiteral("ruvo-usbcom1"))});
    m_form->lvPortsVyx.select(0);
    m_checks->btnTestOFDClick();
    // The identity is the model name followed by the serial, in the same form the probing uses,
    // trailing space included.
    QCOMPARE(shownWith, QStringLiteral("РУВО-Ф (№ 0012345678) "));
    QVERIFY(openWhileShown);
    QVERIFY(messages.texts().isEmpty());

    // A free port without a register.
    m_form->lvPortsVyx.select(1);
    // COM4 has no register in the state file, so opening fails with a message and the callback is
    // not run.
    m_checks->btnTestOFDClick();
    QCOMPARE(messages.texts(), QStringList{QStringLiteral("Не удалось подключиться к ККМ")});
}

void TestManagerRegister::ofdFormShowsSettingsAndDocuments()
{
    QVERIFY(registerModule());
    QJsonObject withDocuments = reg(QStringLiteral("COM3"), QStringLiteral("РУВО-Ф"));
    // Settings are keyed by number; this test shows 273 filling the address field, 274 the port
    // field and 276 the channel index.
    withDocuments.insert(QStringLiteral("settings"),
        QJsonObject{{QStringLiteral("273"), QStringLiteral("ofd.example")},
            {QStringLiteral("274"), QStringLiteral("007779")}, {QStringLiteral("276"), QStringLiteral("4")}});
    // Three unsent documents, with both document times set, give real values on every line of the
    // memo.
    withDocuments.insert(QStringLiteral("unsentCount"), 3);
    withDocuments.insert(QStringLiteral("firstUnsent"), QStringLiteral("2026-11-30T09:15:00"));
    withDocuments.insert(QStringLiteral("lastSent"), QStringLiteral("2026-11-29T00:00:00"));
    QJsonObject empty = reg(QStringLiteral("COM4"), QStringLiteral("РУВО-Ф"));
    // The second register has a port setting that is not a number and a channel of 9.
    empty.insert(QStringLiteral("settings"),
        QJsonObject{{QStringLiteral("273"), QStringLiteral("x")}, {QStringLiteral("274"), QStringLiteral("порт")},
            {QStringLiteral("276"), QStringLiteral("9")}});
    empty.insert(QStringLiteral("unsentCount"), 0);
    // This last-sent value, together with a zero count and no first-unsent entry, yields the Нет
    // lines checked below.
    empty.insert(QStringLiteral("lastSent"), QStringLiteral("1970-01-01T00:00:00"));
    writeState({withDocuments, empty});
    m_checks->CreateAutomationObject();

    // Opens the register behind COM3 by its port number alone; FormShow then reads it through the
    // shared automation object.
    m_checks->OpenRegisterOnPort(QStringLiteral("3"));
    m_ofd->FormShow();
    QCOMPARE(m_ofd->edtAdr, QStringLiteral("ofd.example"));
    // Leading zeros are dropped on display: 007779 shows as 7779.
    QCOMPARE(m_ofd->edtPort, QStringLiteral("7779"));
    // Channel setting 4 becomes list index 3, one less.
    QCOMPARE(m_ofd->cbbChIndex, 3);
    const QLocale locale = QLocale::system();
    // Times use the system locale: the first-unsent line has a short date and a long time, and the
    // last-sent line has only the date.
    QCOMPARE(m_ofd->mmo1,
        QStringList({QStringLiteral("Непереданных документов: 3"),
            QStringLiteral("Первый непереданный документ: ") +
                locale.toString(QDate(2026, 11, 30), QLocale::ShortFormat) + QLatin1Char(' ') +
                locale.toString(QTime(9, 15), QLocale::LongFormat),
            QStringLiteral("Последний переданный документ: ") +
                locale.toString(QDate(2026, 11, 29), QLocale::ShortFormat)}));
    // Auto-refresh is on by default, so showing the form starts the refresh timer.
    QVERIFY(m_ofd->tmrUp.isActive());

    // Closing stops the refresh and closes the register.
    m_ofd->FormClose();
    QVERIFY(!m_ofd->tmrUp.isActive());
    QVERIFY(!m_form->zarn.callBool("isOpened"));
    // A timer tick after closing does not restart the timer.
    m_ofd->tmrUpTimer();
    QVERIFY(!m_ofd->tmrUp.isActive());

    // No documents, never sent, a channel outside the list, a port that is
    // not a number; with auto-refresh off the timer stops after one more round.
    m_checks->OpenRegisterOnPort(QStringLiteral("4"));
    m_ofd->chkAutoUpdate = false;
    m_ofd->FormShow();
    // A port setting that is not a number is shown as it stands.
    QCOMPARE(m_ofd->edtPort, QStringLiteral("порт"));
    // Channel 9 maps to no list entry, so the index is -1.
    QCOMPARE(m_ofd->cbbChIndex, -1);
    QCOMPARE(m_ofd->mmo1,
        QStringList({QStringLiteral("Непереданных документов: 0"), QStringLiteral("Первый непереданный документ: Нет"),
            QStringLiteral("Последний переданный документ: Нет")}));
    // With auto-refresh off, the timer still starts on show and stops after its next tick.
    QVERIFY(m_ofd->tmrUp.isActive());
    m_ofd->tmrUpTimer();
    QVERIFY(!m_ofd->tmrUp.isActive());
    m_ofd->FormClose();
}

void TestManagerRegister::ofdApplyWritesAndChecksTheChannel()
{
    QVERIFY(registerModule());
    QJsonObject refusing = reg(QStringLiteral("COM4"), QStringLiteral("РУВО-Ф"));
    // This register rejects writes to setting 276, so reading it back still gives channel 1.
    refusing.insert(QStringLiteral("refuseSettings"), QJsonArray{276});
    refusing.insert(QStringLiteral("settings"), QJsonObject{{QStringLiteral("276"), QStringLiteral("1")}});
    writeState({reg(QStringLiteral("COM3"), QStringLiteral("РУВО-Ф")), refusing});
    m_checks->CreateAutomationObject();
    MessageRecorder messages;

    m_checks->OpenRegisterOnPort(QStringLiteral("3"));
    m_ofd->FormShow();
    // Address and port carry surrounding spaces that apply has to trim.
    m_ofd->edtAdr = QStringLiteral("  ofd.example ");
    m_ofd->edtPort = QStringLiteral(" 007779 ");
    // Index 1 is written as channel 2, the reverse of the one-less mapping used on show.
    m_ofd->cbbChIndex = 1;
    m_ofd->btnOkClick();
    QVERIFY(messages.texts().isEmpty());
    // Lists the written settings as port id=value, in the order the simulator recorded them.
    const auto written = [this] {
        QStringList list;
        for (const QJsonValue& entry : state().value(QStringLiteral("writtenSettings")).toArray()) {
            const QJsonObject object = entry.toObject();
            list << QStringLiteral("%1 %2=%3")
                        .arg(object.value(QStringLiteral("port")).toString())
                        .arg(object.value(QStringLiteral("id")).toInt())
                        .arg(object.value(QStringLiteral("value")).toString());
        }
        return list;
    };
    // The port keeps its leading zeros when written, although the form showed it without them; all
    // three settings go to COM3.
    QCOMPARE(written(),
        QStringList(
            {QStringLiteral("COM3 273=ofd.example"), QStringLiteral("COM3 274=007779"), QStringLiteral("COM3 276=2")}));
    // The writes end with exactly one commit call.
    QVERIFY(m_sim->takeCalls().filter(QStringLiteral("commit")).size() == 1);
    m_ofd->FormClose();

    // The register refuses the channel: the read-back differs.
    m_checks->OpenRegisterOnPort(QStringLiteral("4"));
    m_ofd->FormShow();
    // Index 2 asks for channel 3, but the refused write leaves 1, so the read-back does not match
    // and one message is shown.
    m_ofd->cbbChIndex = 2;
    m_ofd->btnOkClick();
    QCOMPARE(messages.texts(), QStringList{QStringLiteral("Не удалось изменить канал обмена с ОФД")});
    m_ofd->FormClose();
}

void TestManagerRegister::ofdDiagnosticsAndTune()
{
    QVERIFY(registerModule());
    QJsonObject noPaper = reg(QStringLiteral("COM4"), QStringLiteral("РУВО-Ф"));
    // This register reports no paper, so diagnostics stop with a message before anything is
    // printed.
    noPaper.insert(QStringLiteral("paperPresent"), false);
    writeState({reg(QStringLiteral("COM3"), QStringLiteral("РУВО-Ф")), noPaper});
    m_checks->CreateAutomationObject();
    MessageRecorder messages;

    m_checks->OpenRegisterOnPort(QStringLiteral("4"));
    m_ofd->btnTestClick();
    QCOMPARE(messages.texts(), QStringList{QStringLiteral("В ККМ нет бумаги")});
    // The state has no reports key, which shows that nothing was printed.
    QVERIFY(!state().contains(QStringLiteral("reports")));
    m_ofd->FormClose();

    m_checks->OpenRegisterOnPort(QStringLiteral("3"));
    // Diagnostics on COM3 print one report, of the automation object's LIBZARN_RT_OFD_TEST type.
    m_ofd->btnTestClick();
    const QJsonArray reports = state().value(QStringLiteral("reports")).toArray();
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.at(0).toObject().value(QStringLiteral("type")).toInt(),
        m_form->zarn.constant("LIBZARN_RT_OFD_TEST").get()->lVal);
    // After the run the test button is enabled again and its caption is restored.
    QVERIFY(m_ofd->btnTestEnabled);
    QCOMPARE(m_ofd->btnTestCaption, QStringLiteral("Диагностика связи"));

    // The beep plays a fixed sequence of 51 notes, which the simulator records in order.
    m_ofd->btnBeepClick();
    const QJsonArray beeps = state().value(QStringLiteral("beeps")).toArray();
    QCOMPARE(beeps.size(), 51);
    // The starting bounds lie above and below any note, so the loop finds the real range.
    double lowest = 1e9;
    double highest = 0;
    for (const QJsonValue& beep : beeps) {
        const QJsonObject note = beep.toObject();
        lowest = std::min(lowest, note.value(QStringLiteral("frequency")).toDouble());
        highest = std::max(highest, note.value(QStringLiteral("frequency")).toDouble());
        // Every note has a duration of 200, 300 or 400, and every frequency lies between 207 and
        // 523.251.
        QVERIFY(QList<int>({200, 300, 400}).contains(note.value(QStringLiteral("duration")).toInt()));
    }
    QVERIFY(lowest >= 207 && highest <= 523.251);
    // The sequence starts with these four frequencies, each with duration 200.
    const QList<double> start{329.628, 440, 523.251, 493.883};
    for (int i = 0; i < start.size(); ++i) {
        QCOMPARE(beeps.at(i).toObject().value(QStringLiteral("frequency")).toDouble(), start.at(i));
        QCOMPARE(beeps.at(i).toObject().value(QStringLiteral("duration")).toInt(), 200);
    }
    m_ofd->FormClose();
}

QTEST_MAIN(TestManagerRegister)
#include "ManagerRegisterTest.moc"
