#include "WorkerThread.h"

#include "IWorker.h"

#include <QThread>

void bindToThread(IWorker* worker, QThread* thread)
{
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker, &IWorker::start);
    QObject::connect(thread, &QThread::finished, worker, &IWorker::stop);
    // Direct: quit() is safe from any thread, so the thread ends even when
    // the thread that owns the QThread object handles no events (the
    // hot-plug poller, or the application after its event loop has ended).
    QObject::connect(worker, &IWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
    QObject::connect(worker, &IWorker::finished, worker, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
}
