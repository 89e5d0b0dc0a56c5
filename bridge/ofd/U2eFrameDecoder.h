// Pure U2E frame codec for incoming bytes: fed arbitrary pieces of the
// stream, it hands back complete frames. It does no I/O and has no clock;
// the caller decides how long a frame in progress may take.
#pragma once

#include "TlvCommand.h"

#include <QByteArray>

#include <optional>

class U2eFrameDecoder
{
public:
    // Appends bytes of the stream. The decoder keeps its own copy.
    void feed(const QByteArray& bytes);

    // The next complete frame, removed from the decoder; nothing when fewer
    // than a whole frame is buffered (the bytes stay for later).
    std::optional<TlvCommand> next();

    // True when a frame header has arrived but its value is not complete.
    bool isInsideFrame() const;
    // True when a whole header has arrived: next() has a frame, or the
    // caller has a frame in progress to wait for.
    bool hasHeader() const { return m_buffer.size() >= TlvCommand::headerSize; }
    // True when one of the complete frames held has the tag.
    bool holdsFrame(quint8 tag) const;
    // Value bytes of the frame in progress received so far, and its length.
    int valueReceived() const;
    int valueExpected() const;

    // Gives up on the frame in progress: its header and the value bytes
    // received so far are dropped and the next fed byte starts a new frame.
    // The stream has no markers, so this is the only resynchronisation
    // there is. Does nothing when no frame is in progress.
    void dropFrameInProgress();

    // Bytes held and not yet returned as frames.
    int buffered() const { return static_cast<int>(m_buffer.size()); }
    void clear();

private:
    QByteArray m_buffer;
};
