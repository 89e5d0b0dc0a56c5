// The simulated register's protocol side.
#include "SimulatedRegister.h"

#include "PseudoTerminal.h"
#include "U2eTags.h"

#include <QMetaMethod>

// Bytes read from the pseudo-terminal go through onReadyRead into feedLine and from there to
// handleFrame, one call per complete frame.
SimulatedRegister::SimulatedRegister(const QString& comName, QObject* parent)
    : QObject(parent)
    , m_comName(comName)
    , m_pty(new PseudoTerminal(this))
{
    connect(m_pty, &PseudoTerminal::readyRead, this, &SimulatedRegister::onReadyRead);
}

// Without a pseudo-terminal, writeLine emits lineOutput instead of writing, and input must be
// passed in through feedLine by whoever owns this object.
SimulatedRegister::SimulatedRegister(DetachedLine, QObject* parent)
    : QObject(parent)
    , m_pty(nullptr)
{ }

SimulatedRegister::~SimulatedRegister() = default;

// Nothing to open on a detached line. Otherwise the terminal is opened and then linked under the
// COM name, and the terminal's error text is kept on failure.
bool SimulatedRegister::open()
{
    if (m_pty == nullptr)
        return true;
    if (!m_pty->open() || !m_pty->linkAs(m_comName)) {
        m_errorString = m_pty->errorString();
        return false;
    }
    return true;
}

QString SimulatedRegister::slavePath() const
{
    return m_pty != nullptr ? m_pty->slavePath() : QString();
}

// A detached line always counts as up.
bool SimulatedRegister::isLinkUp() const
{
    return m_pty == nullptr || m_pty->isOpen();
}

void SimulatedRegister::setDataChunkSize(int size)
{
    // Clamped: 0 becomes 1 and anything above TlvCommand::maxValueSize becomes that maximum.
    m_chunkSize = qBound(1, size, TlvCommand::maxValueSize);
}

bool SimulatedRegister::isValidChannel(int channel)
{
    return channel >= 0 && channel < channelCount;
}

int SimulatedRegister::lastConnectState(int channel) const
{
    const auto& states = m_connectStates.at(size_t(channel));
    // Returns -1 when no state has come yet, which matches neither 0 nor 1 in wait-connected and
    // wait-disconnected.
    return states.isEmpty() ? -1 : states.last();
}

void SimulatedRegister::sendRaw(const QByteArray& bytes)
{
    writeLine(bytes);
}

// The single output point for every frame and raw write, so detached and terminal modes behave
// alike above this method.
void SimulatedRegister::writeLine(const QByteArray& bytes)
{
    if (m_pty != nullptr)
        m_pty->write(bytes);
    else
        emit lineOutput(bytes);
}

void SimulatedRegister::feedLine(const QByteArray& bytes)
{
    // The decoder keeps partial frames between calls, so a frame split over two reads is handled
    // on the second call. The loop handles every complete frame now buffered.
    m_decoder.feed(bytes);
    while (const auto frame = m_decoder.next())
        handleFrame(*frame);
}

void SimulatedRegister::sendFrame(quint8 tag, const QByteArray& value)
{
    // The trace text is built only when something listens to trace.
    if (isTracing())
        emit trace(QStringLiteral("sent %1 (%2 bytes)").arg(tagName(tag)).arg(value.size()));
    writeLine(TlvCommand::frame(tag, value));
}

void SimulatedRegister::answerVersion()
{
    sendFrame(U2eTag::txResponseVersion, QByteArray(1, char(m_version)));
}

void SimulatedRegister::requestBridgeVersion()
{
    sendFrame(U2eTag::txRequestVersion, QByteArray());
}

void SimulatedRegister::setPort(int channel, quint16 port)
{
    if (!isValidChannel(channel))
        return;
    QByteArray value;
    // Little-endian: port 8080 (0x1F90) goes out as bytes 90 1F.
    value.append(char(port & 0xFF));
    value.append(char(port >> 8));
    sendFrame(quint8(U2eTag::txPort0 + channel), value);
}

void SimulatedRegister::setHost(int channel, const QByteArray& host)
{
    if (isValidChannel(channel))
        sendFrame(quint8(U2eTag::txConnect0 + channel), host);
}

void SimulatedRegister::connectChannel(int channel, const QString& host, quint16 port)
{
    // The port frame is sent before the host frame, so the port is set when the connect frame
    // carrying the host arrives.
    setPort(channel, port);
    setHost(channel, host.toLatin1());
}

void SimulatedRegister::sendData(int channel, const QByteArray& bytes)
{
    if (!isValidChannel(channel))
        return;
    // The whole payload is recorded before framing.
    if (m_keepHistory)
        m_sent[size_t(channel)].append(bytes);
    QByteArray frames;
    // The reserve is an estimate: one header per frame. Example: 600 bytes with chunk 255 become
    // frames of 255, 255 and 90 bytes. Empty data makes no frames.
    frames.reserve(bytes.size() + (bytes.size() / m_chunkSize + 1) * TlvCommand::headerSize);
    for (qsizetype offset = 0; offset < bytes.size(); offset += m_chunkSize)
        frames.append(TlvCommand::frame(quint8(U2eTag::txData0 + channel), bytes.mid(offset, m_chunkSize)));
    if (isTracing())
        emit trace(QStringLiteral("sent %1 bytes as %2 (%3-byte frames)")
                       .arg(bytes.size())
                       .arg(tagName(quint8(U2eTag::txData0 + channel)))
                       .arg(m_chunkSize));
    writeLine(frames);
}

void SimulatedRegister::grant(int channel, int size)
{
    if (!isValidChannel(channel))
        return;
    int& allowance = m_allowance[size_t(channel)];
    // The size is read as a signed byte: 200 becomes -56, which adds no allowance, and 0 or
    // negative grants leave it unchanged. The allowance keeps the larger of its old value and the
    // new positive grant. The frame still carries the raw byte.
    allowance = qMax(allowance, qint8(size) > 0 ? int(qint8(size)) : 0);
    writeLine(TlvCommand::frame(quint8(U2eTag::txPacketSize0 + channel), QByteArray(1, char(size))));
}

void SimulatedRegister::setGrantPlan(int channel, const QList<int>& sizes)
{
    if (!isValidChannel(channel))
        return;
    // Setting a plan restarts it at its first entry and sends that grant right away.
    m_grantPlans[size_t(channel)] = sizes;
    m_grantIndex[size_t(channel)] = 0;
    sendNextGrant(channel);
}

void SimulatedRegister::sendNextGrant(int channel)
{
    const auto& plan = m_grantPlans[size_t(channel)];
    if (plan.isEmpty())
        return;
    int& index = m_grantIndex[size_t(channel)];
    // Grants cycle through the plan, one per call: [10, 20] gives 10, 20, 10, and so on. The
    // modulo keeps the index in range even after a shorter plan has replaced a longer one.
    grant(channel, plan.at(index % plan.size()));
    index = (index + 1) % plan.size();
}

void SimulatedRegister::closeChannel(int channel)
{
    if (isValidChannel(channel))
        sendFrame(quint8(U2eTag::txConnect0Close + channel), QByteArray());
}

void SimulatedRegister::sendLog(int kind, const QByteArray& payload)
{
    sendFrame(U2eTag::txLog, QByteArray(1, char(kind)) + payload);
}

void SimulatedRegister::dropLink()
{
    if (isTracing())
        emit trace(QStringLiteral("line dropped"));
    // Clearing the decoder stops half a frame from before the drop being joined with bytes after a
    // restore. Zeroed allowances make data before a fresh grant count as a protocol error. Grant
    // plans and their positions are kept.
    if (m_pty != nullptr)
        m_pty->closeMaster();
    m_decoder.clear();
    m_allowance.fill(0);
}

bool SimulatedRegister::restoreLink()
{
    if (!open())
        return false;
    if (isTracing())
        emit trace(QStringLiteral("line restored on %1").arg(slavePath()));
    return true;
}

bool SimulatedRegister::isTracing() const
{
    // Traces are built only for a listener: benchmarks run without one.
    static const QMetaMethod traceSignal = QMetaMethod::fromSignal(&SimulatedRegister::trace);
    return isSignalConnected(traceSignal);
}

void SimulatedRegister::noteProtocolError(const QString& text)
{
    // The error is both stored for report() and emitted, so scripts and listeners see the same
    // list.
    m_protocolErrors.append(text);
    if (isTracing())
        emit trace(QStringLiteral("PROTOCOL ERROR: %1").arg(text));
    emit protocolError(text);
}

void SimulatedRegister::onReadyRead()
{
    feedLine(m_pty->readAll());
}

void SimulatedRegister::handleFrame(const TlvCommand& frame)
{
    if (m_keepHistory)
        m_frames.append(frame);
    const quint8 tag = frame.tag;
    // The low four bits give the channel. The value is used only in the per-channel branches,
    // which first check that the tag is within channelCount of that branch's base tag.
    const int channel = tag & 0x0F;
    if (tag == U2eTag::rxRequestVersion) {
        ++m_versionRequests;
        if (isTracing())
            emit trace(QStringLiteral("got %1").arg(tagName(tag)));
        emit versionRequested();
        // After answering, each channel's plan continues from where its index stands rather than
        // restarting.
        if (m_autoAnswerVersion) {
            answerVersion();
            for (int n = 0; n < channelCount; ++n)
                sendNextGrant(n);
        }
    } else if (tag >= U2eTag::rxConnectState0 && tag < U2eTag::rxConnectState0 + channelCount) {
        // A connect-state value must be one byte, either 0 or 1. Bad values are reported but still
        // recorded, and an empty value is stored as -1.
        if (frame.value.size() != 1 || quint8(frame.value.at(0)) > 1)
            noteProtocolError(
                QStringLiteral("%1 with value %2").arg(tagName(tag), QString::fromLatin1(frame.value.toHex(' '))));
        const int state = frame.value.isEmpty() ? -1 : quint8(frame.value.at(0));
        m_connectStates[size_t(channel)].append(state);
        if (isTracing())
            emit trace(QStringLiteral("got %1 %2").arg(tagName(tag)).arg(state));
        emit connectStateReceived(channel, state);
    } else if (tag >= U2eTag::rxData0 && tag < U2eTag::rxData0 + channelCount) {
        int& allowance = m_allowance[size_t(channel)];
        // Each grant covers a single data frame, since the allowance drops to 0 after every frame.
        // For example, after grant 100 a 60-byte frame is fine, but a second frame before the next
        // grant is reported. Empty frames are always reported.
        if (frame.value.isEmpty() || frame.value.size() > allowance)
            noteProtocolError(QStringLiteral("%1 of %2 bytes with a grant of %3")
                                  .arg(tagName(tag))
                                  .arg(frame.value.size())
                                  .arg(allowance));
        allowance = 0;
        if (m_keepHistory)
            m_received[size_t(channel)].append(frame.value);
        if (isTracing())
            emit trace(QStringLiteral("got %1 (%2 bytes, %3 in all)")
                           .arg(tagName(tag))
                           .arg(frame.value.size())
                           .arg(m_received[size_t(channel)].size()));
        emit dataReceived(channel, frame.value);
        // With a plan set, the next grant goes out after each data frame, so the bridge is paced
        // one frame at a time.
        sendNextGrant(channel);
    } else if (tag == U2eTag::rxResponseVersion) {
        if (isTracing())
            emit trace(QStringLiteral("got %1 %2").arg(tagName(tag), QString::fromLatin1(frame.value.toHex(' '))));
    } else {
        noteProtocolError(QStringLiteral("unexpected %1").arg(tagName(tag)));
    }
    // Emitted for every frame, including unexpected ones, after it has been handled.
    emit frameReceived(frame);
}
