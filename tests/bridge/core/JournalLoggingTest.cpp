// Brivane under systemd: its lines reach the journal (standard output
// there) once each, with the journal's level prefix and without a date;
// a JOURNAL_STREAM inherited by another output changes nothing.
#include "TestHostEnvironment.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

namespace {

// Settings without devices, so a console run ends after the two start lines.
const QByteArray settingsWithoutDevices = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<settings>\n</settings>\n";
// Exact stdout expected when stdout is the journal: each line carries the level prefix and no
// timestamp, once each.
const QByteArray journalLines = "<6>INFO  [Vyx] Start service Vyx (v8625)\n<6>INFO  [Vyx] No devices in config\n";
// The same two lines with timestamps, anchored at both ends; this is what the log file holds, and
// stdout too when the journal variable names another file.
const QString datedLines = QStringLiteral(
    "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} INFO  \\[Vyx\\] Start service Vyx \\(v8625\\)\\n"
    "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} INFO  \\[Vyx\\] No devices in config\\n$");

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives "device:inode" in decimal (for example st_dev 2049 and st_ino 131 give "2049:131"), the
// form JOURNAL_STREAM takes. On a stat failure it returns empty, which leaves the variable empty.
QByteArray streamId(const QString& path)
{
    struct stat st
    { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QByteArray::number(static_cast<qulonglong>(st.st_dev)) + ':' +
        QByteArray::number(static_cast<qulonglong>(st.st_ino));
}

} // namespace

class JournalLoggingTest : public QObject
{
    Q_OBJECT

private slots:
    void linesReachTheJournalOnce_data();
    void linesReachTheJournalOnce();
};

// In the rows where the variable names another file, a service run must leave stdout empty and a
// console run must write the dated lines.
void JournalLoggingTest::linesReachTheJournalOnce_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("outputIsTheJournal");
    QTest::addColumn<QString>("expected"); // exact text, or a pattern when it starts with ^
    QTest::newRow("service under systemd") << QStringList() << true << QString::fromLatin1(journalLines);
    QTest::newRow("console run under systemd")
        << QStringList{QStringLiteral("-e")} << true << QString::fromLatin1(journalLines);
    QTest::newRow("service, journal variable inherited") << QStringList() << false << QString();
    QTest::newRow("console run, journal variable inherited")
        << QStringList{QStringLiteral("-e")} << false << datedLines;
}

void JournalLoggingTest::linesReachTheJournalOnce()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, outputIsTheJournal);
    QFETCH(QString, expected);
    TestHostEnvironment env;
    QVERIFY(env.writeFile(QStringLiteral("ProgramData/Ruvo/Vyx/settings.xml"), settingsWithoutDevices));
    // Both files are created empty so each has an inode to name; only output receives stdout, and
    // elsewhere serves only as a different id.
    const QString output = env.root() + QStringLiteral("/stdout");
    const QString elsewhere = env.root() + QStringLiteral("/journal");
    QVERIFY(env.writeFile(QStringLiteral("stdout"), {}) && env.writeFile(QStringLiteral("journal"), {}));

    QProcess brivane;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The variable holds either the id of stdout's file or that of the other file, so the program
    // can tell only by comparing it with its own stdout.
    environment.insert(
        QStringLiteral("JOURNAL_STREAM"), QString::fromLatin1(streamId(outputIsTheJournal ? output : elsewhere)));
    brivane.setProcessEnvironment(environment);
    brivane.setStandardOutputFile(output);
    brivane.start(TestHostEnvironment::binDir() + QStringLiteral("/Brivane"), arguments);
    QVERIFY(brivane.waitForFinished(60000));
    QCOMPARE(brivane.exitCode(), 0);

    const QString written = QString::fromUtf8(readFile(output));
    if (expected.startsWith(QLatin1Char('^')))
        QVERIFY2(QRegularExpression(expected).match(written).hasMatch(), qPrintable(written));
    else
        QCOMPARE(written, expected);
    // The log file keeps its dated lines either way.
    const QString log = QString::fromUtf8(readFile(env.vyxDir() + QStringLiteral("/logs/Vyx.log")));
    // The log file is matched in every row, whatever stdout received.
    QVERIFY2(QRegularExpression(datedLines).match(log).hasMatch(), qPrintable(log));
}

QTEST_GUILESS_MAIN(JournalLoggingTest)
#include "JournalLoggingTest.moc"
