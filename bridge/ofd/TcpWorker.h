// One TCP connection of one channel of a register: resolves the host,
// connects to the first address that answers, writes what the register
// sends and keeps what the server sends until the OFD worker takes it.
// Both ways are bounded: above the receive limit the socket is no longer
// read (TCP flow control then holds the server back) until the register's
// grants drain the buffer; a server that takes nothing while the register
// keeps sending loses its connection at the send limit.
#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostInfo>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class Logger;
class QTcpSocket;

class TcpWorker : public QObject
{
    Q_OBJECT

public:
    enum ConnectionState { Connected = 0, Disconnected = 1 };
    Q_ENUM(ConnectionState)

    // Waits of the worker; production values by default.
    struct Timing
    {
        int connectMs = 10000;   // per address
        int queueWaitMs = 10000; // close() waiting for queued writes
        int queuePollMs = 1000;  // between "Wait for queue empty" lines
        int disconnectMs = 500;  // for the socket to close after a disconnect
    };

    // Sizes that bound what one connection holds in memory.
    struct Limits
    {
        qsizetype receiveBytes = 1 << 20;    // server's bytes waiting for grants
        qsizetype readChunkBytes = 64 << 10; // taken from the socket at a time
        qsizetype sendBytes = 1 << 20;       // register's bytes the server has not taken
    };

    // Name lookup used for host texts that are not dotted IPv4 addresses.
    // Blocking; runs in the worker's thread.
    using HostLookup = std::function<QHostInfo(const QString& host)>;

    // `name` is the object name and the logger name ("TCP<channel>-<id>").
    explicit TcpWorker(const QString& name, QObject* parent = nullptr);
    ~TcpWorker() override;

    // Set before the worker's thread is started.
    void setTiming(const Timing& timing) { m_timing = timing; }
    void setLimits(const Limits& limits) { m_limits = limits; }
    void setHostLookup(HostLookup lookup) { m_lookup = std::move(lookup); }

    // Called from the OFD worker's thread. The endpoint is copied by open()
    // when it starts, so a change while a connection attempt runs takes
    // effect at the next open().
    void setHost(const QString& host);
    QString host() const;
    void setPort(quint16 port);
    quint16 port() const;

    // Does not wait for the lock, so a channel that is connecting or
    // closing does not hold up the caller.
    bool hasData() const;
    // Removes and returns the first min(count, buffered) received bytes;
    // nothing for a count of 0 or less. The lock is held only around the
    // buffer, never while connecting or closing, so the caller is not held
    // up by a server that does not answer.
    QByteArray takeReceived(qsizetype count);

    // Drops what the server of an earlier connection sent and the register
    // did not take: it is not the next connection's. open() does it too.
    // Returns the number of bytes dropped.
    qsizetype clearReceived();

    // Counts bytes handed to write() before the write is queued, so that
    // close() can wait until they have gone out.
    void addQueued(qint64 count);
    // Before the worker's thread is started for a new connection (the thread
    // is not running): writes still queued for the ended connection are
    // dropped, with an error line that says how many bytes, so they cannot
    // reach the next server. The queued count starts again from 0.
    void discardUnsent();
    // Makes a running open() give up before its next address and marks the
    // next close(); a silent close announces nothing.
    void requestClose(bool silent);
    bool isClosing() const { return m_closing.load(); }

public slots:
    void open();
    void close();
    void write(const QByteArray& data);

signals:
    void connectionStateChanged(TcpWorker::ConnectionState state);
    // Bytes from the server were added to the receive buffer.
    void received();

private slots:
    void onReadyRead();
    // Reading resumes once takeReceived() has drained the buffer below the
    // receive limit.
    void resumeReading();
    void onStateChanged(QAbstractSocket::SocketState state);

private:
    QList<QHostAddress> candidateAddresses(const QString& host, bool* lookupFailed);
    // End of open(): what arrived while connecting is written in order once
    // connected, or dropped with an error line.
    void finishConnecting(bool connected);
    void send(const QByteArray& data);
    void dropUnsent(qint64 bytes);

    Logger* const m_log;
    Timing m_timing;
    Limits m_limits;
    HostLookup m_lookup;

    std::unique_ptr<QTcpSocket> m_socket;
    // Guards the receive buffer only.
    mutable QMutex m_lock;
    QByteArray m_received;
    // Reading stopped at the receive limit; set and cleared under the lock.
    bool m_readingHeld = false;
    // Size of the receive buffer, readable without the lock.
    std::atomic<qsizetype> m_receivedSize{0};
    // Writes that arrive while open() runs: the socket is not connected yet.
    // Worker's thread only.
    bool m_connecting = false;
    QList<QByteArray> m_held;

    mutable QMutex m_endpointLock;
    QString m_host;
    quint16 m_port = 0;

    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_silent{false};
    std::atomic<qint64> m_queued{0};
};
