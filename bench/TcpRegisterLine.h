// A register that reaches the server without any relay: a loopback TCP
// socket. It gives the floor that every relay's round trip is measured from.
#pragma once

#include "RegisterLine.h"

class QTcpSocket;

class TcpRegisterLine : public RegisterLine
{
    Q_OBJECT
public:
    explicit TcpRegisterLine(QObject* parent = nullptr);

    // Starts connecting to 127.0.0.1 at the port.
    void connectTo(quint16 port);
    bool isConnected() const;

    void send(const QByteArray& bytes) override;

private:
    QTcpSocket* m_socket;
};
