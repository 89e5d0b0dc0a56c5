// Files of the logs folder, made safe against the umask, planted links and a
// full disk: folders are made 0750 and files 0640 whatever the umask, no file
// is opened through a symbolic link, and a log line is written whole or not
// at all.
#pragma once

#include <QByteArray>
#include <QString>

namespace LogFiles {

inline constexpr int folderMode = 0750;
inline constexpr int fileMode = 0640;

// Creates `path` and its missing parents, each new folder with folderMode.
// True when the folder exists afterwards; *error says why not.
bool makeFolder(const QString& path, QString* error = nullptr);

// Empty when `folder` may hold the service's files; otherwise why not: a
// folder that others may write to lets anyone plant links and files among
// the logs. Such a folder of our own gets folderMode instead of a refusal.
QString unsafeFolderReason(const QString& folder);

// Opens `path` for writing without following a link: created with fileMode
// when missing, emptied when `truncate` is set. Returns the descriptor (the
// caller closes it) or -1 with *error set; a symbolic link, or anything but a
// regular file, is refused.
int openForWriting(const QString& path, bool truncate, QString* error = nullptr);

// Opens a regular file for reading without following a link; -1 and *error
// on failure.
int openForReading(const QString& path, QString* error = nullptr);

// True when `path` itself is a symbolic link (dangling or not).
bool isSymbolicLink(const QString& path);

// Reports a failure of the logging itself where it survives when the logs
// cannot take it: on standard error and to the system log (syslog, which the
// journal collects; not when standard error is the journal itself), with
// control characters written out.
void reportToSystem(const QString& message);

// Text of an errno value.
QString errorText(int error);

} // namespace LogFiles

// A log file open for appending. Not thread-safe: its appender serialises
// the calls.
class LogFile
{
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens `path` (see LogFiles::openForWriting), appending to what it holds
    // unless `append` is false. A folder that others may write to is refused.
    bool open(const QString& path, bool append);
    void close();
    bool isOpen() const { return m_fd >= 0; }

    // Appends all of `bytes` or nothing: when only part fits (a full disk, a
    // file size limit) that part is cut off again, so the file never ends in
    // a torn line. False with errorString() on failure.
    bool append(const QByteArray& bytes);

    // Bytes in the file as far as this object knows.
    qint64 size() const { return m_size; }
    // Why the last open or append failed.
    QString errorString() const { return m_error; }

private:
    int m_fd = -1;
    qint64 m_size = 0;
    QString m_error;
};
