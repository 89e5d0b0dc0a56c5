// The manager's windows as the user sees them: screenshots of the main
// window and the port dialog (kept as artifacts), the dialog driven through
// its controls, the keys, and a start of the real program under Xvfb.
#include "ManagerForms.h"
#include "MessageRecorder.h"
#include "ScriptedHost.h"
#include "SimDriverSetup.h"
#include "ServiceControl.h"
#include "TestHostEnvironment.h"

#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

namespace {

// Screenshot folder: RUVO_TEST_ARTIFACTS when it is set and non-empty, otherwise artifacts under
// the current directory. The folder is created on every call, and a failure to create it only
// shows when a later save fails.
QString artifactsDir()
{
    const QString configured = qEnvironmentVariable("RUVO_TEST_ARTIFACTS");
    const QString folder = configured.isEmpty() ? QDir::currentPath() + QStringLiteral("/artifacts") : configured;
    QDir().mkpath(folder);
    return folder;
}

} // namespace

class TestManagerGui : public QObject
{
    Q_OBJECT

private slots:
    // Each test gets a fresh host environment; cleanup kills every service before dropping it.
    void init()
    {
        m_env = std::make_unique<TestHostEnvironment>();
        QVERIFY(m_env->isValid());
    }

    void cleanup()
    {
        killAllServices();
        m_env.reset();
    }

    void mainWindowShowsARunningServiceAndItsPorts()
    {
        // A script stands in for Brivane at the path the manager shows. The service Vyx is created
        // on it and started, so the window must report it as running.
        const QString program = writeServiceScript(m_env->root() + QStringLiteral("/opt/Ruvo/Brivane/Brivane"));
        QVERIFY(ServiceControl::create({QStringLiteral("Vyx"), program, ServiceControl::StartType::Auto}));
        QVERIFY(ServiceControl::start(QStringLiteral("Vyx")));
        // settings.xml declares windows-1251 and uses CRLF line ends. Its two devices, ports 7 and
        // 12, must become the two configured rows, the first as COM7.
        QVERIFY(m_env->writeFile(QStringLiteral("ProgramData/Ruvo/Vyx/settings.xml"),
            "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<settings>\r\n"
            "\t<device>\r\n\t\t<id>\xCA\xE0\xF1\xF1\xE0 1</id>\r\n\t\t<port>7</port>\r\n\t</device>\r\n"
            "\t<device>\r\n\t\t<id>ruvo-usbcom2</id>\r\n\t\t<port>12</port>\r\n\t</device>\r\n"
            "</settings>\r\n"));

        ScriptedHost scripted;
        ManagerForms forms(scripted.host());
        // The form's timer is stopped so that no tick replaces the lists the test sets.
        forms.formSet.tmr.stop();
        // The port list is the port discovery's subject; here it is given.
        forms.formSet.portRefresh = nullptr;
        // Two ports, COM7 available and COM8 busy. Each has a device name, speed, state and an
        // empty purpose sub-item.
        forms.formSet.lvPorts2.replaceAll(
            {{QStringLiteral("COM7"),
                 {QStringLiteral("ruvo-usbcom2"), QStringLiteral("115200"), QStringLiteral("Доступен"), QString()}},
                {QStringLiteral("COM8"),
                    {QStringLiteral("ruvo-usbcom0"), QStringLiteral("115200"), QStringLiteral("Занят"), QString()}}});
        // Every check and the screenshot wait until the window is exposed.
        forms.show();
        QVERIFY(QTest::qWaitForWindowExposed(&forms.window));

        // The base size is 561x649; the Ctrl+R steps below widen it to 1069 and back.
        QCOMPARE(forms.window.size(), QSize(561, 649));
        QVERIFY(forms.window.windowTitle().startsWith(QStringLiteral("QJ РУВО Vyx менеджер 1.6 - x64  (")));
        auto* status = forms.window.findChild<QLabel*>(QStringLiteral("lblVyxStat"));
        QVERIFY(status != nullptr);
        QCOMPARE(status->text(), QStringLiteral("Запущена"));
        // A running service is shown in green (0, 128, 0).
        QCOMPARE(status->palette().color(QPalette::WindowText), QColor(0, 128, 0));
        QCOMPARE(forms.window.findChild<QLineEdit*>(QStringLiteral("edtPath"))->text(), program);
        auto* configured = forms.window.findChild<QTableWidget*>(QStringLiteral("lvVyxSet"));
        QVERIFY(configured != nullptr);
        QCOMPARE(configured->rowCount(), 2);
        QCOMPARE(configured->item(0, 0)->text(), QStringLiteral("COM7"));
        QCOMPARE(configured->item(0, 1)->text(), QStringLiteral("Касса 1"));
        // The name column of the configured list is 444 pixels wide.
        QCOMPARE(configured->columnWidth(1), 444);
        auto* ports = forms.window.findChild<QTableWidget*>(QStringLiteral("lvPortsVyx"));
        QCOMPARE(ports->rowCount(), 2);
        // The visible port list has the two given ports, with column 2 hidden.
        QVERIFY(ports->isColumnHidden(2));
        // Each button is looked up by object name, and a missing one is named in the failure
        // message.
        for (const char* name : {"btnInstall", "btnUninstall", "btnStart", "btnStop", "btnCheckCom", "btnSetVyxPorts",
                 "btnTestOFD", "btnEdit", "btnDel", "btnAdd", "btnSave"})
            QVERIFY2(forms.window.findChild<QPushButton*>(QLatin1String(name)) != nullptr, name);

        // The grab is saved and read back. Comparing the image size catches a file that does not
        // match the window.
        const QString shot = artifactsDir() + QStringLiteral("/manager-main-window.png");
        QVERIFY(forms.window.grab().save(shot, "PNG"));
        QCOMPARE(QImage(shot).size(), QSize(561, 649));

        // Ctrl+R reaches the form whatever has the focus, once per press.
        auto* path = forms.window.findChild<QLineEdit*>(QStringLiteral("edtPath"));
        // The key goes to whichever widget holds the focus, first a line edit and then the table.
        // The first press widens the window to 1069 and shows mmo1, and the second returns it to
        // 561, so each press toggles exactly once.
        path->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(forms.window.width(), 1069);
        QVERIFY(forms.window.findChild<QWidget*>(QStringLiteral("mmo1"))->isVisible());
        configured->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(forms.window.width(), 561);
    }

    void portDialogAddsARowThroughItsControls()
    {
        // No service is set up here; only the dialog's behaviour is tested.
        ScriptedHost scripted;
        ManagerForms forms(scripted.host());
        forms.formSet.tmr.stop();
        forms.show();
        QVERIFY(QTest::qWaitForWindowExposed(&forms.window));
        MessageRecorder recorder;

        bool checked = false;
        // The dialog is modal, so the click on btnAdd blocks until it closes. The zero-delay timer
        // runs this lambda inside that modal loop. A failed QCOMPARE only leaves the lambda, so
        // checked stays false and the check after the click fails the test.
        QTimer::singleShot(0, &forms.portDialog, [&] {
            TformPortSet& dialog = forms.portDialog;
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Добавление"));
            QCOMPARE(dialog.size(), QSize(420, 56));
            // The dialog opens at the fixed offset (98, 393) from the main window.
            QCOMPARE(dialog.pos(), forms.window.pos() + QPoint(98, 393));
            auto* port = dialog.findChild<QLineEdit*>(QStringLiteral("edtKKMport"));
            auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("edtKKMname"));
            auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("btnOK"));
            QVERIFY(port && name && ok);
            // Keys are typed one at a time: the letters are dropped and the fourth digit is
            // refused, so "1a2b34" gives "123".
            QTest::keyClicks(port, QStringLiteral("1a2b34")); // digits only, three at most
            QCOMPARE(port->text(), QStringLiteral("123"));

            // With a port but no name, OK shows exactly one message and the dialog stays open.
            QTest::mouseClick(ok, Qt::LeftButton); // the name is missing
            QCOMPARE(recorder.texts(), QStringList{QStringLiteral("Заполните оба поля")});
            QVERIFY(dialog.isVisible());

            name->insert(QStringLiteral("Касса 2")); // typed text that key clicks cannot spell
            const QString shot = artifactsDir() + QStringLiteral("/manager-port-dialog.png");
            QVERIFY(dialog.grab().save(shot, "PNG"));
            // The second OK, with both fields filled, closes the dialog and so ends the modal
            // loop.
            QTest::mouseClick(ok, Qt::LeftButton);
            checked = true;
        });
        QTest::mouseClick(forms.window.findChild<QPushButton*>(QStringLiteral("btnAdd")), Qt::LeftButton);

        QVERIFY(checked);
        QVERIFY(!forms.portDialog.isVisible());
        // Port 123 is stored as COM123 with the name as its only sub-item, and the table shows
        // that name.
        QCOMPARE(forms.formSet.lvVyxSet.items(),
            (QList<ReportItem>{{QStringLiteral("COM123"), {QStringLiteral("Касса 2")}}}));
        auto* configured = forms.window.findChild<QTableWidget*>(QStringLiteral("lvVyxSet"));
        QCOMPARE(configured->item(0, 1)->text(), QStringLiteral("Касса 2"));
    }

    // "1. Определить порты" fills the purposes from the simulated driver,
    // "3. Настроить ККМ" opens the OFD form filled from the register.
    void probedPortsAndTheOfdForm()
    {
        // The simulated driver is set up and the wrapper registered silently with the build's
        // regsvr32, so that the forms can create the driver object that zarnOK reports.
        SimDriverSetup sim(*m_env);
        QVERIFY(SimDriverSetup::setInstallDir(SimDriverSetup::installDir()));
        QProcess regsvr32;
        regsvr32.start(TestHostEnvironment::binDir() + QStringLiteral("/regsvr32"),
            {QStringLiteral("/s"), TestHostEnvironment::libDir() + QStringLiteral("/addin_zarn10_x64.so")});
        QVERIFY(regsvr32.waitForFinished(30000));
        // COM3 answers as a register with a model, a serial number, two unsent documents and
        // settings keyed by number. COM5 refuses to open.
        QVERIFY(sim.writeState(R"({"version": "10.10.2.0", "registers": [
            {"port": "COM3", "modelName": "РУВО-Ф", "serialNumber": "0012345678", "unsentCount": 2,
             "firstUnsent": "2026-12-01T10:30:00", "lastSent": "2026-11-30T18:05:12",
             "settings": {"273": "ofd.example", "274": "7779", "276": "1"}},
            {"port": "COM5", "refuse": ["open"]}]})"));

        ScriptedHost scripted;
        ManagerForms forms(scripted.host());
        forms.formSet.tmr.stop();
        // Port refresh is off, so only the port list given below exists.
        forms.formSet.portRefresh = nullptr;
        // Plug-and-play lookup is replaced by a single maker device whose name carries COM4.
        forms.portDiscovery.pnpEntities = [] {
            return QList<PortDiscovery::PnpEntity>{{QStringLiteral("RUVO USB Serial Device (COM4)"),
                QStringLiteral("USB\\VID_2912&PID_0005&MI_02\\7&2A&0&0002")}};
        };
        // Four available ports. After probing, the purposes in row order must be: the register on
        // COM3, the service on COM4 (from the entity), unsupported on COM5 (it refuses to open)
        // and undetermined on COM6.
        forms.formSet.lvPorts2.replaceAll(
            {{QStringLiteral("COM3"),
                 {QStringLiteral("ruvo-usbcom0"), QStringLiteral("9600"), QStringLiteral("Доступен"), QString()}},
                {QStringLiteral("COM4"),
                    {QStringLiteral("ruvo-usbcom2"), QStringLiteral("9600"), QStringLiteral("Доступен"), QString()}},
                {QStringLiteral("COM5"),
                    {QStringLiteral("ruvo-usbcom4"), QStringLiteral("9600"), QStringLiteral("Доступен"), QString()}},
                {QStringLiteral("COM6"),
                    {QStringLiteral("ruvo-usbcom5"), QStringLiteral("9600"), QStringLiteral("Доступен"), QString()}}});
        forms.show();
        QVERIFY(QTest::qWaitForWindowExposed(&forms.window));
        QVERIFY(forms.formSet.zarnOK);
        MessageRecorder recorder;

        // The purposes are read from column 4 and compared exactly, leading and trailing spaces
        // included, and no message may appear.
        QTest::mouseClick(forms.window.findChild<QPushButton*>(QStringLiteral("btnCheckCom")), Qt::LeftButton);
        auto* ports = forms.window.findChild<QTableWidget*>(QStringLiteral("lvPortsVyx"));
        QStringList purposes;
        for (int row = 0; row < ports->rowCount(); ++row)
            purposes << ports->item(row, 4)->text();
        QCOMPARE(purposes,
            QStringList({QStringLiteral("РУВО-Ф (№ 0012345678) "), QStringLiteral("Служба Vyx"),
                QStringLiteral("ККМ (Не поддерживается драйвером)"), QStringLiteral(" KKM (Не определено)")}));
        QVERIFY(recorder.texts().isEmpty());
        QVERIFY(forms.window.grab().save(artifactsDir() + QStringLiteral("/manager-probed-ports.png"), "PNG"));

        // Read inside the modal loop, compared after it has ended.
        QString title, identity, address, channel, memo;
        // The OFD form is modal as well. Its values are copied inside its loop and Cancel is
        // clicked there, so the click on btnTestOFD can return.
        QSize size;
        QWidget* focused = nullptr;
        bool checked = false;
        QTimer::singleShot(0, &forms.ofdWindow, [&] {
            TFormOFD& dialog = forms.ofdWindow;
            title = dialog.windowTitle();
            size = dialog.size();
            identity = dialog.findChild<QLabel*>(QStringLiteral("lblKKM"))->text();
            address = dialog.findChild<QLineEdit*>(QStringLiteral("edtAdr"))->text();
            channel = dialog.findChild<QComboBox*>(QStringLiteral("cbbCh"))->currentText();
            memo = dialog.findChild<QPlainTextEdit*>(QStringLiteral("mmo1"))->toPlainText();
            focused = dialog.focusWidget();
            checked = dialog.grab().save(artifactsDir() + QStringLiteral("/manager-ofd-form.png"), "PNG");
            dialog.findChild<QPushButton*>(QStringLiteral("btnCanc"))->click();
        });
        // The OFD button acts on the selected index, which must be row 0, COM3, the register.
        ports->selectRow(0);
        QCOMPARE(forms.formSet.lvPortsVyx.selectedIndex(), 0);
        QTest::mouseClick(forms.window.findChild<QPushButton*>(QStringLiteral("btnTestOFD")), Qt::LeftButton);
        QVERIFY(checked);
        QCOMPARE(title, QStringLiteral("Настройки связи с ОФД"));
        QCOMPARE(size, QSize(363, 367));
        QCOMPARE(identity, QStringLiteral("РУВО-Ф (№ 0012345678) "));
        QCOMPARE(address, QStringLiteral("ofd.example"));
        QCOMPARE(channel, QStringLiteral("USB (Vyx)"));
        // The memo's first line carries the driver's unsentCount of 2.
        QVERIFY2(memo.startsWith(QStringLiteral("Непереданных документов: 2\n")), qPrintable(memo));
        // Focus starts on btnDum.
        QCOMPARE(focused, forms.ofdWindow.findChild<QPushButton*>(QStringLiteral("btnDum")));
        QVERIFY(!forms.ofdWindow.isVisible());
        // After Cancel the driver object reports that no port is open.
        QVERIFY(!forms.formSet.zarn.callBool("isOpened"));
        QVERIFY(recorder.texts().isEmpty());
    }

    // The real program with the simulated driver installed in the program
    // folder and the wrapper not yet registered: FormShow installs the
    // wrapper from the manager's Com sub-folder, registers it with the
    // regsvr32 beside it and creates the object, which loads the driver.
    void realProgramStartsAndEndsUnderXvfb()
    {
        const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
        // The test is skipped, not failed, on a host without xvfb-run.
        if (xvfbRun.isEmpty())
            QSKIP("xvfb-run is not installed");
        const QString mendrik = TestHostEnvironment::binDir() + QStringLiteral("/Mendrik");
        QVERIFY(QFileInfo(mendrik).isExecutable());
        // The wrapper must already be in the Com sub-folder beside the built program.
        QVERIFY(QFileInfo(TestHostEnvironment::binDir() + QStringLiteral("/Com/addin_zarn10_x64.so")).isFile());

        // Only the driver library is copied into the KKT folder, and the install directory is
        // pointed there, so langs/com does not yet hold the wrapper.
        const QString kkt = m_env->programFiles() + QStringLiteral("/Ruvo/Drivers10/KKT");
        QVERIFY(QDir().mkpath(kkt + QStringLiteral("/bin")));
        QVERIFY(QFile::copy(SimDriverSetup::installDir() + QStringLiteral("/bin/libzarn10.so"),
            kkt + QStringLiteral("/bin/libzarn10.so")));
        QVERIFY(SimDriverSetup::setInstallDir(kkt));
        SimDriverSetup sim(*m_env);
        // There are no registers, so startup opens no port.
        QVERIFY(sim.writeState(R"({"registers": []})"));

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // xcb makes the program use the Xvfb display. MENDRIK_QUIT_AFTER_MS lets the run end
        // without input, well inside the 60 s wait.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("MENDRIK_QUIT_AFTER_MS"), QStringLiteral("4000"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        // -a lets xvfb-run pick a free display number.
        process.start(xvfbRun, {QStringLiteral("-a"), mendrik});
        QVERIFY(process.waitForStarted(10000));
        // On a timeout, the output so far becomes the failure message; otherwise the merged output
        // is read after the finish.
        QVERIFY2(process.waitForFinished(60000), process.readAll().constData());
        const QByteArray output = process.readAll();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == 0, output.constData());
        // Even a zero exit code fails the test when the output shows that no display was reached.
        QVERIFY2(!output.contains("could not connect to display"), output.constData());

        // The wrapper must now be in the KKT langs/com folder, and libzarn_create must be among
        // the driver calls. All calls are printed on failure.
        QVERIFY(QFileInfo(kkt + QStringLiteral("/langs/com/addin_zarn10_x64.so")).isFile());
        const QStringList calls = sim.takeCalls();
        QVERIFY2(!calls.filter(QStringLiteral("libzarn_create")).isEmpty(), qPrintable(calls.join(QLatin1Char('\n'))));
    }

private:
    std::unique_ptr<TestHostEnvironment> m_env;
};

QTEST_MAIN(TestManagerGui)
#include "ManagerGuiTest.moc"
