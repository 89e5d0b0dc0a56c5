/*
 * Implements the protocol-2 frame receiver as a three-state machine. In Data, bytes are unescaped
 * into the message and ETX moves it to Check. The byte after that ends it in Done.
 */
#include "Ruvo2FrameReceiver.h"

#include "Ruvo2Frame.h"

void Ruvo2FrameReceiver::reset()
{
    m_state = State::Data;
    m_result = Status::Pending;
    m_escaped = false;
    m_check = 0;
    m_message.clear();
}

Ruvo2FrameReceiver::Status Ruvo2FrameReceiver::feed(char byte)
{
    switch (m_state) {
    case State::Done: return m_result;
    case State::Check:
        m_state = State::Done;
        m_result = byte == m_check ? Status::Complete : Status::CheckMismatch;
        return m_result;
    case State::Data: break;
    }
    // Every byte before the check byte, DLEs and ETX included, enters the XOR, as in buildFrame.
    m_check ^= byte;
    if (!m_escaped && byte == Ruvo2::DLE) {
        m_escaped = true;
        return Status::Pending;
    }
    if (!m_escaped && byte == Ruvo2::ETX) {
        m_state = State::Check;
        return Status::Pending;
    }
    m_escaped = false;
    if (m_message.size() >= Ruvo2::maxMessageSize) {
        m_state = State::Done;
        m_result = Status::TooLong;
        return m_result;
    }
    m_message.append(byte);
    return Status::Pending;
}
