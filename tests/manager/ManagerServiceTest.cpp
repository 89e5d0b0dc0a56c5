// The main form's service control against the real service control layer
// and the real `sc`: the state shown at each tick, install from the packaged
// folder, uninstall, start, stop, the window's start-up and its keys.
#include "FormSet.h"
#include "ManagerHost.h"
#include "MessageRecorder.h"
#include "ScriptedHost.h"
#include "ServiceControl.h"
#include "TestHostEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

// The service name every case creates, queries and removes through ServiceControl; the form is
// expected to report the service under this same name.
const QString vyx = QStringLiteral("Vyx");

// True only when ServiceControl reports the Running state; any other state, including a service
// that does not exist, gives false. Used inside QTRY_ polls, so it is evaluated again until the
// timeout.
bool isRunning()
{
    return ServiceControl::query(vyx) == ServiceControl::State::Running;
}

// Lists files and folders, hidden ones included, without "." and "..", sorted by name, so an
// installed layout compares as one list whatever order the directory returns.
QStringList sortedEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

} // namespace

class TestManagerService : public QObject
{
    Q_OBJECT

private slots:
    // Each case gets a fresh TestHostEnvironment and an empty manager folder under its root. When
    // the built sc program exists, it is linked into that folder; the cases that need sc check for
    // this link and skip without it.
    void init()
    {
        m_env = std::make_unique<TestHostEnvironment>();
        QVERIFY(m_env->isValid());
        m_managerDir = m_env->root() + QStringLiteral("/manager");
        QVERIFY(QDir().mkpath(m_managerDir));
        const QString sc = TestHostEnvironment::binDir() + QStringLiteral("/sc");
        // The link's result is not checked: if linking fails, the sc cases skip rather than fail.
        if (QFileInfo(sc).isExecutable())
            QFile::link(sc, m_managerDir + QStringLiteral("/sc"));
    }

    // Services are killed before the environment is dropped, so no service process started by a
    // case keeps running into the next one.
    void cleanup()
    {
        killAllServices();
        m_env.reset();
    }

    // Runs ticks by hand and checks how each queried state reaches the form: not installed gives
    // red with "notInst", stopped gives red with "stoped", running gives green with "running", and
    // every tick calls portRefresh once.
    void tickShowsTheServiceState()
    {
        ScriptedHost scripted;
        FormSet form(scripted.host());
        // With the timer stopped, tmrTimer runs only when the test calls it, so each check sees
        // exactly the ticks it made.
        form.tmr.stop();
        int portRefreshes = 0;
        // Counts the port refreshes instead of scanning ports; the first tick must make exactly
        // one.
        form.portRefresh = [&] { ++portRefreshes; };

        form.tmrTimer();
        QCOMPARE(portRefreshes, 1);
        QCOMPARE(form.vyxName, FormSet::UnknownService);
        QCOMPARE(form.lblVyxStat, QStringLiteral("Не установлена"));
        QCOMPARE(form.lblVyxStatColor, QColor(255, 0, 0));
        QCOMPARE(form.vyxStat, QStringLiteral("notInst"));

        // Installed while the manager runs: taken up, with its own state, at
        // the next tick.
        const QString program = writeServiceScript(m_env->root() + QStringLiteral("/svc/Brivane"));
        // Created through ServiceControl, not through the form, so the next tick must pick up a
        // service it did not install, along with its program path in edtPath.
        QVERIFY(ServiceControl::create({vyx, program, ServiceControl::StartType::Auto}));
        form.tmrTimer();
        QCOMPARE(form.vyxName, vyx);
        QCOMPARE(form.lblName, vyx);
        QCOMPARE(form.edtPath, program);
        QCOMPARE(form.lblVyxStat, QStringLiteral("Остановлена"));
        QCOMPARE(form.lblVyxStatColor, QColor(255, 0, 0));
        QCOMPARE(form.vyxStat, QStringLiteral("stoped"));

        QVERIFY(ServiceControl::start(vyx));
        form.tmrTimer();
        QCOMPARE(form.lblVyxStat, QStringLiteral("Запущена"));
        QCOMPARE(form.lblVyxStatColor, QColor(0, 128, 0));
        QCOMPARE(form.vyxStat, QStringLiteral("running"));

        // Removed behind the manager's back: the name stays.
        killAllServices();
        QVERIFY(ServiceControl::remove(vyx));
        form.tmrTimer();
        // The name found earlier stays after the service is gone; only the state turns back to
        // "notInst".
        QCOMPARE(form.vyxName, vyx);
        QCOMPARE(form.vyxStat, QStringLiteral("notInst"));
    }

    // FormCreate then FormShow must kill BrivaneTest through the host, refresh the ports, create
    // the automation object, and fill the form: caption, width, one settings row from the file,
    // and lvPortsVyx copied from lvPorts2.
    void formShowAndCloseRunTheirSteps()
    {
        // Without the Program Files (x86) folder the form must report is32os.
        QVERIFY(QDir(m_env->programFilesX86()).removeRecursively());
        ScriptedHost scripted;
        FormSet form(scripted.host());
        form.tmr.stop();
        QStringList steps;
        form.portRefresh = [&] { steps << QStringLiteral("ports"); };
        form.createAutomationObject = [&] { steps << QStringLiteral("create zarn"); };
        form.closeAutomationObject = [&] { steps << QStringLiteral("close zarn"); };
        // One detected port row, which FormShow is expected to copy into lvPortsVyx item for item.
        form.lvPorts2.append({QStringLiteral("COM3"),
            {QStringLiteral("ruvo-usbcom0"), QStringLiteral("115200"), QStringLiteral("Доступен"), QString()}});
        // A settings file with one device, so lvVyxSet holds exactly one row after FormShow.
        QVERIFY(m_env->writeFile(QStringLiteral("ProgramData/Ruvo/Vyx/settings.xml"),
            "<settings><device><id>a</id><port>4</port></device></settings>"));

        form.FormCreate();
        form.FormShow();
        QCOMPARE(scripted.events, QStringList{QStringLiteral("kill BrivaneTest")});
        QCOMPARE(steps, (QStringList{QStringLiteral("ports"), QStringLiteral("create zarn")}));
        QCOMPARE(form.clientWidth, 561);
        QCOMPARE(
            form.caption, QStringLiteral("QJ РУВО Vyx менеджер 1.6 - x64  (") + FormSet::WebAddress + QLatin1Char(')'));
        QCOMPARE(form.lblName, FormSet::UnknownService);
        QCOMPARE(form.edtPath, QString());
        QCOMPARE(form.lvVyxSet.count(), 1);
        QCOMPARE(form.lvPortsVyx.items(), form.lvPorts2.items());
        QVERIFY(!form.is32prog);
        QVERIFY(form.is32os); // no "Program Files (x86)" folder

        // Each close kills BrivaneTest again, but the automation object is closed only when zarnOK
        // is set: the first close leaves two steps, the second appends "close zarn".
        form.FormClose();
        QCOMPARE(scripted.events.last(), QStringLiteral("kill BrivaneTest"));
        QCOMPARE(steps.size(), 2); // no automation object to close
        form.zarnOK = true;
        form.FormClose();
        QCOMPARE(steps.last(), QStringLiteral("close zarn"));
    }

    // The install cycle runs twice: with a written service script, and with a copy of the built
    // Brivane program, which is also checked to read the settings the manager saved.
    void installsStartsStopsAndUninstallsWithSc_data()
    {
        QTest::addColumn<bool>("realService");
        QTest::newRow("stand-in service program") << false;
        QTest::newRow("the real Brivane") << true;
    }

    // Full cycle with the real sc: save a config, install from the package folder, check the
    // copied files, the sc commands and the running service, then stop, refuse and allow start,
    // uninstall, and install again on demand.
    void installsStartsStopsAndUninstallsWithSc()
    {
        QFETCH(bool, realService);
        if (!QFileInfo(m_managerDir + QStringLiteral("/sc")).isExecutable())
            QSKIP("the sc program is not built in this build folder");
        // The package folder the form installs from; the trailing slash matches the vyxDirPathSrc
        // value compared below.
        const QString package = m_managerDir + QStringLiteral("/Vyx/Brivane/");
        if (realService) {
            const QString brivane = TestHostEnvironment::binDir() + QStringLiteral("/Brivane");
            if (!QFileInfo(brivane).isExecutable())
                QSKIP("the Brivane program is not built in this build folder");
            QVERIFY(QDir().mkpath(package));
            // The package holds the program as BrivaneTest, while the installed copy is expected
            // under the name Brivane.
            QVERIFY(QFile::copy(brivane, package + QStringLiteral("BrivaneTest")));
        } else {
            writeServiceScript(package + QStringLiteral("BrivaneTest"));
        }
        // Of these files only readme.txt and the plugin reach the destination, the plugin at its
        // top level; Settings.XML and USE_LOCAL_CONFIGS must be left out, as the listing below
        // requires.
        QVERIFY(m_env->writeFile(QStringLiteral("manager/Vyx/Brivane/Settings.XML"), "<settings/>"));
        QVERIFY(m_env->writeFile(QStringLiteral("manager/Vyx/Brivane/USE_LOCAL_CONFIGS"), ""));
        QVERIFY(m_env->writeFile(QStringLiteral("manager/Vyx/Brivane/lib/platforms/libplugin.so"), "plugin"));
        QVERIFY(m_env->writeFile(QStringLiteral("manager/Vyx/Brivane/readme.txt"), "readme"));

        // With Programs::Run the host really runs what it is asked to open, so sc creates and
        // starts the service while each call is still recorded as an event.
        ScriptedHost scripted(ScriptedHost::Programs::Run);
        FormSet form(scripted.host());
        form.tmr.stop();
        form.setManagerDir(m_managerDir);
        MessageRecorder recorder;
        form.FormShow();

        // The manager configures a register first; its port does not exist,
        // so the service keeps waiting for it.
        form.lvVyxSet.append({QStringLiteral("COM98"), {QStringLiteral("Касса 1")}});
        form.btnSaveClick();
        QCOMPARE(recorder.texts(), QStringList{QStringLiteral("Конфигурация сохранена.")});
        // Both are cleared so the checks below see only what the install produced.
        recorder.clear();
        scripted.events.clear();

        form.btnInstallClick();
        const QString dest = m_env->programFilesX86() + QStringLiteral("/Ruvo/Brivane/");
        QCOMPARE(form.vyxDirPathSrc, package);
        QCOMPARE(form.vyxDirPathDest, dest);
        QCOMPARE(sortedEntries(dest),
            (QStringList{QStringLiteral("Brivane"), QStringLiteral("libplugin.so"), QStringLiteral("readme.txt")}));
        QVERIFY(QFileInfo(dest + QStringLiteral("Brivane")).isExecutable());
        // Install's host steps in order: sc create with auto start and the quoted binary path, a
        // one-second sleep, sc start, another one-second sleep.
        QCOMPARE(scripted.events,
            (QStringList{QStringLiteral("sc create Vyx start= auto binPath= \"%1Brivane\"").arg(dest),
                QStringLiteral("sleep 1000"), QStringLiteral("sc start Vyx"), QStringLiteral("sleep 1000")}));
        QVERIFY(recorder.texts().isEmpty());
        QCOMPARE(form.btnInstallCaption, QStringLiteral("Установить"));
        QCOMPARE(ServiceControl::binaryPath(vyx), dest + QStringLiteral("Brivane"));
        // The service may need time to reach Running after sc start, so its state is polled for up
        // to ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(isRunning(), 10000);
        if (realService) {
            // The installed copy reads the settings the manager wrote, not a
            // local file: its log says it started and has work.
            const QString log = m_env->vyxDir() + QStringLiteral("/logs/Vyx.log");
            // Reads the whole log on each call and gives an empty string while the file cannot be
            // opened, so the poll below can wait for it to appear.
            const auto logText = [&log] {
                QFile file(log);
                return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
            };
            QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("Start service Vyx")), 10000);
            // The log is printed on failure; "No devices in config" would mean the service did not
            // see the COM98 device the form saved.
            QVERIFY2(!logText().contains(QStringLiteral("No devices in config")), qPrintable(logText()));
            QVERIFY(isRunning());
        }

        form.tmrTimer();
        QCOMPARE(form.lblName, vyx);
        QCOMPARE(form.lblVyxStat, QStringLiteral("Запущена"));
        QCOMPARE(form.lblVyxStatColor, QColor(0, 128, 0));

        // A second install on an existing service only reports that it is already installed.
        form.btnInstallClick();
        QCOMPARE(recorder.texts(), QStringList{QStringLiteral("Служба установлена")});

        form.btnStopClick();
        QTRY_VERIFY_WITH_TIMEOUT(!isRunning(), 10000);
        form.tmrTimer();
        QCOMPARE(form.lblVyxStat, QStringLiteral("Остановлена"));
        QCOMPARE(form.lblVyxStatColor, QColor(255, 0, 0));

        // Without rows Start needs an active hot-plug line in the file.
        recorder.clear();
        // With the rows cleared and no active hot-plug line in the saved file, Start is refused
        // with a message and the service stays stopped.
        form.lvVyxSet.clear();
        form.btnStartClick();
        QCOMPARE(recorder.texts(),
            QStringList{QStringLiteral("В настройках Vyx нет подключенных портов, запуск службы невозможен.")});
        QVERIFY(!isRunning());
        // Reloading brings the saved COM98 row back from settings.xml, after which Start is
        // allowed.
        form.LoadPortSettings();
        form.btnStartClick();
        QTRY_VERIFY_WITH_TIMEOUT(isRunning(), 10000);

        recorder.clear();
        scripted.events.clear();
        // Uninstall sends sc stop, then sc delete, then waits one second; no message is shown when
        // this succeeds.
        form.btnUninstallClick();
        QCOMPARE(scripted.events,
            (QStringList{
                QStringLiteral("sc stop Vyx"), QStringLiteral("sc delete Vyx"), QStringLiteral("sleep 1000")}));
        QVERIFY2(recorder.texts().isEmpty(), qPrintable(recorder.texts().join(QLatin1Char('\n'))));
        QVERIFY(!ServiceControl::exists(vyx));
        QVERIFY(!isRunning());
        QCOMPARE(form.btnUninstallCaption, QStringLiteral("Удалить"));
        form.tmrTimer();
        QCOMPARE(form.lblVyxStat, QStringLiteral("Не установлена"));
        // As with removal from outside, vyxName is kept after uninstall.
        QCOMPARE(form.vyxName, vyx);

        // On demand when "Автоматичеки" is cleared; without the (x86)
        // folder the service goes under "Program Files".
        QVERIFY(QDir(m_env->programFilesX86()).removeRecursively());
        // With chkAuto off the service is created with start= demand instead of auto.
        form.chkAuto = false;
        scripted.events.clear();
        form.btnInstallClick();
        const QString plainDest = m_env->programFiles() + QStringLiteral("/Ruvo/Brivane/");
        // Only the first event is checked: the create command with the plain Program Files
        // destination.
        QCOMPARE(scripted.events.value(0),
            QStringLiteral("sc create Vyx start= demand binPath= \"%1Brivane\"").arg(plainDest));
        QVERIFY(QFileInfo::exists(plainDest + QStringLiteral("Brivane")));
    }

    // One file that cannot be copied gives a warning naming it, then an information box that the
    // install failed; the other files are still copied and the button caption returns to its idle
    // text.
    void installReportsWhatFails()
    {
        writeServiceScript(m_managerDir + QStringLiteral("/Vyx/Brivane/Brivane"));
        QVERIFY(m_env->writeFile(QStringLiteral("manager/Vyx/Brivane/blocked.dat"), "x"));
        // A folder where a file has to go makes its copy fail.
        const QString dest = m_env->programFilesX86() + QStringLiteral("/Ruvo/Brivane/");
        // A folder with the file's name sits where blocked.dat must be written.
        QVERIFY(QDir().mkpath(dest + QStringLiteral("blocked.dat")));

        ScriptedHost scripted; // sc is only recorded: the service never appears
        FormSet form(scripted.host());
        form.tmr.stop();
        form.setManagerDir(m_managerDir);
        MessageRecorder recorder;
        form.btnInstallClick();

        QCOMPARE(recorder.texts(),
            (QStringList{QStringLiteral("Не удалось записать файл ") + dest + QStringLiteral("blocked.dat"),
                QStringLiteral("Не удалось установить службу")}));
        QCOMPARE(recorder.messages().at(0).icon, AppMessageBox::Icon::Warning);
        QCOMPARE(recorder.messages().at(1).icon, AppMessageBox::Icon::Information);
        QVERIFY(QFileInfo::exists(dest + QStringLiteral("Brivane")));
        // The events after the first are exactly five one-second sleeps, waiting for a service
        // that, with sc only recorded, never appears.
        QCOMPARE(scripted.events.mid(1), QStringList(5, QStringLiteral("sleep 1000")));
        QCOMPARE(form.btnInstallCaption, QStringLiteral("Установить"));
    }

    // Uninstall first refuses while no tick has found the service; once found, a stop that never
    // takes effect gives stop, three sleeps, stop again, two more sleeps, then a failure message
    // with no delete.
    void uninstallTestsSixTimesAndRepeatsTheStop()
    {
        const QString program = writeServiceScript(m_env->root() + QStringLiteral("/svc/Brivane"));
        QVERIFY(ServiceControl::create({vyx, program, ServiceControl::StartType::Auto}));
        QVERIFY(ServiceControl::start(vyx));

        ScriptedHost scripted; // the stop requests are recorded, not sent
        FormSet form(scripted.host());
        form.tmr.stop();
        MessageRecorder recorder;
        form.btnUninstallClick();
        // No tick has run yet, so the form has not found the service: uninstall only reports it is
        // not installed and sends nothing.
        QCOMPARE(recorder.texts(), QStringList{QStringLiteral("Служба не установлена")});
        QVERIFY(scripted.events.isEmpty());

        recorder.clear();
        form.tmrTimer();
        form.btnUninstallClick();
        const QString sleep = QStringLiteral("sleep 1000");
        const QString stop = QStringLiteral("sc stop Vyx");
        QCOMPARE(scripted.events, (QStringList{stop, sleep, sleep, sleep, stop, sleep, sleep}));
        QCOMPARE(recorder.texts(), QStringList{QStringLiteral("Не удалось остановить службу")});
        QCOMPARE(form.btnUninstallCaption, QStringLiteral("Удалить"));
        // The service still exists, since sc delete was never issued.
        QVERIFY(ServiceControl::exists(vyx));
    }

    // Blanks or a tab around the active hot-plug line still count; a commented line or the value
    // in another letter case does not.
    void startWithoutPortsNeedsAnActiveHotplugLine_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("starts");
        QTest::newRow("blanks around and inside")
            << QByteArray("<settings>\n   <hotplug> auto </hotplug>  \n</settings>") << true;
        QTest::newRow("tab before") << QByteArray("<settings>\n\t<hotplug>auto</hotplug>\r\n</settings>") << true;
        QTest::newRow("commented") << QByteArray("<settings>\n<!-- <hotplug>auto</hotplug>  -->\n</settings>") << false;
        QTest::newRow("other case") << QByteArray("<settings>\n<hotplug>Auto</hotplug>\n</settings>") << false;
    }

    void startWithoutPortsNeedsAnActiveHotplugLine()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, starts);
        const QString program = writeServiceScript(m_env->root() + QStringLiteral("/svc/Brivane"));
        QVERIFY(ServiceControl::create({vyx, program, ServiceControl::StartType::Auto}));
        QVERIFY(m_env->writeFile(QStringLiteral("ProgramData/Ruvo/Vyx/settings.xml"), file));

        ScriptedHost scripted;
        FormSet form(scripted.host());
        form.tmr.stop();
        MessageRecorder recorder;
        form.FormShow();
        // The file lists no devices, so whether Start runs depends only on the hot-plug line.
        QVERIFY(form.lvVyxSet.isEmpty());
        form.btnStartClick();
        QCOMPARE(isRunning(), starts);
        // A refused start shows a message; an allowed one shows none.
        QCOMPARE(recorder.texts().isEmpty(), starts);
        QCOMPARE(form.mmo1.size(), 3); // the file's lines, shown in the log view
    }

    // Ctrl+R toggles the log view and the width that goes with it, Ctrl+E opens the data folder
    // through the host; FormKeyDown returns whether it handled the key, and R without Ctrl changes
    // nothing.
    void ctrlKeysToggleTheLogAndOpenTheDataFolder()
    {
        ScriptedHost scripted;
        FormSet form(scripted.host());
        form.tmr.stop();
        form.FormShow();
        scripted.events.clear();

        QVERIFY(!form.FormKeyDown(Qt::Key_R, Qt::NoModifier));
        QCOMPARE(form.clientWidth, FormSet::narrowClientWidth);
        QVERIFY(form.FormKeyDown(Qt::Key_R, Qt::ControlModifier));
        QVERIFY(form.mmo1Visible);
        // The widened form reaches the log view's right edge, its left plus its width, plus 13.
        QCOMPARE(form.clientWidth, FormSet::mmo1Left + FormSet::mmo1Width + 13);
        QVERIFY(form.FormKeyDown(Qt::Key_R, Qt::ControlModifier));
        QVERIFY(!form.mmo1Visible);
        QCOMPARE(form.clientWidth, 561);

        QVERIFY(form.FormKeyDown(Qt::Key_E, Qt::ControlModifier));
        // The data folder is opened with a trailing slash.
        QCOMPARE(scripted.events, QStringList{QStringLiteral("open ") + m_env->vyxDir() + QLatin1Char('/')});
    }

    // The production host's shellOpen runs sc with a path holding a space; the service must end up
    // with the whole quoted path as its binary.
    void realShellRunsScWithTheQuotedPath()
    {
        const QString sc = m_managerDir + QStringLiteral("/sc");
        if (!QFileInfo(sc).isExecutable())
            QSKIP("the sc program is not built in this build folder");
        const QString path = m_env->root() + QStringLiteral("/Program Files/Ruvo/Brivane/Brivane");
        QVERIFY(ManagerHost::production().shellOpen(
            sc, QStringLiteral("create Vyx start= demand binPath= \"%1\"").arg(path)));
        // Existence is polled rather than checked at once after shellOpen returns.
        QTRY_VERIFY_WITH_TIMEOUT(ServiceControl::exists(vyx), 10000);
        QCOMPARE(ServiceControl::binaryPath(vyx), path);
    }

private:
    // Built fresh in init and dropped in cleanup, after the services are killed.
    std::unique_ptr<TestHostEnvironment> m_env;
    // The manager folder inside the environment, holding the sc link and the package.
    QString m_managerDir;
};

QTEST_MAIN(TestManagerService)
#include "ManagerServiceTest.moc"
