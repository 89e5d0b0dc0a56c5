// Tests of the byte dump and of the event-processing pause.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <sys/resource.h>

#include "HexDump.h"
#include "WaitProcessingEvents.h"

class UtilTest : public QObject
{
    Q_OBJECT

private slots:
    void hexDump_data();
    void hexDump();
    void waitLastsAtLeastTheGivenTime();
    void waitHandlesQueuedCallsAsTheyArrive();
    void waitHandlesPendingCallsFirst();
    void idleWaitSleepsInTheDispatcher();
    void waitInsideAnEventHandledByAWait();
    void waitKeepsWaitingAfterTheThreadWasAskedToQuit();
    void waitUntilEndsAsSoonAsTheConditionHolds();
};

void UtilTest::hexDump_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("two bytes") << QByteArray("\x0A\x1B", 2) << QStringLiteral("0A 1B (2 bytes)");
    QTest::newRow("empty") << QByteArray() << QStringLiteral(" (0 bytes)");
    QTest::newRow("zero and high bytes") << QByteArray("\x00\xff\xa5", 3) << QStringLiteral("00 FF A5 (3 bytes)");
    QTest::newRow("one byte") << QByteArray("\x7f", 1) << QStringLiteral("7F (1 bytes)");

    // Every byte value, each written out by hand from its own digits.
    QByteArray everyValue;
    QString everyValueText;
    const char* const digits = "0123456789ABCDEF";
    for (int value = 0; value < 256; ++value) {
        everyValue += char(value);
        everyValueText += QLatin1Char(digits[value / 16]);
        everyValueText += QLatin1Char(digits[value % 16]);
        everyValueText += QLatin1Char(' ');
    }
    everyValueText.chop(1);
    QTest::newRow("every byte value") << everyValue << everyValueText + QStringLiteral(" (256 bytes)");
    QTest::newRow("long frame") << QByteArray(12345, '\x5a')
                                << QStringLiteral("5A ").repeated(12344) + QStringLiteral("5A (12345 bytes)");
}

void UtilTest::hexDump()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(::hexDump(bytes), text);
}

void UtilTest::waitLastsAtLeastTheGivenTime()
{
    for (int milliseconds : {0, 1, 50, 300}) {
        QElapsedTimer clock;
        clock.start();
        waitProcessingEvents(milliseconds);
        QVERIFY2(clock.elapsed() >= milliseconds, qPrintable(QString::number(milliseconds)));
    }
}

void UtilTest::waitHandlesQueuedCallsAsTheyArrive()
{
    // A call queued from another thread in the middle of a long wait runs
    // long before the wait ends, on this thread.
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> handledAfter{-1};
    QThread* const testThread = QThread::currentThread();
    std::atomic<bool> ranOnTestThread{false};
    QThread* poster = QThread::create([&] {
        QThread::msleep(50);
        QMetaObject::invokeMethod(
            this,
            [&] {
                handledAfter = clock.elapsed();
                ranOnTestThread = QThread::currentThread() == testThread;
            },
            Qt::QueuedConnection);
    });
    poster->start();
    waitProcessingEvents(1500);
    poster->wait();
    delete poster;
    QVERIFY(handledAfter >= 0);
    QVERIFY(ranOnTestThread);
    QVERIFY2(handledAfter < 1000, qPrintable(QString::number(handledAfter)));
}

void UtilTest::waitHandlesPendingCallsFirst()
{
    // A call queued before the wait runs when the wait starts, not when it ends.
    QElapsedTimer clock;
    qint64 handledAfter = -1;
    QMetaObject::invokeMethod(
        this, [&] { handledAfter = clock.elapsed(); }, Qt::QueuedConnection);
    clock.start();
    waitProcessingEvents(600);
    QVERIFY(handledAfter >= 0);
    QVERIFY2(handledAfter < 300, qPrintable(QString::number(handledAfter)));
}

void UtilTest::idleWaitSleepsInTheDispatcher()
{
    // A wait built from 1 ms sleeps would put the thread to sleep hundreds of
    // times; an idle wait sleeps once or a few times until its deadline.
    const auto voluntarySwitches = [] {
        rusage usage{};
        ::getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_nvcsw;
    };
    QThread worker;
    long switches = -1;
    QObject::connect(
        &worker, &QThread::started, &worker,
        [&] {
            const long before = voluntarySwitches();
            waitProcessingEvents(400);
            switches = voluntarySwitches() - before;
            QThread::currentThread()->quit();
        },
        Qt::DirectConnection);
    worker.start();
    QVERIFY(worker.wait(10000));
    QVERIFY2(switches >= 0 && switches < 40, qPrintable(QString::number(switches)));
}

void UtilTest::waitInsideAnEventHandledByAWait()
{
    // A handler run during a long pause pauses briefly itself: each pause
    // keeps its own length, the inner one not stretched to the outer one's.
    QElapsedTimer outerClock;
    outerClock.start();
    qint64 innerElapsed = -1;
    QTimer::singleShot(20, this, [&] {
        QElapsedTimer innerClock;
        innerClock.start();
        waitProcessingEvents(50);
        innerElapsed = innerClock.elapsed();
    });
    waitProcessingEvents(1500);
    const qint64 outerElapsed = outerClock.elapsed();
    QVERIFY2(innerElapsed >= 50 && innerElapsed < 1000, qPrintable(QString::number(innerElapsed)));
    QVERIFY2(outerElapsed >= 1500, qPrintable(QString::number(outerElapsed)));
}

void UtilTest::waitKeepsWaitingAfterTheThreadWasAskedToQuit()
{
    // Workers pause inside their thread's started() handler; a quit request
    // made meanwhile must not turn the pauses into a busy loop.
    QThread worker;
    qint64 elapsed = -1;
    QObject::connect(
        &worker, &QThread::started, &worker,
        [&] {
            QThread::currentThread()->quit();
            QElapsedTimer clock;
            clock.start();
            for (int i = 0; i < 3; ++i)
                waitProcessingEvents(100);
            elapsed = clock.elapsed();
        },
        Qt::DirectConnection);
    worker.start();
    QVERIFY(worker.wait(10000));
    QVERIFY2(elapsed >= 300, qPrintable(QString::number(elapsed)));
}

void UtilTest::waitUntilEndsAsSoonAsTheConditionHolds()
{
    // Made true by a call queued before the thread had its event handling
    // (as a port worker's first announcement can reach its OFD worker): the
    // wait handles it first and ends there.
    QThread worker;
    QObject receiver;
    receiver.moveToThread(&worker);
    std::atomic<bool> linkUp{false};
    QMetaObject::invokeMethod(
        &receiver, [&] { linkUp = true; }, Qt::QueuedConnection);
    qint64 firstWait = -1;
    qint64 secondWait = -1;
    bool timedOut = true;
    QObject::connect(
        &worker, &QThread::started, &receiver,
        [&] {
            QElapsedTimer clock;
            clock.start();
            waitProcessingEventsUntil(-1, [&] { return linkUp.load(); });
            firstWait = clock.elapsed();
            // Never true: the time limit ends it, with the condition's answer.
            clock.restart();
            timedOut = !waitProcessingEventsUntil(200, [] { return false; });
            secondWait = clock.elapsed();
            QThread::currentThread()->quit();
        },
        Qt::DirectConnection);
    worker.start();
    QVERIFY(worker.wait(10000));
    QVERIFY2(firstWait >= 0 && firstWait < 1000, qPrintable(QString::number(firstWait)));
    QVERIFY(timedOut);
    QVERIFY2(secondWait >= 200, qPrintable(QString::number(secondWait)));

    // Made true from another thread in the middle of the wait.
    std::atomic<bool> done{false};
    QThread* poster = QThread::create([&] {
        QThread::msleep(50);
        QMetaObject::invokeMethod(
            this, [&] { done = true; }, Qt::QueuedConnection);
    });
    QElapsedTimer clock;
    clock.start();
    poster->start();
    QVERIFY(waitProcessingEventsUntil(5000, [&] { return done.load(); }));
    poster->wait();
    delete poster;
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
}

QTEST_GUILESS_MAIN(UtilTest)
#include "UtilTest.moc"
