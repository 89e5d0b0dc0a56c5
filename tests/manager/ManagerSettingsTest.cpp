// The configured-port list against settings.xml: reading in every encoding
// the file may come in, writing the exact layout the service reads, and
// keeping the list when the file cannot be written.
#include "FormSet.h"
#include "MessageRecorder.h"
#include "PortSettingsFile.h"
#include "ScriptedHost.h"
#include "ServiceControl.h"
#include "Settings.h"
#include "TestHostEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTest>

namespace {

// The whole file, or an empty array when it cannot be opened, so a missing file compares as empty.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds windows-1251 input for the case whose declaration names that encoding.
QByteArray windows1251(const QString& text)
{
    QStringEncoder encoder("windows-1251");
    return encoder.encode(text);
}

using Rows = QList<ReportItem>;

// The settings form as most cases drive it: a scripted host, the refresh
// timer stopped, message boxes recorded.
struct ScriptedForm
{
    // Stopping the timer keeps ticks from running during a case.
    ScriptedForm() { form.tmr.stop(); }

    ScriptedHost scripted;
    // Declared after scripted, and members are built in declaration order, so the host exists when
    // the form is made.
    FormSet form{scripted.host()};
    MessageRecorder recorder;
};

} // namespace

class TestManagerSettings : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_env = std::make_unique<TestHostEnvironment>();
        QVERIFY(m_env->isValid());
        m_settingsPath = m_env->vyxDir() + QStringLiteral("/settings.xml");
    }
    void cleanup() { m_env.reset(); }

    // Saving writes exact bytes: a windows-1251 declaration, CRLF line ends, the old active
    // hot-plug line written back commented out, one tab-indented device block per row with the
    // port number without "COM"; the service's reader and a reload both give the rows back.
    void savesTheLayoutByteForByteAndTheServiceReadsIt()
    {
        QVERIFY(m_env->writeFile(QStringLiteral("ProgramData/Ruvo/Vyx/settings.xml"),
            "<?xml version=\"1.0\"?>\n<settings>\n  <hotplug>auto</hotplug>\n</settings>\n"));
        ScriptedForm fixture;
        auto& [scripted, form, recorder] = fixture;
        form.LoadPortSettings();
        // The old file holds only a hot-plug line, so no rows are loaded.
        QVERIFY(form.lvVyxSet.isEmpty());
        form.lvVyxSet.append({QStringLiteral("COM7"), {QStringLiteral("Касса 1")}});
        form.lvVyxSet.append({QStringLiteral("COM12"), {QStringLiteral("ruvo-usbcom2")}});

        form.btnSaveClick();

        const QByteArray expected = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
                                    "<settings>\r\n"
                                    "<!-- <hotplug>auto</hotplug>  -->\r\n"
                                    "\t<device>\r\n"
                                    "\t\t<id>\xCA\xE0\xF1\xF1\xE0 1</id>\r\n"
                                    "\t\t<port>7</port>\r\n"
                                    "\t</device>\r\n"
                                    "\t<device>\r\n"
                                    "\t\t<id>ruvo-usbcom2</id>\r\n"
                                    "\t\t<port>12</port>\r\n"
                                    "\t</device>\r\n"
                                    "</settings>\r\n";
        QCOMPARE(readAll(m_settingsPath), expected);
        QCOMPARE(recorder.texts(), QStringList{QStringLiteral("Конфигурация сохранена.")});
        QCOMPARE(recorder.messages().first().icon, AppMessageBox::Icon::Information);
        QVERIFY(scripted.events.isEmpty()); // not running: no restart, no waits

        const Settings settings = SettingsDetail::readSettingsFile(m_settingsPath);
        // The hot-plug line is now commented, so the service's reader sees hot-plug off.
        QVERIFY(!settings.hotplug);
        QCOMPARE(settings.devices.size(), 2);
        QCOMPARE(settings.devices.at(0).id, QStringLiteral("Касса 1"));
        QCOMPARE(settings.devices.at(0).port, QStringLiteral("7"));
        QCOMPARE(settings.devices.at(1).id, QStringLiteral("ruvo-usbcom2"));
        QCOMPARE(settings.devices.at(1).port, QStringLiteral("12"));

        form.LoadPortSettings();
        QCOMPARE(form.lvVyxSet.items(),
            (Rows{{QStringLiteral("COM7"), {QStringLiteral("Касса 1")}},
                {QStringLiteral("COM12"), {QStringLiteral("ruvo-usbcom2")}}}));
    }

    // The commented hot-plug line is written only when the old file had the auto line, commented
    // here as in the case above it was active; no file, no line or another value give none.
    void commentedHotplugLineFollowsTheOldFile_data()
    {
        QTest::addColumn<QByteArray>("oldFile");
        QTest::addColumn<bool>("withComment");
        QTest::newRow("no file") << QByteArray() << false;
        QTest::newRow("no hot-plug") << QByteArray("<settings>\n</settings>\n") << false;
        QTest::newRow("commented") << QByteArray("<settings>\n<!-- <hotplug>auto</hotplug>  -->\n</settings>\n")
                                   << true;
        QTest::newRow("other value") << QByteArray("<settings><hotplug>off</hotplug></settings>") << false;
    }

    void commentedHotplugLineFollowsTheOldFile()
    {
        QFETCH(QByteArray, oldFile);
        QFETCH(bool, withComment);
        if (!oldFile.isEmpty())
            QVERIFY(m_env->writeFile(QStringLiteral("ProgramData/Ruvo/Vyx/settings.xml"), oldFile));
        ScriptedForm fixture;
        auto& [scripted, form, recorder] = fixture;
        form.LoadPortSettings();
        form.lvVyxSet.append({QStringLiteral("COM1234"), {QStringLiteral("x")}});
        form.btnSaveClick();

        const QByteArray written = readAll(m_settingsPath);
        QCOMPARE(written.contains("<!-- <hotplug>auto</hotplug>  -->\r\n"), withComment);
        // No active hot-plug line is written in any case.
        QVERIFY(!written.contains("\n<hotplug>"));
        // Only three characters follow "COM" in the port element.
        QVERIFY(written.contains("\t\t<port>123</port>\r\n"));
        QVERIFY(!SettingsDetail::readSettingsFile(m_settingsPath).hotplug);
    }

    // Decoding goes by BOM over the declaration, unknown encodings fall back to UTF-8, id and port
    // may come in either order or on one line, entities are decoded, a commented device is read,
    // non-XML gives no rows, and a cut-off device keeps its id.
    void readsDevicesInEveryEncodingAndOrder_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<Rows>("rows");
        const QString kassa = QStringLiteral("Касса 1");
        const QByteArray body = "<settings>\n<device>\n<id>Касса 1</id>\n<port>7</port>\n</device>\n</settings>\n";

        QTest::newRow("declared windows-1251")
            << windows1251(
                   QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n") + QString::fromUtf8(body))
            << Rows{{QStringLiteral("COM7"), {kassa}}};
        QTest::newRow("no declaration: UTF-8") << body << Rows{{QStringLiteral("COM7"), {kassa}}};
        QTest::newRow("UTF-8 with BOM, declaration says otherwise")
            << QByteArray("\xEF\xBB\xBF<?xml version='1.0' encoding='windows-1251'?>\n") + body
            << Rows{{QStringLiteral("COM7"), {kassa}}};
        {
            const QString text = QString::fromUtf8(body);
            QByteArray utf16("\xFF\xFE");
            // The UTF-16 bytes are the string's code units appended after the FF FE BOM bytes.
            utf16.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
            QTest::newRow("UTF-16LE with BOM") << utf16 << Rows{{QStringLiteral("COM7"), {kassa}}};
        }
        QTest::newRow("unknown encoding read as UTF-8")
            << QByteArray("<?xml version=\"1.0\" encoding=\"x-no-such\"?>\n") + body
            << Rows{{QStringLiteral("COM7"), {kassa}}};
        QTest::newRow("port line before id line")
            << QByteArray("<settings>\n<device><port>3</port>\n<id>a</id></device>\n"
                          "<device>\n<port>4</port>\n<id>b</id>\n</device>\n</settings>")
            << Rows{{QStringLiteral("COM3"), {QStringLiteral("a")}}, {QStringLiteral("COM4"), {QStringLiteral("b")}}};
        QTest::newRow("device with a port and no id")
            << QByteArray("<settings>\n<device>\n<port>9</port>\n</device>\n</settings>")
            << Rows{{QStringLiteral("COM9"), {QString()}}};
        QTest::newRow("id and port on one line, escaped name")
            << QByteArray("<settings><device><id>A &amp; B &lt;1&gt; &#x4E2D;</id><port>5</port></device></settings>")
            << Rows{{QStringLiteral("COM5"), {QStringLiteral("A & B <1> 中")}}};
        QTest::newRow("commented-out device is read like an active one")
            << QByteArray("<settings>\n<!--\n<device>\n<id>old</id>\n<port>2</port>\n</device>\n-->\n</settings>")
            << Rows{{QStringLiteral("COM2"), {QStringLiteral("old")}}};
        // The array holds zero bytes; sizeof minus one keeps them all and drops only the
        // terminator.
        static const char junk[] = "\x00\x01\xFF garbage <id>\n\x89PNG\r\n<device";
        QTest::newRow("not XML") << QByteArray(junk, sizeof(junk) - 1) << Rows{};
        QTest::newRow("device block without end, cut off")
            << QByteArray("<settings>\n<device>\n<id>x") << Rows{{QString(), {QStringLiteral("x")}}};
    }

    void readsDevicesInEveryEncodingAndOrder()
    {
        QFETCH(QByteArray, content);
        QFETCH(Rows, rows);
        QVERIFY(m_env->writeFile(QStringLiteral("ProgramData/Ruvo/Vyx/settings.xml"), content));
        ScriptedHost scripted;
        FormSet form(scripted.host());
        form.tmr.stop();
        form.LoadPortSettings();
        // LoadPortSettings reads settings.xml in the data folder.
        QCOMPARE(form.vyxSetPath, m_settingsPath);
        QCOMPARE(form.lvVyxSet.items(), rows);
    }

    void hugeFileGivesAPartialListQuickly()
    {
        // Every line opens a device and names one, so each line is read by
        // up to 51 scans: without limits this would make millions of rows.
        QByteArray content;
        const QByteArray line = "<device><id>r</id><port>1</port>\n";
        // The file is made 1 MiB longer than maxReadBytes, so the read limit is always passed.
        while (content.size() < PortSettingsFile::maxReadBytes + 1024 * 1024)
            content += line;
        QVERIFY(m_env->writeFile(QStringLiteral("ProgramData/Ruvo/Vyx/settings.xml"), content));
        ScriptedHost scripted;
        FormSet form(scripted.host());
        form.tmr.stop();
        form.LoadPortSettings();
        // The list stops at maxRows, and the first row is still read whole.
        QCOMPARE(form.lvVyxSet.count(), PortSettingsFile::maxRows);
        QCOMPARE(form.lvVyxSet.item(0), (ReportItem{QStringLiteral("COM1"), {QStringLiteral("r")}}));
    }

    // XML reserved characters are written as entities and the CJK characters and emoji as hex
    // character references, the emoji as one reference; both the service's reader and a reload
    // give the same name back.
    void reservedAndForeignCharactersSurviveTheRoundTrip()
    {
        const QString name = QStringLiteral("Касса & <склад> \"№2\" 中文 😀");
        ScriptedForm fixture;
        auto& [scripted, form, recorder] = fixture;
        form.LoadPortSettings();
        form.lvVyxSet.append({QStringLiteral("COM3"), {name}});
        form.btnSaveClick();

        const QByteArray written = readAll(m_settingsPath);
        QVERIFY(written.contains("&amp; &lt;"));
        QVERIFY(written.contains("&#x4E2D;&#x6587; &#x1F600;"));
        QCOMPARE(SettingsDetail::readSettingsFile(m_settingsPath).devices.value(0).id, name);
        form.LoadPortSettings();
        QCOMPARE(form.lvVyxSet.item(0).subItem(0), name);
    }

    // When the data folder is missing, the save shows one error naming the file with native
    // separators, keeps the rows and does not create the folder.
    void saveIntoMissingFolderReportsAndKeepsTheRows()
    {
        QVERIFY(QDir(m_env->vyxDir()).removeRecursively());
        ScriptedForm fixture;
        auto& [scripted, form, recorder] = fixture;
        form.LoadPortSettings();
        form.lvVyxSet.append({QStringLiteral("COM7"), {QStringLiteral("a")}});
        // Even with the service marked running, the failed write gives only the one error message.
        form.vyxStat = QStringLiteral("running");
        form.btnSaveClick();

        QCOMPARE(recorder.messages().size(), 1);
        QVERIFY(recorder.messages().first().text.contains(QDir::toNativeSeparators(m_settingsPath)));
        QCOMPARE(recorder.messages().first().icon, AppMessageBox::Icon::Error);
        QCOMPARE(form.lvVyxSet.count(), 1);
        QVERIFY(!QFileInfo::exists(m_env->vyxDir()));
    }

    // A second save right after the first must succeed as well, and its content wins.
    void twoSavesInOneSecondBothSucceed()
    {
        ScriptedForm fixture;
        auto& [scripted, form, recorder] = fixture;
        form.LoadPortSettings();
        form.lvVyxSet.append({QStringLiteral("COM7"), {QStringLiteral("a")}});
        form.btnSaveClick();
        form.lvVyxSet.setSubItem(0, 0, QStringLiteral("b"));
        form.btnSaveClick();
        QCOMPARE(recorder.texts(), QStringList(2, QStringLiteral("Конфигурация сохранена.")));
        QVERIFY(readAll(m_settingsPath).contains("<id>b</id>"));
    }

    // Saving while the service runs restarts it under a new process, reloads the rows from the
    // file, and reports the restart.
    void saveRestartsARunningService()
    {
        const QString program = writeServiceScript(m_env->root() + QStringLiteral("/svc/Brivane"));
        QVERIFY(ServiceControl::create({QStringLiteral("Vyx"), program, ServiceControl::StartType::Demand}));
        QVERIFY(ServiceControl::start(QStringLiteral("Vyx")));
        // The first process id, to prove the save brought up a new process.
        const qint64 firstPid = ServiceControl::processId(QStringLiteral("Vyx"));

        ScriptedHost scripted;
        scripted.realSleepMs = 5; // the stop loop polls a real process
        FormSet form(scripted.host());
        form.tmr.stop();
        MessageRecorder recorder;
        form.FormShow();
        QCOMPARE(form.vyxStat, QStringLiteral("running"));
        form.lvVyxSet.append({QStringLiteral("COM7"), {QStringLiteral("a")}});
        form.btnSaveClick();

        QCOMPARE(recorder.texts(), QStringList{QStringLiteral("Конфигурация сохранена, служба Vyx перезапущена.")});
        // A "sleep 50" step shows the wait for the stop, and the last host step is "sleep 500".
        QVERIFY(scripted.events.contains(QStringLiteral("sleep 50")));
        QCOMPARE(scripted.events.last(), QStringLiteral("sleep 500"));
        QVERIFY(ServiceControl::query(QStringLiteral("Vyx")) == ServiceControl::State::Running);
        QVERIFY(ServiceControl::processId(QStringLiteral("Vyx")) != firstPid);
        QCOMPARE(form.lvVyxSet.count(), 1); // reloaded from the file

        // Saving an empty list restarts too, with the shorter message.
        recorder.clear();
        form.lvVyxSet.clear();
        form.btnSaveClick();
        QCOMPARE(recorder.texts(), QStringList{QStringLiteral("Конфигурация сохранена")});
        killAllServices();
    }

    // Only ports whose purpose is FormSet::PurposeVyx are taken, trimmed, replacing the old rows,
    // and saved; with none the form reports that no ports were found and keeps its rows, and with
    // btnCheckComEnabled off it does nothing.
    void serviceTaggedPortsAreConnectedAndSaved()
    {
        ScriptedForm fixture;
        auto& [scripted, form, recorder] = fixture;
        form.LoadPortSettings();
        form.lvVyxSet.append({QStringLiteral("COM1"), {QStringLiteral("old")}});
        form.lvPortsVyx.append({QStringLiteral("COM5"),
            {QStringLiteral("ruvo-usbcom0"), QStringLiteral("115200"), QStringLiteral("Доступен"),
                QStringLiteral("ККМ")}});

        form.btnSetVyxPortsClick();
        QCOMPARE(recorder.texts(), QStringList{QStringLiteral("Порты не определены")});
        QCOMPARE(form.lvVyxSet.count(), 1);

        form.lvPortsVyx.append({QStringLiteral(" COM6 "),
            {QStringLiteral(" ruvo-usbcom2 "), QStringLiteral("115200"), QStringLiteral("Доступен"),
                FormSet::PurposeVyx}});
        form.btnCheckComEnabled = false; // probing runs: the button does nothing
        recorder.clear();
        form.btnSetVyxPortsClick();
        QVERIFY(recorder.texts().isEmpty());

        form.btnCheckComEnabled = true;
        form.btnSetVyxPortsClick();
        // The old COM1 row is replaced, and the blanks around port and id are gone.
        QCOMPARE(form.lvVyxSet.items(), (Rows{{QStringLiteral("COM6"), {QStringLiteral("ruvo-usbcom2")}}}));
        QCOMPARE(recorder.texts(), QStringList{QStringLiteral("Конфигурация сохранена.")});
        QVERIFY(readAll(m_settingsPath).contains("\t\t<id>ruvo-usbcom2</id>\r\n\t\t<port>6</port>\r\n"));
    }

private:
    // Built fresh in init and dropped in cleanup.
    std::unique_ptr<TestHostEnvironment> m_env;
    // Path of settings.xml in the data folder, where the form reads and writes.
    QString m_settingsPath;
};

QTEST_MAIN(TestManagerSettings)
#include "ManagerSettingsTest.moc"
