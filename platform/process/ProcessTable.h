// Snapshot of the host's processes and their termination, read from /proc.
#pragma once

#include <QList>
#include <QString>

namespace ProcessTable {

struct Entry
{
    qint64 pid = 0;
    // File name of the program image without its folder ("Brivane"), as the
    // host's process snapshot names it.
    QString imageName;
};

// Every process visible in /proc, ordered by process id. Processes that end
// while the snapshot is taken are left out.
QList<Entry> snapshot();

// Image name of one process: the file name of its program (/proc/<pid>/exe),
// else of its first argument, else its short command name. Empty when the
// process does not exist.
QString imageName(qint64 pid);

// Ends the process at once (it gets no chance to clean up), as the host's
// terminate call does. False when it does not exist or may not be signalled.
bool terminate(qint64 pid);

// Terminates the first process whose image name equals imageName without
// regard to case; the search ends at that match. True if one was terminated.
// The calling process itself is never matched.
bool killProcessByName(const QString& imageName);

} // namespace ProcessTable
