// Linux implementation of the service control layer: systemd units where
// systemd runs, else JSON record files and detached processes watched
// through /proc.
#include "ServiceControl.h"

#include "FileTrust.h"
#include "HostPaths.h"
#include "ServiceCommandLine.h"
#include "SystemdServices.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <sys/types.h>

namespace ServiceControl {

namespace {

constexpr auto recordSuffix = ".service";

thread_local int t_lastError = 0;

bool fail(QString* error, int code, const QString& message)
{
    t_lastError = code;
    if (error != nullptr)
        *error = message;
    return false;
}

bool succeed()
{
    t_lastError = 0;
    return true;
}

bool conclude(const SystemdServices::Outcome& outcome, QString* error)
{
    return outcome.error == 0 ? succeed() : fail(error, outcome.error, outcome.message);
}

bool usesSystemd()
{
    return backend() == Backend::Systemd;
}

QString servicesDir()
{
    return QString::fromStdString(HostPaths::servicesDir());
}

// Run as root, this layer starts programs and signals processes on the word
// of the records: a store that other users can change is not believed.
QString storeProblem()
{
    if (!FileTrust::isPrivileged())
        return {};
    const QString reason = FileTrust::untrustedReason(servicesDir(), 0);
    return reason.isEmpty() ? QString() : QStringLiteral("The service record store is refused: %1.").arg(reason);
}

// A record that is a link, or that others can change, is refused too: its
// content is not the administrator's.
QString recordProblem(const QString& path)
{
    if (QFileInfo(path).isSymLink())
        return QStringLiteral("The service record %1 is a link.").arg(path);
    if (!FileTrust::isPrivileged())
        return {};
    const QString reason = FileTrust::untrustedReason(path, 0);
    return reason.isEmpty() ? QString() : QStringLiteral("The service record is refused: %1.").arg(reason);
}

// Service names become file names, so path separators and dot names are
// refused, as the host refuses slashes in service names.
bool isValidName(const QString& name)
{
    return !name.isEmpty() && name.size() <= 256 && !name.contains(QLatin1Char('/')) &&
        !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0)) && name != QLatin1String(".") &&
        name != QLatin1String("..");
}

// Service names are case-insensitive, as on the host: "vyx" finds "Vyx".
QString findRecordFile(const QString& name)
{
    if (!isValidName(name))
        return {};
    const QDir dir(servicesDir());
    const QString exact = dir.filePath(name + QLatin1String(recordSuffix));
    if (QFileInfo(exact).isFile())
        return exact;
    const QStringList entries = dir.entryList({QStringLiteral("*") + QLatin1String(recordSuffix)}, QDir::Files);
    for (const QString& entry : entries) {
        if (entry.compare(name + QLatin1String(recordSuffix), Qt::CaseInsensitive) == 0)
            return dir.filePath(entry);
    }
    return {};
}

struct StoredRecord
{
    Record record;
    qint64 pid = 0;
    qint64 startTicks = 0; // start time of the process, guards against pid reuse
    QString executable;    // what the process runs (an interpreter for a script)
};

bool readRecord(const QString& path, StoredRecord* out)
{
    if (!storeProblem().isEmpty() || !recordProblem(path).isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    if (object.isEmpty())
        return false;
    out->record.name = object.value(QLatin1String("name")).toString();
    out->record.binaryPath = object.value(QLatin1String("binPath")).toString();
    out->record.startType =
        object.value(QLatin1String("start")).toString() == QLatin1String("auto") ? StartType::Auto : StartType::Demand;
    out->pid = object.value(QLatin1String("pid")).toInteger();
    out->startTicks = object.value(QLatin1String("startTicks")).toInteger();
    out->executable = object.value(QLatin1String("exe")).toString();
    return !out->record.name.isEmpty();
}

bool writeRecord(const QString& path, const StoredRecord& stored)
{
    QJsonObject object;
    object.insert(QLatin1String("name"), stored.record.name);
    object.insert(QLatin1String("binPath"), stored.record.binaryPath);
    object.insert(QLatin1String("start"),
        stored.record.startType == StartType::Auto ? QLatin1String("auto") : QLatin1String("demand"));
    if (stored.pid > 0) {
        object.insert(QLatin1String("pid"), stored.pid);
        object.insert(QLatin1String("startTicks"), stored.startTicks);
        object.insert(QLatin1String("exe"), stored.executable);
    }
    // Never written through a link; readable by all (sc query), written
    // by its owner only, whatever the umask.
    if (QFileInfo(path).isSymLink())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    file.write(QJsonDocument(object).toJson());
    return file.commit();
}

// Start time of a live process in clock ticks since boot, 0 when the
// process is gone or a zombie (a zombie has ended; only its parent has not
// reaped it yet).
qint64 processStartTicks(qint64 pid)
{
    if (pid <= 0)
        return 0;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The command name in parentheses may contain blanks; fields follow the
    // last closing parenthesis: state is field 3, start time field 22.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 20)
        return 0;
    const QByteArray state = fields.at(0);
    if (state == "Z" || state == "X" || state == "x")
        return 0;
    return fields.at(19).toLongLong();
}

// The program a process runs, empty when it cannot be read (another
// user's process, seen by an unprivileged caller). A program replaced on
// disk since it started (a package upgrade) still counts as itself.
QString processExecutable(qint64 pid)
{
    QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    const QLatin1String deleted(" (deleted)");
    if (target.endsWith(deleted))
        target.chop(deleted.size());
    return target;
}

// The record's pid is still the process the record started: a pid that
// was reused since has another start time.
bool isRunning(const StoredRecord& stored)
{
    return stored.pid > 0 && stored.startTicks != 0 && processStartTicks(stored.pid) == stored.startTicks;
}

// Before a signal: the process also still runs the program it ran at its
// start. A service that replaced its program since (exec) is not signalled.
bool runsRecordedProgram(const StoredRecord& stored)
{
    return !stored.executable.isEmpty() && processExecutable(stored.pid) == stored.executable;
}

// The binary path must name its program by an absolute path: a relative
// one would depend on the caller's working folder.
QString commandLineProblem(const QString& binaryPath)
{
    for (const QChar c : binaryPath) {
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("The binary path holds a control character.");
    }
    const ServiceCommandLine commandLine = ServiceCommandLine::parse(binaryPath);
    if (!commandLine.isValid())
        return commandLine.error();
    if (!QDir::isAbsolutePath(commandLine.program()))
        return QStringLiteral("The program path %1 is not absolute.").arg(commandLine.program());
    return {};
}

// Run as root, a program that another user could have changed is not run.
QString programProblem(const QString& program)
{
    if (!FileTrust::isPrivileged())
        return {};
    const QString reason = FileTrust::untrustedReason(program, 0);
    return reason.isEmpty() ? QString() : QStringLiteral("The program is refused: %1.").arg(reason);
}

QString doesNotExistMessage()
{
    return QStringLiteral("The specified service does not exist as an installed service.");
}

} // namespace

Backend backend()
{
    const QByteArray forced = qgetenv("RUVO_SERVICE_BACKEND");
    if (forced == "systemd")
        return Backend::Systemd;
    if (forced == "records")
        return Backend::Records;
    return QFileInfo(QStringLiteral("/run/systemd/system")).isDir() ? Backend::Systemd : Backend::Records;
}

QString backendName(Backend backend)
{
    return backend == Backend::Systemd ? QStringLiteral("systemd") : QStringLiteral("records");
}

int lastError()
{
    return t_lastError;
}

bool exists(const QString& name)
{
    if (usesSystemd())
        return isValidName(name) && SystemdServices::exists(name);
    return !findRecordFile(name).isEmpty();
}

bool record(const QString& name, Record* out)
{
    if (usesSystemd())
        return isValidName(name) && SystemdServices::record(name, out);
    StoredRecord stored;
    const QString path = findRecordFile(name);
    if (path.isEmpty() || !readRecord(path, &stored))
        return false;
    if (out != nullptr)
        *out = stored.record;
    return true;
}

bool create(const Record& record, QString* error)
{
    if (!isValidName(record.name))
        return fail(error, errorInvalidName, QStringLiteral("The service name is invalid."));
    if (record.binaryPath.isEmpty())
        return fail(error, errorFileNotFound, QStringLiteral("The binary path is empty."));
    if (const QString problem = commandLineProblem(record.binaryPath); !problem.isEmpty())
        return fail(error, errorInvalidParameter, problem);
    if (usesSystemd()) {
        // systemd starts it from now on without asking this layer again.
        const QString program = ServiceCommandLine::parse(record.binaryPath).program();
        if (QFileInfo::exists(program)) {
            if (const QString problem = programProblem(program); !problem.isEmpty())
                return fail(error, errorAccessDenied, problem);
        }
        return conclude(SystemdServices::create(record), error);
    }
    if (!QFileInfo::exists(servicesDir())) {
        if (!QDir().mkpath(servicesDir()))
            return fail(error, errorAccessDenied, QStringLiteral("Cannot create the folder %1.").arg(servicesDir()));
        QFile::setPermissions(servicesDir(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                QFile::ReadOther | QFile::ExeOther);
    }
    if (const QString problem = storeProblem(); !problem.isEmpty())
        return fail(error, errorAccessDenied, problem);
    if (exists(record.name))
        return fail(error, errorServiceExists, QStringLiteral("The specified service already exists."));
    StoredRecord stored;
    stored.record = record;
    const QString path = QDir(servicesDir()).filePath(record.name + QLatin1String(recordSuffix));
    if (!writeRecord(path, stored))
        return fail(error, errorAccessDenied, QStringLiteral("Cannot write the service record %1.").arg(path));
    return succeed();
}

bool remove(const QString& name, QString* error)
{
    if (usesSystemd()) {
        if (!isValidName(name))
            return fail(error, errorServiceDoesNotExist, doesNotExistMessage());
        return conclude(SystemdServices::remove(name), error);
    }
    if (const QString problem = storeProblem(); !problem.isEmpty())
        return fail(error, errorAccessDenied, problem);
    const QString path = findRecordFile(name);
    if (path.isEmpty())
        return fail(error, errorServiceDoesNotExist, doesNotExistMessage());
    if (!QFile::remove(path))
        return fail(error, errorAccessDenied, QStringLiteral("Cannot remove the service record %1.").arg(path));
    return succeed();
}

bool start(const QString& name, QString* error)
{
    if (usesSystemd()) {
        Record found;
        if (!isValidName(name) || !SystemdServices::record(name, &found))
            return fail(error, errorServiceDoesNotExist, doesNotExistMessage());
        const QString program = ServiceCommandLine::parse(found.binaryPath).program();
        if (const QString problem = programProblem(program); !problem.isEmpty())
            return fail(error, errorAccessDenied, problem);
        return conclude(SystemdServices::start(name), error);
    }
    if (const QString problem = storeProblem(); !problem.isEmpty())
        return fail(error, errorAccessDenied, problem);
    const QString path = findRecordFile(name);
    StoredRecord stored;
    if (path.isEmpty() || !readRecord(path, &stored))
        return fail(error, errorServiceDoesNotExist, doesNotExistMessage());
    if (isRunning(stored))
        return fail(
            error, errorServiceAlreadyRunning, QStringLiteral("An instance of the service is already running."));

    if (const QString problem = commandLineProblem(stored.record.binaryPath); !problem.isEmpty())
        return fail(error, errorInvalidParameter, problem);
    const ServiceCommandLine commandLine = ServiceCommandLine::parse(stored.record.binaryPath);
    const QFileInfo binary(commandLine.program());
    if (!binary.isFile() || !binary.isExecutable())
        return fail(error, errorFileNotFound,
            QStringLiteral("The system cannot find the file specified: %1").arg(commandLine.program()));
    if (const QString problem = programProblem(commandLine.program()); !problem.isEmpty())
        return fail(error, errorAccessDenied, problem);

    // A service has no console: its standard streams lead nowhere, and it
    // starts in the root folder so it holds no other folder busy.
    QProcess process;
    process.setProgram(binary.absoluteFilePath());
    process.setArguments(commandLine.arguments());
    process.setWorkingDirectory(QStringLiteral("/"));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid) || pid <= 0)
        return fail(error, errorFileNotFound,
            QStringLiteral("The service program could not be started: %1").arg(binary.absoluteFilePath()));

    stored.pid = pid;
    stored.startTicks = processStartTicks(pid);
    stored.executable = processExecutable(pid);
    if (!writeRecord(path, stored))
        return fail(error, errorAccessDenied, QStringLiteral("Cannot write the service record %1.").arg(path));
    return succeed();
}

bool stop(const QString& name, QString* error, int timeoutMs)
{
    if (usesSystemd()) {
        if (!isValidName(name))
            return fail(error, errorServiceDoesNotExist, doesNotExistMessage());
        return conclude(SystemdServices::stop(name, timeoutMs), error);
    }
    if (const QString problem = storeProblem(); !problem.isEmpty())
        return fail(error, errorAccessDenied, problem);
    const QString path = findRecordFile(name);
    StoredRecord stored;
    if (path.isEmpty() || !readRecord(path, &stored))
        return fail(error, errorServiceDoesNotExist, doesNotExistMessage());
    if (!isRunning(stored))
        return fail(error, errorServiceNotActive, QStringLiteral("The service has not been started."));
    // Signalled only when the pid is provably still the process that was
    // started: same start time and same program.
    if (!runsRecordedProgram(stored))
        return fail(error, errorAccessDenied,
            QStringLiteral("Access is denied (process %1 does not run the recorded program %2).")
                .arg(stored.pid)
                .arg(stored.executable));

    if (::kill(static_cast<pid_t>(stored.pid), SIGTERM) != 0 && errno != ESRCH)
        return fail(
            error, errorAccessDenied, QStringLiteral("Access is denied (cannot signal process %1).").arg(stored.pid));

    if (timeoutMs <= 0)
        return succeed();

    // Not our child (it was started detached), so there is nothing to wait
    // on; watch /proc until it is gone.
    QDeadlineTimer deadline(timeoutMs);
    while (isRunning(stored)) {
        if (deadline.hasExpired())
            return fail(error, errorServiceRequestTimeout,
                QStringLiteral("The service did not respond to the stop request in a timely fashion."));
        QThread::msleep(20);
    }
    // The record may have been deleted or restarted while we waited (an
    // `sc delete` racing this stop): clear the pid only in the record that
    // still names the process we stopped, never resurrect a deleted one.
    StoredRecord current;
    if (readRecord(path, &current) && current.pid == stored.pid && current.startTicks == stored.startTicks) {
        current.pid = 0;
        current.startTicks = 0;
        writeRecord(path, current);
    }
    return succeed();
}

State query(const QString& name)
{
    if (usesSystemd())
        return isValidName(name) ? SystemdServices::query(name) : State::Stopped;
    const QString path = findRecordFile(name);
    StoredRecord stored;
    if (path.isEmpty() || !readRecord(path, &stored))
        return State::Stopped;
    return isRunning(stored) ? State::Running : State::Stopped;
}

qint64 processId(const QString& name)
{
    if (usesSystemd())
        return isValidName(name) ? SystemdServices::processId(name) : 0;
    const QString path = findRecordFile(name);
    StoredRecord stored;
    if (path.isEmpty() || !readRecord(path, &stored) || !isRunning(stored))
        return 0;
    return stored.pid;
}

QString binaryPath(const QString& name)
{
    Record found;
    return record(name, &found) ? found.binaryPath : QString();
}

QStringList services()
{
    if (usesSystemd())
        return SystemdServices::services();
    QStringList names;
    const QDir dir(servicesDir());
    const QStringList entries =
        dir.entryList({QStringLiteral("*") + QLatin1String(recordSuffix)}, QDir::Files, QDir::Name);
    for (const QString& entry : entries) {
        StoredRecord stored;
        if (readRecord(dir.filePath(entry), &stored))
            names << stored.record.name;
    }
    return names;
}

QStringList automaticServices()
{
    QStringList names;
    for (const QString& name : services()) {
        Record found;
        if (record(name, &found) && found.startType == StartType::Auto)
            names << found.name;
    }
    return names;
}

QStringList startAutomaticServices(QStringList* errors)
{
    QStringList failed;
    for (const QString& name : automaticServices()) {
        if (query(name) == State::Running)
            continue;
        QString error;
        if (!start(name, &error)) {
            failed << name;
            if (errors != nullptr)
                *errors << error;
        }
    }
    return failed;
}

QStringList stopAllServices(QStringList* errors, int timeoutMs)
{
    QStringList failed;
    for (const QString& name : services()) {
        if (query(name) == State::Stopped)
            continue;
        QString error;
        if (!stop(name, &error, timeoutMs)) {
            failed << name;
            if (errors != nullptr)
                *errors << error;
        }
    }
    return failed;
}

} // namespace ServiceControl
