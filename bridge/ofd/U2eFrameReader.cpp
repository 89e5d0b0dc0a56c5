/*
 * Puts a frame decoder behind one mutex so that bytes can be appended while readCommand() takes
 * frames. A complete frame comes back at once. When only a header is held, readCommand() gives up
 * the lock and handles the calling thread's events until the frame completes, the buffer is
 * cleared, the abort check answers true or the completion limit passes.
 */
#include "U2eFrameReader.h"

#include "Logger.h"
#include "WaitProcessingEvents.h"

#include <QElapsedTimer>
#include <QMutexLocker>

U2eFrameReader::U2eFrameReader(Logger* log)
    : m_log(log)
{ }

void U2eFrameReader::append(const QByteArray& bytes)
{
    QMutexLocker lock(&m_lock);
    m_decoder.feed(bytes);
}

void U2eFrameReader::clear()
{
    QMutexLocker lock(&m_lock);
    m_decoder.clear();
}

std::optional<TlvCommand> U2eFrameReader::readCommand()
{
    QMutexLocker lock(&m_lock);
    if (auto command = m_decoder.next())
        return command;
    // A lone byte is not yet a header, so it also returns here without waiting.
    if (!m_decoder.isInsideFrame())
        return std::nullopt;

    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        // The lock is free while waiting: the bytes arrive through this very
        // thread's event handling, and each arrival ends the wait.
        lock.unlock();
        // This is the time left of the limit, never negative. With a 10000 ms limit and 12000 ms
        // gone, the wait gets 0 ms and the check below drops the frame.
        const int remaining = static_cast<int>(qMax<qint64>(m_completionLimitMs - elapsed.elapsed(), 0));
        waitProcessingEventsUntil(remaining, [this] {
            if (m_abortCheck && m_abortCheck())
                return true;
            QMutexLocker relock(&m_lock);
            return !m_decoder.isInsideFrame();
        });
        lock.relock();
        if (auto command = m_decoder.next())
            return command;
        if (!m_decoder.isInsideFrame())
            return std::nullopt; // cleared meanwhile
        if (m_abortCheck && m_abortCheck())
            return std::nullopt;
        // This is reached only while the frame is still in progress, so the error line shows how
        // many value bytes arrived against the length byte.
        if (elapsed.elapsed() >= m_completionLimitMs) {
            m_log->error(QStringLiteral("%1 != %2").arg(m_decoder.valueReceived()).arg(m_decoder.valueExpected()));
            m_decoder.dropFrameInProgress();
            return std::nullopt;
        }
    }
}

bool U2eFrameReader::hasInput() const
{
    QMutexLocker lock(&m_lock);
    return m_decoder.hasHeader();
}

bool U2eFrameReader::holdsFrame(quint8 tag) const
{
    QMutexLocker lock(&m_lock);
    return m_decoder.holdsFrame(tag);
}
