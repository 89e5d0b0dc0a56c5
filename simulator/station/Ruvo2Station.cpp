/*
 * Runs a protocol-2 link as a state machine driven by the bytes read from the pseudo-terminal and
 * by one single-shot timer. Queued messages go out one at a time (ENQ, wait for ACK, frame, wait
 * for ACK, EOT), and onTimeout either retries or gives up and drops the message. Incoming traffic
 * follows the reverse path: an ENQ is answered with ACK, STX starts the frame receiver, an intact
 * frame is ACKed, and EOT or a timeout delivers it. In the Register role, delivered 0xDA messages
 * feed the detached SimulatedRegister, other commands are answered through send(), and the
 * register's U2E output returns through lineOutput as 0xDA messages.
 */
#include "Ruvo2Station.h"

#include "PseudoTerminal.h"
#include "Ruvo2Frame.h"
#include "SimulatedRegister.h"

#include <QTimer>

namespace {

// Longest gap between bytes inside a frame, and the wait for EOT after ACKing a frame.
constexpr int byteWaitMs = 500;
// ENQs tried per message before the message is dropped.
constexpr int enqAttempts = 5;
// Frame sends tried per message before the message is dropped.
constexpr int frameAttempts = 10;
// After a conflict this side only listens for a while: longer than the
// other side's back-off, so that its next ENQ finds us ready.
constexpr int conflictBackOffMs = 1500;
// Largest piece of the register's U2E stream in one 0xDA message.
constexpr int operatorChunk = 1000;

} // namespace

Ruvo2Station::Ruvo2Station(const QString& comName, Role role, QObject* parent)
    : QObject(parent)
    , m_comName(comName)
    , m_role(role)
    , m_pty(new PseudoTerminal(this))
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &Ruvo2Station::onTimeout);
    connect(m_pty, &PseudoTerminal::readyRead, this, &Ruvo2Station::onReadyRead);
    if (role == Role::Register) {
        m_u2e = new SimulatedRegister(SimulatedRegister::DetachedLine{}, this);
        // Each piece becomes its own queued message. For example, 2500 bytes become messages of
        // 1000, 1000 and 500 bytes, each prefixed with the operator command byte.
        connect(m_u2e, &SimulatedRegister::lineOutput, this, [this](const QByteArray& bytes) {
            for (qsizetype offset = 0; offset < bytes.size(); offset += operatorChunk)
                send(Ruvo2::operatorCommand + bytes.mid(offset, operatorChunk));
        });
    }
}

Ruvo2Station::~Ruvo2Station() = default;

bool Ruvo2Station::open()
{
    if (!m_pty->open() || !m_pty->linkAs(m_comName)) {
        m_errorString = m_pty->errorString();
        return false;
    }
    return true;
}

QByteArray Ruvo2Station::answerTo(const QByteArray& command)
{
    // Example: the command 0x3C '0' gives the answer 0x3C 0x00 '0'. An empty command gives the
    // single byte 0.
    return command.left(1) + '\0' + command.mid(1);
}

void Ruvo2Station::send(const QByteArray& message)
{
    m_queue.append(message);
    // Starting is deferred through the event loop, so a run of send calls queues every message
    // first. While a message is moving, or during a conflict back-off, nothing is scheduled here
    // because those paths restart sending themselves.
    if (m_state == State::Idle && !m_backingOff)
        QTimer::singleShot(0, this, &Ruvo2Station::startSending);
}

void Ruvo2Station::sendRaw(const QByteArray& bytes)
{
    write(bytes);
}

void Ruvo2Station::write(const QByteArray& bytes)
{
    m_pty->write(bytes);
}

void Ruvo2Station::enter(State state, int timeoutMs)
{
    m_state = state;
    if (timeoutMs > 0)
        m_timer->start(timeoutMs);
    else
        m_timer->stop();
}

void Ruvo2Station::startSending()
{
    if (m_state != State::Idle || m_backingOff || m_queue.isEmpty() || m_silent)
        return;
    // During the ENQ phase m_attempts counts ENQs. The ACK handler resets it to 1 so that it then
    // counts frame sends.
    m_attempts = 1;
    write(QByteArray(1, Ruvo2::ENQ));
    enter(State::AwaitEnqAnswer, m_answerWaitMs);
}

void Ruvo2Station::sendFrame()
{
    QByteArray frame = Ruvo2::buildFrame(m_queue.first());
    if (m_corruptions > 0) {
        --m_corruptions;
        // Flipping the last byte with XOR 0x5A always changes it, so this one send differs from
        // the correct frame.
        frame.back() = char(frame.back() ^ 0x5A);
    }
    write(frame);
    enter(State::AwaitFrameAnswer, m_answerWaitMs);
}

void Ruvo2Station::resendFrame()
{
    // Example: the first sendFrame is attempt 1. After nine resends the count is 10, so the next
    // failure makes it 11, which is more than 10, and the message is given up.
    if (++m_attempts > frameAttempts)
        finishSending();
    else
        sendFrame();
}

void Ruvo2Station::finishSending()
{
    // Delivered or given up: the message leaves the queue either way.
    write(QByteArray(1, Ruvo2::EOT));
    // The guard keeps removeFirst from running on an empty queue.
    if (!m_queue.isEmpty())
        m_queue.removeFirst();
    enter(State::Idle, 0);
    if (!m_queue.isEmpty())
        QTimer::singleShot(0, this, &Ruvo2Station::startSending);
}

void Ruvo2Station::onReadyRead()
{
    const QByteArray bytes = m_pty->readAll();
    // Bytes are still drained while silent, so they are lost rather than processed after silence
    // ends.
    if (m_silent)
        return;
    for (char byte : bytes)
        onByte(byte);
}

void Ruvo2Station::onByte(char byte)
{
    switch (m_state) {
    case State::Idle:
        // An idle station reacts only to ENQ, and every other byte is dropped.
        if (byte != Ruvo2::ENQ)
            return;
        if (m_enqConflicts > 0) {
            --m_enqConflicts;
            // This simulates a send conflict: the other side sees an ENQ instead of an ACK.
            write(QByteArray(1, Ruvo2::ENQ));
            return;
        }
        write(QByteArray(1, Ruvo2::ACK));
        enter(State::AwaitStx, m_answerWaitMs);
        return;
    case State::AwaitEnqAnswer:
        if (byte == Ruvo2::ACK) {
            m_attempts = 1;
            sendFrame();
        } else if (byte == Ruvo2::ENQ) {
            // Both sides want to send: listen, and try again later.
            m_backingOff = true;
            enter(State::Idle, 0);
            QTimer::singleShot(conflictBackOffMs, this, [this] {
                m_backingOff = false;
                startSending();
            });
        } else if (byte == Ruvo2::NAK) {
            // A NAK does not resend at once. The timer restarts with the short byte wait, and its
            // timeout sends the next ENQ and counts an attempt.
            m_timer->start(byteWaitMs);
        }
        return;
    case State::AwaitFrameAnswer:
        if (byte == Ruvo2::ACK) {
            // The extra copies go out without waiting for answers, before the EOT that
            // finishSending writes.
            for (int i = 0; i < m_repeats; ++i)
                write(Ruvo2::buildFrame(m_queue.first()));
            finishSending();
        } else if (byte == Ruvo2::ENQ) {
            // The other side gave up on our frame and sends its own.
            write(QByteArray(1, Ruvo2::ACK));
            enter(State::AwaitStx, m_answerWaitMs);
        } else if (byte == Ruvo2::NAK) {
            resendFrame();
        }
        return;
    case State::AwaitStx:
        if (byte == Ruvo2::STX) {
            m_receiver.reset();
            enter(State::InFrame, byteWaitMs);
        } else if (byte == Ruvo2::ENQ) {
            write(QByteArray(1, Ruvo2::ACK));
            enter(State::AwaitStx, m_answerWaitMs);
        }
        return;
    case State::InFrame:
        switch (m_receiver.feed(byte)) {
        // Each byte restarts the timer, so a frame is abandoned only after a gap longer than
        // byteWaitMs.
        case Ruvo2FrameReceiver::Status::Pending: m_timer->start(byteWaitMs); return;
        case Ruvo2FrameReceiver::Status::Complete: acceptFrame(); return;
        case Ruvo2FrameReceiver::Status::CheckMismatch:
            write(QByteArray(1, Ruvo2::NAK));
            enter(State::AwaitStx, m_answerWaitMs);
            return;
        // An overlong frame gets no NAK; the station just waits for the next STX.
        case Ruvo2FrameReceiver::Status::TooLong: enter(State::AwaitStx, m_answerWaitMs); return;
        }
        return;
    case State::AfterFrameAck:
        if (byte == Ruvo2::EOT) {
            // After the ACK, EOT delivers the frame. A repeated frame is received again and
            // replaces m_frameReceived, so the message is still delivered only once.
            deliver();
        } else if (byte == Ruvo2::STX) {
            // The sender repeats the frame.
            m_receiver.reset();
            enter(State::InFrame, byteWaitMs);
        }
        return;
    }
}

void Ruvo2Station::acceptFrame()
{
    // This rejects a frame that arrived intact, using up one of the requested NAKs.
    if (m_naks > 0) {
        --m_naks;
        write(QByteArray(1, Ruvo2::NAK));
        enter(State::AwaitStx, m_answerWaitMs);
        return;
    }
    m_frameReceived = m_receiver.message();
    write(QByteArray(1, Ruvo2::ACK));
    enter(State::AfterFrameAck, byteWaitMs);
}

void Ruvo2Station::deliver()
{
    const QByteArray message = m_frameReceived;
    m_frameReceived.clear();
    // The state returns to Idle before the handlers run, so a reply sent from handleMessage can be
    // scheduled.
    enter(State::Idle, 0);
    m_received.append(message);
    emit messageReceived(message);
    handleMessage(message);
    // A conflict back-off still running restarts sending when it ends, so nothing is scheduled
    // here in that case.
    if (!m_queue.isEmpty() && !m_backingOff)
        QTimer::singleShot(0, this, &Ruvo2Station::startSending);
}

void Ruvo2Station::onTimeout()
{
    switch (m_state) {
    case State::Idle: return;
    case State::AwaitEnqAnswer:
        // Example with 5 attempts: startSending's ENQ counts as 1 and four timeouts resend it. The
        // fifth timeout makes the count 6, so finishSending writes EOT and drops the message.
        if (++m_attempts > enqAttempts) {
            finishSending();
        } else {
            write(QByteArray(1, Ruvo2::ENQ));
            m_timer->start(m_answerWaitMs);
        }
        return;
    case State::AwaitFrameAnswer: resendFrame(); return;
    // An incomplete reception is abandoned, and the station goes back to its own queue.
    case State::AwaitStx:
    case State::InFrame:
        enter(State::Idle, 0);
        if (!m_queue.isEmpty())
            QTimer::singleShot(0, this, &Ruvo2Station::startSending);
        return;
    // A missing EOT after the ACK still delivers the frame.
    case State::AfterFrameAck: deliver(); return;
    }
}

void Ruvo2Station::handleMessage(const QByteArray& message)
{
    // The cash software only records what it receives; an empty message has no command to answer.
    if (m_role != Role::Register || message.isEmpty())
        return;
    // Operator data: two bytes of the cash software's last command, 0xDA,
    // then the U2E stream.
    if (message.size() >= 3 && message.at(2) == Ruvo2::operatorCommand) {
        m_u2e->feedLine(message.mid(3));
        return;
    }
    // Every other command gets the answer built by answerTo, unless answering is switched off.
    if (m_answering)
        send(answerTo(message));
}
