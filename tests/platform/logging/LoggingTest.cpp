// Line layout and the daily rolling file appender: periods, kept files,
// packing, the roll-over at activation, one appender per file, the size
// limit, a full disk, and the modes and links of the files.
#include "DailyRollingFileAppender.h"
#include "LogFile.h"
#include "PatternLayout.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>

#include <quazip.h>
#include <quazipfile.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <memory>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A clock the test moves by hand.
struct ManualClock
{
    // The count sits behind a shared pointer so that the function handed to an appender sees every
    // later set(). It is atomic because a writer thread moves it while other threads read it. It
    // starts at 0 until set() is called.
    std::shared_ptr<std::atomic<qint64>> msecs = std::make_shared<std::atomic<qint64>>(0);

    void set(const QDateTime& time) { msecs->store(time.toMSecsSinceEpoch()); }
    // The lambda captures the shared pointer and not this, so the clock stays valid after the
    // ManualClock that made it is gone.
    DailyRollingFileAppender::Clock function() const
    {
        auto shared = msecs;
        return [shared] { return QDateTime::fromMSecsSinceEpoch(shared->load()); };
    }
};

// Parses in local time, with milliseconds. Text that does not fit the format gives an invalid
// QDateTime.
QDateTime at(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

// The event's own time never changes. The roll-over tests move only the appender's clock, so which
// file a line lands in follows that clock and not the event's time.
LoggingEvent logEvent(
    const QString& message, LogLevel level = LogLevel::Info, const QString& logger = QStringLiteral("Vyx"))
{
    return LoggingEvent{at("2024-05-06 07:08:09.010"), level, logger, message};
}

// The "%m%n" layout makes each file hold only the messages, one per line, so file contents can be
// compared as plain text. Up to 14 rolled files are kept.
std::shared_ptr<DailyRollingFileAppender> makeAppender(
    const QString& path, const ManualClock& clock, bool zip, const QString& pattern = QStringLiteral("DAILY_ROLLOVER"))
{
    auto appender = std::make_shared<DailyRollingFileAppender>();
    appender->setLayout(std::make_shared<PatternLayout>(QStringLiteral("%m%n")));
    appender->setFile(path);
    appender->setDatePattern(pattern);
    appender->setMaxBackupIndex(14);
    appender->setZip(zip);
    appender->setClock(clock.function());
    return appender;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A missing file reads as "<missing>", which stays distinct from an empty file in a
    // comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList rolledFiles(const QString& dir)
{
    // Only names that start with "Vyx.log." match, so the current Vyx.log and other logs are left
    // out. The list is sorted as text, so ".10" comes before ".9".
    return QDir(dir).entryList({QStringLiteral("Vyx.log.*")}, QDir::Files, QDir::Name);
}

void touch(const QString& path, const QByteArray& content, const QDateTime& modified)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    // The data is flushed before the time is set, so the write does not happen afterwards and move
    // the modification time again.
    QVERIFY(file.flush());
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

int modeOf(const QString& path)
{
    struct stat info
    { };
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type; for
    // example a folder made 0750 gives 0750. A failing stat gives -1.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Everything the process writes to standard error while it lives.
class StderrCapture
{
public:
    // Buffered stderr output is flushed first so it goes to the real stream. The original
    // descriptor 2 is duplicated and kept, and then descriptor 2 is pointed at the temporary file,
    // so everything written through it from now on, from any code in the process, ends up there.
    StderrCapture()
    {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        m_file.open();
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    // The whole file is read through a fresh handle by name, after a flush, so text can be taken
    // while the capture is still active.
    QByteArray text()
    {
        std::fflush(stderr);
        QFile read(m_file.fileName());
        return read.open(QIODevice::ReadOnly) ? read.readAll() : QByteArray();
    }
    // Can be called more than once: m_saved is -1 once stderr is back. The destructor calls it, so
    // stderr is restored even when a check leaves the test early.
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

// A disk that runs full on demand: a small tmpfs where this process may mount
// one, otherwise a file size limit on this process (writes past it fail with
// EFBIG, just as a full disk fails with ENOSPC).
class SmallDisk
{
public:
    // Mounting usually succeeds only with enough privileges. SIGXFSZ is ignored because otherwise
    // a write past RLIMIT_FSIZE would end the process instead of failing with EFBIG. The current
    // limit is saved so that makeRoom can put it back.
    explicit SmallDisk(const QString& folder)
        : m_folder(folder)
    {
        QDir().mkpath(folder);
        m_mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=256k,mode=0750") == 0;
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_limit);
    }
    // The file size limit is restored before anything else. The detaching unmount does not wait
    // for files that are still open on the disk.
    ~SmallDisk()
    {
        makeRoom();
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    bool isTmpfs() const { return m_mounted; }

    // No room for more than a part of a line past the end of `file`.
    void fill(const QString& file)
    {
        // Without tmpfs the limit is the file's size plus 700 bytes. For example, "INFO [Vyx]
        // before\n" is 18 bytes, so the limit becomes 718 and no 5000-byte line can fit. The limit
        // applies to every file this process writes.
        if (!m_mounted) {
            struct rlimit limit = m_limit;
            limit.rlim_cur = rlim_t(QFileInfo(file).size() + 700);
            ::setrlimit(RLIMIT_FSIZE, &limit);
            return;
        }
        QFile filler(m_folder + QStringLiteral("/filler"));
        filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        const QByteArray block(4096, 'f');
        // Unbuffered writes reach the file system at once, so the loop stops at the first block
        // that is written short or fails, which is when the tmpfs is full.
        while (filler.write(block) == block.size()) { }
    }
    // Removing the filler gives the tmpfs back its space; without tmpfs the saved size limit is
    // set again.
    void makeRoom()
    {
        if (m_mounted)
            QFile::remove(m_folder + QStringLiteral("/filler"));
        else
            ::setrlimit(RLIMIT_FSIZE, &m_limit);
    }

private:
    QString m_folder;
    bool m_mounted = false;
    struct rlimit m_limit
    { };
};

} // namespace

class LoggingTest : public QObject
{
    Q_OBJECT

private slots:
    void patternLayout_data();
    void patternLayout();
    void timestampInLocalTime_data();
    void timestampInLocalTime();
    void timestampsOfSeveralThreads();
    void rollsAtEndOfPeriod_data();
    void rollsAtEndOfPeriod();
    void keepsFourteenRolledFiles();
    void packsRolledFileIntoZip();
    void destructionWaitsForPacking();
    void activationRollsFileOfEarlierDay();
    void activationLeavesCurrentOrMissingFile();
    void sharedAppenderSerialisesWritersAcrossRollOver();
    void controlCharactersStayInsideTheLine_data();
    void controlCharactersStayInsideTheLine();
    void sizeLimitRollsOverEarlyAndKeepsTheNewest();
    void fullDiskDropsWholeLinesAndResumesWithMarker();
    void filesAndFoldersGetTheirModesWhateverTheUmask();
    void linksAndOpenFoldersAreRefused();
};

void LoggingTest::patternLayout_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("expected");

    // %-5p pads the level on the right to five characters: "INFO" becomes "INFO ", and "ERROR"
    // fills the width exactly.
    QTest::newRow("service layout, INFO padded")
        << "%d %-5p [%c] %m%n" << int(LogLevel::Info) << "2024-05-06 07:08:09.010 INFO  [Ofd-3] Command --> X\n";
    QTest::newRow("service layout, ERROR fills the width")
        << "%d %-5p [%c] %m%n" << int(LogLevel::Error) << "2024-05-06 07:08:09.010 ERROR [Ofd-3] Command --> X\n";
    // %6p pads on the left ("  WARN"), %% gives one percent sign, and an unknown conversion such
    // as %q is copied unchanged.
    QTest::newRow("right-aligned width, percent, unknown conversion")
        << "%6p|%%|%q|%m" << int(LogLevel::Warn) << "  WARN|%|%q|Command --> X";
    QTest::newRow("trailing percent") << "%m %" << int(LogLevel::Info) << "Command --> X %";
}

void LoggingTest::patternLayout()
{
    QFETCH(QString, pattern);
    QFETCH(int, level);
    QFETCH(QString, expected);
    const PatternLayout layout(pattern);
    QCOMPARE(
        layout.format(logEvent(QStringLiteral("Command --> X"), LogLevel(level), QStringLiteral("Ofd-3"))), expected);
}

// The TZ string is a POSIX rule: UTC+1 (CET), with summer time (CEST) from the last Sunday in
// March at 02:00 until the last Sunday in October at 03:00. For example, 00:59:59.998 UTC on 31
// March shows as 01:59:59.998, and 01:00:00.000 UTC jumps to 03:00:00.000.
void LoggingTest::timestampInLocalTime_data()
{
    QTest::addColumn<QList<QDateTime>>("moments");
    QTest::addColumn<QStringList>("expected");

    // Central European time with its daylight-saving rules, written out so no
    // time zone database is needed. The moments come in UTC, as loggers stamp
    // them, in one sequence per row so that each line follows the one before.
    const auto utc = [](const char* text) {
        QDateTime moment = at(text);
        moment.setTimeSpec(Qt::UTC);
        return moment;
    };
    QTest::newRow("midnight and milliseconds within one second")
        << QList<QDateTime>{utc("2024-03-30 22:59:59.000"), utc("2024-03-30 22:59:59.999"),
               utc("2024-03-30 23:00:00.000"), utc("2024-03-30 23:00:00.007")}
        << QStringList{"2024-03-30 23:59:59.000", "2024-03-30 23:59:59.999", "2024-03-31 00:00:00.000",
               "2024-03-31 00:00:00.007"};
    QTest::newRow("summer time starts") << QList<QDateTime>{utc("2024-03-31 00:59:59.998"),
                                               utc("2024-03-31 01:00:00.000")}
                                        << QStringList{"2024-03-31 01:59:59.998", "2024-03-31 03:00:00.000"};
    // At 01:00 UTC on 27 October the local clock goes back from 03:00 to 02:00, so 01:00:00.250
    // UTC shows as 02:00:00.250, after a line stamped 02:59:59.500.
    QTest::newRow("summer time ends, the hour repeats")
        << QList<QDateTime>{utc("2024-10-27 00:59:59.500"), utc("2024-10-27 01:00:00.250"),
               utc("2024-10-27 01:59:59.999")}
        << QStringList{"2024-10-27 02:59:59.500", "2024-10-27 02:00:00.250", "2024-10-27 02:59:59.999"};
    QTest::newRow("clock set back by a day")
        << QList<QDateTime>{utc("2024-05-07 10:00:00.100"), utc("2024-05-06 10:00:00.200")}
        << QStringList{"2024-05-07 12:00:00.100", "2024-05-06 12:00:00.200"};
    // Half a second before the epoch is -500 ms. It has to be split as second -1 plus 500 ms,
    // which shows as 00:59:59.500 local time; cutting toward zero would give second 0 instead.
    QTest::newRow("before 1970, rounded down to the second")
        << QList<QDateTime>{utc("1969-12-31 23:59:59.500"), utc("1970-01-01 00:00:00.000")}
        << QStringList{"1970-01-01 00:59:59.500", "1970-01-01 01:00:00.000"};
    QTest::newRow("moment in local time, as given")
        << QList<QDateTime>{at("2024-05-06 07:08:09.010")} << QStringList{"2024-05-06 07:08:09.010"};
    // An invalid QDateTime gives an empty date field, so the line is only "|x".
    QTest::newRow("no moment") << QList<QDateTime>{QDateTime()} << QStringList{""};
}

void LoggingTest::timestampInLocalTime()
{
    QFETCH(QList<QDateTime>, moments);
    QFETCH(QStringList, expected);

    // Both whether TZ was set and its value are saved, so the guard can restore the exact
    // environment, including an unset TZ. tzset runs after each change so the C library reads the
    // zone again. The guard also runs when a QCOMPARE fails.
    const QByteArray oldZone = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    ::tzset();
    const auto restoreZone = qScopeGuard([&] {
        if (hadZone)
            qputenv("TZ", oldZone);
        else
            qunsetenv("TZ");
        ::tzset();
    });

    const PatternLayout layout(QStringLiteral("%d|%m"));
    QStringList lines;
    for (const QDateTime& moment : moments)
        lines << layout.format(LoggingEvent{moment, LogLevel::Info, QStringLiteral("Vyx"), QStringLiteral("x")});
    QStringList expectedLines;
    for (const QString& text : expected)
        expectedLines << text + QStringLiteral("|x");
    QCOMPARE(lines, expectedLines);
}

// The moments are 347 ms apart, so the millisecond field keeps changing and second boundaries are
// crossed at uneven steps. Thread t starts t×100 s after 07:00 and covers about 1041 s. Each
// thread has its own layout. Mismatches are counted atomically and checked once, after every
// thread has finished.
void LoggingTest::timestampsOfSeveralThreads()
{
    // Threads logging at once, each in seconds of its own, each get the text
    // of their own moment.
    constexpr int threadCount = 4;
    std::atomic<int> wrong{0};
    QList<QThread*> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads << QThread::create([&wrong, t] {
            const PatternLayout layout(QStringLiteral("%d"));
            const QDateTime base = at("2024-05-06 07:00:00.000").addSecs(100 * t);
            for (int i = 0; i < 3000; ++i) {
                const QDateTime moment = base.addMSecs(i * 347);
                const QString text = layout.format(LoggingEvent{moment, LogLevel::Info, {}, {}});
                if (text != moment.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")))
                    ++wrong;
            }
        });
        threads.last()->start();
    }
    for (QThread* thread : threads) {
        // Each thread gets up to 60 seconds and is deleted only after it has finished.
        QVERIFY(thread->wait(60000));
        delete thread;
    }
    QCOMPARE(wrong.load(), 0);
}

void LoggingTest::rollsAtEndOfPeriod_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QDateTime>("periodEnd");
    QTest::addColumn<QString>("suffix");

    // The suffix names the period that has just ended, for example 10:15 under MINUTELY_ROLLOVER
    // becomes ".2024-05-06-10-15".
    QTest::newRow("minutely") << "MINUTELY_ROLLOVER" << at("2024-05-06 10:15:30.000") << at("2024-05-06 10:16:00.000")
                              << ".2024-05-06-10-15";
    QTest::newRow("hourly") << "HOURLY_ROLLOVER" << at("2024-05-06 10:15:30.000") << at("2024-05-06 11:00:00.000")
                            << ".2024-05-06-10";
    // Half-daily periods end at noon and at midnight, marked AM and PM.
    QTest::newRow("half-daily morning") << "HALFDAILY_ROLLOVER" << at("2024-05-06 10:15:30.000")
                                        << at("2024-05-06 12:00:00.000") << ".2024-05-06-AM";
    QTest::newRow("half-daily evening") << "HALFDAILY_ROLLOVER" << at("2024-05-06 13:00:00.000")
                                        << at("2024-05-07 00:00:00.000") << ".2024-05-06-PM";
    QTest::newRow("daily") << "DAILY_ROLLOVER" << at("2024-05-06 10:15:30.000") << at("2024-05-07 00:00:00.000")
                           << ".2024-05-06";
    // 8 May 2024 is a Wednesday. Its week runs from Monday 6 May until Monday 13 May at midnight,
    // and the suffix carries the Monday's date.
    QTest::newRow("weekly, named by the Monday")
        << "WEEKLY_ROLLOVER" << at("2024-05-08 10:15:30.000") << at("2024-05-13 00:00:00.000") << ".2024-05-06";
    QTest::newRow("monthly") << "MONTHLY_ROLLOVER" << at("2024-12-31 23:00:00.000") << at("2025-01-01 00:00:00.000")
                             << ".2024-12";
    // A custom pattern's quoted '-' is taken literally, and its smallest unit (hh) sets an hourly
    // period. The suffix follows the name with no dot.
    QTest::newRow("own format, hourly by its smallest unit")
        << "'-'yyyyMMdd'T'hh" << at("2024-05-06 10:15:30.000") << at("2024-05-06 11:00:00.000") << "-20240506T10";
}

void LoggingTest::rollsAtEndOfPeriod()
{
    QFETCH(QString, pattern);
    QFETCH(QDateTime, start);
    QFETCH(QDateTime, periodEnd);
    QFETCH(QString, suffix);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Vyx.log"));
    ManualClock clock;
    clock.set(start);
    auto appender = makeAppender(path, clock, false, pattern);
    QVERIFY(appender->activate());
    appender->append(logEvent(QStringLiteral("first")));
    // One millisecond before the period ends, the line still goes into the same file, so nothing
    // is rolled yet.
    clock.set(periodEnd.addMSecs(-1));
    appender->append(logEvent(QStringLiteral("last of the period")));
    QCOMPARE(rolledFiles(dir.path()), QStringList());

    // At exactly the period's end the next line rolls the file first. For the hourly row:
    // 10:59:59.999 stays in Vyx.log, and 11:00:00.000 moves both earlier lines to
    // Vyx.log.2024-05-06-10.
    clock.set(periodEnd);
    appender->append(logEvent(QStringLiteral("next period")));
    const QString prefix = QStringLiteral("Vyx.log");
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name), QStringList({prefix, prefix + suffix}));
    QCOMPARE(readAll(path + suffix), QByteArray("first\nlast of the period\n"));
    QCOMPARE(readAll(path), QByteArray("next period\n"));
}

void LoggingTest::keepsFourteenRolledFiles()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Vyx.log"));
    // Twenty kept files, packed and unpacked mixed: April 1st to 20th.
    QStringList before;
    // Odd days get ".zip" and even days do not; day 1 gives "Vyx.log.2024-04-01.zip" and day 2
    // gives "Vyx.log.2024-04-02".
    for (int day = 1; day <= 20; ++day) {
        const QString name =
            QStringLiteral("Vyx.log.2024-04-%1%2").arg(day, 2, 10, QLatin1Char('0')).arg(day % 2 ? ".zip" : "");
        QVERIFY(QFile(dir.filePath(name)).open(QIODevice::WriteOnly));
        before << name;
    }
    QVERIFY(QFile(dir.filePath(QStringLiteral("Debug.log.2024-01-01.zip"))).open(QIODevice::WriteOnly));

    ManualClock clock;
    clock.set(at("2024-05-06 23:59:59.000"));
    auto appender = makeAppender(path, clock, false);
    QVERIFY(appender->activate());
    appender->append(logEvent(QStringLiteral("old day")));
    // The roll happens at the first line after midnight, not at midnight itself.
    clock.set(at("2024-05-07 00:00:01.000"));
    appender->append(logEvent(QStringLiteral("new day")));

    std::sort(before.begin(), before.end());
    // The roll makes 21 rolled files, and 14 are kept: the seven oldest (1 to 7 April) are removed
    // whether packed or not. That leaves 8 to 20 April plus 6 May. The zero-padded days sort by
    // date.
    const QStringList expected = before.mid(7) + QStringList{QStringLiteral("Vyx.log.2024-05-06")};
    QCOMPARE(rolledFiles(dir.path()), expected);
    QVERIFY2(QFile::exists(dir.filePath(QStringLiteral("Debug.log.2024-01-01.zip"))), "other logs are not touched");
}

void LoggingTest::packsRolledFileIntoZip()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Vyx.log"));
    ManualClock clock;
    clock.set(at("2024-05-06 12:00:00.000"));
    auto appender = makeAppender(path, clock, true);
    QVERIFY(appender->activate());
    QByteArray expected;
    for (int i = 0; i < 200; ++i) {
        const QString line = QStringLiteral("line %1 of a compressible day").arg(i);
        appender->append(logEvent(line));
        expected += line.toUtf8() + '\n';
    }
    // More than one piece of the packing.
    const QString longLine = QStringLiteral("0123456789").repeated(150000);
    appender->append(logEvent(longLine));
    expected += longLine.toUtf8() + '\n';
    clock.set(at("2024-05-07 00:00:00.000"));
    appender->append(logEvent(QStringLiteral("tomorrow")));
    // The test waits so the archive is complete before the folder is listed; without the wait the
    // packing may still be running after append returns.
    appender->waitForPacking();

    QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
        QStringList({QStringLiteral("Vyx.log"), QStringLiteral("Vyx.log.2024-05-06.zip")}));
    const QString archive = dir.filePath(QStringLiteral("Vyx.log.2024-05-06.zip"));
    // Repetitive text that is deflated must come out smaller than the raw bytes; an archive that
    // only stored the data would be larger.
    QVERIFY2(QFileInfo(archive).size() < expected.size(), "the archive is deflated");

    // An independent reader checks the archive when there is one.
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    if (!unzip.isEmpty()) {
        QProcess list;
        // -Z1 lists only the entry names, one per line; -tq tests the archive quietly and exits
        // with 0 when it is intact.
        list.start(unzip, {QStringLiteral("-Z1"), archive});
        QVERIFY(list.waitForFinished());
        QCOMPARE(list.readAllStandardOutput(), QByteArray("Vyx.log.2024-05-06\n"));
        QProcess test;
        test.start(unzip, {QStringLiteral("-tq"), archive});
        QVERIFY(test.waitForFinished());
        QCOMPARE(test.exitCode(), 0);
    }
    QuaZip zip(archive);
    QVERIFY(zip.open(QuaZip::mdUnzip));
    QCOMPARE(zip.getFileNameList(), QStringList({QStringLiteral("Vyx.log.2024-05-06")}));
    QVERIFY(zip.goToFirstFile());
    QuaZipFile entry(&zip);
    QVERIFY(entry.open(QIODevice::ReadOnly));
    // The single entry, named after the rolled file without ".zip", must hold every byte that was
    // written, in order.
    QCOMPARE(entry.readAll(), expected);
}

void LoggingTest::destructionWaitsForPacking()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Vyx.log"));
    ManualClock clock;
    clock.set(at("2024-05-06 12:00:00.000"));
    {
        auto appender = makeAppender(path, clock, true);
        QVERIFY(appender->activate());
        // A 100000-character line gives the packing some work that may still be going on when the
        // appender is destroyed.
        appender->append(logEvent(QString(100000, QLatin1Char('x'))));
        clock.set(at("2024-05-07 00:00:00.000"));
        appender->append(logEvent(QStringLiteral("tomorrow")));
    }
    // Only the archive is left right after destruction, so the destructor finished the packing and
    // the unpacked rolled file is already gone.
    QCOMPARE(rolledFiles(dir.path()), QStringList({QStringLiteral("Vyx.log.2024-05-06.zip")}));
}

void LoggingTest::activationRollsFileOfEarlierDay()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Vyx.log"));
    // Written on May 4th; a May 4th file is already kept (restored by hand),
    // and the service starts again on May 6th.
    touch(path, "written on the 4th\n", at("2024-05-04 18:00:00.000"));
    touch(path + QStringLiteral(".2024-05-04"), "kept earlier\n", at("2024-05-04 12:00:00.000"));

    ManualClock clock;
    clock.set(at("2024-05-06 09:00:00.000"));
    auto appender = makeAppender(path, clock, false);
    // The old file's modification time (4 May) falls before the clock's day (6 May), so activation
    // rolls it under the 4 May name. That name is taken, so it goes to ".1", and the existing file
    // is not overwritten.
    QVERIFY(appender->activate());
    appender->append(logEvent(QStringLiteral("first line of the 6th")));

    QCOMPARE(readAll(path), QByteArray("first line of the 6th\n"));
    QCOMPARE(readAll(path + QStringLiteral(".2024-05-04")), QByteArray("kept earlier\n"));
    QCOMPARE(readAll(path + QStringLiteral(".2024-05-04.1")), QByteArray("written on the 4th\n"));

    // The regular roll-over at the end of the day keeps both, too.
    clock.set(at("2024-05-07 00:00:00.000"));
    appender->append(logEvent(QStringLiteral("the 7th")));
    // Sorted as text, ".2024-05-04" comes before ".2024-05-04.1", which comes before
    // ".2024-05-06".
    QCOMPARE(rolledFiles(dir.path()),
        QStringList({QStringLiteral("Vyx.log.2024-05-04"), QStringLiteral("Vyx.log.2024-05-04.1"),
            QStringLiteral("Vyx.log.2024-05-06")}));
}

void LoggingTest::activationLeavesCurrentOrMissingFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("logs/Vyx.log"));
    ManualClock clock;
    clock.set(at("2024-05-06 09:00:00.000"));

    // Missing file and folder: created, nothing rolled.
    auto first = makeAppender(path, clock, true);
    // The missing "logs" folder and the file are both created here.
    QVERIFY(first->activate());
    first->append(logEvent(QStringLiteral("one")));
    first.reset();
    {
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadWrite));
        // The write left the real current time on the file. Setting it to the clock's day makes
        // the second activation find a file written "today" and append to it, instead of rolling
        // it as a file from an earlier day.
        QVERIFY(written.setFileTime(at("2024-05-06 09:00:01.000"), QFileDevice::FileModificationTime));
    }

    // Written today: appended to.
    clock.set(at("2024-05-06 21:00:00.000"));
    auto second = makeAppender(path, clock, true);
    QVERIFY(second->activate());
    second->append(logEvent(QStringLiteral("two")));
    second.reset();

    QCOMPARE(readAll(path), QByteArray("one\ntwo\n"));
    // Zip is on, yet the folder holds only Vyx.log, so neither activation rolled or packed
    // anything.
    QCOMPARE(
        QDir(dir.filePath(QStringLiteral("logs"))).entryList(QDir::Files), QStringList({QStringLiteral("Vyx.log")}));
}

void LoggingTest::sharedAppenderSerialisesWritersAcrossRollOver()
{
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("logs"))));
    const QString path = dir.filePath(QStringLiteral("logs/Debug.log"));
    ManualClock clock;
    clock.set(at("2024-05-06 23:59:59.000"));
    auto configure = [&](DailyRollingFileAppender& appender) {
        appender.setLayout(std::make_shared<PatternLayout>(QStringLiteral("%c %m%n")));
        appender.setMaxBackupIndex(14);
        appender.setZip(false);
        appender.setClock(clock.function());
    };
    auto appender = DailyRollingFileAppender::shared(path, configure);
    // The registry compares paths after normalising them, so "logs/../logs/./Debug.log" returns
    // the very same appender object.
    QCOMPARE(DailyRollingFileAppender::shared(dir.filePath(QStringLiteral("logs/../logs/./Debug.log")), configure),
        appender);

    // Four writers, each with its own handle from the registry; midnight
    // passes while they write.
    constexpr int writers = 4;
    constexpr int linesEach = 400;
    QList<QThread*> threads;
    for (int w = 0; w < writers; ++w) {
        threads << QThread::create([&, w] {
            auto own = DailyRollingFileAppender::shared(path, configure);
            for (int i = 0; i < linesEach; ++i) {
                // Thread 0 moves the clock to midnight halfway through its own lines, while the
                // other threads may be at any point in theirs, so the roll-over happens while
                // other threads are writing.
                if (w == 0 && i == linesEach / 2)
                    clock.set(at("2024-05-07 00:00:00.000"));
                // The event time is invalid, and the layout has no %d, so only the logger and
                // message reach the file.
                own->append(LoggingEvent{QDateTime(), LogLevel::Info, QStringLiteral("Debug-%1").arg(w),
                    QStringLiteral("line %1 %2").arg(i).arg(QString(50, QLatin1Char('.')))});
            }
        });
        threads.last()->start();
    }
    for (QThread* thread : threads) {
        QVERIFY(thread->wait(60000));
        delete thread;
    }

    QCOMPARE(QDir(dir.filePath(QStringLiteral("logs"))).entryList(QDir::Files, QDir::Name),
        QStringList({QStringLiteral("Debug.log"), QStringLiteral("Debug.log.2024-05-06")}));
    // Rolled lines come first, then current ones. Each line is about 65 bytes, so a mix of two
    // writers inside one line would break the pattern check below.
    const QByteArray all = readAll(path + QStringLiteral(".2024-05-06")) + readAll(path);
    const QList<QByteArray> lines = all.split('\n');
    // Splitting after the final newline leaves one empty piece, so 1600 lines give 1601 pieces.
    // This also needs the rolled file to end with a newline.
    QCOMPARE(lines.size(), writers * linesEach + 1);
    QSet<QByteArray> unique;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        QVERIFY2(QRegularExpression(QStringLiteral("^Debug-\\d line \\d+ \\.{50}$"))
                     .match(QString::fromUtf8(lines.at(i)))
                     .hasMatch(),
            lines.at(i).constData());
        unique.insert(lines.at(i));
    }
    // 1600 distinct lines means none was lost or written twice across the roll-over.
    QCOMPARE(unique.size(), writers * linesEach);
}

QTEST_GUILESS_MAIN(LoggingTest)
#include "LoggingTest.moc"

void LoggingTest::controlCharactersStayInsideTheLine_data()
{
    QTest::addColumn<QString>("logger");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected");
    // A backslash and non-ASCII letters are kept as they are: only control and separator
    // characters are escaped.
    QTest::newRow("plain text, backslash and Cyrillic kept") << "Ofd-3" << QStringLiteral("Connect to a\\b:7777 Ошибка")
                                                             << QStringLiteral("[Ofd-3] Connect to a\\b:7777 Ошибка\n");
    // CR, LF and tab become \r, \n and \t, so text that mimics a whole log entry stays inside one
    // line. Only the layout's own %n ends the line.
    QTest::newRow("a forged line in a host name")
        << "TCP0-1"
        << "Connect to evil\r\n2024-05-06 07:08:09.010 INFO  [Vyx] Start service\t:7777"
        << "[TCP0-1] Connect to evil\\r\\n2024-05-06 07:08:09.010 INFO  [Vyx] Start service\\t:7777\n";
    // The logger name gets the same escaping as the message.
    QTest::newRow("a device id with a line break names the logger") << "COM-7\nERROR [Vyx]"
                                                                    << "OK"
                                                                    << "[COM-7\\nERROR [Vyx]] OK\n";
    QTest::newRow("terminal escapes, DEL, C1 and Unicode separators")
        << "Ofd-3" << QStringLiteral("a\x1b[2Jb\x7f\u0085c\u2028d\u2029")
        << QStringLiteral("[Ofd-3] a\\x1B[2Jb\\x7F\\x85c\\u2028d\\u2029\n");
}

void LoggingTest::controlCharactersStayInsideTheLine()
{
    QFETCH(QString, logger);
    QFETCH(QString, message);
    QFETCH(QString, expected);
    const PatternLayout layout(QStringLiteral("[%c] %m%n"));
    QCOMPARE(layout.format(logEvent(message, LogLevel::Info, logger)), expected);
}

void LoggingTest::sizeLimitRollsOverEarlyAndKeepsTheNewest()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Vyx.log"));
    ManualClock clock;
    clock.set(at("2024-05-06 12:00:00.000"));
    auto appender = makeAppender(path, clock, false);
    appender->setMaxFileSize(1000);
    appender->setMaxBackupIndex(3);
    QVERIFY(appender->activate());
    // 100-byte lines: ten to a file, twelve files rolled within the day.
    auto line = [](int i) { return QStringLiteral("%1").arg(i, 99, 10, QLatin1Char('-')); };
    for (int i = 0; i < 130; ++i)
        appender->append(logEvent(line(i)));

    // The counters sort as numbers: .10 and .11 are newer than .9.
    const QString day = QStringLiteral("Vyx.log.2024-05-06");
    QCOMPARE(rolledFiles(dir.path()), QStringList({day + ".10", day + ".11", day + ".9"}));
    auto linesOf = [&](int first) {
        QByteArray text;
        for (int i = first; i < first + 10; ++i)
            text += line(i).toUtf8() + '\n';
        return text;
    };
    QCOMPARE(readAll(dir.filePath(day + ".9")), linesOf(90));
    QCOMPARE(readAll(dir.filePath(day + ".11")), linesOf(110));
    QCOMPARE(readAll(path), linesOf(120));

    // The day's end rolls the last part under the next counter.
    clock.set(at("2024-05-07 00:00:00.000"));
    appender->append(logEvent(QStringLiteral("tomorrow")));
    // The day's last part becomes .12, and keeping three pushes .9 out.
    QCOMPARE(rolledFiles(dir.path()), QStringList({day + ".10", day + ".11", day + ".12"}));
    QCOMPARE(readAll(dir.filePath(day + ".12")), linesOf(120));
}

void LoggingTest::fullDiskDropsWholeLinesAndResumesWithMarker()
{
    QTemporaryDir dir;
    SmallDisk disk(dir.filePath(QStringLiteral("disk")));
    const QString path = dir.filePath(QStringLiteral("disk/Vyx.log"));
    ManualClock clock;
    clock.set(at("2024-05-06 12:00:00.000"));
    auto appender = makeAppender(path, clock, false);
    appender->setLayout(std::make_shared<PatternLayout>(QStringLiteral("%p [%c] %m%n")));
    QVERIFY(appender->activate());
    appender->append(logEvent(QStringLiteral("before")));

    if (!disk.isTmpfs())
        qInfo("no tmpfs can be mounted here: a file size limit stands in for the full disk");
    StderrCapture stderrText;
    // Capture starts before the disk fills, so any report about the failed writes is caught.
    disk.fill(path);
    // Each line is bigger than what is left: at most a part of one fits.
    const QString big(5000, QLatin1Char('x'));
    for (int i = 0; i < 5; ++i)
        appender->append(logEvent(big));
    const QByteArray during = readAll(path);
    // None of the five lines fits, and the file still ends after "before" with no part of a line.
    QCOMPARE(during, QByteArray("INFO [Vyx] before\n"));

    // Room again, but the next try waits for its second.
    disk.makeRoom();
    // The same second as the failures is still 12:00:00, so this line is dropped too even though
    // there is room. It is the sixth dropped line.
    appender->append(logEvent(QStringLiteral("too soon")));
    QCOMPARE(readAll(path), during);
    clock.set(at("2024-05-06 12:00:01.500"));
    // 1.5 seconds later the write is tried again. The marker counts 5 big lines plus "too soon",
    // giving 6, and names the path and the system's error text.
    appender->append(logEvent(QStringLiteral("after")));
    const QString reason =
        disk.isTmpfs() ? QStringLiteral("No space left on device") : QStringLiteral("File too large");
    const QString expected =
        QStringLiteral("INFO [Vyx] before\nERROR [Logging] 6 lines dropped (cannot write %1: %2)\nINFO [Vyx] after\n")
            .arg(path, reason);
    QCOMPARE(QString::fromUtf8(readAll(path)), expected);

    // Reported once, with the real cause.
    const QString report = QString::fromLocal8Bit(stderrText.text());
    stderrText.restore();
    // Five failed writes give a single report on stderr.
    QCOMPARE(report.count(QStringLiteral("cannot write")), 1);
    QVERIFY2(report.contains(reason), qPrintable(report));
}

void LoggingTest::filesAndFoldersGetTheirModesWhateverTheUmask()
{
    QTemporaryDir dir;
    // A zero umask would let any mode the appender asks for through unchanged, so the expected
    // 0750 and 0640 show what it sets. The guard restores the mask when the test ends.
    const mode_t savedMask = ::umask(0);
    auto restoreMask = qScopeGuard([&] { ::umask(savedMask); });
    const QString path = dir.filePath(QStringLiteral("Ruvo/logs/Vyx.log"));
    ManualClock clock;
    clock.set(at("2024-05-06 12:00:00.000"));
    auto appender = makeAppender(path, clock, true);
    QVERIFY(appender->activate());
    appender->append(logEvent(QStringLiteral("one")));
    clock.set(at("2024-05-07 00:00:00.000"));
    appender->append(logEvent(QStringLiteral("two")));
    appender->waitForPacking();

    // Every folder created along the path gets 0750, the parent "Ruvo" included.
    QCOMPARE(modeOf(dir.filePath(QStringLiteral("Ruvo"))), 0750);
    QCOMPARE(modeOf(dir.filePath(QStringLiteral("Ruvo/logs"))), 0750);
    QCOMPARE(modeOf(path), 0640);
    // The archive gets the same 0640 as the log.
    QCOMPARE(modeOf(path + QStringLiteral(".2024-05-06.zip")), 0640);

    ::umask(077);
    QVERIFY(LogFiles::makeFolder(dir.filePath(QStringLiteral("strict/one"))));
    QCOMPARE(modeOf(dir.filePath(QStringLiteral("strict/one"))), 0750);
}

void LoggingTest::linksAndOpenFoldersAreRefused()
{
    QTemporaryDir dir;
    const QString logs = dir.filePath(QStringLiteral("logs"));
    QVERIFY(QDir().mkpath(logs));
    const QString path = logs + QStringLiteral("/Vyx.log");
    const QString victim = dir.filePath(QStringLiteral("victim"));
    touch(victim, "precious\n", QDateTime::currentDateTime());
    ManualClock clock;
    clock.set(at("2024-05-06 12:00:00.000"));
    StderrCapture stderrText;

    // A log file planted as a link is never written through.
    QVERIFY(QFile::link(victim, path));
    auto appender = makeAppender(path, clock, true);
    QVERIFY(!appender->activate());
    appender->append(logEvent(QStringLiteral("through the link")));
    QCOMPARE(readAll(victim), QByteArray("precious\n"));
    appender.reset();
    QVERIFY(QFile::remove(path));

    // A dangling link where the day's archive goes is left alone: the
    // roll-over takes the next name, and nothing appears at its target.
    const QString planted = dir.filePath(QStringLiteral("planted"));
    // A dangling link sits at the name the roll-over would use for the archive.
    QVERIFY(QFile::link(planted, path + QStringLiteral(".2024-05-06.zip")));
    appender = makeAppender(path, clock, true);
    QVERIFY(appender->activate());
    appender->append(logEvent(QStringLiteral("the 6th")));
    clock.set(at("2024-05-07 00:00:00.000"));
    appender->append(logEvent(QStringLiteral("the 7th")));
    appender->waitForPacking();
    QVERIFY(!QFileInfo::exists(planted));
    // The roll takes ".1" instead, and the link's target is never created.
    QVERIFY(QFileInfo::exists(path + QStringLiteral(".2024-05-06.1.zip")));
    appender.reset();

    // Packing refuses an archive path that is a link, and keeps the file.
    const QString rolled = logs + QStringLiteral("/Vyx.log.2024-05-05");
    touch(rolled, "the 5th\n", QDateTime::currentDateTime());
    QVERIFY(QFile::link(victim, rolled + QStringLiteral(".zip")));
    // compressRolledFile can be called on its own. Here its archive path is a link to the victim
    // file, so it returns false, and the rolled file stays unpacked with its text.
    QVERIFY(!DailyRollingFileAppender::compressRolledFile(rolled));
    QCOMPARE(readAll(victim), QByteArray("precious\n"));
    QCOMPARE(readAll(rolled), QByteArray("the 5th\n"));

    // A folder that others may write to: our own gets our mode, another
    // user's is refused.
    const QString open = dir.filePath(QStringLiteral("open"));
    QVERIFY(QDir().mkpath(open));
    // A 0777 folder owned by this user is accepted and tightened to 0750.
    QVERIFY(::chmod(QFile::encodeName(open).constData(), 0777) == 0);
    appender = makeAppender(open + QStringLiteral("/Vyx.log"), clock, false);
    QVERIFY(appender->activate());
    QCOMPARE(modeOf(open), 0750);
    appender.reset();
    const bool root = ::geteuid() == 0;
    if (root) {
        const QString foreign = dir.filePath(QStringLiteral("foreign"));
        QVERIFY(QDir().mkpath(foreign));
        QVERIFY(::chmod(QFile::encodeName(foreign).constData(), 0777) == 0);
        // Only root can give the folder to uid 65534. Such a folder, writable by others and owned
        // by someone else, makes activation fail and no log file is created.
        QVERIFY(::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0);
        appender = makeAppender(foreign + QStringLiteral("/Vyx.log"), clock, false);
        QVERIFY(!appender->activate());
        appender->append(logEvent(QStringLiteral("planted among others")));
        QVERIFY(!QFileInfo::exists(foreign + QStringLiteral("/Vyx.log")));
    }

    const QString report = QString::fromLocal8Bit(stderrText.text());
    QVERIFY2(report.contains(QStringLiteral("is a symbolic link")), qPrintable(report));
    // The report must name the link, and when the test ran as root it must also name the folder
    // that others can write to.
    QVERIFY2(!root || report.contains(QStringLiteral("others can write")), qPrintable(report));
}
