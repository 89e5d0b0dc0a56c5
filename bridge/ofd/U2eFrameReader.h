// Reads U2E frames out of the OFD worker's receive buffer, which the port's
// notifications fill while the reader waits for the rest of a frame.
#pragma once

#include "TlvCommand.h"
#include "U2eFrameDecoder.h"

#include <QByteArray>
#include <QMutex>

#include <functional>
#include <optional>

class Logger;

class U2eFrameReader
{
public:
    static constexpr int defaultCompletionLimitMs = 10000;

    // Errors go to `log`, which must outlive the reader.
    explicit U2eFrameReader(Logger* log);

    // Adds bytes from the port; safe from any thread.
    void append(const QByteArray& bytes);
    // Forgets every buffered byte, a frame in progress included.
    void clear();

    // The next frame, or nothing when no frame is complete. When a header
    // has arrived but its value has not, waits for the rest while handling
    // the calling thread's events (that is how the port's bytes arrive);
    // after the completion limit the frame is dropped with the error
    // "<received> != <length>" and nothing is returned.
    std::optional<TlvCommand> readCommand();

    // Whether readCommand() has something to do: a complete frame, or a
    // header whose value is still to come.
    bool hasInput() const;
    // Whether a complete frame with the tag is among the bytes held.
    bool holdsFrame(quint8 tag) const;

    // How long a frame's value may take, from the start of the wait; the
    // wait ends once the time has passed.
    void setCompletionLimit(int milliseconds) { m_completionLimitMs = milliseconds; }
    int completionLimit() const { return m_completionLimitMs; }

    // Asked after every wait step; when it answers true the wait ends at
    // once without a frame (the frame in progress stays buffered). Lets a
    // stopping worker leave without sitting out the completion limit.
    void setAbortCheck(std::function<bool()> check) { m_abortCheck = std::move(check); }

private:
    mutable QMutex m_lock;
    U2eFrameDecoder m_decoder;
    Logger* const m_log;
    int m_completionLimitMs = defaultCompletionLimitMs;
    std::function<bool()> m_abortCheck;
};
