// Reads what a group of processes costs from /proc: CPU time, context
// switches (each voluntary switch is a wake-up of a sleeping thread), memory
// and threads, summed over every thread of every process.
#pragma once

#include <QList>
#include <QtGlobal>

struct ProcessSample
{
    // Time on a CPU of the threads alive now, in nanoseconds (schedstat).
    qint64 cpuNs = 0;
    // User plus system time of the processes including ended threads, in
    // nanoseconds at clock-tick resolution (stat).
    qint64 cpuTickNs = 0;
    qint64 voluntarySwitches = 0;
    qint64 involuntarySwitches = 0;
    qint64 rssKb = 0;
    qint64 pssKb = 0;
    int threads = 0;
    int processes = 0;

    qint64 contextSwitches() const { return voluntarySwitches + involuntarySwitches; }
};

namespace ProcessProbe {

// Processes that have gone are skipped.
ProcessSample sample(const QList<qint64>& pids);

// CPU time between two samples: the precise schedstat reading, or the
// tick-counted stat reading when threads ended in between and the precise
// one went backwards (it forgets ended threads).
qint64 cpuNsBetween(const ProcessSample& before, const ProcessSample& after);

} // namespace ProcessProbe
