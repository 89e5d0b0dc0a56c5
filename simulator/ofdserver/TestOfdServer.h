// A small OFD server of our own for tests, the demo and the benchmarks: it
// listens on 127.0.0.1 only and, per connection, answers each document with a
// receipt, echoes what it gets, or swallows it (sink), reporting what it saw.
#pragma once

#include "DocumentReader.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QHash>
#include <QObject>

#include <memory>

class QTcpServer;
class QTcpSocket;

class TestOfdServer : public QObject
{
    Q_OBJECT
public:
    enum class Mode { Receipt, Echo, Sink };

    struct Options
    {
        Mode mode = Mode::Receipt;
        // Receipt mode: wire size of each receipt (0: just the text line).
        // Sink mode: bytes sent to the peer as soon as it connects.
        int answerSize = 0;
        // Receipt mode: close the connection once the receipt is written.
        bool closeAfterAnswer = false;
        // Keep every received byte for received(); off for long benchmarks.
        bool keepReceived = true;
    };

    explicit TestOfdServer(const Options& options, QObject* parent = nullptr);
    ~TestOfdServer() override;

    // Listens on 127.0.0.1 at the port (0 picks a free one).
    bool listen(quint16 port = 0);
    quint16 port() const;
    QString errorString() const;

    // Connection ids start at 1 and count every accepted connection.
    int connectionCount() const { return m_nextId - 1; }
    int openConnectionCount() const { return int(m_connections.size()); }
    // Bytes received on a connection so far (also after it closed).
    QByteArray received(int id) const { return m_receivedById.value(id); }
    QByteArray sent(int id) const { return m_sentById.value(id); }

    // Writes bytes on an open connection; false when it is not open.
    bool sendTo(int id, const QByteArray& bytes);
    // Closes an open connection from the server's side (pending bytes are
    // still written first).
    void closeConnection(int id);
    void closeAll();

    static QString modeName(Mode mode);

signals:
    void connectionOpened(int id);
    void documentReceived(int id, const QByteArray& body);
    void connectionClosed(int id, qint64 receivedBytes, qint64 sentBytes, const QByteArray& receivedSha256);
    // One line of progress for a console.
    void message(const QString& line);

private:
    struct Connection
    {
        int id = 0;
        QTcpSocket* socket = nullptr;
        DocumentReader reader;
        QCryptographicHash receivedHash{QCryptographicHash::Sha256};
        qint64 receivedBytes = 0;
        qint64 sentBytes = 0;
        int documents = 0;
    };

    void onNewConnection();
    void onReadyRead(Connection* connection);
    void onDisconnected(Connection* connection);
    void write(Connection* connection, const QByteArray& bytes);
    void handleDocuments(Connection* connection);

    const Options m_options;
    QTcpServer* m_server;
    int m_nextId = 1;
    QHash<int, std::shared_ptr<Connection>> m_connections;
    QHash<int, QByteArray> m_receivedById;
    QHash<int, QByteArray> m_sentById;
};
