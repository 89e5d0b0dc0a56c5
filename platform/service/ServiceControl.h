// The service control layer: the stand-in for the host's service control
// manager, with two backends. Where systemd runs as the init system, each
// service is a systemd unit (see SystemdServices). Elsewhere (containers,
// tests) one record file per service under HostPaths::servicesDir() holds
// its name, binary path, start type and, while it runs, its process id, and
// this layer starts the program itself, detached.
#pragma once

#include <QString>
#include <QStringList>

namespace ServiceControl {

enum class StartType { Auto, Demand };

// Numbers as the `sc query` tool prints them. The pending states come only
// from systemd.
enum class State { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

enum class Backend { Records, Systemd };

// The one place where the backend is chosen, from the host: systemd when
// it runs as the init system (/run/systemd/system exists), else the
// records. RUVO_SERVICE_BACKEND ("systemd" or "records") overrides it.
Backend backend();
// "systemd" or "records".
QString backendName(Backend backend);

struct Record
{
    QString name;
    QString binaryPath; // a command line: program path, then arguments
    StartType startType = StartType::Demand;
};

bool exists(const QString& name);
// Fails (false, *error set) when the service exists already, the record
// cannot be written or the binary path does not name its program by an
// absolute path (errorInvalidParameter).
//
// Run as root, every call refuses a record store (and each record) that a
// user other than root can change (errorAccessDenied), and start() refuses
// a program that such a user could have changed, or that lies in a folder
// such a user can write.
bool create(const Record& record, QString* error = nullptr);
// Fails when the service does not exist. A running service is not stopped.
bool remove(const QString& name, QString* error = nullptr);
// Spawns the program of the binary path, a command line read as
// ServiceCommandLine does, detached, and records its pid.
// Fails when the service does not exist, already runs or cannot be spawned.
bool start(const QString& name, QString* error = nullptr);
// SIGTERM (only to a process whose start time and program are still those
// recorded at its start), then waits up to timeoutMs for the process to end (fails when it
// has not). With timeoutMs 0 or less it only sends the stop request, as the
// host's control call does, and succeeds once the request is delivered;
// query() tells when the service has stopped.
bool stop(const QString& name, QString* error = nullptr, int timeoutMs = 30000);
// A record whose pid is dead counts as stopped. A missing service: Stopped.
State query(const QString& name);
// Empty when the service does not exist.
QString binaryPath(const QString& name);
// Names of every service, sorted.
QStringList services();
// Services with start type Auto (for the boot-time starter).
QStringList automaticServices();

// Additions of this layer beyond the tool's verbs.

// The record of a service (name as stored, which may differ in case from the
// name asked for); false when the service does not exist.
bool record(const QString& name, Record* out);
// Process id of a running service, 0 when it is stopped or missing.
qint64 processId(const QString& name);
// Starts every automatic service that is not running (boot time); returns
// the names that failed, each with its message in *errors.
QStringList startAutomaticServices(QStringList* errors = nullptr);
// Stops every running service (shutdown); same result convention.
QStringList stopAllServices(QStringList* errors = nullptr, int timeoutMs = 30000);

// Windows error numbers that the tool prints with its failures.
constexpr int errorFileNotFound = 2;
constexpr int errorAccessDenied = 5;
constexpr int errorInvalidParameter = 87;
constexpr int errorInvalidName = 123;
constexpr int errorServiceAlreadyRunning = 1056;
constexpr int errorServiceDoesNotExist = 1060;
constexpr int errorServiceNotActive = 1062;
constexpr int errorServiceExists = 1073;
constexpr int errorServiceRequestTimeout = 1053;

// Error number of the last failed call on this thread (0 after a success).
int lastError();

} // namespace ServiceControl
