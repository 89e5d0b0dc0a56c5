// The test OFD server: receipts, echo and sink over loopback TCP.
#include "TestOfdServer.h"

#include "OfdDocument.h"

#include <QHostAddress>
#include <QMetaMethod>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// Echo mode stops reading a peer that does not take its echo once this much
// waits to be written, so TCP flow control holds the peer back instead of
// the server's memory growing.
constexpr qint64 maxEchoBacklog = 1024 * 1024;
// Caps how much Qt pulls from the kernel for an echo socket; while onReadyRead holds back, the
// rest waits in kernel buffers and the TCP window closes on the peer.
constexpr qint64 echoReadBuffer = 256 * 1024;

} // namespace

// The options are copied and stay fixed for the server's lifetime; the QTcpServer is a child of
// this object.
TestOfdServer::TestOfdServer(const Options& options, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &TestOfdServer::onNewConnection);
}

// Connections still open at destruction never reach onDisconnected, so no connectionClosed is
// emitted for them.
TestOfdServer::~TestOfdServer()
{
    // Sockets are children of this object; drop their notifications first so
    // none reaches a half-destroyed server.
    for (const auto& connection : std::as_const(m_connections))
        connection->socket->disconnect(this);
}

bool TestOfdServer::listen(quint16 port)
{
    // Hundreds of registers connect all their channels within milliseconds.
    // With the default queue of 50 the kernel falls back to SYN cookies, and
    // a connection the client already counts as open can be reset once data
    // arrives for it.
    m_server->setListenBacklogSize(4096);
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 TestOfdServer::port() const
{
    return m_server->serverPort();
}

QString TestOfdServer::errorString() const
{
    return m_server->errorString();
}

QString TestOfdServer::modeName(Mode mode)
{
    switch (mode) {
    case Mode::Receipt: return QStringLiteral("receipt");
    case Mode::Echo: return QStringLiteral("echo");
    case Mode::Sink: return QStringLiteral("sink");
    }
    return QString();
}

// Only open connections are found: onDisconnected removes the entry, so this returns false after a
// close even though received() and sent() still answer for that id.
bool TestOfdServer::sendTo(int id, const QByteArray& bytes)
{
    const auto connection = m_connections.value(id);
    if (!connection)
        return false;
    write(connection.get(), bytes);
    return true;
}

// disconnectFromHost writes pending bytes first; the disconnected signal then runs onDisconnected,
// which removes the entry. An unknown id is ignored.
void TestOfdServer::closeConnection(int id)
{
    if (const auto connection = m_connections.value(id))
        connection->socket->disconnectFromHost();
}

void TestOfdServer::closeAll()
{
    // The keys are copied first because closing can remove entries from m_connections through
    // onDisconnected while the loop runs.
    const auto ids = m_connections.keys();
    for (int id : ids)
        closeConnection(id);
}

void TestOfdServer::onNewConnection()
{
    // One newConnection signal can stand for several queued connections, so all of them are taken
    // here.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto connection = std::make_shared<Connection>();
        connection->id = m_nextId++;
        connection->socket = socket;
        socket->setParent(this);
        // The lambdas capture this raw pointer; it stays valid because onDisconnected disconnects
        // them before the last shared_ptr to the Connection goes.
        Connection* raw = connection.get();
        m_connections.insert(raw->id, connection);
        m_receivedById.insert(raw->id, QByteArray());
        m_sentById.insert(raw->id, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] { onReadyRead(raw); });
        connect(socket, &QTcpSocket::disconnected, this, [this, raw] { onDisconnected(raw); });
        if (m_options.mode == Mode::Echo) {
            socket->setReadBufferSize(echoReadBuffer);
            // readyRead fires only for new data, so bytes left unread by the backlog check would
            // stall; once written bytes drain, this resumes reading them.
            connect(socket, &QTcpSocket::bytesWritten, this, [this, raw] {
                if (raw->socket->bytesAvailable() > 0)
                    onReadyRead(raw);
            });
        }
        emit message(QStringLiteral("connection %1 from %2:%3")
                         .arg(raw->id)
                         .arg(socket->peerAddress().toString())
                         .arg(socket->peerPort()));
        emit connectionOpened(raw->id);
        if (m_options.mode == Mode::Sink && m_options.answerSize > 0) {
            // Seed 1 gives every connection the same greeting bytes and so the same SHA-256.
            const QByteArray answer = OfdDocument::patternBytes(1, m_options.answerSize);
            write(raw, answer);
            emit message(QStringLiteral("sent %1: %2 bytes sha256 %3")
                             .arg(raw->id)
                             .arg(answer.size())
                             .arg(QString::fromLatin1(OfdDocument::sha256Hex(answer))));
        }
        // A peer may have closed before we saw the connection.
        if (socket->state() != QAbstractSocket::ConnectedState)
            onDisconnected(raw);
    }
}

void TestOfdServer::onReadyRead(Connection* connection)
{
    // The backlog check only applies while connected, so when onDisconnected calls this after a
    // close the remaining bytes are still read and counted.
    if (m_options.mode == Mode::Echo && connection->socket->bytesToWrite() >= maxEchoBacklog &&
        connection->socket->state() == QAbstractSocket::ConnectedState)
        return;
    const QByteArray bytes = connection->socket->readAll();
    if (bytes.isEmpty())
        return;
    // Count and hash cover every received byte in every mode, for the closing report.
    connection->receivedBytes += bytes.size();
    connection->receivedHash.addData(bytes);
    if (m_options.keepReceived)
        m_receivedById[connection->id].append(bytes);
    switch (m_options.mode) {
    case Mode::Echo: write(connection, bytes); break;
    case Mode::Sink: break;
    case Mode::Receipt:
        connection->reader.feed(bytes);
        handleDocuments(connection);
        break;
    }
}

void TestOfdServer::handleDocuments(Connection* connection)
{
    // Hashing for the progress lines only when someone reads them: the
    // benchmarks push megabytes through here.
    static const QMetaMethod messageSignal = QMetaMethod::fromSignal(&TestOfdServer::message);
    // Checked on each call, so hashing starts or stops as soon as a console connects to or
    // disconnects from message.
    const bool reporting = isSignalConnected(messageSignal);
    // Every complete frame already buffered is answered in order: two documents arriving in one
    // read get receipts 1 and 2.
    while (auto frame = connection->reader.next()) {
        ++connection->documents;
        if (reporting)
            emit message(QStringLiteral("document %1.%2: %3 bytes sha256 %4")
                             .arg(connection->id)
                             .arg(connection->documents)
                             .arg(frame->body.size())
                             .arg(QString::fromLatin1(OfdDocument::sha256Hex(frame->body))));
        emit documentReceived(connection->id, frame->body);
        const QByteArray receipt = OfdDocument::makeReceipt(frame->body, connection->documents, m_options.answerSize);
        write(connection, receipt);
        if (reporting)
            emit message(QStringLiteral("receipt %1.%2: %3 bytes sha256 %4")
                             .arg(connection->id)
                             .arg(connection->documents)
                             .arg(receipt.size())
                             .arg(QString::fromLatin1(OfdDocument::sha256Hex(receipt))));
        // Stops after the first receipt; later frames already buffered get no answer and the
        // reader error check is skipped.
        if (m_options.closeAfterAnswer) {
            connection->socket->disconnectFromHost();
            return;
        }
    }
    // The reader stays in its error state, so no later frame on this connection is answered.
    if (connection->reader.hasError()) {
        emit message(QStringLiteral("connection %1: %2, closing").arg(connection->id).arg(connection->reader.error()));
        connection->socket->disconnectFromHost();
    }
}

// sentBytes counts bytes handed to the socket, not bytes the peer has taken; sent() holds them
// only when keepReceived is set.
void TestOfdServer::write(Connection* connection, const QByteArray& bytes)
{
    connection->socket->write(bytes);
    connection->sentBytes += bytes.size();
    if (m_options.keepReceived)
        m_sentById[connection->id].append(bytes);
}

// Can run twice for one connection, from onNewConnection for a peer already gone and from the
// disconnected signal; the second take finds nothing and returns.
void TestOfdServer::onDisconnected(Connection* connection)
{
    // keep holds the Connection alive to the end of this method although it is already out of the
    // map.
    const auto keep = m_connections.take(connection->id);
    if (!keep)
        return;
    // Bytes that arrived together with the close.
    if (connection->socket->bytesAvailable() > 0)
        onReadyRead(connection);
    // Dropping this object's connections removes the lambdas holding the raw pointer; deleteLater
    // because this may run inside a signal of the same socket.
    connection->socket->disconnect(this);
    connection->socket->deleteLater();
    // The digest covers every byte received on the connection, matching receivedBytes.
    const QByteArray sha = connection->receivedHash.result().toHex();
    emit message(QStringLiteral("closed %1: received %2 bytes sha256 %3, sent %4 bytes")
                     .arg(connection->id)
                     .arg(connection->receivedBytes)
                     .arg(QString::fromLatin1(sha))
                     .arg(connection->sentBytes));
    emit connectionClosed(connection->id, connection->receivedBytes, connection->sentBytes, sha);
}
