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
    m_receivedSize = m_received.size();
    return taken;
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
    QMutexLocker lock(&m_lock);
    m_closing = false;
    m_silent = false;
    m_connecting = true;

    if (m_socket)
        m_socket->disconnect(this);
    m_socket = std::make_unique<QTcpSocket>();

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

    m_received.clear();
    m_receivedSize = 0;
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
        for (const QByteArray& data : held)
            send(data);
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
    QMutexLocker lock(&m_lock);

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
    m_socket->write(data);
    m_socket->flush();
    m_log->info(QStringLiteral("tcp write: ") + hexDump(data));
    const qint64 queued = m_queued.fetch_sub(data.size()) - data.size();
    m_log->info(QStringLiteral("New queue size = %1").arg(queued));
}

void TcpWorker::onReadyRead()
{
    const QByteArray bytes = m_socket->readAll();
    QMutexLocker lock(&m_lock);
    m_log->info(QStringLiteral("tcp read: ") + hexDump(bytes));
    m_received.append(bytes);
    m_receivedSize = m_received.size();
    lock.unlock();
    emit received();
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
