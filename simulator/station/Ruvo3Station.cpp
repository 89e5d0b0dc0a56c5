/*
 * Runs a protocol-3 station with no queue or timer: frames are written as soon as they are built.
 * Bytes read from the pseudo-terminal are kept raw and fed to Ruvo3FrameParser. Each parsed frame
 * is recorded and, in the Register role, answered at once with the same id. The simulated
 * register's U2E bytes arrive in 0xC1 task submissions and leave through sendOperatorData in
 * frames with id 0xF0. m_asyncTask tracks the standing async task across the 0xC1, 0xC2 and 0xC4
 * commands.
 */
#include "Ruvo3Station.h"

#include "PseudoTerminal.h"
#include "SimulatedRegister.h"

namespace {

constexpr quint8 operatorFrameId = 0xF0;
constexpr char replyOk = char(0xA3);
constexpr char replyAsync = char(0xA6);
constexpr char replyLinkLost = char(0xB3);
constexpr char operatorCommand = char(0xDA);
// Example: 450 bytes of U2E output go out as three frames carrying 200, 200 and 50 bytes.
constexpr int operatorChunk = 200;

} // namespace

Ruvo3Station::Ruvo3Station(const QString& comName, Role role, QObject* parent)
    : QObject(parent)
    , m_comName(comName)
    , m_role(role)
    , m_pty(new PseudoTerminal(this))
{
    connect(m_pty, &PseudoTerminal::readyRead, this, &Ruvo3Station::onReadyRead);
    if (role == Role::Register) {
        m_u2e = new SimulatedRegister(SimulatedRegister::DetachedLine{}, this);
        connect(m_u2e, &SimulatedRegister::lineOutput, this, &Ruvo3Station::sendOperatorData);
    }
}

Ruvo3Station::~Ruvo3Station() = default;

bool Ruvo3Station::open()
{
    if (!m_pty->open() || !m_pty->linkAs(m_comName)) {
        m_errorString = m_pty->errorString();
        return false;
    }
    return true;
}

QByteArray Ruvo3Station::answerTo(const QByteArray& body)
{
    return replyOk + body;
}

void Ruvo3Station::sendFrame(quint8 id, const QByteArray& body)
{
    m_pty->write(Ruvo3Frame::build(id, body));
}

void Ruvo3Station::sendRaw(const QByteArray& bytes)
{
    m_pty->write(bytes);
}

void Ruvo3Station::sendOperatorData(const QByteArray& bytes)
{
    // Both forms of the register's reply carry operator data: 0xA3 0xDA
    // and 0xA6 <n> 0xDA; they alternate.
    for (qsizetype offset = 0; offset < bytes.size(); offset += operatorChunk) {
        // The counter persists across calls, so the alternation continues from one call to the
        // next. The first frame ever sent uses 0xA3 and the second uses 0xA6 0x00.
        const QByteArray head =
            (m_operatorFrames++ % 2 == 0) ? QByteArray(1, replyOk) : QByteArray(1, replyAsync) + '\0';
        sendFrame(operatorFrameId, head + operatorCommand + bytes.mid(offset, operatorChunk));
    }
}

void Ruvo3Station::onReadyRead()
{
    const QByteArray bytes = m_pty->readAll();
    if (m_silent)
        return;
    // Raw bytes are kept before parsing, so receivedBytes() also holds bytes that formed no frame.
    m_bytes += bytes;
    for (const Ruvo3Frame& frame : m_parser.feed(bytes))
        handleFrame(frame);
}

void Ruvo3Station::handleFrame(const Ruvo3Frame& frame)
{
    m_frames.append(frame);
    emit frameReceived(frame);
    if (m_role != Role::Register || frame.body.isEmpty())
        return;
    const QByteArray& body = frame.body;
    switch (quint8(body.at(0))) {
    case 0xC1:
        // Submit a task: operator data (0x00 <task> 0x00 0x00 0xDA <data>)
        // or the standing async task (0x05 <task>).
        if (body.size() >= 6 && body.at(1) == 0 && body.at(5) == operatorCommand)
            m_u2e->feedLine(body.mid(6));
        else if (body.size() >= 3 && body.at(1) == 0x05)
            m_asyncTask = quint8(body.at(2));
        sendFrame(frame.id, QByteArray(1, replyOk));
        return;
    case 0xC2:
        // Only a cancel naming the standing task clears it, but the cancel is acknowledged either
        // way.
        if (body.size() >= 2 && quint8(body.at(1)) == m_asyncTask)
            m_asyncTask = 0xFF;
        sendFrame(frame.id, QByteArray(1, replyOk));
        return;
    // A task query gets 0xB3 while a lost link is simulated, and 0xA3 otherwise.
    case 0xC3: sendFrame(frame.id, QByteArray(1, m_linkLost ? replyLinkLost : replyOk)); return;
    case 0xC4:
        m_asyncTask = 0xFF;
        sendFrame(frame.id, QByteArray(1, replyOk));
        return;
    // Any other command is answered with 0xA3 followed by the whole body.
    default: sendFrame(frame.id, answerTo(body)); return;
    }
}
