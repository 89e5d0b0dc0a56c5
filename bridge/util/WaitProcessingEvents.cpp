#include "WaitProcessingEvents.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

void waitProcessingEvents(int milliseconds)
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    if (dispatcher == nullptr) {
        // A thread without Qt event handling has nothing to process.
        if (milliseconds > 0)
            QThread::msleep(static_cast<unsigned long>(milliseconds));
        return;
    }

    // The dispatcher is driven directly rather than through a QEventLoop:
    // a nested event loop returns at once once the thread has been asked to
    // quit, which would turn every later pause into a busy loop.
    dispatcher->processEvents(QEventLoop::AllEvents);
    if (milliseconds <= 0)
        return;

    const QDeadlineTimer deadline(milliseconds, Qt::PreciseTimer);
    // The timer's only job is to wake the dispatcher at the deadline.
    QTimer wakeUp;
    wakeUp.setSingleShot(true);
    wakeUp.setTimerType(Qt::PreciseTimer);
    while (!deadline.hasExpired()) {
        const qint64 remaining = deadline.remainingTime();
        wakeUp.start(static_cast<int>(qMax<qint64>(remaining, 1)));
        dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}
