// A TCP server on 127.0.0.1 (port chosen by the system) for the channel
// tests, driven from the test's thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

class LoopbackServer
{
public:
    LoopbackServer();

    quint16 port() const { return m_server.serverPort(); }

    // The next connection not yet taken, waiting up to timeoutMs for it;
    // null when none came.
    QTcpSocket* nextConnection(int timeoutMs = 5000);
    // Reads from `peer` until `count` bytes have come or 5 s have passed.
    static QByteArray readAtLeast(QTcpSocket* peer, qsizetype count);
    // Whether the peer's side of the connection has been closed, waiting up
    // to 5 s for it.
    static bool waitForClose(QTcpSocket* peer);

private:
    QTcpServer m_server;
};
