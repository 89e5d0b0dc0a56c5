// The register's end of one relayed byte stream, whatever carries it: a U2E
// channel of a simulated register, a raw pseudo-terminal, or a plain TCP
// socket. The benchmarks drive every relay through this one interface.
#pragma once

#include <QByteArray>
#include <QObject>

class RegisterLine : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Queues the bytes towards the server; the line keeps a copy until the
    // carrier has taken them.
    virtual void send(const QByteArray& bytes) = 0;

signals:
    // Bytes that came from the server, in order.
    void received(const QByteArray& bytes);
};
