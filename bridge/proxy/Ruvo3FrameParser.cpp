/*
 * Parses protocol-3 frames with a state machine that steps from the start byte through two length
 * bytes, id, body and check byte. Every byte after the start is also appended to raw. unescape
 * resolves the escapes, carrying one pending 0xFD from one call to the next. A finished frame is
 * moved into m_complete for takeFrame, and the parser returns to Idle.
 */
#include "Ruvo3FrameParser.h"

void Ruvo3FrameParser::reset()
{
    m_state = State::Idle;
    m_escapePending = false;
    m_expected = 0;
    m_bodyCount = 0;
    m_frame = Ruvo3Frame();
}

bool Ruvo3FrameParser::unescape(char& byte)
{
    if (m_escapePending) {
        m_escapePending = false;
        if (byte == Ruvo3Frame::escapedStart)
            byte = Ruvo3Frame::start;
        else if (byte == Ruvo3Frame::escapedEscape)
            byte = Ruvo3Frame::escape;
        return true;
    }
    if (byte == Ruvo3Frame::escape) {
        m_escapePending = true;
        return false;
    }
    return true;
}

bool Ruvo3FrameParser::feed(char byte)
{
    if (m_state == State::Idle) {
        if (byte != Ruvo3Frame::start)
            return false;
        // Clears what is left of any earlier frame, a pending escape included, before this one
        // starts.
        reset();
        m_frame.raw.append(byte);
        m_state = State::Length1;
        return false;
    }
    m_frame.raw.append(byte);
    const bool keep = m_escapes == Escapes::Keep;
    switch (m_state) {
    case State::Idle: break;
    case State::Length1:
        m_expected = quint8(byte) & 0x7F;
        m_state = State::Length2;
        return false;
    case State::Length2:
        // The second byte is weighted by 128, as in Ruvo3Frame::build. The count is of unescaped
        // bytes, so m_bodyCount advances only on completed ones.
        m_expected += quint8(byte) * 128;
        m_state = State::Id;
        return false;
    case State::Id:
        // The id is escaped on the wire like the body; taking an escaped id
        // as one byte would end the frame one byte early.
        if (!unescape(byte))
            return false;
        m_frame.id = quint8(byte);
        // An announced length of zero goes straight to the check byte.
        m_state = m_expected == 0 ? State::Check : State::Body;
        return false;
    case State::Body: {
        const char received = byte;
        const bool complete = unescape(byte);
        if (keep)
            m_frame.body.append(received);
        if (!complete)
            return false;
        if (!keep)
            m_frame.body.append(byte);
        if (++m_bodyCount == m_expected)
            m_state = State::Check;
        return false;
    }
    case State::Check: {
        const char received = byte;
        const bool complete = unescape(byte);
        // In Restore mode a lone 0xFD is still kept in check until its partner arrives, and is
        // then replaced by the single restored byte.
        if (keep || !complete)
            m_frame.check.append(received);
        if (!complete)
            return false;
        if (!keep)
            m_frame.check = QByteArray(1, byte);
        m_complete = std::move(m_frame);
        reset();
        return true;
    }
    }
    return false;
}

Ruvo3Frame Ruvo3FrameParser::takeFrame()
{
    return std::move(m_complete);
}

QList<Ruvo3Frame> Ruvo3FrameParser::feed(const QByteArray& bytes)
{
    QList<Ruvo3Frame> frames;
    for (char byte : bytes)
        if (feed(byte))
            frames.append(takeFrame());
    return frames;
}
