// Contract of a port worker: it owns the link to one register and passes the
// register's bytes, unchanged, to and from the OFD worker.
#pragma once

#include "IWorker.h"

#include <QByteArray>

class IPortWorker : public IWorker
{
    Q_OBJECT

public:
    using IWorker::IWorker;
    ~IPortWorker() override = default;

signals:
    // Bytes that came from the register (a proxy: the register's data meant
    // for the operator), exactly as read.
    void portDataReceived(QByteArray data);
    // The link to the register is, or is presumed, lost. Always announced
    // before the worker tries to reopen it.
    void portConnectionLost();
    // The link to the register is open; announced after every successful
    // (re)open.
    void portConnectionEstablished();

public slots:
    // Bytes from the OFD worker that must reach the register unchanged.
    virtual void onOfdDataReceived(QByteArray data) = 0;
};
