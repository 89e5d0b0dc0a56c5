// Receiver of protocol-3 frames from a byte stream: fed any pieces of the
// stream, it hands back complete frames. It looks for 0xFE only between
// frames, so a frame that lost a byte is completed with bytes of the next
// one. It does not compare the check byte; Ruvo3Frame::crc8 lets the caller
// decide. No I/O, no clock.
#pragma once

#include "Ruvo3Frame.h"

#include <QList>

class Ruvo3FrameParser
{
public:
    enum class Escapes {
        // The body and check byte are restored (0xFD 0xEE -> 0xFE,
        // 0xFD 0xED -> 0xFD; any other byte after 0xFD is taken as it is).
        Restore,
        // The body and check byte keep their escapes as received (the
        // frame is only passed on).
        Keep,
    };

    explicit Ruvo3FrameParser(Escapes escapes = Escapes::Restore)
        : m_escapes(escapes)
    { }

    // Takes one byte; true when it completed a frame, which takeFrame()
    // then returns.
    bool feed(char byte);
    // Takes a piece of the stream and returns the frames it completed.
    QList<Ruvo3Frame> feed(const QByteArray& bytes);
    // The frame completed by the last feed(char) that returned true.
    Ruvo3Frame takeFrame();

    // Drops the frame in progress; the next 0xFE starts a new one.
    void reset();
    bool isInsideFrame() const { return m_state != State::Idle; }
    // Unescaped body bytes the frame in progress announced.
    int expectedBodySize() const { return m_expected; }

private:
    enum class State { Idle, Length1, Length2, Id, Body, Check };

    // Applies a pending escape to the byte; false when the byte is itself
    // an escape that still waits for its partner.
    bool unescape(char& byte);

    const Escapes m_escapes;
    State m_state = State::Idle;
    bool m_escapePending = false;
    int m_expected = 0;
    int m_bodyCount = 0;
    Ruvo3Frame m_frame;
    Ruvo3Frame m_complete;
};
