// Linux implementation of the service control layer: JSON record files and
// detached processes watched through /proc.
#include "ServiceControl.h"

#include "HostPaths.h"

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

QString servicesDir()
{
    return QString::fromStdString(HostPaths::servicesDir());
}

// Service names become file names, so path separators and dot names are
// refused, as the host refuses slashes in service names.
bool isValidName(const QString& name)
{
    return !name.isEmpty() && name.size() <= 256 && !name.contains(QLatin1Char('/'))
        && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0)) && name != QLatin1String(".")
        && name != QLatin1String("..");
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
};

bool readRecord(const QString& path, StoredRecord* out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    if (object.isEmpty())
        return false;
    out->record.name = object.value(QLatin1String("name")).toString();
    out->record.binaryPath = object.value(QLatin1String("binPath")).toString();
    out->record.startType = object.value(QLatin1String("start")).toString() == QLatin1String("auto")
        ? StartType::Auto
        : StartType::Demand;
    out->pid = object.value(QLatin1String("pid")).toInteger();
    out->startTicks = object.value(QLatin1String("startTicks")).toInteger();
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
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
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

bool isRunning(const StoredRecord& stored)
{
    if (stored.pid <= 0)
        return false;
    const qint64 ticks = processStartTicks(stored.pid);
    return ticks != 0 && (stored.startTicks == 0 || ticks == stored.startTicks);
}

QString doesNotExistMessage()
{
    return QStringLiteral("The specified service does not exist as an installed service.");
}

} // namespace

int lastError()
{
    return t_lastError;
}

bool exists(const QString& name)
{
    return !findRecordFile(name).isEmpty();
}

bool record(const QString& name, Record* out)
{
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
        return fail(error, ErrorInvalidName, QStringLiteral("The service name is invalid."));
    if (record.binaryPath.isEmpty())
        return fail(error, ErrorFileNotFound, QStringLiteral("The binary path is empty."));
    if (exists(record.name))
        return fail(error, ErrorServiceExists, QStringLiteral("The specified service already exists."));
    if (!QDir().mkpath(servicesDir()))
        return fail(error, ErrorAccessDenied, QStringLiteral("Cannot create the folder %1.").arg(servicesDir()));
    StoredRecord stored;
    stored.record = record;
    const QString path = QDir(servicesDir()).filePath(record.name + QLatin1String(recordSuffix));
    if (!writeRecord(path, stored))
        return fail(error, ErrorAccessDenied, QStringLiteral("Cannot write the service record %1.").arg(path));
    return succeed();
}

bool remove(const QString& name, QString* error)
{
    const QString path = findRecordFile(name);
    if (path.isEmpty())
        return fail(error, ErrorServiceDoesNotExist, doesNotExistMessage());
    if (!QFile::remove(path))
        return fail(error, ErrorAccessDenied, QStringLiteral("Cannot remove the service record %1.").arg(path));
    return succeed();
}

bool start(const QString& name, QString* error)
{
    const QString path = findRecordFile(name);
    StoredRecord stored;
    if (path.isEmpty() || !readRecord(path, &stored))
        return fail(error, ErrorServiceDoesNotExist, doesNotExistMessage());
    if (isRunning(stored))
        return fail(error, ErrorServiceAlreadyRunning, QStringLiteral("An instance of the service is already running."));

    const QFileInfo binary(stored.record.binaryPath);
    if (!binary.isFile() || !binary.isExecutable())
        return fail(error, ErrorFileNotFound,
                    QStringLiteral("The system cannot find the file specified: %1").arg(stored.record.binaryPath));

    // A service has no console: its standard streams lead nowhere, and it
    // starts in the root folder so it holds no other folder busy.
    QProcess process;
    process.setProgram(binary.absoluteFilePath());
    process.setArguments({});
    process.setWorkingDirectory(QStringLiteral("/"));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid) || pid <= 0)
        return fail(error, ErrorFileNotFound,
                    QStringLiteral("The service program could not be started: %1").arg(binary.absoluteFilePath()));

    stored.pid = pid;
    stored.startTicks = processStartTicks(pid);
    if (!writeRecord(path, stored))
        return fail(error, ErrorAccessDenied, QStringLiteral("Cannot write the service record %1.").arg(path));
    return succeed();
}

bool stop(const QString& name, QString* error, int timeoutMs)
{
    const QString path = findRecordFile(name);
    StoredRecord stored;
    if (path.isEmpty() || !readRecord(path, &stored))
        return fail(error, ErrorServiceDoesNotExist, doesNotExistMessage());
    if (!isRunning(stored))
        return fail(error, ErrorServiceNotActive, QStringLiteral("The service has not been started."));

    if (::kill(static_cast<pid_t>(stored.pid), SIGTERM) != 0 && errno != ESRCH)
        return fail(error, ErrorAccessDenied, QStringLiteral("Access is denied (cannot signal process %1).").arg(stored.pid));

    if (timeoutMs <= 0)
        return succeed();

    // Not our child (it was started detached), so there is nothing to wait
    // on; watch /proc until it is gone.
    QDeadlineTimer deadline(timeoutMs);
    while (isRunning(stored)) {
        if (deadline.hasExpired())
            return fail(error, ErrorServiceRequestTimeout,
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
    const QString path = findRecordFile(name);
    StoredRecord stored;
    if (path.isEmpty() || !readRecord(path, &stored))
        return State::Stopped;
    return isRunning(stored) ? State::Running : State::Stopped;
}

qint64 processId(const QString& name)
{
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
    QStringList names;
    const QDir dir(servicesDir());
    const QStringList entries = dir.entryList({QStringLiteral("*") + QLatin1String(recordSuffix)}, QDir::Files, QDir::Name);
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
    const QDir dir(servicesDir());
    const QStringList entries = dir.entryList({QStringLiteral("*") + QLatin1String(recordSuffix)}, QDir::Files, QDir::Name);
    for (const QString& entry : entries) {
        StoredRecord stored;
        if (readRecord(dir.filePath(entry), &stored) && stored.record.startType == StartType::Auto)
            names << stored.record.name;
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
    const QDir dir(servicesDir());
    const QStringList entries = dir.entryList({QStringLiteral("*") + QLatin1String(recordSuffix)}, QDir::Files, QDir::Name);
    for (const QString& entry : entries) {
        StoredRecord stored;
        if (!readRecord(dir.filePath(entry), &stored) || !isRunning(stored))
            continue;
        QString error;
        if (!stop(stored.record.name, &error, timeoutMs)) {
            failed << stored.record.name;
            if (errors != nullptr)
                *errors << error;
        }
    }
    return failed;
}

} // namespace ServiceControl
