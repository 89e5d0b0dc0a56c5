/*
 * Queues UTF-8 lines in m_pending and writes them from printLine and from a write notifier that is
 * enabled only while bytes remain. Each write follows a zero-timeout poll and takes at most
 * PIPE_BUF bytes, so writing does not wait on the reader.
 */
#include "ConsoleOutput.h"

#include <QSocketNotifier>

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace {

// Writes of at most this size into a pipe that polls writable do not block.
constexpr qsizetype atomicWrite = PIPE_BUF;

bool isWritable(int fd)
{
    struct pollfd entry
    {
        fd, POLLOUT, 0
    };
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLOUT) != 0;
}

} // namespace

ConsoleOutput::ConsoleOutput(int fd, QObject* parent)
    : QObject(parent)
    , m_fd(fd)
{
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_notifier->setEnabled(false);
    connect(m_notifier, &QSocketNotifier::activated, this, &ConsoleOutput::flushSome);
}

void ConsoleOutput::printLine(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    // A line that does not fit is dropped whole; the note with the drop count goes in just ahead
    // of the next line that fits.
    if (m_pending.size() + bytes.size() > m_limit) {
        ++m_dropped;
        ++m_droppedTotal;
        return;
    }
    if (m_dropped > 0) {
        m_pending += "(" + QByteArray::number(m_dropped) + " lines dropped: the output was not read)\n";
        m_dropped = 0;
    }
    m_pending += bytes;
    flushSome();
}

void ConsoleOutput::flushSome()
{
    while (!m_pending.isEmpty() && isWritable(m_fd)) {
        const ssize_t written = ::write(m_fd, m_pending.constData(), size_t(qMin(m_pending.size(), atomicWrite)));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // The reader is gone: nothing will ever drain it.
            if (written < 0 && errno == EPIPE)
                m_pending.clear();
            break;
        }
        // After a partial write the rest stays at the front for the next round.
        m_pending.remove(0, written);
    }
    // An enabled notifier on a writable descriptor fires on every loop pass, so it is switched off
    // once nothing waits.
    m_notifier->setEnabled(!m_pending.isEmpty());
}
