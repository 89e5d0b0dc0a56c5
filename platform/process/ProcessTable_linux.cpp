// Linux implementation of the process snapshot: the numeric entries of /proc.
#include "ProcessTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace ProcessTable {

namespace {

QString procPath(qint64 pid, const char* entry)
{
    return QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(entry));
}

QString fileNameOf(QString path)
{
    // A program replaced or removed while it runs shows " (deleted)".
    const QLatin1String deleted(" (deleted)");
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    return QFileInfo(path).fileName();
}

} // namespace

QString imageName(qint64 pid)
{
    if (pid <= 0)
        return {};
    // The link is readable only for our own processes unless we are root;
    // the command line and the short name are readable for all.
    const QString exe = QFile::symLinkTarget(procPath(pid, "exe"));
    if (!exe.isEmpty())
        return fileNameOf(exe);

    QFile cmdline(procPath(pid, "cmdline"));
    if (cmdline.open(QIODevice::ReadOnly)) {
        const QByteArray first = cmdline.read(4096).split('\0').value(0);
        if (!first.isEmpty())
            return fileNameOf(QString::fromLocal8Bit(first));
    }
    QFile comm(procPath(pid, "comm"));
    if (comm.open(QIODevice::ReadOnly))
        return QString::fromLocal8Bit(comm.readAll()).trimmed();
    return {};
}

QList<Entry> snapshot()
{
    QList<Entry> entries;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        bool isNumber = false;
        const qint64 pid = name.toLongLong(&isNumber);
        if (!isNumber || pid <= 0)
            continue;
        const QString image = imageName(pid);
        if (image.isEmpty())
            continue;
        entries.append({pid, image});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.pid < b.pid; });
    return entries;
}

bool terminate(qint64 pid)
{
    if (pid <= 0)
        return false;
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

bool killProcessByName(const QString& imageName)
{
    if (imageName.isEmpty())
        return false;
    const qint64 self = ::getpid();
    for (const Entry& entry : snapshot()) {
        if (entry.pid == self || entry.imageName.compare(imageName, Qt::CaseInsensitive) != 0)
            continue;
        return terminate(entry.pid);
    }
    return false;
}

} // namespace ProcessTable
