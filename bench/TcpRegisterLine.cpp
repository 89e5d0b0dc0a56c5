// Direct loopback connection for the no-relay floor.
#include "TcpRegisterLine.h"

#include <QHostAddress>
#include <QTcpSocket>

TcpRegisterLine::TcpRegisterLine(QObject* parent)
    : RegisterLine(parent)
    , m_socket(new QTcpSocket(this))
{
    // Each readyRead forwards everything buffered as one chunk, so the chunk boundaries follow
    // socket reads, not the sender's writes.
    connect(m_socket, &QTcpSocket::readyRead, this, [this] { emit received(m_socket->readAll()); });
}

void TcpRegisterLine::connectTo(quint16 port)
{
    // connectToHost is asynchronous and returns at once; isConnected tells when the connection has
    // completed.
    m_socket->connectToHost(QHostAddress::LocalHost, port);
}

bool TcpRegisterLine::isConnected() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

void TcpRegisterLine::send(const QByteArray& bytes)
{
    m_socket->write(bytes);
}
