#include "WaitProcessingEvents.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QThread>
#include <QThreadStorage>
#include <QTimer>

namespace {

// Each thread's wake-up timer. Making a timer object for every pause cost
// more than the pause itself when hundreds of workers idle; this one is made
// at the thread's first pause and deleted when the thread ends.
QTimer& threadWakeUpTimer()
{
    static QThreadStorage<QTimer*> timers;
    if (!timers.hasLocalData()) {
        auto* timer = new QTimer;
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        timers.setLocalData(timer);
    }
    return *timers.localData();
}

} // namespace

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
    // The timer's only job is to wake the dispatcher at the deadline. It is
    // started again only when it has fired or a pause nested in an event
    // handler has stopped it, so the events handled meanwhile cost no timer
    // work.
    QTimer& wakeUp = threadWakeUpTimer();
    wakeUp.stop();
    while (!deadline.hasExpired()) {
        if (!wakeUp.isActive())
            wakeUp.start(static_cast<int>(qMax<qint64>(deadline.remainingTime(), 1)));
        dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    wakeUp.stop();
}
