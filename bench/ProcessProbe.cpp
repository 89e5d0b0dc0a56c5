// /proc readings of the relay processes.
#include "ProcessProbe.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <unistd.h>

namespace {

QByteArray readProcFile(const QString& path)
{
    QFile file(path);
    // /proc files report a size of 0; readAll() reads until the end.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Value of a "Name:   123 kB" line, or 0.
qint64 fieldValue(const QByteArray& text, const QByteArray& name)
{
    const qsizetype at = text.indexOf("\n" + name + ":");
    const qsizetype start = at < 0 ? (text.startsWith(name + ":") ? 0 : -1) : at + 1;
    if (start < 0)
        return 0;
    const qsizetype end = text.indexOf('\n', start);
    const QByteArray line = text.mid(start + name.size() + 1, end < 0 ? -1 : end - start - name.size() - 1);
    return line.trimmed().split(' ').value(0).toLongLong();
}

} // namespace

namespace ProcessProbe {

ProcessSample sample(const QList<qint64>& pids)
{
    static const qint64 tickNs = 1000000000LL / qMax(1L, ::sysconf(_SC_CLK_TCK));
    ProcessSample result;
    for (qint64 pid : pids) {
        const QString base = QStringLiteral("/proc/%1").arg(pid);
        const QByteArray stat = readProcFile(base + QStringLiteral("/stat"));
        if (stat.isEmpty())
            continue;
        ++result.processes;
        // Fields after the command name, which is in parentheses and may hold blanks.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        // utime and stime are fields 14 and 15 of the whole line, 12 and 13 here (from 0).
        result.cpuTickNs += (fields.value(11).toLongLong() + fields.value(12).toLongLong()) * tickNs;

        const QByteArray status = readProcFile(base + QStringLiteral("/status"));
        result.rssKb += fieldValue(status, "VmRSS");
        result.pssKb += fieldValue(readProcFile(base + QStringLiteral("/smaps_rollup")), "Pss");

        const QStringList tasks = QDir(base + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& task : tasks) {
            const QString taskBase = base + QStringLiteral("/task/") + task;
            const QByteArray taskStatus = readProcFile(taskBase + QStringLiteral("/status"));
            if (taskStatus.isEmpty())
                continue;
            ++result.threads;
            result.voluntarySwitches += fieldValue(taskStatus, "voluntary_ctxt_switches");
            result.involuntarySwitches += fieldValue(taskStatus, "nonvoluntary_ctxt_switches");
            result.cpuNs += readProcFile(taskBase + QStringLiteral("/schedstat")).split(' ').value(0).toLongLong();
        }
    }
    return result;
}

qint64 cpuNsBetween(const ProcessSample& before, const ProcessSample& after)
{
    const qint64 precise = after.cpuNs - before.cpuNs;
    return precise > 0 ? precise : qMax<qint64>(0, after.cpuTickNs - before.cpuTickNs);
}

} // namespace ProcessProbe
