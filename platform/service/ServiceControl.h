// The service control layer: the stand-in for the host's service control
// manager. One record file per service under HostPaths::servicesDir() holds
// its name, binary path, start type and, while it runs, its process id.
#pragma once

#include <QString>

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
// SIGTERM, then waits up to timeoutMs for the process to end.
bool stop(const QString& name, QString* error = nullptr, int timeoutMs = 30000);
// A record whose pid is dead counts as stopped. A missing service: Stopped.
State query(const QString& name);
// Empty when the service does not exist.
QString binaryPath(const QString& name);
// Services with start type Auto (for the boot-time starter).
QStringList automaticServices();

} // namespace ServiceControl
