// A protocol-2 station on the master side of a pseudo-terminal linked as a
// COM name: either the cash software (it sends commands and collects the
// answers) or the register (it answers every command, and carries its
// operator exchange, a simulated register's U2E stream, in 0xDA messages).
// It can misbehave on request to exercise the other side's failure paths.
#pragma once

#include "Ruvo2FrameReceiver.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class PseudoTerminal;
class QTimer;
class SimulatedRegister;

class Ruvo2Station : public QObject
{
    Q_OBJECT
public:
    enum class Role { CashSoftware, Register };

    Ruvo2Station(const QString& comName, Role role, QObject* parent = nullptr);
    ~Ruvo2Station() override;

    // Makes the pseudo-terminal and links it as the COM name.
    bool open();
    QString errorString() const { return m_errorString; }

    // Queues a message; it is sent as soon as the line is free.
    void send(const QByteArray& message);
    // Bytes written as they are, outside the link procedure.
    void sendRaw(const QByteArray& bytes);
    // Messages received, in order (the register's include the 0xDA ones).
    QList<QByteArray> received() const { return m_received; }
    // Messages still queued or being sent.
    int pendingCount() const { return int(m_queue.size()); }

    // The register's U2E side (Register role only; null otherwise).
    SimulatedRegister* u2e() const { return m_u2e; }
    // The register's answer to a command of the cash software: the
    // command's first byte, the result byte 0, then the rest of the command.
    static QByteArray answerTo(const QByteArray& command);

    // Whether the register answers the cash software's commands (it does
    // unless told otherwise).
    void setAnswering(bool on) { m_answering = on; }

    // Misbehaviour.
    // Nothing is read or answered while silent.
    void setSilent(bool silent) { m_silent = silent; }
    // Answers the next n ENQs of the other side with an ENQ of its own, as
    // if it wanted to send at the same moment.
    void answerEnqWithEnq(int count) { m_enqConflicts = count; }
    // NAKs the next n frames that arrived intact.
    void nakFrames(int count) { m_naks = count; }
    // Sends the next n frames with a wrong check byte.
    void corruptFrames(int count) { m_corruptions = count; }
    // Sends each acknowledged frame n more times before EOT.
    void repeatAcknowledgedFrames(int count) { m_repeats = count; }

    // Time limits, in ms (the other side's pauses are long: wait longer).
    void setAnswerWait(int milliseconds) { m_answerWaitMs = milliseconds; }

signals:
    void messageReceived(const QByteArray& message);

private:
    enum class State { Idle, AwaitEnqAnswer, AwaitFrameAnswer, AwaitStx, InFrame, AfterFrameAck };

    void onReadyRead();
    void onByte(char byte);
    void onTimeout();
    void startSending();
    void sendFrame();
    // Sends the frame again, or gives up after the last attempt.
    void resendFrame();
    void finishSending();
    void acceptFrame();
    void deliver();
    void enter(State state, int timeoutMs);
    void write(const QByteArray& bytes);
    void handleMessage(const QByteArray& message);

    const QString m_comName;
    const Role m_role;
    PseudoTerminal* m_pty;
    QTimer* m_timer;
    SimulatedRegister* m_u2e = nullptr;
    QString m_errorString;
    State m_state = State::Idle;
    QList<QByteArray> m_queue;
    QList<QByteArray> m_received;
    Ruvo2FrameReceiver m_receiver;
    QByteArray m_frameReceived;
    int m_attempts = 0;
    bool m_backingOff = false;

    bool m_answering = true;
    bool m_silent = false;
    int m_enqConflicts = 0;
    int m_naks = 0;
    int m_corruptions = 0;
    int m_repeats = 0;
    int m_answerWaitMs = 3000;
};
