// A protocol-3 station on the master side of a pseudo-terminal linked as a
// COM name: either the cash software (it sends frames and collects the
// answers) or the register (it answers every frame with the frame's id,
// takes the proxy's own tasks, and sends its operator exchange, a simulated
// register's U2E stream, in frames with id 0xF0 and command 0xDA).
#pragma once

#include "Ruvo3Frame.h"
#include "Ruvo3FrameParser.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class PseudoTerminal;
class SimulatedRegister;

class Ruvo3Station : public QObject
{
    Q_OBJECT
public:
    enum class Role { CashSoftware, Register };

    Ruvo3Station(const QString& comName, Role role, QObject* parent = nullptr);
    ~Ruvo3Station() override;

    bool open();
    QString errorString() const { return m_errorString; }

    // A frame with a correct check byte, and bytes as they are.
    void sendFrame(quint8 id, const QByteArray& body);
    void sendRaw(const QByteArray& bytes);
    // Frames received (escapes restored), in order, and every byte.
    QList<Ruvo3Frame> frames() const { return m_frames; }
    QByteArray receivedBytes() const { return m_bytes; }

    // The register's U2E side (Register role only; null otherwise).
    SimulatedRegister* u2e() const { return m_u2e; }
    // The register's answer body to a frame of the cash software.
    static QByteArray answerTo(const QByteArray& body);
    // The standing async task the proxy has submitted (0xFF: none).
    int asyncTask() const { return m_asyncTask; }

    // Misbehaviour: nothing is read or answered while silent; a lost link
    // answers the proxy's 0xC3 task queries with 0xB3.
    void setSilent(bool silent) { m_silent = silent; }
    void setLinkLost(bool lost) { m_linkLost = lost; }

signals:
    void frameReceived(const Ruvo3Frame& frame);

private:
    void onReadyRead();
    void handleFrame(const Ruvo3Frame& frame);
    void sendOperatorData(const QByteArray& bytes);

    const QString m_comName;
    const Role m_role;
    PseudoTerminal* m_pty;
    SimulatedRegister* m_u2e = nullptr;
    QString m_errorString;
    Ruvo3FrameParser m_parser;
    QList<Ruvo3Frame> m_frames;
    QByteArray m_bytes;
    int m_asyncTask = 0xFF;
    int m_operatorFrames = 0;
    bool m_silent = false;
    bool m_linkLost = false;
};
