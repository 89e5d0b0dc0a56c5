/*
 * Runs a protocol-3 serial proxy on its own thread. start() opens the register's port and the cash
 * software's port, then loops over pauses whose event processing delivers readyRead, error and
 * timer notifications to the slots below. Register frames go through handleDevFrame, which takes
 * out operator data for portDataReceived, consumes replies to the proxy's own frames and writes
 * the rest raw to the app port; app frames go through handleSoftFrame to the register. The proxy's
 * own frames get ids from process-wide counters, and an async task is kept standing by cancelling
 * and resubmitting it on a timer and after each operator message. A reconnect timer, restarted by
 * every register read, forces a reopen after silence.
 */
#include "ComProxyRuvo3.h"

#include <QTimer>

#include "HexDump.h"
#include "LogManager.h"
#include "ProxyPort.h"

namespace {

constexpr qint32 appBaudRate = 115200;

// Transport commands of the proxy's own frames and the register's replies.
constexpr char submitTask = char(0xC1);
constexpr char cancelTask = char(0xC2);
constexpr char queryTask = char(0xC3);
constexpr char resetTasks = char(0xC4);
constexpr char asyncKind = 0x05;
constexpr char replyOk = char(0xA3);
constexpr char replyAsync = char(0xA6);
constexpr char replyLinkLost = char(0xB3);
constexpr char operatorCommand = char(0xDA);
constexpr quint8 operatorFrameId = 0xF0;

constexpr quint8 firstOwnId = 0xE0;
constexpr quint8 lastCountedId = 0xE4;
constexpr quint8 asyncTaskA = 0xE5;
constexpr quint8 asyncTaskB = 0xE6;

// Frame ids and task ids of all protocol-3 proxies of the process: 0xE0 to
// 0xE4 in turn.
std::atomic<quint8> frameCounter{lastCountedId};
std::atomic<quint8> taskCounter{lastCountedId};

// Yields 0xE0, 0xE1 … 0xE4, then 0xE0 again. Any value outside 0xE0–0xE3 yields 0xE0, so the
// initial 0xE4 makes the first call return 0xE0. On a lost compare-exchange, `previous` is
// reloaded and the step retried, so two threads never take the same step.
quint8 nextId(std::atomic<quint8>& counter)
{
    quint8 previous = counter.load();
    quint8 next;
    do {
        next = previous >= firstOwnId && previous < lastCountedId ? quint8(previous + 1) : firstOwnId;
    } while (!counter.compare_exchange_weak(previous, next));
    return next;
}

} // namespace

ComProxyRuvo3::ComProxyRuvo3(const ProxyDeviceEntry& device, QObject* parent)
    : IPortWorker(parent)
    , m_device(device)
{
    setObjectName(QStringLiteral("ComProxy3-") + device.id);
    m_log = LogManager::logger(objectName());
}

ComProxyRuvo3::~ComProxyRuvo3() = default;

QString ComProxyRuvo3::frameText(const Ruvo3Frame& frame)
{
    // Two upper-case hex digits: id 0xE0 gives "E0", id 0x05 gives "05".
    const QString id = QStringLiteral("%1").arg(frame.id, 2, 16, QLatin1Char('0')).toUpper();
    return QStringLiteral("id = %1, data = [%2], crc = %3").arg(id, hexDump(frame.body), hexDump(frame.check));
}

void ComProxyRuvo3::start()
{
    // Forget reply ids and the async task left from a previous run.
    m_lastC3FrameId = noId;
    m_lastC4FrameId = noId;
    m_asyncTaskId = noId;
    m_devPort = new QSerialPort(this);
    connect(m_devPort, &QSerialPort::readyRead, this, &ComProxyRuvo3::readFromDev);
    connect(m_devPort, &QSerialPort::errorOccurred, this, &ComProxyRuvo3::devError);
    m_appPort = new QSerialPort(this);
    connect(m_appPort, &QSerialPort::readyRead, this, &ComProxyRuvo3::readFromSoft);
    connect(m_appPort, &QSerialPort::errorOccurred, this, &ComProxyRuvo3::appError);
    m_asyncTimer = new QTimer(this);
    connect(m_asyncTimer, &QTimer::timeout, this, &ComProxyRuvo3::updateAsyncRequest);
    m_reconnectTimer = new QTimer(this);
    connect(m_reconnectTimer, &QTimer::timeout, this, &ComProxyRuvo3::doReconnect);

    // The first pass waits passPauseMs, each pass with a port closed is followed by retryPauseMs,
    // and once both ports are open it drops back to passPauseMs. pause() returns false once m_stop
    // is set, ending the loop.
    int wait = m_timing.passPauseMs;
    while (ProxyPort::pause(wait, m_stop)) {
        wait = m_timing.retryPauseMs;
        // m_devError is set by devError and doReconnect; either makes this pass reopen the port
        // and, on success, reinitialise the register.
        if (!m_devPort->isOpen() || m_devError.load()) {
            if (openDevPort())
                initialiseRegister();
        }
        if (!m_devPort->isOpen() || isStopRequested())
            continue;
        m_devError = false;
        // The app port is only (re)opened in a pass that finds the dev port open.
        if (!m_appPort->isOpen() || m_appError.load())
            openAppPort();
        if (!m_appPort->isOpen())
            continue;
        m_appError = false;
        wait = m_timing.passPauseMs;
    }
    m_asyncTimer->stop();
    m_reconnectTimer->stop();
    ProxyPort::closeQuietly(m_appPort);
    ProxyPort::closeQuietly(m_devPort);
    emit finished();
}

void ComProxyRuvo3::stop()
{
    m_stop = true;
}

void ComProxyRuvo3::onOfdDataReceived(QByteArray data)
{
    QMutexLocker lock(&m_devLock);
    if (m_devPort == nullptr || !m_devPort->isOpen()) {
        m_log->error(QStringLiteral("dev port closed, operator data lost: ") + hexDump(data));
        return;
    }
    QByteArray body;
    // Body: 0xC1, a zero byte, a task id from its own counter (independent of frame ids), two zero
    // prefix bytes, 0xDA, then the operator data unchanged.
    body.append(submitTask).append('\0').append(char(nextId(taskCounter)));
    body.append(m_dataPrefix).append(operatorCommand).append(data);
    sendOwnFrame(body);
}

// takeError returns true only while the flag was clear, so one loss is announced once however many
// errors follow.
void ComProxyRuvo3::devError(QSerialPort::SerialPortError error)
{
    QMutexLocker lock(&m_devLock);
    // Unsupported operations leave the line as it is.
    if (ProxyPort::takeError(m_devPort, "dev", error, {QSerialPort::UnsupportedOperationError}, m_devError, m_log))
        announceLost();
}

void ComProxyRuvo3::appError(QSerialPort::SerialPortError error)
{
    QMutexLocker lock(&m_appLock);
    ProxyPort::takeError(m_appPort, "app", error, {}, m_appError, m_log);
}

// Fires after reconnectMs without register data; m_devError makes the next loop pass reopen and
// reinitialise the register.
void ComProxyRuvo3::doReconnect()
{
    m_reconnectTimer->stop();
    announceLost();
    m_devError = true;
}

void ComProxyRuvo3::announceLost()
{
    emit portConnectionLost();
    m_establishPending = true;
}

void ComProxyRuvo3::updateAsyncRequest()
{
    if (m_asyncTaskId != noId) {
        m_log->info(QStringLiteral("reinit async on timer"));
        QMutexLocker lock(&m_devLock);
        // The query's frame id is kept so handleDevFrame can match its reply.
        m_lastC3FrameId = sendOwnFrame(QByteArray(1, queryTask).append(char(m_asyncTaskId)));
    }
    m_asyncTimer->start(m_timing.asyncRenewalMs);
}

bool ComProxyRuvo3::openDevPort()
{
    QMutexLocker lock(&m_devLock);
    // Signals stay blocked through the close and both pauses, so neither the close nor data
    // arriving while the line settles reaches the handlers; open() discards those bytes.
    m_devPort->blockSignals(true);
    ProxyPort::closeQuietly(m_devPort);
    bool opened = false;
    if (ProxyPort::pause(m_timing.openPauseMs, m_stop)) {
        opened = ProxyPort::open(m_devPort, m_device.devPort, m_device.devBaudRate, m_log,
            [this] { ProxyPort::pause(m_timing.openPauseMs, m_stop); });
    }
    m_devPort->blockSignals(false);
    // A frame half-read on the old connection must not prefix the new data.
    m_devParser.reset();
    // A stop during the pauses counts as failure, so the register is not initialised.
    return opened && !isStopRequested();
}

bool ComProxyRuvo3::openAppPort()
{
    QMutexLocker lock(&m_appLock);
    // The cash software's side always runs at 115200 baud.
    const bool opened = ProxyPort::open(m_appPort, m_device.appPort, appBaudRate, m_log);
    m_appParser.reset();
    return opened;
}

void ComProxyRuvo3::initialiseRegister()
{
    QMutexLocker lock(&m_devLock);
    // The 0xC4 frame id is kept: an 0xA3 reply to it renews the async task once more.
    cancelAllTasks();
    m_lastC4FrameId = sendOwnFrame(QByteArray(1, resetTasks));
    renewAsyncTask();
    m_asyncTimer->start(m_timing.asyncRenewalMs);
    m_reconnectTimer->start(m_timing.reconnectMs);
}

void ComProxyRuvo3::cancelAllTasks()
{
    // 0xE0 to 0xE6: the five counted ids and both async ids, seven cancel frames.
    for (int task = firstOwnId; task <= asyncTaskB; ++task)
        sendOwnFrame(QByteArray(1, cancelTask).append(char(task)));
}

void ComProxyRuvo3::renewAsyncTask()
{
    QMutexLocker lock(&m_devLock);
    if (m_asyncTaskId != noId) {
        sendOwnFrame(QByteArray(1, cancelTask).append(char(m_asyncTaskId)));
        // Alternates 0xE5 and 0xE6 so the new task never reuses the id just cancelled; the first
        // renewal takes 0xE5.
        m_asyncTaskId = m_asyncTaskId == asyncTaskA ? asyncTaskB : asyncTaskA;
    } else {
        m_asyncTaskId = asyncTaskA;
    }
    sendOwnFrame(QByteArray(1, submitTask).append(asyncKind).append(char(m_asyncTaskId)));
}

quint8 ComProxyRuvo3::sendOwnFrame(const QByteArray& body)
{
    QMutexLocker lock(&m_devLock);
    Ruvo3Frame frame;
    frame.id = nextId(frameCounter);
    frame.body = body;
    // This check byte only feeds the log line; the bytes written come from Ruvo3Frame::build.
    frame.check = QByteArray(1, char(Ruvo3Frame::crc8(QByteArray(1, char(frame.id)) + body)));
    m_log->debug(QStringLiteral("-o> ") + frameText(frame));
    // With the port closed the frame is dropped, yet its id is used up and returned.
    if (m_devPort->isOpen()) {
        m_devPort->write(Ruvo3Frame::build(frame.id, body));
        m_devPort->flush();
    }
    return frame.id;
}

void ComProxyRuvo3::readFromDev()
{
    QMutexLocker lock(&m_devLock);
    // Any register data proves the link: the first read after a loss announces it established, and
    // each read restarts the silence timer.
    if (m_establishPending) {
        m_establishPending = false;
        emit portConnectionEstablished();
    }
    m_reconnectTimer->start(m_timing.reconnectMs);
    const QList<Ruvo3Frame> frames = m_devParser.feed(m_devPort->readAll());
    for (const Ruvo3Frame& frame : frames)
        handleDevFrame(frame);
}

void ComProxyRuvo3::handleDevFrame(const Ruvo3Frame& frame)
{
    const QByteArray& body = frame.body;
    if (frame.id == operatorFrameId && !body.isEmpty()) {
        // k is where 0xDA must sit: index 2 after 0xA6, index 1 after 0xA3. Example: body A6 E5 DA
        // 11 22 gives k = 2 and emits 11 22. Other 0xF0 frames are relayed to the app.
        const int k = body.at(0) == replyAsync ? 2 : body.at(0) == replyOk ? 1 : 0;
        if (k > 0 && body.size() > k && body.at(k) == operatorCommand) {
            // The operator's side has no check of its own: a damaged frame
            // would feed it wrong bytes, so it is dropped here.
            if (Ruvo3Frame::crc8(QByteArray(1, char(frame.id)) + body) != quint8(frame.check.at(0))) {
                m_log->error(QStringLiteral("bad check byte, operator data dropped: ") + frameText(frame));
                return;
            }
            emit portDataReceived(body.mid(k + 1));
            m_log->debug(QStringLiteral("<o- ") + frameText(frame));
            renewAsyncTask();
            return;
        }
    } else if (frame.id >= firstOwnId) {
        // Replies to our own frames are ours alone.
        m_log->debug(QStringLiteral("<o- ") + frameText(frame));
        // Also reached by an empty-bodied 0xF0 frame; nothing here goes to the app. An empty body
        // counts as reply 0.
        const char reply = body.isEmpty() ? '\0' : body.at(0);
        if (frame.id == m_lastC4FrameId) {
            if (reply == replyOk)
                renewAsyncTask();
            m_lastC4FrameId = noId;
        } else if (frame.id == m_lastC3FrameId) {
            // The register reports its link lost: loss and recovery are announced around the
            // renewal, without reopening the port.
            if (reply == replyLinkLost) {
                emit portConnectionLost();
                renewAsyncTask();
                emit portConnectionEstablished();
            }
            m_lastC3FrameId = noId;
        }
        return;
    }
    // Unconsumed register frames reach the cash software byte for byte, only while its port is
    // open.
    QMutexLocker lock(&m_appLock);
    if (m_appPort->isOpen()) {
        m_appPort->write(frame.raw);
        m_appPort->flush();
    }
    m_log->info(QStringLiteral("<-- ") + frameText(frame));
}

void ComProxyRuvo3::readFromSoft()
{
    QMutexLocker lock(&m_appLock);
    const QList<Ruvo3Frame> frames = m_appParser.feed(m_appPort->readAll());
    for (const Ruvo3Frame& frame : frames)
        handleSoftFrame(frame);
}

void ComProxyRuvo3::handleSoftFrame(const Ruvo3Frame& frame)
{
    QMutexLocker lock(&m_devLock);
    const bool reset = !frame.body.isEmpty() && frame.body.at(0) == resetTasks;
    // The cash software resets the register's tasks: ours go first, and the
    // async task is renewed after.
    if (reset)
        cancelAllTasks();
    m_log->info(QStringLiteral("--> ") + frameText(frame));
    if (m_devPort->isOpen()) {
        m_devPort->write(frame.raw);
        m_devPort->flush();
    }
    // Renewed after the reset has been forwarded, so the reset does not cancel the new task.
    if (reset)
        renewAsyncTask();
}
