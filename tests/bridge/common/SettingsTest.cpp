// Reading settings.xml: entries, flags, encodings, damaged files and the
// folders the file and the logs are looked for in.
#include "Settings.h"

#include "TestHostEnvironment.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTest>

namespace {

// One line per setting, so a whole result compares as one text.
QString summary(const Settings& settings)
{
    // The hotplug flag always comes first, then bridge devices, then proxies, whatever their order
    // in the file. The logs folder is shown only when it is non-empty, and the size limit only
    // when it differs from the default.
    QStringList parts;
    parts << QStringLiteral("hotplug=%1").arg(settings.hotplug ? 1 : 0);
    // " !serial" appears only when isSerial is false and " hotplugged" only when it is set, so a
    // plain file entry reads "dev 1:COM3".
    for (const DeviceEntry& device : settings.devices)
        parts << QStringLiteral("dev %1:%2%3%4")
                     .arg(device.id, device.port, device.isSerial ? QString() : QStringLiteral(" !serial"),
                         device.isHotplugged ? QStringLiteral(" hotplugged") : QString());
    // The first arg fills %1 and %2, and each later arg fills the lowest remaining marker. For
    // example, id P, COM7 at 9600, COM8 at 57600 and protocol 2 give "proxy
    // P:COM7@9600>COM8@57600/p2".
    for (const ProxyDeviceEntry& proxy : settings.proxyDevices)
        parts << QStringLiteral("proxy %1:%2@%3>%4@%5/p%6")
                     .arg(proxy.id, proxy.appPort)
                     .arg(proxy.appBaudRate)
                     .arg(proxy.devPort)
                     .arg(proxy.devBaudRate)
                     .arg(proxy.protocol);
    if (!settings.logsDir.isEmpty())
        parts << QStringLiteral("logs=") + settings.logsDir;
    // Integer division in MiB: a limit of 8388608 bytes prints "logmax=8 MiB".
    if (settings.logMaxFileSize != Settings::defaultLogMaxFileSize)
        parts << QStringLiteral("logmax=%1 MiB").arg(settings.logMaxFileSize / (1024 * 1024));
    return parts.join(QLatin1String("; "));
}

// Prefixes the body with a UTF-8 XML declaration and a newline.
QByteArray doc(const char* body)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + body;
}

} // namespace

class SettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void readsFile_data();
    void readsFile();
    void decodesWindows1251();
    void loadSettingsKeepsTheFirstPath();
    void configFilePathFollowsMarkersAndFolders();
};

void SettingsTest::readsFile_data()
{
    // Each row gives the raw bytes written as settings.xml and the summary expected after reading
    // them.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");

    QTest::newRow("two bridge devices in order") << doc("<settings><device><id>1</id><port>COM3</port></device>"
                                                        "<device><id>2</id><port>4</port></device></settings>")
                                                 << "hotplug=0; dev 1:COM3; dev 2:4";
    QTest::newRow("hotplug with devices keeps the entries")
        << doc("<settings><hotplug>auto</hotplug><device><id>1</id><port>COM3</port></device></settings>")
        << "hotplug=1; dev 1:COM3";
    QTest::newRow("commented hotplug has no effect")
        << doc("<settings><!--<hotplug>auto</hotplug>--><device><id>1</id><port>COM3</port></device></settings>")
        << "hotplug=0; dev 1:COM3";
    // Only the exact text "auto" sets hotplug: a leading space is enough to leave it off.
    QTest::newRow("hotplug text must be exactly auto")
        << doc("<settings><hotplug> auto</hotplug></settings>") << "hotplug=0";
    QTest::newRow("hotplug in another case") << doc("<settings><hotplug>Auto</hotplug></settings>") << "hotplug=0";
    QTest::newRow("later hotplug overrides")
        << doc("<settings><hotplug>auto</hotplug><hotplug>off</hotplug></settings>") << "hotplug=0";
    // Texts are not trimmed, so " 7 " keeps its spaces. The second <port> replaces the first.
    QTest::newRow("text is verbatim, repeated element overrides")
        << doc("<settings><device><id> 7 </id><port>COM1</port><port>COM2</port></device></settings>")
        << "hotplug=0; dev  7 :COM2";
    QTest::newRow("empty elements give empty texts")
        << doc("<settings><device><id/><port></port></device></settings>") << "hotplug=0; dev :";
    // A <device> is found at any depth below <settings>, and attributes on the enclosing element
    // are ignored.
    QTest::newRow("device nested in an unknown element is taken")
        << doc("<settings><group x=\"1\"><device><id>5</id><port>COM5</port></device></group></settings>")
        << "hotplug=0; dev 5:COM5";
    QTest::newRow("full proxy entry")
        << doc("<settings><device type=\"ovy\"><id>P</id><protocol>2</protocol>"
               "<app><port>COM7</port><baudrate>9600</baudrate></app>"
               "<dev><port>COM8</port><baudrate>57600</baudrate></dev></device></settings>")
        << "hotplug=0; proxy P:COM7@9600>COM8@57600/p2";
    // The expected text shows the defaults for missing parts: baud rate 115200 on both sides and
    // protocol 3.
    QTest::newRow("proxy without app, dev without baudrate, no protocol")
        << doc("<settings><device type=\"ovy\"><id>P</id><dev><port>COM8</port></dev></device></settings>")
        << "hotplug=0; proxy P:@115200>COM8@115200/p3";
    // Unparsable, out-of-range, zero and negative baud rates all fall back to 115200. Protocols 4
    // and -2 fall back to 3.
    QTest::newRow("absurd proxy numbers keep the defaults")
        << doc("<settings><device type=\"ovy\"><id>P</id><protocol>4</protocol>"
               "<app><port>A</port><baudrate>fast</baudrate></app>"
               "<dev><port>B</port><baudrate>99999999999</baudrate></dev></device>"
               "<device type=\"ovy\"><id>Q</id><protocol>-2</protocol>"
               "<app><baudrate>0</baudrate></app><dev><baudrate>-9600</baudrate></dev></device></settings>")
        << "hotplug=0; proxy P:A@115200>B@115200/p3; proxy Q:@115200>@115200/p3";
    // The type attribute is compared case-sensitively: "OVY" gives a bridge device.
    QTest::newRow("type in another case is a bridge device")
        << doc("<settings><device type=\"OVY\"><id>1</id><port>COM3</port></device></settings>")
        << "hotplug=0; dev 1:COM3";
    QTest::newRow("bridge and proxy entries side by side")
        << doc("<settings><device type=\"ovy\"><id>P</id><protocol>3</protocol></device>"
               "<device type=\"x\"><id>1</id><port>COM3</port></device></settings>")
        << "hotplug=0; dev 1:COM3; proxy P:@115200>@115200/p3";
    QTest::newRow("logs dir") << doc("<settings><logs><dir>/srv/logs</dir></logs></settings>")
                              << "hotplug=0; logs=/srv/logs";
    QTest::newRow("empty logs dir") << doc("<settings><logs><dir/></logs></settings>") << "hotplug=0";
    // A relative folder is resolved against the settings file's folder and then cleaned, so
    // "logs/../Vyx-logs" becomes "<settings folder>/Vyx-logs".
    QTest::newRow("relative logs dir is beside the settings file")
        << doc("<settings><logs><dir>logs/../Vyx-logs</dir></logs></settings>")
        << "hotplug=0; logs=<settings folder>/Vyx-logs";
    QTest::newRow("log file size limit in MiB")
        << doc("<settings><logs><dir>/srv/logs</dir><maxfilesize>8</maxfilesize></logs></settings>")
        << "hotplug=0; logs=/srv/logs; logmax=8 MiB";
    // The row name is formatted from the bad value. A zero, negative, suffixed or too large size
    // leaves the default, so no logmax part appears.
    for (const char* bad : {"0", "-5", "12MB", "99999999999"})
        QTest::addRow("size limit %s keeps the default", bad)
            << doc(QByteArray("<settings><logs><dir>/l</dir><maxfilesize>")
                       .append(bad)
                       .append("</maxfilesize></logs></settings>")
                       .constData())
            << "hotplug=0; logs=/l";

    // Damaged files: what was complete before the damage stands.
    QTest::newRow("empty file") << QByteArray() << "hotplug=0";
    QTest::newRow("not XML") << QByteArray("device=COM3\nhotplug=auto\n") << "hotplug=0";
    // The explicit length 10 keeps the leading zero byte and everything after it in the data.
    QTest::newRow("binary noise") << QByteArray("\x00\xff\xfe<\x01<<&&\x7f", 10) << "hotplug=0";
    // The hotplug flag and the complete first device stand. The second entry, cut off inside its
    // port, is dropped.
    QTest::newRow("cut off inside the second entry")
        << doc("<settings><hotplug>auto</hotplug><device><id>1</id><port>COM3</port></device>"
               "<device><id>2</id><port>CO")
        << "hotplug=1; dev 1:COM3";
    // A proxy cut off inside its app side is dropped entirely.
    QTest::newRow("cut off inside a proxy side")
        << doc("<settings><device type=\"ovy\"><id>P</id><app><port>COM7</port>") << "hotplug=0";
    // The parse error at "</port>" ends reading. The well-formed device 3 after it is not taken.
    QTest::newRow("mismatched tags end reading")
        << doc("<settings><device><id>1</id><port>COM3</port></device><device><id>2</port></device>"
               "<device><id>3</id><port>COM9</port></device></settings>")
        << "hotplug=0; dev 1:COM3";
    // A declared encoding that cannot be decoded gives no entries at all.
    QTest::newRow("unknown encoding") << QByteArray("<?xml version=\"1.0\" encoding=\"x-no-such-charset\"?>"
                                                    "<settings><device><id>1</id><port>COM3</port></device></settings>")
                                      << "hotplug=0";
    // Replacing each 'x' gives 20000 nested <a> elements ahead of an unfinished device. The
    // expected result is the defaults.
    QTest::newRow("huge nesting") << doc((QByteArray("<settings>") + QByteArray(20000, 'x').replace("x", "<a>") +
                                         "<device><id>1</id>")
                                             .constData())
                                  << "hotplug=0";
}

// Reads through SettingsDetail::readSettingsFile, which leaves the cached loadSettings path
// untouched. The cleaned root path is replaced by a placeholder, so the relative-folder row
// compares without depending on the temporary folder's name.
void SettingsTest::readsFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    TestHostEnvironment env;
    QVERIFY(env.writeFile(QStringLiteral("settings.xml"), content));
    QCOMPARE(summary(SettingsDetail::readSettingsFile(env.root() + QStringLiteral("/settings.xml")))
                 .replace(QDir::cleanPath(env.root()), QStringLiteral("<settings folder>")),
        expected);
}

void SettingsTest::decodesWindows1251()
{
    TestHostEnvironment env;
    const QString id = QStringLiteral("Касса №1");
    // A codec looked up by name can be unavailable, which makes the encoder invalid. The check
    // turns that into a clear failure instead of wrong bytes.
    QStringEncoder encoder("windows-1251");
    QVERIFY(encoder.isValid());
    const QByteArray content = QByteArray("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<settings><device><id>") +
        QByteArray(encoder.encode(id)) + "</id><port>COM3</port></device></settings>";
    QVERIFY(env.writeFile(QStringLiteral("settings.xml"), content));
    const Settings settings = SettingsDetail::readSettingsFile(env.root() + QStringLiteral("/settings.xml"));
    QCOMPARE(settings.devices.size(), 1);
    // The id equals the original Unicode text only if the reader decoded the bytes with the
    // declared windows-1251 encoding.
    QCOMPARE(settings.devices.at(0).id, id);
}

// The only test that calls the cached functions: the path of the first
// call holds for the life of the process.
void SettingsTest::loadSettingsKeepsTheFirstPath()
{
    TestHostEnvironment first;
    // A folder in the place of the file: defaults, and the logs folder is
    // created under the common application data folder.
    QVERIFY(QDir().mkpath(first.vyxDir() + QStringLiteral("/settings.xml")));
    // The first call fixes the path. Here that path is a folder, so reading it gives the defaults.
    const Settings settings = loadSettings();
    QCOMPARE(summary(settings), QStringLiteral("hotplug=0; logs=%1/Ruvo/Vyx/logs").arg(first.programData()));
    // Loading creates the default logs folder when it is missing.
    QVERIFY(QFileInfo(settings.logsDir).isDir());
    // The path is reported even though a folder stands at it.
    QCOMPARE(configFilePath(), first.vyxDir() + QStringLiteral("/settings.xml"));

    TestHostEnvironment second;
    QVERIFY(second.writeFile(QStringLiteral("ProgramData/Ruvo/Vyx/settings.xml"),
        doc("<settings><device><id>1</id><port>COM3</port></device></settings>")));
    // The second environment's valid file does not move the cached path.
    QCOMPARE(configFilePath(), first.vyxDir() + QStringLiteral("/settings.xml"));
    // The device in the second environment's file is not seen, because loading stays with the
    // first path.
    QCOMPARE(loadSettings().devices.size(), 0);
}

void SettingsTest::configFilePathFollowsMarkersAndFolders()
{
    TestHostEnvironment env;
    const QString program = env.root() + QStringLiteral("/program");
    QVERIFY(QDir().mkpath(program));

    // When programData contains Ruvo/Vyx, the file is looked for there.
    QCOMPARE(
        SettingsDetail::configFilePathFor(program, env.programData()), env.vyxDir() + QStringLiteral("/settings.xml"));
    // Without Ruvo/Vyx the file is looked for in the root folder.
    QCOMPARE(SettingsDetail::configFilePathFor(program, env.root() + QStringLiteral("/nowhere")),
        QStringLiteral("/settings.xml"));
    // An empty programData gives the same root-folder path as a programData that does not exist.
    QCOMPARE(SettingsDetail::configFilePathFor(program, QString()), QStringLiteral("/settings.xml"));

    // Either marker, file or folder, switches to the program's folder.
    QVERIFY(QDir().mkpath(program + QStringLiteral("/USE_LOCAL_CONFIGS.txt")));
    // Here the marker is a folder named USE_LOCAL_CONFIGS.txt.
    QCOMPARE(SettingsDetail::configFilePathFor(program, env.programData()), program + QStringLiteral("/settings.xml"));
    QVERIFY(QDir().rmdir(program + QStringLiteral("/USE_LOCAL_CONFIGS.txt")));
    // A plain file named USE_LOCAL_CONFIGS, without an extension, switches to the program's folder
    // as well.
    QVERIFY(env.writeFile(QStringLiteral("program/USE_LOCAL_CONFIGS"), {}));
    QCOMPARE(SettingsDetail::configFilePathFor(program, env.programData()), program + QStringLiteral("/settings.xml"));

    // The marker does not move the logs.
    QCOMPARE(SettingsDetail::defaultLogsDirFor(env.programData(), program), env.vyxDir() + QStringLiteral("/logs"));
    // Without programData, the logs go into the program's own folder.
    QCOMPARE(SettingsDetail::defaultLogsDirFor(QString(), program), program + QStringLiteral("/logs"));
}

QTEST_GUILESS_MAIN(SettingsTest)
#include "SettingsTest.moc"
