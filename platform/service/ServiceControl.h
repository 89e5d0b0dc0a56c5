// The service control layer: the stand-in for the host's service control
// manager. One record file per service under HostPaths::servicesDir() holds
// its name, binary path, start type and, while it runs, its process id.
#pragma once

#include <QString>
#include <QStringList>

namespace ServiceControl {

enum class StartType { Auto, Demand };

// Numbers as the `sc query` tool prints them.
enum class State { Stopped = 1, Running = 4 };

struct Record
{
    QString name;
    QString binaryPath;
    StartType startType = StartType::Demand;
};

bool exists(const QString& name);
// Fails (false, *error set) when the service exists already or the record
// cannot be written.
bool create(const Record& record, QString* error = nullptr);
// Fails when the service does not exist. A running service is not stopped.
bool remove(const QString& name, QString* error = nullptr);
// Spawns the binary with no arguments, detached, and records its pid.
// Fails when the service does not exist, already runs or cannot be spawned.
bool start(const QString& name, QString* error = nullptr);
// SIGTERM, then waits up to timeoutMs for the process to end (fails when it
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
constexpr int ErrorFileNotFound = 2;
constexpr int ErrorAccessDenied = 5;
constexpr int ErrorInvalidName = 123;
constexpr int ErrorServiceAlreadyRunning = 1056;
constexpr int ErrorServiceDoesNotExist = 1060;
constexpr int ErrorServiceNotActive = 1062;
constexpr int ErrorServiceExists = 1073;
constexpr int ErrorServiceRequestTimeout = 1053;

// Error number of the last failed call on this thread (0 after a success).
int lastError();

} // namespace ServiceControl
