/*
 * Checks whether a descriptor is the journal stream by comparing its device and inode with the
 * pair named in JOURNAL_STREAM.
 */
#include "JournalStream.h"

#include <QByteArray>
#include <QList>

#include <sys/stat.h>
#include <unistd.h>

namespace JournalStream {

bool isStandardOutput()
{
    return isJournal(STDOUT_FILENO);
}

bool isJournal(int fd)
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const QList<QByteArray> parts = stream.split(':');
    // An unset variable, or one without exactly one colon, means no journal.
    if (parts.size() != 2)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = parts.at(0).toULongLong(&deviceOk);
    const qulonglong inode = parts.at(1).toULongLong(&inodeOk);
    struct stat st
    { };
    // A number that does not parse, or a failed fstat, also counts as no journal.
    if (!deviceOk || !inodeOk || ::fstat(fd, &st) != 0)
        return false;
    return static_cast<qulonglong>(st.st_dev) == device && static_cast<qulonglong>(st.st_ino) == inode;
}

} // namespace JournalStream
