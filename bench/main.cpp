// ruvo-bench: measures the bridge against a plain pty-to-TCP relay (socat)
// on loopback. Without a command it runs the whole plan and writes the
// report; "measure KIND" performs one run and prints its figures as one
// JSON line (the plan runs each measurement that way, in a child process).
#include "BenchPlan.h"
#include "Measurements.h"
#include "ReportWriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/vfs.h>

namespace {

// The filesystem type value that statfs reports for tmpfs.
constexpr long tmpfsMagic = 0x01021994;

bool isTmpfs(const QString& path)
{
    struct statfs info
    { };
    // A path that statfs cannot read, such as one that does not exist, counts as not tmpfs.
    return ::statfs(path.toLocal8Bit().constData(), &info) == 0 && long(info.f_type) == tmpfsMagic;
}

// Hundreds of ptys and sockets need more descriptors than the usual soft
// limit; the relays inherit the raised limit.
void raiseDescriptorLimit()
{
    rlimit limit{};
    // Raises the soft limit only up to the hard limit, never beyond it; if setrlimit fails, the
    // old limit stays in force.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Flushes after every line, so a parent process reading this output receives each line as soon as
// it is written.
void printLine(const QByteArray& line, FILE* stream)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Keeps only positive integers: "1,x,0,10" yields [1, 10].
QList<int> parseCounts(const QString& text)
{
    QList<int> counts;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (const int value = part.toInt(); value > 0)
            counts.append(value);
    return counts;
}

// Runs one measurement, with its settings taken from the options, inside a private temporary
// folder. It always prints exactly one compact JSON line to stdout.
int measure(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.addPositionalArgument(
        QStringLiteral("kind"), QStringLiteral("throughput, latency, idle, scale, fleet or proxy"));
    const QCommandLineOption relay(QStringLiteral("relay"), QStringLiteral("direct, socat or bridge"),
        QStringLiteral("relay"), QStringLiteral("bridge"));
    const QCommandLineOption registers(
        QStringLiteral("registers"), QStringLiteral("Registers."), QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption bytes(
        QStringLiteral("bytes"), QStringLiteral("Bytes each way."), QStringLiteral("n"), QStringLiteral("1048576"));
    // The default of -1 passes through unclamped.
    const QCommandLineOption answerBytes(QStringLiteral("answer-bytes"), QStringLiteral("Answer bytes (throughput)."),
        QStringLiteral("n"), QStringLiteral("-1"));
    const QCommandLineOption count(
        QStringLiteral("count"), QStringLiteral("Round trips per size."), QStringLiteral("n"), QStringLiteral("1000"));
    const QCommandLineOption seconds(
        QStringLiteral("seconds"), QStringLiteral("Measured period."), QStringLiteral("s"), QStringLiteral("10"));
    const QCommandLineOption rate(QStringLiteral("rate"), QStringLiteral("Messages per register per second."),
        QStringLiteral("n"), QStringLiteral("10"));
    const QCommandLineOption protocol(QStringLiteral("protocol"),
        QStringLiteral("Serial protocol of the proxy (2 or 3)."), QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption workRoot(QStringLiteral("work-root"),
        QStringLiteral("Folder for the run's private folder."), QStringLiteral("dir"), QDir::tempPath());
    const QCommandLineOption logsRoot(
        QStringLiteral("logs-root"), QStringLiteral("Folder for the bridge's logs folder."), QStringLiteral("dir"));
    const QCommandLineOption bridge(
        QStringLiteral("bridge"), QStringLiteral("The bridge program."), QStringLiteral("path"));
    parser.addOptions(
        {relay, registers, bytes, answerBytes, count, seconds, rate, protocol, workRoot, logsRoot, bridge});
    parser.process(arguments);

    // Failures are reported as a JSON line with ok set to false, in the same shape the plan reads
    // from a successful run, and give exit code 1.
    const auto fail = [](const QString& error) {
        printLine(QJsonDocument(QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}})
                      .toJson(QJsonDocument::Compact),
            stdout);
        return 1;
    };
    Measurements::Parameters parameters;
    if (!BenchRig::parseRelay(parser.value(relay), &parameters.relay))
        return fail(QStringLiteral("unknown relay '%1'").arg(parser.value(relay)));
    // Each count is raised to at least 1, and the byte count to at least 64. The answer size and
    // the protocol pass through as given.
    parameters.registers = qMax(1, parser.value(registers).toInt());
    parameters.bytes = qMax<qint64>(64, parser.value(bytes).toLongLong());
    parameters.answerBytes = parser.value(answerBytes).toLongLong();
    parameters.count = qMax(1, parser.value(count).toInt());
    parameters.seconds = qMax(1, parser.value(seconds).toInt());
    parameters.rate = qMax(1, parser.value(rate).toInt());
    parameters.protocol = parser.value(protocol).toInt();
    // Without --bridge, the program used is Brivane in this program's own folder.
    parameters.bridgeProgram = parser.value(bridge).isEmpty()
        ? QCoreApplication::applicationDirPath() + QStringLiteral("/Brivane")
        : parser.value(bridge);

    QDir().mkpath(parser.value(workRoot));
    // QTemporaryDir deletes the folder when measure returns, so nothing a run writes there
    // survives it.
    QTemporaryDir workDir(parser.value(workRoot) + QStringLiteral("/run-XXXXXX"));
    if (!workDir.isValid())
        return fail(QStringLiteral("cannot make a folder in %1").arg(parser.value(workRoot)));
    parameters.workDir = workDir.path();
    // The logs folder is made only when --logs-root is given. The pointer keeps it alive, like the
    // work folder, until measure returns.
    std::unique_ptr<QTemporaryDir> logsDir;
    if (parser.isSet(logsRoot)) {
        QDir().mkpath(parser.value(logsRoot));
        logsDir = std::make_unique<QTemporaryDir>(parser.value(logsRoot) + QStringLiteral("/logs-XXXXXX"));
        if (!logsDir->isValid())
            return fail(QStringLiteral("cannot make a folder in %1").arg(parser.value(logsRoot)));
        parameters.logsDir = logsDir->path();
    }
    // Every host folder of the bridge (and the COM links of the simulated
    // registers) lives in the run's private folder.
    qputenv("PROGRAMDATA", (workDir.path() + QStringLiteral("/ProgramData")).toLocal8Bit());
    qputenv("RUVO_COM_DIR", (workDir.path() + QStringLiteral("/com")).toLocal8Bit());
    qputenv("RUVO_REGISTRY_DIR", (workDir.path() + QStringLiteral("/registry")).toLocal8Bit());
    qputenv("RUVO_SERVICES_DIR", (workDir.path() + QStringLiteral("/services")).toLocal8Bit());
    QDir().mkpath(workDir.path() + QStringLiteral("/ProgramData/Ruvo/Vyx"));

    // A missing kind argument yields an empty string here.
    QJsonObject result = Measurements::run(parser.positionalArguments().value(0), parameters);
    result[QStringLiteral("relay")] = parser.value(relay);
    result[QStringLiteral("registers")] = parameters.registers;
    printLine(QJsonDocument(result).toJson(QJsonDocument::Compact), stdout);
    // The exit code follows the ok field of the result.
    return result.value(QStringLiteral("ok")).toBool() ? 0 : 1;
}

// Returns "(not found)" if socat does not finish within 5 seconds, including when it cannot be
// started. From a line such as "socat version 1.x ...", mid(14) skips the 14 characters "socat
// version " and keeps the first word.
QString socatVersion()
{
    QProcess socat;
    socat.start(QStringLiteral("socat"), {QStringLiteral("-V")});
    if (!socat.waitForFinished(5000))
        return QStringLiteral("(not found)");
    for (const QByteArray& line : socat.readAllStandardOutput().split('\n'))
        if (line.startsWith("socat version"))
            return QString::fromLatin1(line.mid(14).split(' ').value(0));
    return QStringLiteral("(unknown)");
}

// Builds the plan settings, runs every measurement through BenchPlan, then prints the Markdown
// report and writes both report files. It returns 2 when a bridge program is not executable and 1
// when the reports cannot be written.
int runPlan(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Benchmarks of the bridge against socat on loopback. Every measurement runs several times, "
        "each bridge run next to its socat run; prints a Markdown table and writes it with a JSON file."));
    parser.addHelpOption();
    const QCommandLineOption quick(
        QStringLiteral("quick"), QStringLiteral("Small sizes, 2 runs: for trying the set-up."));
    const QCommandLineOption runs(
        QStringLiteral("runs"), QStringLiteral("Runs of each measurement (5; 2 with --quick)."), QStringLiteral("n"));
    const QCommandLineOption only(QStringLiteral("only"),
        QStringLiteral("Comma-separated cases: throughput, latency, idle, scale, fleet, proxy, logging."),
        QStringLiteral("cases"));
    const QCommandLineOption scale(QStringLiteral("scale"),
        QStringLiteral("Register counts of the scale runs (1,10,50,200)."), QStringLiteral("list"));
    const QCommandLineOption idleRegisters(
        QStringLiteral("idle-registers"), QStringLiteral("Registers of the idle run (200)."), QStringLiteral("n"));
    const QCommandLineOption fleetRegisters(
        QStringLiteral("fleet-registers"), QStringLiteral("Registers of the fleet run (200)."), QStringLiteral("n"));
    const QCommandLineOption results(QStringLiteral("results"), QStringLiteral("Folder of the reports."),
        QStringLiteral("dir"), QStringLiteral("bench-results"));
    const QCommandLineOption workRoot(QStringLiteral("work-root"),
        QStringLiteral("Folder on disk for the runs' private folders."), QStringLiteral("dir"),
        QDir::tempPath() + QStringLiteral("/ruvo-bench"));
    const QCommandLineOption tmpfsRoot(QStringLiteral("tmpfs-root"),
        QStringLiteral("Folder on tmpfs for the logging comparison (/dev/shm)."), QStringLiteral("dir"),
        QStringLiteral("/dev/shm"));
    const QCommandLineOption bridge(QStringLiteral("bridge"),
        QStringLiteral("The bridge program (Brivane beside this program)."), QStringLiteral("path"));
    const QCommandLineOption bridgeB(QStringLiteral("bridge-b"),
        QStringLiteral("A second bridge program measured in the same rounds (before/after); a wrapper script must exec "
                       "the program."),
        QStringLiteral("path"));
    const QCommandLineOption commit(QStringLiteral("commit"), QStringLiteral("Commit named in the report."),
        QStringLiteral("id"), QStringLiteral("unknown"));
    parser.addOptions({quick, runs, only, scale, idleRegisters, fleetRegisters, results, workRoot, tmpfsRoot, bridge,
        bridgeB, commit});
    parser.process(arguments);

    BenchPlan::Settings settings;
    settings.quick = parser.isSet(quick);
    // The quick presets are applied first, so an explicit --runs, --scale, --idle-registers or
    // --fleet-registers given afterwards still overrides them.
    if (settings.quick) {
        settings.runs = 2;
        settings.throughputBytes = 256 * 1024;
        settings.latencyCount = 200;
        settings.idleRegisters = 10;
        settings.idleSeconds = 3;
        settings.scaleRegisters = {1, 10};
        settings.fleetRegisters = 20;
        settings.fleetSeconds = 3;
        settings.proxyCount = 50;
    }
    if (parser.isSet(runs))
        settings.runs = qMax(1, parser.value(runs).toInt());
    // A list with no positive counts, such as "0,x", leaves the default scale counts in place.
    if (parser.isSet(scale) && !parseCounts(parser.value(scale)).isEmpty())
        settings.scaleRegisters = parseCounts(parser.value(scale));
    if (parser.isSet(idleRegisters))
        settings.idleRegisters = qMax(1, parser.value(idleRegisters).toInt());
    if (parser.isSet(fleetRegisters))
        settings.fleetRegisters = qMax(1, parser.value(fleetRegisters).toInt());
    // Without --only the list is empty.
    settings.only = parser.value(only).split(QLatin1Char(','), Qt::SkipEmptyParts);
    settings.workRoot = QDir(parser.value(workRoot)).absolutePath();
    settings.bridgeProgram = parser.value(bridge).isEmpty()
        ? QCoreApplication::applicationDirPath() + QStringLiteral("/Brivane")
        : parser.value(bridge);
    // The second bridge is stored as an absolute path and must be executable, or the run stops
    // with exit code 2 before anything is measured.
    if (parser.isSet(bridgeB)) {
        settings.bridgeProgramB = QFileInfo(parser.value(bridgeB)).absoluteFilePath();
        if (!QFileInfo(settings.bridgeProgramB).isExecutable()) {
            printLine(
                QStringLiteral("ruvo-bench: %1 is not executable").arg(settings.bridgeProgramB).toLocal8Bit(), stderr);
            return 2;
        }
    }
    // The folder is created first because statfs needs a path that exists.
    QDir().mkpath(settings.workRoot);
    // tmpfsRoot is set only when the work folder is on disk and the tmpfs folder really is tmpfs.
    // In every other case it stays empty and the logging comparison is skipped.
    if (isTmpfs(settings.workRoot))
        printLine("ruvo-bench: the work folder is on tmpfs; the logging comparison is skipped", stderr);
    else if (isTmpfs(parser.value(tmpfsRoot)))
        settings.tmpfsRoot = parser.value(tmpfsRoot) + QStringLiteral("/ruvo-bench-logs");
    else
        printLine("ruvo-bench: no tmpfs folder; the logging comparison is skipped", stderr);
    // Checked after the tmpfs decision, so the tmpfs messages may print before the run stops with
    // exit code 2.
    if (!QFileInfo(settings.bridgeProgram).isExecutable()) {
        printLine(QStringLiteral("ruvo-bench: %1 is not built").arg(settings.bridgeProgram).toLocal8Bit(), stderr);
        return 2;
    }

    ReportWriter::Context context;
    context.commit = parser.value(commit);
    context.socatVersion = socatVersion();
    context.startedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    // Reads the clock separately from startedAt, so the two can differ by a second.
    const QString stem =
        QStringLiteral("bench-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));

    BenchPlan plan(settings);
    plan.run();
    // Removes only the ruvo-bench-logs subfolder this run used, not the tmpfs root.
    if (!settings.tmpfsRoot.isEmpty())
        QDir(settings.tmpfsRoot).removeRecursively();

    ReportWriter writer(plan, context);
    // The Markdown report is printed even if writing the files fails afterwards.
    printLine(writer.markdown().toUtf8(), stdout);
    if (!writer.write(parser.value(results), stem)) {
        printLine(QStringLiteral("ruvo-bench: %1").arg(writer.errorString()).toLocal8Bit(), stderr);
        return 1;
    }
    printLine(QStringLiteral("Report: %1/%2.md and .json")
                  .arg(QDir(parser.value(results)).absolutePath(), stem)
                  .toLocal8Bit(),
        stderr);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ruvo-bench"));
    // Ignoring SIGPIPE makes a write to a closed pipe or socket fail with an error instead of
    // killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Done before anything is started, so every child process inherits the raised limit.
    raiseDescriptorLimit();
    QStringList arguments = QCoreApplication::arguments();
    // Removing "measure" makes the measurement kind the first positional argument for measure's
    // parser.
    if (arguments.value(1) == QLatin1String("measure")) {
        arguments.removeAt(1);
        return measure(arguments);
    }
    return runPlan(arguments);
}
