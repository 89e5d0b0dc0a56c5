// File ownership and mode checks through lstat along a path.
#include "FileTrust.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// One element: `last` is the path asked about, not a folder above it.
QString elementProblem(const QString& path, bool last, uid_t trustedUid)
{
    struct stat st
    { };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {}; // not there (yet): judged by the folders above it
    // A link's own mode means nothing; the folder that holds it and its
    // target are checked.
    if (S_ISLNK(st.st_mode))
        return {};
    if (st.st_uid != 0 && st.st_uid != trustedUid)
        return QStringLiteral("%1 belongs to user %2").arg(path).arg(st.st_uid);
    if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0)
        return QStringLiteral("%1 can be written by group %2").arg(path).arg(st.st_gid);
    const bool stickyFolder = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
    if ((st.st_mode & S_IWOTH) != 0 && (last || !stickyFolder))
        return QStringLiteral("%1 can be written by every user").arg(path);
    return {};
}

QString chainProblem(const QString& path, uid_t trustedUid)
{
    QString current = path;
    bool last = true;
    for (;;) {
        const QString problem = elementProblem(current, last, trustedUid);
        if (!problem.isEmpty())
            return problem;
        if (current == QLatin1String("/"))
            return {};
        current = QFileInfo(current).path();
        last = false;
    }
}

} // namespace

QString FileTrust::untrustedReason(const QString& path, uid_t trustedUid)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return QStringLiteral("%1 is not an absolute path").arg(path);
    const QString clean = QDir::cleanPath(path);
    QString problem = chainProblem(clean, trustedUid);
    if (!problem.isEmpty())
        return problem;
    const QString resolved = QFileInfo(clean).canonicalFilePath();
    if (!resolved.isEmpty() && resolved != clean)
        problem = chainProblem(resolved, trustedUid);
    return problem;
}

bool FileTrust::isPrivileged()
{
    return ::geteuid() == 0;
}
