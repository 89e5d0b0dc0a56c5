// The Brivane program from outside: console run, service run until SIGTERM,
// its command line, and the sc tool driving it as a service.
#include "TestHostEnvironment.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// Settings with an empty settings element and no device entries, declared in a single-byte
// encoding; both console tests expect "No devices in config" from it.
const QByteArray settingsWithoutDevices =
    "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<settings>\n</settings>\n";
// Settings that turn hotplug on and list one device entry with id P1; startHotplug expects the
// "Hotplug mode" and "Register Ovy worker [P1]" lines from them.
const QByteArray settingsHotplug = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<settings><hotplug>auto</hotplug>"
                                   "<device type=\"ovy\"><id>P1</id><protocol>2</protocol></device></settings>\n";

// Builds the path of a binary in the test host's bin directory; both Brivane and the sc tool are
// found this way.
QString program(const char* name)
{
    return TestHostEnvironment::binDir() + QLatin1Char('/') + QLatin1String(name);
}

// Outcome of one run; the defaults of -1 and CrashExit remain when the process did not finish in
// time, so a check for exit code 0 then fails.
struct Run
{
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QByteArray out;
    QByteArray err;
};

// Starts the binary and waits up to 60 s. QProcess keeps the output buffered, so the whole of
// stdout and stderr is read after the end.
Run run(const char* name, const QStringList& arguments)
{
    QProcess process;
    process.start(program(name), arguments);
    Run result;
    // waitForFinished also returns false when the binary could not be started; either way the
    // empty defaults are returned.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    result.status = process.exitStatus();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Gives an empty array when the file cannot be opened, so a missing log fails hasLines rather than
// erroring.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each line: the exact layout, with any date and time; with `whole` false
// the text may go on after them.
bool hasLines(const QByteArray& text, const QStringList& tails, bool whole = true)
{
    // The pattern is anchored at the start, and each tail gets the timestamp layout in front of
    // it. escape makes the brackets and parentheses of the tails literal. For tails {"A", "B"} the
    // text must be two stamped lines, "A" then "B", and with whole true nothing may follow them.
    QString pattern = QStringLiteral("^");
    for (const QString& tail : tails)
        pattern += QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ") +
            QRegularExpression::escape(tail) + QStringLiteral("\\n");
    return QRegularExpression(whole ? pattern + QStringLiteral("$") : pattern)
        .match(QString::fromUtf8(text))
        .hasMatch();
}

// The exact start lines of a run without devices, expected both on the console and in the log
// file.
const QStringList startWithoutDevices{
    QStringLiteral("INFO  [Vyx] Start service Vyx (v8625)"), QStringLiteral("INFO  [Vyx] No devices in config")};
// Checked with whole false, because a running service may log more after these lines.
const QStringList startHotplug{QStringLiteral("INFO  [Vyx] Start service Vyx (v8625)"),
    QStringLiteral("INFO  [Vyx] Hotplug mode"),
    // Proxy entries are taken in both modes; the proxy's pair
    // then logs on its own.
    QStringLiteral("INFO  [Vyx] Register Ovy worker [P1]")};

} // namespace

class BrivaneTest : public QObject
{
    Q_OBJECT

private slots:
    void consoleRunWithoutDevices();
    void serviceRunStopsOnSigterm();
    void raisesOpenFileLimitAtStart();
    void commandLine();
    void scDrivesTheService();
};

// With "-e" the program runs in the console, exits 0, and writes the same two stamped lines to
// stdout and to logs/Vyx.log under vyxDir.
void BrivaneTest::consoleRunWithoutDevices()
{
    TestHostEnvironment env;
    // The path is relative to the test host's root.
    QVERIFY(env.writeFile(QStringLiteral("ProgramData/Ruvo/Vyx/settings.xml"), settingsWithoutDevices));
    const Run result = run("Brivane", {QStringLiteral("-e")});
    QCOMPARE(result.status, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(hasLines(result.out, startWithoutDevices), result.out.constData());
    const QByteArray log = readFile(env.vyxDir() + QStringLiteral("/logs/Vyx.log"));
    QVERIFY2(hasLines(log, startWithoutDevices), log.constData());
}

// Without arguments Brivane runs as a service until SIGTERM; stdout must stay empty throughout.
void BrivaneTest::serviceRunStopsOnSigterm()
{
    TestHostEnvironment env;
    QVERIFY(env.writeFile(QStringLiteral("ProgramData/Ruvo/Vyx/settings.xml"), settingsHotplug));
    const QString logFile = env.vyxDir() + QStringLiteral("/logs/Vyx.log");
    QProcess process;
    process.start(program("Brivane"), {});
    QVERIFY(process.waitForStarted());
    // Polls the log file for up to 20 s until the start lines appear.
    QTRY_VERIFY_WITH_TIMEOUT(hasLines(readFile(logFile), startHotplug, false), 20000);
    // Still running after it has started; service mode writes only the file.
    QVERIFY(!process.waitForFinished(500));
    QCOMPARE(process.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
}

// The child inherits this process's hard limit. The test is skipped when that limit is 256 or
// less, since a soft limit of 256 could not then be raised.
void BrivaneTest::raisesOpenFileLimitAtStart()
{
    struct rlimit limit
    { };
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
    if (limit.rlim_max <= 256)
        QSKIP("the hard limit on open files leaves nothing to raise");
    TestHostEnvironment env;
    QVERIFY(env.writeFile(QStringLiteral("ProgramData/Ruvo/Vyx/settings.xml"), settingsWithoutDevices));
    // Started as a service manager starts it: a soft limit far below the hard one.
    QProcess process;
    // Runs in the child between fork and exec, lowering only the soft limit to 256 and keeping the
    // hard one.
    process.setChildProcessModifier([] {
        struct rlimit low
        { };
        ::getrlimit(RLIMIT_NOFILE, &low);
        low.rlim_cur = 256;
        ::setrlimit(RLIMIT_NOFILE, &low);
    });
    process.start(program("Brivane"), {QStringLiteral("-e")});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray log = readFile(env.vyxDir() + QStringLiteral("/logs/Vyx.log"));
    // The raise line sits between the two start lines; with a hard limit of 524288 it reads
    // "raised from 256 to 524288".
    const QStringList expected{startWithoutDevices.first(),
        QStringLiteral("INFO  [Vyx] Open file limit raised from 256 to %1").arg(quint64(limit.rlim_max)),
        startWithoutDevices.last()};
    QVERIFY2(hasLines(log, expected), log.constData());
}

void BrivaneTest::commandLine()
{
    TestHostEnvironment env;
    // canonicalFilePath resolves links, matching the path that -v prints.
    const QString brivane = QFileInfo(program("Brivane")).canonicalFilePath();

    // -h exits 0 with usage text on stdout; an unknown option exits 1 with its message on stderr.
    Run result = run("Brivane", {QStringLiteral("-h")});
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.out.contains("-i(nstall) [account] [password]"));
    result = run("Brivane", {QStringLiteral("--bogus")});
    QCOMPARE(result.exitCode, 1);
    QVERIFY(result.err.contains("Unknown option --bogus"));

    // Install registers "Vyx (v8625)" with automatic start, under this binary.
    result = run("Brivane", {QStringLiteral("-i")});
    QCOMPARE(result.exitCode, 0);
    // A second install, in the long form, exits 1 while the service exists.
    QCOMPARE(run("Brivane", {QStringLiteral("-install")}).exitCode, 1);
    result = run("Brivane", {QStringLiteral("-v")});
    // -v prints the service name, a tab-indented binary path and the state.
    QVERIFY2(result.out.contains("Vyx (v8625)\n\t" + brivane.toLocal8Bit() + "\nis installed and not running"),
        result.out.constData());
    result = run("sc", {QStringLiteral("query"), QStringLiteral("Vyx (v8625)")});
    QVERIFY(result.out.contains("STATE              : 1  STOPPED"));

    // Terminate needs a running service; uninstall removes it.
    QCOMPARE(run("Brivane", {QStringLiteral("-t")}).exitCode, 1);
    // With the service stopped, "-c 3" exits 1 as well.
    QCOMPARE(run("Brivane", {QStringLiteral("-c"), QStringLiteral("3")}).exitCode, 1);
    QCOMPARE(run("Brivane", {QStringLiteral("-u")}).exitCode, 0);
    QVERIFY(run("Brivane", {QStringLiteral("-v")}).out.contains("is not installed"));
    // A second uninstall, in the long form, exits 1 once the service is gone.
    QCOMPARE(run("Brivane", {QStringLiteral("-uninstall")}).exitCode, 1);
}

// Drives the service through the sc tool under the name "Vyx" rather than the name that -i
// registers: create, start, query, a refused second start, stop, delete, and a failing query.
void BrivaneTest::scDrivesTheService()
{
    TestHostEnvironment env;
    QVERIFY(env.writeFile(QStringLiteral("ProgramData/Ruvo/Vyx/settings.xml"), settingsHotplug));
    const QString logFile = env.vyxDir() + QStringLiteral("/logs/Vyx.log");

    Run result = run("sc",
        {QStringLiteral("create"), QStringLiteral("Vyx"), QStringLiteral("start="), QStringLiteral("auto"),
            QStringLiteral("binPath="), program("Brivane")});
    QCOMPARE(result.out, QByteArray("[SC] CreateService SUCCESS\n"));
    QCOMPARE(result.exitCode, 0);

    result = run("sc", {QStringLiteral("start"), QStringLiteral("Vyx")});
    QCOMPARE(result.exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(hasLines(readFile(logFile), startHotplug, false), 20000);
    result = run("sc", {QStringLiteral("query"), QStringLiteral("Vyx")});
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.contains("\nSERVICE_NAME: Vyx\n") &&
            result.out.contains("        STATE              : 4  RUNNING\n"),
        result.out.constData());

    // A second start while the service runs must fail with FAILED 1056 on stdout.
    result = run("sc", {QStringLiteral("start"), QStringLiteral("Vyx")});
    QVERIFY(result.exitCode != 0);
    QVERIFY(result.out.contains("FAILED 1056"));

    result = run("sc", {QStringLiteral("stop"), QStringLiteral("Vyx")});
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.out.contains("STATE              : 1  STOPPED"));
    // The query after stop must agree with the state that stop itself reported.
    QVERIFY(
        run("sc", {QStringLiteral("query"), QStringLiteral("Vyx")}).out.contains("STATE              : 1  STOPPED"));

    // After delete, a query fails with FAILED 1060.
    result = run("sc", {QStringLiteral("delete"), QStringLiteral("Vyx")});
    QCOMPARE(result.out, QByteArray("[SC] DeleteService SUCCESS\n"));
    result = run("sc", {QStringLiteral("query"), QStringLiteral("Vyx")});
    QVERIFY(result.exitCode != 0);
    QVERIFY(result.out.contains("FAILED 1060"));

    // Wrong forms of the arguments are refused with a message.
    for (const QStringList& wrong :
        {QStringList{QStringLiteral("create"), QStringLiteral("X"), QStringLiteral("start="), QStringLiteral("boot"),
             QStringLiteral("binPath="), QStringLiteral("/bin/true")},
            QStringList{QStringLiteral("create"), QStringLiteral("X"), QStringLiteral("binPath=")},
            QStringList{QStringLiteral("create"), QStringLiteral("X")},
            QStringList{QStringLiteral("frobnicate"), QStringLiteral("X")}, QStringList{}}) {
        // Covers a start type of boot, an empty binPath, a missing binPath, an unknown verb and no
        // arguments at all; each must exit non-zero and print something.
        result = run("sc", wrong);
        QVERIFY2(result.exitCode != 0 && !result.out.isEmpty(), qPrintable(wrong.join(QLatin1Char(' '))));
    }
    // A query without a name prints nothing; its exit code is not checked.
    QVERIFY(run("sc", {QStringLiteral("query")}).out.isEmpty());
}

QTEST_GUILESS_MAIN(BrivaneTest)
#include "BrivaneTest.moc"
