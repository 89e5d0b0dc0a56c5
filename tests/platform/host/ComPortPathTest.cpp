// Tests of the COM port lookup in the COM port folder.
#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

#include "ComPortPath.h"
#include "TestHostEnvironment.h"

// Each test builds a fresh TestHostEnvironment and then calls ComPortPath::resolve with a port
// name only, so the COM folder and device files that the lookup sees are the ones this environment
// prepares.
class ComPortPathTest : public QObject
{
    Q_OBJECT

private slots:
    void followsTheLinkToTheDevice();
    void failsWithAReadableText_data();
    void failsWithAReadableText();
};

void ComPortPathTest::followsTheLinkToTheDevice()
{
    TestHostEnvironment host;
    QVERIFY(host.writeFile(QStringLiteral("dev/ttyACM0"), QByteArray()));
    // resolve is expected to return the canonical device path, so the root is canonicalised as
    // well; a root that is reached through a link would otherwise give a different text for the
    // same file.
    const QString device = QDir(host.root()).canonicalPath() + QStringLiteral("/dev/ttyACM0");
    // An absolute link, and a relative one as udev-style rules make them.
    QVERIFY(QFile::link(device, host.comDir() + QStringLiteral("/COM5")));
    // A relative target is read from the COM folder, so "../dev/ttyACM0" reaches root/dev/ttyACM0
    // only while that folder sits directly under the root.
    QCOMPARE(::symlink("../dev/ttyACM0", qPrintable(host.comDir() + QStringLiteral("/COM6"))), 0);

    for (const char* name : {"COM5", "COM6"}) {
        const ComPortPath::Lookup lookup = ComPortPath::resolve(name);
        QVERIFY2(lookup.found(), lookup.error.c_str());
        QCOMPARE(QString::fromStdString(lookup.devicePath), device);
    }
}

void ComPortPathTest::failsWithAReadableText_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("errorStart");
    QTest::newRow("no entry") << "COM7"
                              << "COM7: no such port (no entry COM7 in ";
    // Every row runs with COM8 linked to a target that does not exist, so this row meets an entry
    // whose device is gone.
    QTest::newRow("device gone") << "COM8"
                                 << "COM8: the port's device /nonexistent/pts/99 is not present";
    QTest::newRow("empty name") << ""
                                << "invalid port name \"\"";
    // A COM8 entry does exist, yet a name that carries a path or names the parent folder must be
    // refused as invalid instead of being looked up.
    QTest::newRow("path in the name") << "../COM8"
                                      << "invalid port name \"../COM8\"";
    QTest::newRow("parent folder") << ".."
                                   << "invalid port name \"..\"";
}

void ComPortPathTest::failsWithAReadableText()
{
    QFETCH(QString, name);
    QFETCH(QString, errorStart);
    TestHostEnvironment host;
    QVERIFY(QFile::link(QStringLiteral("/nonexistent/pts/99"), host.comDir() + QStringLiteral("/COM8")));

    const ComPortPath::Lookup lookup = ComPortPath::resolve(name.toStdString());
    QVERIFY(!lookup.found());
    QVERIFY(lookup.devicePath.empty());
    // Only the start of the text is compared, because the no-entry message goes on with the folder
    // that was searched, and that path changes from one environment to the next.
    QVERIFY2(QString::fromStdString(lookup.error).startsWith(errorStart), lookup.error.c_str());
}

QTEST_GUILESS_MAIN(ComPortPathTest)
#include "ComPortPathTest.moc"
