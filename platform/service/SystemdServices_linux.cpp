// Services as systemd units: unit files written here, everything else asked
// of systemctl.
#include "SystemdServices.h"

#include "ServiceCommandLine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

using Outcome = SystemdServices::Outcome;

// The section that carries what `sc create` was given; systemd ignores
// sections whose names begin with X-.
const QString ownSection = QStringLiteral("[X-Sc]");

// Generous against a busy host; systemctl waits for the job itself.
constexpr int systemctlTimeoutMs = 120000;

// Result of one systemctl call, with stdout and stderr merged into output.
struct Run
{
    int exitCode = -1; // -1: systemctl could not be run or did not finish
    QString output;
};

// Finds systemctl on the PATH and blocks the caller until it ends or timeoutMs passes; a program
// that is missing, won't start, times out or crashes yields exitCode -1, so callers treat any
// nonzero exitCode as failure.
Run systemctl(const QStringList& arguments, int timeoutMs = systemctlTimeoutMs)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    if (program.isEmpty())
        return {-1, QStringLiteral("systemctl is not installed")};
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return {-1, QStringLiteral("systemctl cannot be run")};
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // The second wait collects the killed process before the QProcess goes out of scope.
        process.waitForFinished();
        return {-1, QStringLiteral("systemctl did not finish in time")};
    }
    const QString output = QString::fromLocal8Bit(process.readAll()).trimmed();
    // After a crash the exit code means nothing, so -1 is reported with whatever was printed.
    if (process.exitStatus() != QProcess::NormalExit)
        return {-1, output};
    return {process.exitCode(), output};
}

Outcome failure(int error, const QString& message)
{
    return {error, message};
}

// Asks for five properties in one call; "--" keeps a unit name that begins with '-' from being
// read as an option. On failure the map is empty, so every value() lookup yields an empty string.
QMap<QString, QString> show(const QString& unit)
{
    QMap<QString, QString> properties;
    const Run run = systemctl({QStringLiteral("show"), QStringLiteral("-p"), QStringLiteral("LoadState"),
        QStringLiteral("-p"), QStringLiteral("ActiveState"), QStringLiteral("-p"), QStringLiteral("MainPID"),
        QStringLiteral("-p"), QStringLiteral("FragmentPath"), QStringLiteral("-p"), QStringLiteral("UnitFileState"),
        QStringLiteral("--"), unit});
    if (run.exitCode != 0)
        return properties;
    for (const QString& line : run.output.split(QLatin1Char('\n'))) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Splits at the first '=', so a value may itself contain '='; "FragmentPath=/a/b.service"
        // gives key FragmentPath. Lines with no key are skipped.
        if (equals > 0)
            properties.insert(line.left(equals), line.mid(equals + 1));
    }
    return properties;
}

QString ownUnitPath(const QString& name)
{
    // unitName escapes '/' as \x2f, so a service name cannot reach outside unitDir.
    return QDir(SystemdServices::unitDir()).filePath(SystemdServices::unitName(name));
}

// The unit's file: one that `create` wrote, else wherever systemd loaded
// it from (a unit that a package installed). Empty when there is none.
QString unitFile(const QString& name)
{
    const QString own = ownUnitPath(name);
    // A unit written by create counts even before systemd has reloaded it.
    if (QFileInfo(own).isFile())
        return own;
    const QMap<QString, QString> properties = show(SystemdServices::unitName(name));
    // Any other LoadState, such as "not-found", means there is no unit.
    if (properties.value(QStringLiteral("LoadState")) != QLatin1String("loaded"))
        return {};
    return properties.value(QStringLiteral("FragmentPath"));
}

// Keys of the unit's own section and its ExecStart line.
QMap<QString, QString> readUnit(const QString& path)
{
    // Tracks the current section header; keeps every key of the own section plus ExecStart from
    // [Service], and a later duplicate key overwrites an earlier one. Headers must match exactly
    // after trimming.
    QMap<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    QString section;
    for (const QString& raw : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            section = line;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0 || line.startsWith(QLatin1Char('#')))
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (section == ownSection)
            values.insert(key, value);
        else if (section == QLatin1String("[Service]") && key == QLatin1String("ExecStart"))
            values.insert(QStringLiteral("ExecStart"), value);
    }
    return values;
}

// One word of a systemd command line: quoted, with the characters that
// systemd would read as escapes, specifiers or variables kept literal.
QString execWord(const QString& word)
{
    // Backslash and quote get a backslash; '%' and '$' are doubled. For a"b%c: a, then \" , b,
    // then %%, c, so the result is "a\"b%%c" with surrounding quotes.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : word) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            quoted += QLatin1Char('\\');
        else if (c == QLatin1Char('%') || c == QLatin1Char('$'))
            quoted += c;
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

} // namespace

QString SystemdServices::unitDir()
{
    // An empty variable counts as unset.
    const QString dir = qEnvironmentVariable("RUVO_SYSTEMD_UNIT_DIR");
    return dir.isEmpty() ? QStringLiteral("/etc/systemd/system") : dir;
}

QString SystemdServices::unitName(const QString& serviceName)
{
    QString unit;
    // Lower-cases first, so "Vyx" and "vyx" share one unit, then escapes UTF-8 bytes one by one; a
    // byte above 0x7F is negative as char, fails every plain test and is cast to unsigned for its
    // hex. "My Svc.1" becomes my\x20svc.1.service; a leading '.' becomes \x2e.
    const QByteArray bytes = serviceName.toLower().toUtf8();
    for (const char c : bytes) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '_' || c == '-' ||
            (c == '.' && !unit.isEmpty());
        if (plain)
            unit += QLatin1Char(c);
        else
            unit += QStringLiteral("\\x%1").arg(static_cast<unsigned char>(c), 2, 16, QLatin1Char('0'));
    }
    return unit + QStringLiteral(".service");
}

QString SystemdServices::unitText(const ServiceControl::Record& record)
{
    // ExecStart gets the parsed words, each quoted; BinPath keeps the record's text unchanged so
    // record() can return it exactly.
    const ServiceCommandLine commandLine = ServiceCommandLine::parse(record.binaryPath);
    QStringList words{execWord(commandLine.program())};
    for (const QString& argument : commandLine.arguments())
        words << execWord(argument);
    // Auto is written as Start=auto and anything else as demand; create also enables Auto units.
    const bool automatic = record.startType == ServiceControl::StartType::Auto;
    // The bridge serves hundreds of registers, each with a port and four
    // sockets: far more descriptors than the default 1024. Its own stop
    // ends every worker within seconds; the stop time-out leaves it room.
    return QStringLiteral("# Written by sc for the service \"%1\"; `sc delete %1` removes it.\n"
                          "[Unit]\n"
                          "Description=%1\n"
                          "Wants=network-online.target\n"
                          "After=network-online.target\n"
                          "\n"
                          "[Service]\n"
                          "Type=simple\n"
                          "ExecStart=%2\n"
                          "WorkingDirectory=/\n"
                          "Restart=on-failure\n"
                          "RestartSec=5\n"
                          "KillSignal=SIGTERM\n"
                          "TimeoutStopSec=30\n"
                          "LimitNOFILE=65536\n"
                          "\n"
                          "[Install]\n"
                          "WantedBy=multi-user.target\n"
                          "\n"
                          "%3\n"
                          "Name=%1\n"
                          "BinPath=%4\n"
                          "Start=%5\n")
        .arg(record.name, words.join(QLatin1Char(' ')), ownSection, record.binaryPath,
            automatic ? QStringLiteral("auto") : QStringLiteral("demand"));
}

bool SystemdServices::exists(const QString& name)
{
    // True for a unit written by create or for any unit systemd reports as loaded, such as one a
    // package installed.
    return !unitFile(name).isEmpty();
}

bool SystemdServices::record(const QString& name, ServiceControl::Record* out)
{
    const QString path = unitFile(name);
    if (path.isEmpty())
        return false;
    const QMap<QString, QString> values = readUnit(path);
    if (out != nullptr) {
        // A unit without the own section falls back to the given name, the raw ExecStart text, and
        // systemd's UnitFileState for the start type.
        out->name = values.value(QStringLiteral("Name"), name);
        out->binaryPath = values.value(QStringLiteral("BinPath"), values.value(QStringLiteral("ExecStart")));
        const QString start = values.contains(QStringLiteral("Start"))
            ? values.value(QStringLiteral("Start"))
            : show(unitName(name)).value(QStringLiteral("UnitFileState"));
        // Only "auto" or "enabled" map to Auto; values such as "static", "disabled" or an empty
        // one map to Demand.
        out->startType = start == QLatin1String("auto") || start == QLatin1String("enabled")
            ? ServiceControl::StartType::Auto
            : ServiceControl::StartType::Demand;
    }
    return true;
}

Outcome SystemdServices::create(const ServiceControl::Record& record)
{
    // exists also sees package units, so a name a package already uses is refused.
    if (exists(record.name))
        return failure(ServiceControl::errorServiceExists, QStringLiteral("The specified service already exists."));
    const QString path = ownUnitPath(record.name);
    // A target that is a symbolic link is refused instead of being written through.
    if (!QDir().mkpath(unitDir()) || QFileInfo(path).isSymLink())
        return failure(ServiceControl::errorAccessDenied, QStringLiteral("Cannot write the unit %1.").arg(path));
    // QSaveFile writes elsewhere and moves the result into place on commit, so a failed write
    // leaves no partial unit at path.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failure(ServiceControl::errorAccessDenied, QStringLiteral("Cannot write the unit %1.").arg(path));
    // Mode 0644: only the owner may change the unit, everyone may read it.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    file.write(unitText(record).toUtf8());
    if (!file.commit())
        return failure(ServiceControl::errorAccessDenied, QStringLiteral("Cannot write the unit %1.").arg(path));

    // systemd must reload before it can enable the new unit; enable runs only for Auto and only
    // after a successful reload.
    Run run = systemctl({QStringLiteral("daemon-reload")});
    if (run.exitCode == 0 && record.startType == ServiceControl::StartType::Auto)
        run = systemctl({QStringLiteral("enable"), QStringLiteral("--"), unitName(record.name)});
    // The message returned is the output of whichever systemctl call failed.
    if (run.exitCode != 0) {
        // Half a service is no service: the unit goes again.
        QFile::remove(path);
        // Reloading again makes systemd drop the unit whose file was just removed.
        systemctl({QStringLiteral("daemon-reload")});
        return failure(ServiceControl::errorAccessDenied, run.output);
    }
    return {};
}

Outcome SystemdServices::remove(const QString& name)
{
    const QString path = ownUnitPath(name);
    // Only units written by create are removed; a unit systemd loads from elsewhere is refused.
    if (!QFileInfo(path).isFile()) {
        if (exists(name))
            return failure(ServiceControl::errorAccessDenied,
                QStringLiteral("The service belongs to an installed package; remove the package instead."));
        return failure(ServiceControl::errorServiceDoesNotExist,
            QStringLiteral("The specified service does not exist as an installed service."));
    }
    // As on the host, a running service goes on running until it stops.
    systemctl({QStringLiteral("disable"), QStringLiteral("--"), unitName(name)});
    if (!QFile::remove(path))
        return failure(ServiceControl::errorAccessDenied, QStringLiteral("Cannot remove the unit %1.").arg(path));
    systemctl({QStringLiteral("daemon-reload")});
    return {};
}

Outcome SystemdServices::start(const QString& name)
{
    if (!exists(name))
        return failure(ServiceControl::errorServiceDoesNotExist,
            QStringLiteral("The specified service does not exist as an installed service."));
    // Refuses only Running; a unit in StartPending is passed on to systemctl start.
    if (query(name) == ServiceControl::State::Running)
        return failure(ServiceControl::errorServiceAlreadyRunning,
            QStringLiteral("An instance of the service is already running."));
    const Run run = systemctl({QStringLiteral("start"), QStringLiteral("--"), unitName(name)});
    // Every failed start is reported with the request-timeout code and systemctl's output.
    if (run.exitCode != 0)
        return failure(ServiceControl::errorServiceRequestTimeout, run.output);
    return {};
}

Outcome SystemdServices::stop(const QString& name, int timeoutMs)
{
    if (!exists(name))
        return failure(ServiceControl::errorServiceDoesNotExist,
            QStringLiteral("The specified service does not exist as an installed service."));
    if (query(name) == ServiceControl::State::Stopped)
        return failure(ServiceControl::errorServiceNotActive, QStringLiteral("The service has not been started."));
    // With timeoutMs <= 0, --no-block returns once the stop job is queued; otherwise systemctl
    // waits for the stop and is itself allowed timeoutMs, after which the result is -1 with
    // "systemctl did not finish in time", which is returned as the message.
    const Run run = timeoutMs <= 0
        ? systemctl({QStringLiteral("stop"), QStringLiteral("--no-block"), QStringLiteral("--"), unitName(name)})
        : systemctl({QStringLiteral("stop"), QStringLiteral("--"), unitName(name)}, timeoutMs);
    if (run.exitCode != 0)
        return failure(ServiceControl::errorServiceRequestTimeout,
            run.output.isEmpty()
                ? QStringLiteral("The service did not respond to the stop request in a timely fashion.")
                : run.output);
    return {};
}

ServiceControl::State SystemdServices::query(const QString& name)
{
    // "failed", "inactive", and an empty state from an unknown unit or failed systemctl all fall
    // to Stopped.
    const QString state = show(unitName(name)).value(QStringLiteral("ActiveState"));
    if (state == QLatin1String("active") || state == QLatin1String("reloading"))
        return ServiceControl::State::Running;
    if (state == QLatin1String("activating"))
        return ServiceControl::State::StartPending;
    if (state == QLatin1String("deactivating"))
        return ServiceControl::State::StopPending;
    return ServiceControl::State::Stopped;
}

qint64 SystemdServices::processId(const QString& name)
{
    // MainPID is 0 for a unit without a running main process, and an empty value from a failed
    // show also converts to 0.
    return show(unitName(name)).value(QStringLiteral("MainPID")).toLongLong();
}

QStringList SystemdServices::services()
{
    QStringList names;
    const QDir dir(unitDir());
    // Only files in unitDir are read; a file without a Name key in the own section is skipped. The
    // final sort is by service name, ignoring case, not by file name.
    for (const QString& entry : dir.entryList({QStringLiteral("*.service")}, QDir::Files, QDir::Name)) {
        const QMap<QString, QString> values = readUnit(dir.filePath(entry));
        if (values.contains(QStringLiteral("Name")))
            names << values.value(QStringLiteral("Name"));
    }
    names.sort(Qt::CaseInsensitive);
    return names;
}
