#include "WaitProcessingEvents.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QThread>
#include <QThreadStorage>
#include <QTimer>

#include <utility>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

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

// Lets the kernel end a wait of 2 ms or more up to a fifth late (at most
// 1 ms), so that hundreds of idle workers wake together on fewer timer
// interrupts instead of one by one: for 200 idle registers this cut the
// bridge's CPU from about 40% to about 20% of a core. Shorter waits (data
// moving, frames being completed) keep the kernel's default of 50 us. The
// wait still lasts at least the time asked for.
void allowLateWakeUp(int milliseconds)
{
#if defined(__linux__)
    constexpr unsigned long kernelDefaultNs = 50'000;
    constexpr unsigned long mostNs = 1'000'000;
    const unsigned long slackNs =
        milliseconds < 2 ? kernelDefaultNs : qMin(mostNs, static_cast<unsigned long>(milliseconds) * 200'000UL);
    thread_local unsigned long threadSlackNs = kernelDefaultNs;
    if (slackNs != threadSlackNs && prctl(PR_SET_TIMERSLACK, slackNs, 0, 0, 0) == 0)
        threadSlackNs = slackNs;
#else
    Q_UNUSED(milliseconds);
#endif
}

// The condition of the innermost waitProcessingEventsUntil() of the thread,
// or none while a plain pause runs inside it.
thread_local const std::function<bool()>* innermostCondition = nullptr;

class InnermostCondition
{
public:
    explicit InnermostCondition(const std::function<bool()>* condition)
        : m_outer(std::exchange(innermostCondition, condition))
    { }
    ~InnermostCondition() { innermostCondition = m_outer; }
    InnermostCondition(const InnermostCondition&) = delete;
    InnermostCondition& operator=(const InnermostCondition&) = delete;

private:
    const std::function<bool()>* m_outer;
};

// A waiting processEvents() first handles the events already posted, then
// sleeps; it would sleep on even when those events met the condition of the
// wait, with nothing left to wake it. Asked right before it sleeps, the
// condition can stop that.
void watchBeforeSleeping(QAbstractEventDispatcher* dispatcher)
{
    thread_local QAbstractEventDispatcher* watched = nullptr;
    if (watched == dispatcher)
        return;
    watched = dispatcher;
    QObject::connect(
        dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher,
        [dispatcher] {
            if (innermostCondition != nullptr && (*innermostCondition)())
                dispatcher->interrupt();
        },
        Qt::DirectConnection);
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
    const InnermostCondition none(nullptr);
    if (milliseconds <= 0) {
        dispatcher->processEvents(QEventLoop::AllEvents);
        return;
    }

    const QDeadlineTimer deadline(milliseconds, Qt::PreciseTimer);
    // Events already pending are handled by the first round before it
    // sleeps. The timer's only job is to wake the dispatcher at the deadline.
    // It is started again only when it has fired or a pause nested in an
    // event handler has stopped it, so the events handled meanwhile cost no
    // timer work.
    QTimer& wakeUp = threadWakeUpTimer();
    wakeUp.stop();
    while (!deadline.hasExpired()) {
        // Again on every round: a shorter pause nested in an event handler
        // sets its own.
        allowLateWakeUp(milliseconds);
        if (!wakeUp.isActive())
            wakeUp.start(static_cast<int>(qMax<qint64>(deadline.remainingTime(), 1)));
        dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    wakeUp.stop();
}

bool waitProcessingEventsUntil(int milliseconds, const std::function<bool()>& done)
{
    if (done())
        return true;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    if (dispatcher == nullptr) {
        // Nothing can arrive: only the time can pass.
        if (milliseconds > 0)
            QThread::msleep(static_cast<unsigned long>(milliseconds));
        return done();
    }

    const bool limited = milliseconds >= 0;
    const QDeadlineTimer deadline =
        limited ? QDeadlineTimer(milliseconds, Qt::PreciseTimer) : QDeadlineTimer(QDeadlineTimer::Forever);
    watchBeforeSleeping(dispatcher);
    const InnermostCondition condition(&done);
    QTimer& wakeUp = threadWakeUpTimer();
    wakeUp.stop();
    bool met = false;
    while (!met && !(limited && deadline.hasExpired())) {
        if (limited) {
            allowLateWakeUp(milliseconds);
            if (!wakeUp.isActive())
                wakeUp.start(static_cast<int>(qMax<qint64>(deadline.remainingTime(), 1)));
        }
        dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        met = done();
    }
    wakeUp.stop();
    return met;
}
