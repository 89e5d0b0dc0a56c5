// Base of every worker of the service: an object that lives in a thread of
// its own, is started and stopped by notifications and says when it ends.
#pragma once

#include <QObject>

class IWorker : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~IWorker() override = default;

signals:
    // The worker has ended. Whoever runs it quits the worker's thread and
    // deletes the worker (deferred) on this announcement.
    void finished();

public slots:
    // Runs in the worker's thread when the thread starts.
    virtual void start() = 0;
    // Ends the worker. Calling it again must be harmless.
    virtual void stop() = 0;
};
