// Limits the host puts on the service process.
#pragma once

#include <QString>

namespace ResourceLimits {

struct OpenFileLimit
{
    // Soft limit before and after; equal when nothing changed.
    quint64 before = 0;
    quint64 after = 0;
    // Why the limit could not be read or raised; empty on success.
    QString error;
};

// Raises the soft limit on open files to the hard limit. Every register
// costs the service several descriptors (its port, four sockets, the event
// pipes of its threads), and a service manager's default soft limit of 1024
// runs out at a few dozen registers.
OpenFileLimit raiseOpenFileLimit();

// A write past a file size limit then fails with an error, which the logging
// reports and survives, instead of ending the process with a signal.
void ignoreFileSizeSignal();

} // namespace ResourceLimits
