// The service's log files: the exact line layout, and which logger writes
// to Vyx.log and which to Debug.log.
#include "LoggingSetup.h"

#include "LogManager.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Reads the file as UTF-8 and splits it on '\n', then drops the empty piece that the final newline
// leaves. If the file cannot be opened, the result is one "<missing path>" line, so the comparison
// fails and shows the path instead of an empty list.
QStringList linesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<missing %1>").arg(path)};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Drops the date and time after checking their form.
QStringList withoutTimestamps(const QStringList& lines)
{
    // Compiled once and matches a date and a time with milliseconds, then one space. A line
    // without that prefix is kept and marked "<no timestamp> ", so a bad layout shows up in the
    // comparison.
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    QStringList result;
    for (const QString& line : lines) {
        const auto match = stamp.match(line);
        result << (match.hasMatch() ? line.mid(match.capturedLength()) : QStringLiteral("<no timestamp> ") + line);
    }
    return result;
}

} // namespace

class LoggingSetupTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs cleanup after every test function, so the logging set up by one test is reset
    // before the next test.
    void cleanup() { LogManager::resetConfiguration(); }
    void routesLinesToTheirFiles();
};

void LoggingSetupTest::routesLinesToTheirFiles()
{
    QTemporaryDir dir;
    const QString logs = dir.filePath(QStringLiteral("logs"));
    // The logs folder does not exist yet inside the fresh temporary folder, and the checks below
    // expect both log files in it.
    initLogging(logs, false);

    LogManager::logger(QStringLiteral("Vyx"))->info(QStringLiteral("Start service Vyx (v8625)"));
    LogManager::logger(QStringLiteral("Ofd-3"))->error(QStringLiteral("Command --> U2E_TLV_RX_REQUEST_VERSION"));
    // Two devices' exchange logs share one Debug.log appender.
    Logger* debug3 = debugLogger(QStringLiteral("3"), logs);
    Logger* debug4 = debugLogger(QStringLiteral("4"), logs);
    debug3->info(QStringLiteral("exchange of 3"));
    debug4->info(QStringLiteral("exchange of 4"));
    // Both device loggers hold the same appender list, and its first entry is the appender that
    // debugLogAppender gives for this folder.
    QCOMPARE(debug3->appenders(), debug4->appenders());
    QCOMPARE(debug3->appenders().value(0), debugLogAppender(logs));

    // The level is padded to five characters ("INFO " before the separating space), then the
    // logger name is in brackets. The "Ofd-3" logger writes to Vyx.log together with "Vyx".
    QCOMPARE(withoutTimestamps(linesOf(logs + QStringLiteral("/Vyx.log"))),
        QStringList({QStringLiteral("INFO  [Vyx] Start service Vyx (v8625)"),
            QStringLiteral("ERROR [Ofd-3] Command --> U2E_TLV_RX_REQUEST_VERSION")}));
    // Debug.log holds only the two debug loggers' lines, in the order they were written, with the
    // names "Debug-<id>".
    QCOMPARE(withoutTimestamps(linesOf(logs + QStringLiteral("/Debug.log"))),
        QStringList(
            {QStringLiteral("INFO  [Debug-3] exchange of 3"), QStringLiteral("INFO  [Debug-4] exchange of 4")}));
}

QTEST_GUILESS_MAIN(LoggingSetupTest)
#include "LoggingSetupTest.moc"
