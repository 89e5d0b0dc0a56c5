// Receiver of one protocol-2 frame after its STX: fed byte by byte, it
// removes the escapes, keeps the running check value and says when the frame
// is complete, refused as too long, or failed its check byte. No I/O and no
// clock: the caller reads the bytes and decides how long to wait for each.
#pragma once

#include <QByteArray>

class Ruvo2FrameReceiver
{
public:
    enum class Status {
        // More bytes are needed.
        Pending,
        // ETX and a matching check byte: message() holds the message.
        Complete,
        // The check byte differs from the XOR of the bytes received.
        CheckMismatch,
        // A byte beyond the largest message would have been stored.
        TooLong,
    };

    // Starts a new frame: call when STX has been read.
    void reset();
    // Takes the next byte after STX. Once a status other than Pending has
    // been returned, further bytes are refused with that status again until
    // reset().
    Status feed(char byte);

    // The unescaped message of the frame (complete after Complete).
    const QByteArray& message() const { return m_message; }
    // True while the next byte is the check byte.
    bool awaitsCheckByte() const { return m_state == State::Check; }

private:
    enum class State { Data, Check, Done };

    State m_state = State::Data;
    Status m_result = Status::Pending;
    bool m_escaped = false;
    char m_check = 0;
    QByteArray m_message;
};
