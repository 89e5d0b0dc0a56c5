#include "TcpWorker.h"

#include "HexDump.h"
#include "LogManager.h"
#include "WaitProcessingEvents.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaEnum>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTcpSocket>

#include <utility>

namespace {

// Four decimal numbers of at most three digits, as the register writes a
// literal address; anything else goes through a name lookup.
bool isDottedIpv4(const QString& host)
{
    static const QRegularExpression dotted(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const QRegularExpressionMatch match = dotted.match(host);
    if (!match.hasMatch())
        return false;
    for (int part = 1; part <= 4; ++part) {
        if (match.captured(part).toInt() > 255)
            return false;
    }
    return true;
}

QString socketStateName(QAbstractSocket::SocketState state)
{
    const char* name = QMetaEnum::fromType<QAbstractSocket::SocketState>().valueToKey(state);
    return name != nullptr ? QString::fromLatin1(name) : QStringLiteral("???");
}

} // namespace

TcpWorker::TcpWorker(const QString& name, QObject* parent)
    : QObject(parent)
    , m_log(LogManager::logger(name))
{
    setObjectName(name);
    qRegisterMetaType<TcpWorker::ConnectionState>("TcpWorker::ConnectionState");
}

TcpWorker::~TcpWorker()
{
    // The destructor may run after the worker's thread has ended, on another
    // thread, so it neither waits nor handles events: close() has already
    // run when the thread finished, and only a socket left over is dropped.
    m_closing = true;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void TcpWorker::setHost(const QString& host)
{
    QMutexLocker lock(&m_endpointLock);
    m_host = host;
}

QString TcpWorker::host() const
{
    QMutexLocker lock(&m_endpointLock);
    return m_host;
}

void TcpWorker::setPort(quint16 port)
{
    QMutexLocker lock(&m_endpointLock);
    m_port = port;
}

quint16 TcpWorker::port() const
{
    QMutexLocker lock(&m_endpointLock);
    return m_port;
}

bool TcpWorker::hasData() const
{
    return m_receivedSize.load() > 0;
}

QByteArray TcpWorker::takeReceived(qsizetype count)
{
    QMutexLocker lock(&m_lock);
    const qsizetype size = qMin(count, m_received.size());
    if (size <= 0)
        return {};
    QByteArray taken = m_received.left(size);
    m_received.remove(0, size);
    // A drained buffer gives its memory back: a burst must not stay
    // allocated for the life of the connection.
    if (m_received.isEmpty())
        m_received = QByteArray();
    else if (m_received.capacity() > 4 * m_received.size() && m_received.capacity() > m_limits.readChunkBytes)
        m_received.squeeze();
    m_receivedSize = m_received.size();
    const bool resume = m_readingHeld && m_received.size() < m_limits.receiveBytes;
    if (resume)
        m_readingHeld = false;
    lock.unlock();
    if (resume)
        QMetaObject::invokeMethod(this, &TcpWorker::resumeReading, Qt::QueuedConnection);
    return taken;
}

qsizetype TcpWorker::clearReceived()
{
    QMutexLocker lock(&m_lock);
    const qsizetype dropped = m_received.size();
    m_received = QByteArray();
    m_receivedSize = 0;
    m_readingHeld = false;
    return dropped;
}

void TcpWorker::addQueued(qint64 count)
{
    const qint64 queued = m_queued.fetch_add(count) + count;
    m_log->info(QStringLiteral("New queue size = %1").arg(queued));
}

void TcpWorker::discardUnsent()
{
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    const qint64 unsent = m_queued.exchange(0);
    if (unsent > 0)
        m_log->error(QStringLiteral("No connection, %1 bytes dropped").arg(unsent));
}

void TcpWorker::dropUnsent(qint64 bytes)
{
    m_log->error(QStringLiteral("No connection, %1 bytes dropped").arg(bytes));
    m_queued.fetch_sub(bytes);
}

void TcpWorker::requestClose(bool silent)
{
    m_closing = true;
    m_silent = silent;
}

QList<QHostAddress> TcpWorker::candidateAddresses(const QString& host, bool* lookupFailed)
{
    *lookupFailed = false;
    if (isDottedIpv4(host))
        return {QHostAddress(host)};
    const QHostInfo info = m_lookup ? m_lookup(host) : QHostInfo::fromName(host);
    if (info.error() != QHostInfo::NoError) {
        m_log->error(QStringLiteral("Lookup failed: %1").arg(info.errorString()));
        *lookupFailed = true;
        return {};
    }
    return info.addresses();
}

void TcpWorker::open()
{
    m_closing = false;
    m_silent = false;
    m_connecting = true;

    if (m_socket)
        m_socket->disconnect(this);
    m_socket = std::make_unique<QTcpSocket>();
    // The socket's own buffer stays small; what waits for the register's
    // grants is kept in the receive buffer, up to its limit.
    m_socket->setReadBufferSize(m_limits.readChunkBytes);
    clearReceived();

    QString host;
    quint16 port;
    {
        QMutexLocker endpointLock(&m_endpointLock);
        host = m_host;
        port = m_port;
    }

    bool lookupFailed = false;
    const QList<QHostAddress> addresses = candidateAddresses(host, &lookupFailed);
    if (lookupFailed) {
        finishConnecting(false);
        emit connectionStateChanged(Disconnected);
        return;
    }

    for (const QHostAddress& address : addresses) {
        waitProcessingEvents(0);
        if (m_closing) {
            m_log->info(QStringLiteral("Connection canceled"));
            finishConnecting(false);
            emit connectionStateChanged(Disconnected);
            return;
        }
        const QString addressText = address.toString();
        m_log->info(QStringLiteral("Found address: %1").arg(addressText));
        m_socket->connectToHost(addressText, port, QIODevice::ReadWrite);
        if (m_socket->waitForConnected(m_timing.connectMs)) {
            m_log->info(QStringLiteral("Connect to %1 established").arg(addressText));
            break;
        }
        m_log->error(QStringLiteral("Connect to %1 failed").arg(addressText));
        // An attempt that timed out is still connecting; it must not be
        // taken for a connection, nor block the next address.
        m_socket->abort();
    }

    if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        // The queued count is not reset here: it still holds what arrived
        // while connecting, and the bytes of an ended connection were
        // discarded before this one began (discardUnsent()).
        emit connectionStateChanged(Connected);
        connect(m_socket.get(), &QTcpSocket::readyRead, this, &TcpWorker::onReadyRead);
        connect(m_socket.get(), &QTcpSocket::stateChanged, this, &TcpWorker::onStateChanged);
        finishConnecting(true);
    } else {
        finishConnecting(false);
        emit connectionStateChanged(Disconnected);
    }
}

void TcpWorker::finishConnecting(bool connected)
{
    m_connecting = false;
    const QList<QByteArray> held = std::exchange(m_held, {});
    if (connected) {
        // Through write(): a connection ended by one of them (the send
        // limit) takes none of the rest.
        for (const QByteArray& data : held)
            write(data);
        return;
    }
    qint64 bytes = 0;
    for (const QByteArray& data : held)
        bytes += data.size();
    if (!held.isEmpty())
        dropUnsent(bytes);
}

void TcpWorker::close()
{
    m_closing = true;

    QElapsedTimer elapsed;
    elapsed.start();
    while (m_queued.load() > 0) {
        if (elapsed.elapsed() >= m_timing.queueWaitMs)
            break;
        m_log->info(QStringLiteral("Wait for queue empty (%1)").arg(m_queued.load()));
        // Queued writes run while waiting; stop as soon as they are done.
        waitProcessingEventsUntil(m_timing.queuePollMs, [this] { return m_queued.load() <= 0; });
    }

    if (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState) {
        m_log->info(QStringLiteral("socket close"));
        m_socket->disconnectFromHost();
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            m_socket->waitForDisconnected(m_timing.disconnectMs);
        // The thread ends after close(): a socket still closing would be
        // left registered with an event dispatcher that is gone.
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            m_socket->abort();
        if (!m_silent)
            emit connectionStateChanged(Disconnected);
    }
}

void TcpWorker::write(const QByteArray& data)
{
    if (!m_socket) {
        m_log->error(QStringLiteral("Socket is NULL"));
        return;
    }
    // open() handles events between addresses: what comes then waits for
    // the connection.
    if (m_connecting) {
        m_held.append(data);
        return;
    }
    // A socket whose connection has ended would take nothing; saying so
    // beats logging the bytes as written.
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        dropUnsent(data.size());
        return;
    }
    send(data);
}

void TcpWorker::send(const QByteArray& data)
{
    // A server that takes nothing would make the socket's write buffer grow
    // with all the register sends: the connection ends instead, and the
    // register hears of it as of any lost connection.
    if (m_socket->bytesToWrite() + data.size() > m_limits.sendBytes) {
        m_log->error(
            QStringLiteral("Server takes no data, %1 bytes waiting: connection closed").arg(m_socket->bytesToWrite()));
        dropUnsent(data.size());
        m_socket->abort();
        return;
    }
    m_socket->write(data);
    m_socket->flush();
    m_log->info(QStringLiteral("tcp write: ") + hexDump(data));
    const qint64 queued = m_queued.fetch_sub(data.size()) - data.size();
    m_log->info(QStringLiteral("New queue size = %1").arg(queued));
}

void TcpWorker::onReadyRead()
{
    if (!m_socket || !m_socket->isReadable())
        return;
    bool any = false;
    for (;;) {
        qsizetype room = 0;
        {
            QMutexLocker lock(&m_lock);
            room = m_limits.receiveBytes - m_received.size();
            // Full: the socket is left unread, which holds the server back,
            // until takeReceived() makes room.
            if (room <= 0) {
                m_readingHeld = true;
                break;
            }
        }
        const QByteArray bytes = m_socket->read(qMin(room, m_limits.readChunkBytes));
        if (bytes.isEmpty())
            break;
        m_log->info(QStringLiteral("tcp read: ") + hexDump(bytes));
        QMutexLocker lock(&m_lock);
        m_received.append(bytes);
        m_receivedSize = m_received.size();
        any = true;
    }
    if (any)
        emit received();
}

void TcpWorker::resumeReading()
{
    // Also after the connection has ended: the socket's own buffer may still
    // hold the server's last bytes.
    onReadyRead();
}

void TcpWorker::onStateChanged(QAbstractSocket::SocketState state)
{
    m_log->info(QStringLiteral("Change connection state to %1").arg(socketStateName(state)));
    if (state == QAbstractSocket::UnconnectedState) {
        m_log->info(QStringLiteral("connection lost"));
        if (!m_silent)
            emit connectionStateChanged(Disconnected);
    } else if (state == QAbstractSocket::ConnectedState) {
        emit connectionStateChanged(Connected);
    }
}
