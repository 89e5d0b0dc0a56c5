/*
 * Listens on a loopback port picked by the system as soon as it is built, and offers blocking
 * helpers that take the next connection, read from a peer or wait for it to close, each with its
 * own time limit, so tests can drive peers without running an event loop.
 */
#include "LoopbackServer.h"

#include <QElapsedTimer>

LoopbackServer::LoopbackServer()
{
    m_server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
}

QTcpSocket* LoopbackServer::nextConnection(int timeoutMs)
{
    if (m_server.hasPendingConnections() || m_server.waitForNewConnection(timeoutMs))
        return m_server.nextPendingConnection();
    return nullptr;
}

QByteArray LoopbackServer::readAtLeast(QTcpSocket* peer, qsizetype count)
{
    QByteArray bytes;
    QElapsedTimer elapsed;
    elapsed.start();
    // The 5 s limit covers the whole loop, so fewer than count bytes may come back; one readAll
    // can also overshoot and return more than count.
    while (bytes.size() < count && elapsed.elapsed() < 5000) {
        if (peer->bytesAvailable() == 0)
            peer->waitForReadyRead(100);
        bytes += peer->readAll();
    }
    return bytes;
}

bool LoopbackServer::waitForClose(QTcpSocket* peer)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (peer->state() != QAbstractSocket::UnconnectedState && elapsed.elapsed() < 5000) {
        peer->waitForReadyRead(100);
        peer->readAll();
    }
    return peer->state() == QAbstractSocket::UnconnectedState;
}
