// Tests of the serial port worker against real pseudo-terminals linked as
// COM ports, run in a thread of its own wired as the service wires it.
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSysInfo>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>
#include <sys/file.h>

#include "Appender.h"
#include "DeviceEntry.h"
#include "LogManager.h"
#include "PseudoTerminal.h"
#include "RegisterEnd.h"
#include "SerialWorker.h"
#include "TestHostEnvironment.h"
#include "WorkerThread.h"

namespace {

constexpr int timeout = 10000;

DeviceEntry entry(const QString& id, const QString& port)
{
    DeviceEntry device;
    device.id = id;
    device.port = port;
    return device;
}

QByteArray everyByteValue(int repeats)
{
    QByteArray bytes;
    for (int r = 0; r < repeats; ++r)
        for (int value = 0; value < 256; ++value)
            bytes.append(static_cast<char>(value));
    return bytes;
}

// Keeps each line with its level and the monotonic time it was logged at.
class TimedAppender : public Appender
{
public:
    struct Line
    {
        LogLevel level;
        QString message;
        qint64 atMs;
    };

    TimedAppender() { m_clock.start(); }

    void append(const LoggingEvent& event) override
    {
        QMutexLocker lock(&m_mutex);
        m_lines.append({event.level, event.message, m_clock.elapsed()});
    }

    // A copy of its own rather than a shared one, so reading it never races
    // with the logging threads' appends.
    QList<Line> lines() const
    {
        QMutexLocker lock(&m_mutex);
        QList<Line> copy;
        copy.reserve(m_lines.size());
        for (const Line& line : m_lines)
            copy.append(line);
        return copy;
    }

    QStringList messages() const
    {
        QStringList result;
        for (const Line& line : lines())
            result << line.message;
        return result;
    }

private:
    mutable QMutex m_mutex;
    QElapsedTimer m_clock;
    QList<Line> m_lines;
};

// Runs one worker in its own thread with the service's wiring and records,
// on the test's thread, what it announces.
class WorkerRun : public QObject
{
    Q_OBJECT

public:
    explicit WorkerRun(SerialWorker* worker)
        : m_worker(worker)
        , m_thread(new QThread)
        , m_logger(LogManager::logger(worker->objectName()))
        , m_log(std::make_shared<TimedAppender>())
    {
        m_logger->addAppender(m_log);
        bindToThread(worker, m_thread);

        connect(this, &WorkerRun::ofdData, worker, &IPortWorker::onOfdDataReceived);
        connect(worker, &IPortWorker::portDataReceived, this, [this](const QByteArray& data) { received += data; });
        connect(
            worker, &IPortWorker::portConnectionEstablished, this, [this] { events << QStringLiteral("established"); });
        connect(worker, &IPortWorker::portConnectionLost, this, [this] { events << QStringLiteral("lost"); });
        connect(worker, &IWorker::finished, this, [this] { events << QStringLiteral("finished"); });
        m_thread->start();
    }

    ~WorkerRun() override
    {
        if (!m_thread.isNull() && !events.contains(QStringLiteral("finished")))
            m_worker->stop();
        // The thread deletes itself once the worker has finished.
        for (int i = 0; i < 200 && !m_thread.isNull(); ++i)
            QTest::qWait(50);
        m_logger->removeAppender(m_log);
    }

    SerialWorker* worker() const { return m_worker; }
    QThread* thread() const { return m_thread; }
    bool threadGone() const { return m_thread.isNull(); }
    QList<TimedAppender::Line> lines() const { return m_log->lines(); }
    QStringList messages() const { return m_log->messages(); }
    int countOf(const QString& message) const { return messages().count(message); }

    // Hands bytes to the worker as the OFD worker does: through a connection,
    // queued to the worker's thread and dropped once the worker is gone.
    void sendFromOfd(const QByteArray& data) { emit ofdData(data); }

    QByteArray received;
    QStringList events;

signals:
    void ofdData(QByteArray data);

private:
    SerialWorker* m_worker;
    QPointer<QThread> m_thread;
    Logger* m_logger;
    std::shared_ptr<TimedAppender> m_log;
};

const QStringList establishedOnly{QStringLiteral("established")};

// The lock file that the serial port library writes for `device` (as root:
// /var/lock/LCK..pts_5): the first lock folder it may use.
QString libraryLockFile(const QString& device)
{
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const char* folder : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp"}) {
        const QFileInfo info{QString::fromLatin1(folder)};
        const QString path = QLatin1String(folder) + QStringLiteral("/LCK..") + name;
        if (info.isReadable() && (QFileInfo::exists(path) || info.isWritable()))
            return path;
    }
    return {};
}

} // namespace

class SerialWorkerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void portNameAndObjectName_data();
    void portNameAndObjectName();
    void relaysBytesUnchangedAndLogsThem();
    void reopensAfterLinkLossUntilANewLineAppears();
    void watchdogDeclaresSilentLinkLost();
    void lineThatTakesNothingCountsAsLost();
    void stopFromAnotherThread_data();
    void stopFromAnotherThread();
    void quitOfTheThreadEndsRetrying();
    void onlyARealHolderKeepsThePort_data();
    void onlyARealHolderKeepsThePort();

private:
    std::unique_ptr<TestHostEnvironment> m_host;
};

void SerialWorkerTest::init()
{
    m_host = std::make_unique<TestHostEnvironment>();
    QVERIFY(m_host->isValid());
}

void SerialWorkerTest::cleanup()
{
    m_host.reset();
}

void SerialWorkerTest::portNameAndObjectName_data()
{
    QTest::addColumn<QString>("portText");
    QTest::addColumn<QString>("portName");
    QTest::newRow("number") << "3"
                            << "COM3";
    QTest::newRow("full name") << "COM3"
                               << "COM3";
    QTest::newRow("lower case is no prefix") << "com3"
                                             << "COMcom3";
}

void SerialWorkerTest::portNameAndObjectName()
{
    QFETCH(QString, portText);
    QFETCH(QString, portName);
    SerialWorker worker(entry(QStringLiteral("7"), portText));
    QCOMPARE(worker.portName(), portName);
    QCOMPARE(worker.objectName(), QStringLiteral("COM-7"));
    QCOMPARE(worker.deviceId(), QStringLiteral("7"));
}

void SerialWorkerTest::relaysBytesUnchangedAndLogsThem()
{
    RegisterEnd registerEnd(QStringLiteral("COM11"));
    QVERIFY(registerEnd.opened);
    WorkerRun run(new SerialWorker(entry(QStringLiteral("11"), QStringLiteral("11"))));
    QTRY_COMPARE_WITH_TIMEOUT(run.events, establishedOnly, timeout);
    QCOMPARE(run.messages().mid(0, 2), (QStringList{QStringLiteral("Opening COM11..."), QStringLiteral("OK")}));

    // Register to OFD side.
    const QByteArray small("\x0A\x1B", 2);
    registerEnd.pty.write(small);
    QTRY_COMPARE_WITH_TIMEOUT(run.received, small, timeout);
    QVERIFY(run.messages().contains(QStringLiteral("read: 0A 1B (2 bytes)")));
    const QByteArray block = everyByteValue(40);
    registerEnd.pty.write(block);
    QTRY_COMPARE_WITH_TIMEOUT(run.received.size(), small.size() + block.size(), timeout);
    QCOMPARE(run.received, small + block);

    // OFD to register side.
    run.sendFromOfd(small);
    QTRY_COMPARE_WITH_TIMEOUT(registerEnd.received, small, timeout);
    QVERIFY(run.messages().contains(QStringLiteral("write: 0A 1B (2 bytes)")));
    run.sendFromOfd(block);
    QTRY_COMPARE_WITH_TIMEOUT(registerEnd.received.size(), small.size() + block.size(), timeout);
    QCOMPARE(registerEnd.received, small + block);
    QCOMPARE(run.events, establishedOnly);
}

void SerialWorkerTest::reopensAfterLinkLossUntilANewLineAppears()
{
    auto firstLine = std::make_unique<RegisterEnd>(QStringLiteral("COM12"));
    QVERIFY(firstLine->opened);
    WorkerRun run(new SerialWorker(entry(QStringLiteral("12"), QStringLiteral("COM12"))));
    QTRY_COMPARE_WITH_TIMEOUT(run.events, establishedOnly, timeout);
    const QString opening = QStringLiteral("Opening COM12...");

    firstLine->pty.closeMaster();
    const QStringList lost{QStringLiteral("established"), QStringLiteral("lost")};
    QTRY_COMPARE_WITH_TIMEOUT(run.events, lost, timeout);
    // Four lines: the first open and three retries, of which the last may
    // already see the new line below. The retries keep their real pause of a
    // second each, so a loaded machine is given ample time for them.
    QTRY_VERIFY2_WITH_TIMEOUT(run.countOf(opening) >= 4, qPrintable(run.messages().join(u'\n')), 3 * timeout);
    QCOMPARE(run.events, lost);

    // The line comes back under the same name: the next attempt opens it.
    RegisterEnd secondLine(QStringLiteral("COM12"));
    QVERIFY(secondLine.opened);
    firstLine.reset();
    QTRY_VERIFY2_WITH_TIMEOUT(run.events == lost + establishedOnly, qPrintable(run.messages().join(u'\n')), timeout);

    const QList<TimedAppender::Line> lines = run.lines();
    const QRegularExpression lossReason(
        QStringLiteral("^(error \\d+|readed 0 bytes)\\.\\.\\. \\(maybe connection lost\\)$"));
    qsizetype index = 0;
    while (index < lines.size() && !lossReason.match(lines[index].message).hasMatch())
        ++index;
    QVERIFY2(index < lines.size(), qPrintable(run.messages().join(u'\n')));
    // From there on: attempts at least a second apart, each failing with an
    // error line, until the last one succeeds.
    QList<qint64> attemptTimes;
    for (++index; index < lines.size(); ++index) {
        const TimedAppender::Line& line = lines[index];
        if (line.message == opening) {
            attemptTimes << line.atMs;
            QVERIFY(index + 1 < lines.size());
            const TimedAppender::Line& outcome = lines[index + 1];
            const bool last = index + 2 == lines.size();
            QCOMPARE(outcome.message == QStringLiteral("OK"), last);
            QCOMPARE(outcome.level, last ? LogLevel::Info : LogLevel::Error);
        }
    }
    QVERIFY(attemptTimes.size() >= 3);
    for (qsizetype i = 1; i < attemptTimes.size(); ++i)
        QVERIFY2(attemptTimes[i] - attemptTimes[i - 1] >= 1000,
            qPrintable(QString::number(attemptTimes[i] - attemptTimes[i - 1])));

    const QByteArray bytes("\x01\x02\x03", 3);
    secondLine.pty.write(bytes);
    QTRY_COMPARE_WITH_TIMEOUT(run.received, bytes, timeout);
    run.sendFromOfd(bytes);
    QTRY_COMPARE_WITH_TIMEOUT(secondLine.received, bytes, timeout);
}

void SerialWorkerTest::lineThatTakesNothingCountsAsLost()
{
    // A register that reads nothing: its end of the line is never read.
    PseudoTerminal line;
    QVERIFY(line.open() && line.linkAs(QStringLiteral("COM14")));
    auto* worker = new SerialWorker(entry(QStringLiteral("14"), QStringLiteral("14")));
    worker->setWriteLimit(64 << 10);
    WorkerRun run(worker);
    QTRY_COMPARE_WITH_TIMEOUT(run.events, establishedOnly, timeout);

    run.sendFromOfd(QByteArray(256 << 10, 'x'));
    QTRY_COMPARE_WITH_TIMEOUT(run.events, (QStringList{"established", "lost", "established"}), timeout);
    const QStringList errors = run.messages().filter(QRegularExpression("^write: \\d+ bytes not taken\\.\\.\\. "
                                                                        "\\(maybe connection lost\\)$"));
    QVERIFY2(errors.size() == 1, qPrintable(run.messages().filter(QRegularExpression("^(?!write: 78)")).join(u'\n')));
}

void SerialWorkerTest::watchdogDeclaresSilentLinkLost()
{
    RegisterEnd registerEnd(QStringLiteral("COM13"));
    QVERIFY(registerEnd.opened);
    auto* worker = new SerialWorker(entry(QStringLiteral("13"), QStringLiteral("13")));
    worker->setWatchdogInterval(300);
    WorkerRun run(worker);
    QTRY_COMPARE_WITH_TIMEOUT(run.events, establishedOnly, timeout);

    const QStringList expected{QStringLiteral("established"), QStringLiteral("lost"), QStringLiteral("established")};
    QTRY_COMPARE_WITH_TIMEOUT(run.events.mid(0, 3), expected, timeout);
    const QStringList messages = run.messages();
    const qsizetype fired = messages.indexOf(QStringLiteral("reconnecting... (maybe connection lost)"));
    QVERIFY2(fired > 0, qPrintable(messages.join(u'\n')));
    QCOMPARE(messages.mid(fired + 1, 2), (QStringList{QStringLiteral("Opening COM13..."), QStringLiteral("OK")}));
}

void SerialWorkerTest::stopFromAnotherThread_data()
{
    QTest::addColumn<bool>("lineExists");
    QTest::newRow("while retrying") << false;
    QTest::newRow("while data flows") << true;
}

void SerialWorkerTest::stopFromAnotherThread()
{
    // The service stops its port workers directly from its own thread.
    QFETCH(bool, lineExists);
    RegisterEnd registerEnd(QStringLiteral("COM14"));
    QVERIFY(registerEnd.opened);
    if (!lineExists)
        registerEnd.pty.removeLink();

    WorkerRun run(new SerialWorker(entry(QStringLiteral("14"), QStringLiteral("14"))));
    if (lineExists) {
        QTRY_COMPARE_WITH_TIMEOUT(run.events, establishedOnly, timeout);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(run.countOf(QStringLiteral("Opening COM14...")) >= 2, timeout);
        QVERIFY2(run.messages().contains(QRegularExpression(QStringLiteral("^COM14: no such port .*"))),
            qPrintable(run.messages().join(u'\n')));
    }

    // Keep bytes moving both ways while another thread stops the worker.
    const QByteArray chunk = everyByteValue(4);
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, &run, [&] {
        registerEnd.pty.write(chunk);
        run.sendFromOfd(chunk);
    });
    pump.start(1);
    if (lineExists)
        QTRY_VERIFY_WITH_TIMEOUT(run.received.size() > 8 * chunk.size(), timeout);

    SerialWorker* worker = run.worker();
    // The worker's thread is held until both calls are made: a stopped
    // worker deletes itself, and the second call must reach a live one.
    QSemaphore bothMade;
    QMetaObject::invokeMethod(
        worker, [&bothMade] { bothMade.acquire(); }, Qt::QueuedConnection);
    std::unique_ptr<QThread> stopper(QThread::create([worker, &bothMade] {
        worker->stop();
        worker->stop();
        bothMade.release();
    }));
    stopper->start();
    QVERIFY(stopper->wait(timeout));
    QTRY_VERIFY_WITH_TIMEOUT(run.threadGone(), timeout);
    pump.stop();
    QCOMPARE(run.events.count(QStringLiteral("finished")), 1);
    QCOMPARE(run.events.last(), QStringLiteral("finished"));
}

void SerialWorkerTest::quitOfTheThreadEndsRetrying()
{
    // A hot-plug removal ends a worker by quitting its thread; that must work
    // while the worker is retrying inside start() as well.
    WorkerRun run(new SerialWorker(entry(QStringLiteral("15"), QStringLiteral("15"))));
    QTRY_VERIFY_WITH_TIMEOUT(run.countOf(QStringLiteral("Opening COM15...")) >= 1, timeout);
    // Whoever quits a worker's thread from outside also asks it to stop
    // what it is doing, which ends a retry in progress.
    run.thread()->requestInterruption();
    run.thread()->quit();
    QTRY_VERIFY_WITH_TIMEOUT(run.threadGone(), timeout);
    QCOMPARE(run.events, QStringList{QStringLiteral("finished")});
}

void SerialWorkerTest::onlyARealHolderKeepsThePort_data()
{
    QTest::addColumn<bool>("holderHasPort");
    QTest::addColumn<bool>("lockFile");
    QTest::addColumn<QString>("failure");
    // Anyone may plant a lock file naming some live process of theirs.
    QTest::newRow("lock file of a process without the port") << false << true << QString();
    QTest::newRow("lock file of a process with the port open")
        << true << true << QStringLiteral("Permission error while locking the device");
    QTest::newRow("port locked by a program that keeps no lock file")
        << true << false << QStringLiteral("The port is locked by another program");
}

void SerialWorkerTest::onlyARealHolderKeepsThePort()
{
    QFETCH(bool, holderHasPort);
    QFETCH(bool, lockFile);
    QFETCH(QString, failure);

    RegisterEnd registerEnd(QStringLiteral("COM16"));
    QVERIFY(registerEnd.opened);
    const QString device = registerEnd.pty.slavePath();
    const QString lockPath = libraryLockFile(device);
    QVERIFY(!lockPath.isEmpty());
    auto removeLock = qScopeGuard([&] { QFile::remove(lockPath); });

    // The other program: a process that names itself in a lock file, with
    // the port open or not; or one that only locks the device (flock).
    QProcess holder;
    QFile flocked(device);
    if (lockFile) {
        if (holderHasPort)
            holder.setStandardInputFile(device);
        holder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(holder.waitForStarted());
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
        lock.write(QByteArray::number(holder.processId()) + "\nsleep\n" + QSysInfo::machineHostName().toUtf8() + '\n');
    } else {
        QVERIFY(flocked.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        QCOMPARE(::flock(flocked.handle(), LOCK_EX | LOCK_NB), 0);
    }
    auto endHolder = [&] {
        holder.kill();
        holder.waitForFinished();
        flocked.close();
    };
    auto endHolderAtExit = qScopeGuard(endHolder);

    auto* worker = new SerialWorker(entry(QStringLiteral("16"), QStringLiteral("COM16")));
    worker->setRetryPause(100);
    WorkerRun run(worker);
    if (failure.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(run.events, establishedOnly, timeout);
        QVERIFY(run.messages().contains(
            QStringLiteral("Removed the lock file %1 of process %2, which does not hold the port")
                .arg(lockPath)
                .arg(holder.processId())));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(run.countOf(failure) >= 3, timeout);
    QCOMPARE(run.events, QStringList());
    // The holder goes, and with it its claim.
    endHolder();
    QTRY_COMPARE_WITH_TIMEOUT(run.events, establishedOnly, timeout);
}

QTEST_GUILESS_MAIN(SerialWorkerTest)
#include "SerialWorkerTest.moc"
