#include "LogFile.h"

#include "JournalStream.h"
#include "LogText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

void setError(QString* error, const QString& text)
{
    if (error != nullptr)
        *error = text;
}

// Opens without following a link and makes sure a regular file was opened:
// a FIFO or a device put in place of a log would block or swallow the lines.
int openRegular(const QString& path, int flags, QString* error)
{
    const QByteArray name = encoded(path);
    // Non-blocking for the open itself, so a FIFO cannot hang us.
    const int fd = ::open(name.constData(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, LogFiles::fileMode);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP)
            setError(error, QStringLiteral("%1 is a symbolic link; refusing to use it").arg(path));
        else
            setError(error, QStringLiteral("cannot open %1: %2").arg(path, LogFiles::errorText(err)));
        return -1;
    }
    struct stat info
    { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        setError(error, QStringLiteral("%1 is not a regular file; refusing to use it").arg(path));
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

namespace LogFiles {

void reportToSystem(const QString& message)
{
    const QByteArray text = LogText::escapeControls(message).toLocal8Bit();
    std::fprintf(stderr, "%s\n", text.constData());
    std::fflush(stderr);
    // Under systemd standard error is the journal already.
    if (!JournalStream::isJournal(STDERR_FILENO))
        ::syslog(LOG_DAEMON | LOG_ERR, "%s", text.constData());
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool makeFolder(const QString& path, QString* error)
{
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    QStringList missing;
    QString current = absolute;
    while (!QFileInfo(current).exists()) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            break;
        current = parent;
    }
    for (const QString& folder : std::as_const(missing)) {
        const QByteArray name = encoded(folder);
        if (::mkdir(name.constData(), folderMode) != 0 && errno != EEXIST) {
            setError(error, QStringLiteral("cannot create %1: %2").arg(folder, errorText(errno)));
            return false;
        }
        // The umask may have taken bits away; the mode is the one we chose.
        ::chmod(name.constData(), folderMode);
    }
    if (!QFileInfo(absolute).isDir()) {
        setError(error, QStringLiteral("%1 is not a folder").arg(absolute));
        return false;
    }
    return true;
}

QString unsafeFolderReason(const QString& folder)
{
    struct stat info
    { };
    const QByteArray name = encoded(folder);
    if (::stat(name.constData(), &info) != 0)
        return {}; // opening the file will say what is wrong
    if ((info.st_mode & S_IWOTH) == 0)
        return {};
    // Our own folder, made under a lax umask (as earlier versions did): it
    // gets the mode we would have given it.
    if (info.st_uid == ::geteuid() && ::chmod(name.constData(), folderMode) == 0)
        return {};
    return QStringLiteral("others can write to the folder %1; refusing to keep files there").arg(folder);
}

int openForWriting(const QString& path, bool truncate, QString* error)
{
    const QByteArray name = encoded(path);
    // Made here, so its mode is ours to set; an existing file keeps its own.
    int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode);
    if (fd >= 0) {
        ::fchmod(fd, fileMode);
        return fd;
    }
    if (errno != EEXIST) {
        setError(error, QStringLiteral("cannot create %1: %2").arg(path, errorText(errno)));
        return -1;
    }
    fd = openRegular(path, O_WRONLY, error);
    if (fd >= 0 && truncate && ::ftruncate(fd, 0) != 0) {
        setError(error, QStringLiteral("cannot empty %1: %2").arg(path, errorText(errno)));
        ::close(fd);
        return -1;
    }
    return fd;
}

int openForReading(const QString& path, QString* error)
{
    return openRegular(path, O_RDONLY, error);
}

bool isSymbolicLink(const QString& path)
{
    struct stat info
    { };
    const QByteArray name = encoded(path);
    return ::lstat(name.constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

} // namespace LogFiles

LogFile::~LogFile()
{
    close();
}

bool LogFile::open(const QString& path, bool append)
{
    close();
    m_error = LogFiles::unsafeFolderReason(QFileInfo(path).absolutePath());
    if (!m_error.isEmpty())
        return false;
    m_fd = LogFiles::openForWriting(path, !append, &m_error);
    if (m_fd < 0)
        return false;
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_APPEND);
    const off_t end = ::lseek(m_fd, 0, SEEK_END);
    m_size = end < 0 ? 0 : end;
    m_error.clear();
    return true;
}

void LogFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_size = 0;
}

bool LogFile::append(const QByteArray& bytes)
{
    if (m_fd < 0) {
        m_error = QStringLiteral("the file is not open");
        return false;
    }
    // The end as it is now: someone may have emptied or cut the file.
    const off_t start = ::lseek(m_fd, 0, SEEK_END);
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        m_error = LogFiles::errorText(n < 0 ? errno : ENOSPC);
        // Take the part that did fit back out.
        if (done > 0 && start >= 0 && ::ftruncate(m_fd, start) != 0)
            m_error += QStringLiteral("; a part of a line stays in the file");
        m_size = start < 0 ? m_size : start;
        return false;
    }
    m_size = (start < 0 ? m_size : start) + done;
    return true;
}
