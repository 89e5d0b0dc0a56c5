#include "OfdWorker.h"

#include "DescriptorHeadroom.h"
#include "HexDump.h"
#include "LogManager.h"
#include "LoggingSetup.h"
#include "Settings.h"
#include "WaitProcessingEvents.h"

#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>

namespace {

// The connection's thread (its event loop's wake-up) and its socket, and one
// to spare.
constexpr int descriptorsPerConnection = 3;

qint8 signedByte(const QByteArray& value)
{
    return value.isEmpty() ? 0 : static_cast<qint8>(value.at(0));
}

} // namespace

OfdWorker::OfdWorker(const QString& id, QObject* parent)
    : IWorker(parent)
    , m_id(id)
    , m_log(LogManager::logger(QStringLiteral("Ofd-") + id))
    , m_debugLog(debugLogger(id, loadSettings().logsDir))
    , m_reader(m_log)
{
    setObjectName(QStringLiteral("Ofd-") + id);
    m_reader.setAbortCheck([this] { return m_stopRequest.load(); });
    for (int n = 0; n < U2eTag::channelCount; ++n)
        createChannel(n);
    pause();
}

OfdWorker::~OfdWorker()
{
    endChannels();
}

void OfdWorker::setTiming(const Timing& timing)
{
    m_timing = timing;
    m_reader.setCompletionLimit(timing.frameCompletionMs);
    for (Channel& channel : m_channels) {
        if (channel.worker != nullptr) {
            channel.worker->setTiming(timing.tcp);
            channel.worker->setLimits(timing.tcpLimits);
        }
    }
}

void OfdWorker::setHostLookup(const TcpWorker::HostLookup& lookup)
{
    for (Channel& channel : m_channels) {
        if (channel.worker != nullptr)
            channel.worker->setHostLookup(lookup);
    }
}

void OfdWorker::createChannel(int n)
{
    Channel& channel = m_channels[n];
    channel.worker = new TcpWorker(QStringLiteral("TCP%1-%2").arg(QString::number(n), m_id));
    channel.thread = new QThread(this);
    channel.thread->setObjectName(channel.worker->objectName());
    channel.worker->moveToThread(channel.thread);
    channel.stateTag = static_cast<quint8>(U2eTag::rxConnectState0 + n);

    TcpWorker* worker = channel.worker;
    connect(channel.thread, &QThread::started, worker, &TcpWorker::open);
    connect(channel.thread, &QThread::finished, worker, &TcpWorker::close);
    // Runs in the TCP worker's thread at the moment of the announcement, so
    // it can stamp it with the connection it belongs to.
    // Bytes from the server end the loop's wait.
    connect(
        worker, &TcpWorker::received, this, [] {}, Qt::QueuedConnection);
    connect(
        worker, &TcpWorker::connectionStateChanged, worker,
        [this, n](TcpWorker::ConnectionState state) {
            const quint32 connection = m_channels[n].connection.load();
            QMetaObject::invokeMethod(
                this, [this, n, connection, state] { onConnectionStateChanged(n, connection, state); },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);

    void (OfdWorker::*announcement)(QByteArray) = nullptr;
    switch (n) {
    case 0: announcement = &OfdWorker::sendToTcp0; break;
    case 1: announcement = &OfdWorker::sendToTcp1; break;
    case 2: announcement = &OfdWorker::sendToTcp2; break;
    default: announcement = &OfdWorker::sendToTcp3; break;
    }
    connect(this, announcement, worker, &TcpWorker::write);
}

void OfdWorker::emitToTcp(int n, const QByteArray& bytes)
{
    switch (n) {
    case 0: emit sendToTcp0(bytes); break;
    case 1: emit sendToTcp1(bytes); break;
    case 2: emit sendToTcp2(bytes); break;
    default: emit sendToTcp3(bytes); break;
    }
}

void OfdWorker::start()
{
    m_loopRunning = true;
    while (!m_stopRequest) {
        // pause() from another thread is trying for the lock: let it have it.
        while (m_lockWanted.load() > 0 && !m_stopRequest)
            QThread::yieldCurrentThread();
        if (!runPass())
            break;
    }

    // No channel thread may outlive the worker, which owns the threads.
    endChannels();
    delete m_versionTimer;
    m_versionTimer = nullptr;
    m_loopRunning = false;
    emit finished();
}

bool OfdWorker::runPass()
{
    QMutexLocker lock(&m_loopLock);
    if (m_paused) {
        // Entry points and the keep-alive timer still run meanwhile.
        waitProcessingEventsUntil(-1, [this] { return !m_paused || m_stopRequest || m_lockWanted.load() > 0; });
        return true;
    }
    waitProcessingEvents(0);
    if (m_stopRequest)
        return false;
    waitForWork();
    if (m_stopRequest)
        return false;
    // The link may have gone during the wait: nothing more goes out.
    if (m_paused)
        return true;

    if (m_waitingForVersion)
        sendVersionRequest();
    deliverServerData();
    reportDisconnects();
    while (const std::optional<TlvCommand> command = m_reader.readCommand()) {
        restartVersionTimer();
        handleCommand(*command);
    }
    m_versionPass = m_waitingForVersion;
    return true;
}

void OfdWorker::waitForWork()
{
    const auto interrupted = [this] { return m_stopRequest || m_paused || m_lockWanted.load() > 0; };
    if (m_versionPass) {
        // A pass lasts its full time while the version is awaited: frames
        // other than the answer do not bring more requests.
        waitProcessingEventsUntil(m_timing.versionPassMs, [this, &interrupted] {
            return interrupted() || m_reader.holdsFrame(U2eTag::txResponseVersion) || hasDisconnectToReport();
        });
        return;
    }
    // Everything that gives a pass work arrives as an event of this thread
    // (the register's bytes, a TCP worker's bytes or announcements, the
    // entry points), so an idle worker sleeps until one comes.
    waitProcessingEventsUntil(-1, [this, &interrupted] { return interrupted() || hasWork(); });
}

bool OfdWorker::hasWork() const
{
    if (m_waitingForVersion || m_reader.hasInput() || hasDisconnectToReport())
        return true;
    // A negative grant lets nothing through: bytes waiting behind it are no
    // work, or the loop would spin until the next grant.
    for (const Channel& channel : m_channels) {
        if (channel.grant > 0 && channel.worker->hasData())
            return true;
    }
    return false;
}

bool OfdWorker::hasDisconnectToReport() const
{
    for (const Channel& channel : m_channels) {
        if (isReportDue(channel))
            return true;
    }
    return false;
}

bool OfdWorker::isReportDue(const Channel& channel) const
{
    // Every byte of an ended connection reaches the register before its end
    // is reported, unless the line dropped in between.
    return channel.disconnectPending && (channel.cutByLineDrop || !channel.worker->hasData());
}

void OfdWorker::wakeLoop()
{
    // Any call queued to the worker's thread ends a wait of the loop, which
    // then looks again at what it waits for.
    QMetaObject::invokeMethod(
        this, [] {}, Qt::QueuedConnection);
}

void OfdWorker::stop()
{
    m_stopRequest = true;
    // From another thread: wait for the current pass to end. Inside the
    // loop's own event handling the loop ends at its next check.
    if (QThread::currentThread() != thread()) {
        wakeLoop();
        m_loopLock.lock();
        m_loopLock.unlock();
    }
}

void OfdWorker::pause()
{
    m_log->info(QStringLiteral("pause"));
    m_paused = true;
    // Inside the loop's own event handling the loop holds the lock for the
    // whole pass, so trying for it would only stall the loop.
    const bool insideLoop = m_loopRunning && QThread::currentThread() == thread();
    bool locked = false;
    if (!insideLoop) {
        ++m_lockWanted;
        wakeLoop();
        locked = m_loopLock.tryLock(m_timing.pauseLockMs);
        --m_lockWanted;
    }
    m_waitingForVersion = true;
    for (int n = 0; n < U2eTag::channelCount; ++n) {
        Channel& channel = m_channels[n];
        channel.grant = 0;
        // The report of a connection that had already ended (waiting for
        // grants to take its last bytes) stays due: nothing else would tell
        // the register. Connections the pause ends report themselves.
        if (!channel.connectionEnded)
            channel.disconnectPending = false;
        if (channel.disconnectPending || channel.thread->isRunning())
            channel.cutByLineDrop = true;
        quitChannel(n);
    }
    if (locked)
        m_loopLock.unlock();
}

void OfdWorker::unpause()
{
    m_log->info(QStringLiteral("continue"));
    m_reader.clear();
    m_paused = false;
}

void OfdWorker::onDataReceived(QByteArray a)
{
    m_reader.append(a);
}

void OfdWorker::onConnectionStateChanged(int n, quint32 connection, TcpWorker::ConnectionState state)
{
    Channel& channel = m_channels[n];
    if (connection != channel.connection.load())
        return;
    if (state == TcpWorker::Disconnected) {
        // A close announces itself more than once (the socket and close()).
        if (channel.connectionEnded)
            return;
        channel.connectionEnded = true;
        channel.disconnectPending = true;
        quitChannel(n);
    } else {
        sendCommand(channel.stateTag, QByteArray(1, '\x01'));
    }
}

void OfdWorker::sendVersionRequest()
{
    sendCommand(U2eTag::rxRequestVersion, {});
    restartVersionTimer();
}

void OfdWorker::sendCommand(quint8 tag, const QByteArray& value)
{
    m_log->info(QStringLiteral("Command --> %1").arg(tagName(tag)));
    emit sendData(TlvCommand::frame(tag, value));
}

void OfdWorker::restartVersionTimer()
{
    // One timer, restarted: the same as a fresh one without an allocation
    // for every frame.
    if (m_versionTimer == nullptr) {
        m_versionTimer = new QTimer(this);
        connect(m_versionTimer, &QTimer::timeout, this, &OfdWorker::sendVersionRequest);
    }
    m_versionTimer->start(m_timing.keepAliveMs);
}

void OfdWorker::deliverServerData()
{
    for (int n = 0; n < U2eTag::channelCount; ++n) {
        Channel& channel = m_channels[n];
        // Only a channel with bytes is asked for them: the taking waits
        // while the channel connects or closes.
        if (channel.grant <= 0 || !channel.worker->hasData())
            continue;
        const QByteArray bytes = channel.worker->takeReceived(channel.grant);
        if (bytes.isEmpty())
            continue;
        sendCommand(static_cast<quint8>(U2eTag::rxData0 + n), bytes);
        channel.grant = 0;
    }
}

void OfdWorker::reportDisconnects()
{
    for (int n = 0; n < U2eTag::channelCount; ++n) {
        Channel& channel = m_channels[n];
        if (!isReportDue(channel))
            continue;
        if (channel.cutByLineDrop) {
            // Bytes the register did not take before its line dropped are
            // not kept for a grant that may never come.
            const qsizetype dropped = channel.worker->clearReceived();
            if (dropped > 0)
                m_log->info(QStringLiteral("%1 bytes of a connection cut by the line dropped").arg(dropped));
            channel.cutByLineDrop = false;
        }
        if (channel.closeRequested)
            m_log->info(QStringLiteral("ignore to send command %1").arg(tagName(channel.stateTag)));
        else
            sendCommand(channel.stateTag, QByteArray(1, '\x00'));
        channel.disconnectPending = false;
        channel.closeRequested = false;
    }
}

void OfdWorker::handleCommand(const TlvCommand& command)
{
    using namespace U2eTag;
    const quint8 tag = command.tag;
    m_log->info(QStringLiteral("Command <-- %1").arg(tagName(tag)));

    if (m_waitingForVersion) {
        if (tag == txResponseVersion && !command.value.isEmpty()) {
            const int version = signedByte(command.value);
            if (version > protocolVersion) {
                m_log->error(QStringLiteral("Invalid version - %1").arg(version));
            } else {
                m_waitingForVersion = false;
                restartVersionTimer();
            }
        } else if (tag == txResponseVersion) {
            m_log->error(QStringLiteral("Invalid version"));
        } else {
            m_log->error(QStringLiteral("Command ignored, wait for version"));
        }
        // The exchange log is kept even before the handshake.
        if (tag == txLog)
            writeExchangeLog(command.value);
        return;
    }

    const int n = tag & 0x0F;
    const bool channelTag = n < channelCount;
    switch (tag & 0xF0) {
    case txPacketSize0:
        if (channelTag)
            m_channels[n].grant = signedByte(command.value);
        return;
    case txPort0:
        if (!channelTag)
            return;
        if (command.value.size() < 2) {
            // Half a port number is no port: the previous one stays.
            m_log->error(QStringLiteral("Invalid port value: %1").arg(hexDump(command.value)));
            return;
        }
        m_channels[n].worker->setPort(static_cast<quint16>(
            static_cast<quint8>(command.value.at(0)) + 256 * static_cast<quint8>(command.value.at(1))));
        return;
    case txConnect0:
        if (channelTag)
            handleConnect(n, command.value);
        return;
    case txConnect0Close:
        if (channelTag)
            handleClose(n);
        return;
    case txData0:
        if (channelTag)
            handleData(n, command.value);
        return;
    default: break;
    }

    if (tag == txRequestVersion)
        sendCommand(rxResponseVersion, QByteArray(1, static_cast<char>(protocolVersion)));
    else if (tag == txLog)
        writeExchangeLog(command.value);
    // TX_DNS, a late version answer and unknown tags: nothing to do.
}

void OfdWorker::handleConnect(int n, const QByteArray& value)
{
    Channel& channel = m_channels[n];
    // Whether a connection is still wanted is this worker's own record: the
    // TCP worker's closing flag stays set from its last close() until its
    // next open() has begun, so it cannot tell a fresh start from an end.
    if (n == 0 && channel.thread->isRunning() && !channel.quitRequested) {
        // Channel 0 replaces its connection, without a report for the old one.
        channel.worker->requestClose(true);
        quitChannel(n);
    }
    // A connection that is ending is waited for, so the request is not lost
    // to a thread that has not quite finished.
    if (channel.quitRequested)
        waitForChannelEnd(n);

    // A close request belongs to the connection it was made for: one made
    // while the channel had none must not silence this one's end.
    channel.disconnectPending = false;
    channel.closeRequested = false;
    channel.cutByLineDrop = false;
    const qsizetype end = value.indexOf('\0');
    channel.worker->setHost(QString::fromLatin1(end < 0 ? value : value.left(end)));
    // One arg() call: a host text may itself contain "%2".
    m_log->info(
        QStringLiteral("Connect to %1:%2").arg(channel.worker->host(), QString::number(channel.worker->port())));
    // Channels 1 to 3 keep a connection that is still open.
    if (!channel.thread->isRunning())
        startConnection(n);
}

void OfdWorker::handleClose(int n)
{
    Channel& channel = m_channels[n];
    channel.closeRequested = true;
    // Only channel 0 also abandons a connection attempt between addresses.
    if (n == 0)
        channel.worker->requestClose(false);
    quitChannel(n);
    waitForChannelEnd(n);
}

void OfdWorker::handleData(int n, const QByteArray& value)
{
    if (m_channels[n].disconnectPending) {
        m_log->info(QStringLiteral("No write, connection lost"));
        return;
    }
    m_channels[n].worker->addQueued(value.size());
    emitToTcp(n, value);
}

void OfdWorker::writeExchangeLog(const QByteArray& value)
{
    m_debugLog->info(hexDump(value));
    if (value.isEmpty())
        return;
    const QByteArray payload = value.mid(1);
    switch (value.at(0)) {
    case 1: m_debugLog->info(QStringLiteral("Начало передачи сообщения в ФН: [%1]").arg(hexDump(payload))); break;
    case 2: m_debugLog->info(QStringLiteral("Продолжение передачи сообщения в ФН: [%1]").arg(hexDump(payload))); break;
    case 3: m_debugLog->info(QStringLiteral("Начало приема сообщения от ФН: [%1]").arg(hexDump(payload))); break;
    case 4: m_debugLog->info(QStringLiteral("Продолжение приема сообщения от ФН: [%1]").arg(hexDump(payload))); break;
    case 5:
        if (value.size() < 2)
            m_debugLog->info(QStringLiteral("Неизвестная ошибка в процессе обмена с ФН"));
        else
            m_debugLog->info(QStringLiteral("Ошибка в процессе обмена с ФН [%1]")
                                 .arg(QString::number(static_cast<quint8>(value.at(1)), 16)
                                          .rightJustified(2, QLatin1Char('0'))
                                          .toUpper()));
        break;
    default: break;
    }
}

void OfdWorker::startConnection(int n)
{
    Channel& channel = m_channels[n];
    channel.connection.fetch_add(1);
    channel.worker->discardUnsent();
    channel.worker->clearReceived();
    channel.connectionEnded = false;
    channel.quitRequested = false;
    // A thread's event loop and the socket need descriptors; a service at
    // its open-file limit fails this one connection, not the whole process.
    if (!descriptorsAvailable(descriptorsPerConnection)) {
        m_log->error(QStringLiteral("Cannot open a connection: %1").arg(QString::fromLocal8Bit(strerror(EMFILE))));
        failConnection(n);
        return;
    }
    channel.thread->start(QThread::InheritPriority);
    if (!channel.thread->isRunning()) {
        m_log->error(QStringLiteral("Cannot start the connection's thread"));
        failConnection(n);
    }
}

void OfdWorker::failConnection(int n)
{
    // As if the connection had been made and lost at once: the register is
    // told with the usual report.
    Channel& channel = m_channels[n];
    channel.connectionEnded = true;
    channel.disconnectPending = true;
    channel.quitRequested = true;
}

void OfdWorker::quitChannel(int n)
{
    m_channels[n].quitRequested = true;
    m_channels[n].thread->quit();
}

void OfdWorker::waitForChannelEnd(int n)
{
    m_channels[n].thread->wait();
}

void OfdWorker::endChannels()
{
    for (Channel& channel : m_channels) {
        if (channel.thread == nullptr || channel.worker == nullptr)
            continue;
        channel.worker->requestClose(true);
        channel.thread->quit();
        // Also when the thread no longer counts as running: it may still be
        // finishing, inside the worker's close().
        channel.thread->wait();
    }
    // The threads have ended, so their workers handle no more events and can
    // go from here; the threads themselves are children of this worker.
    for (Channel& channel : m_channels) {
        delete channel.worker;
        channel.worker = nullptr;
    }
}
