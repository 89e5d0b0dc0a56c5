// Worker pairs of the service against registers on pseudo-terminals: the
// wiring of a pair, the start order, hot-plug removal and the stop chain.
#include "Service.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <QScopeGuard>

#include <memory>
#include <sys/resource.h>

#include "CapturingAppender.h"
#include "LogManager.h"
#include "PseudoTerminal.h"
#include "RegisterEnd.h"
#include "TestHostEnvironment.h"
#include "TlvCommand.h"

namespace {

constexpr int timeout = 10000;

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

DeviceEntry entry(const QString& id, const QString& port)
{
    DeviceEntry device;
    device.id = id;
    device.port = port;
    return device;
}

const QByteArray versionRequest = TlvCommand::frame(0x01, QByteArray());
const QByteArray versionAnswer = TlvCommand::frame(0x40, QByteArray(1, '\x03'));

} // namespace

class WorkerPairsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pairsRelayAndEndWithTheService();
    void hotplugRemovalEndsThePair();
    void pairBeyondTheOpenFileLimitIsLeftOut();

private:
    int lineIndex(const QString& line) const { return int(m_log->lines().indexOf(line)); }
    int lineCount(const QString& line) const { return int(m_log->lines().count(line)); }

    std::unique_ptr<TestHostEnvironment> m_host;
    std::shared_ptr<CapturingAppender> m_log;
    QByteArray m_program = "Brivane";
    char* m_argv[2] = {m_program.data(), nullptr};
};

void WorkerPairsTest::init()
{
    m_host = std::make_unique<TestHostEnvironment>();
    QVERIFY(m_host->isValid());
    m_log = CapturingAppender::attachTo();
}

void WorkerPairsTest::cleanup()
{
    LogManager::resetConfiguration();
    m_log.reset();
    m_host.reset();
}

void WorkerPairsTest::pairsRelayAndEndWithTheService()
{
    const int threadsBefore = threadCount();
    RegisterEnd first(QStringLiteral("COM31"));
    RegisterEnd second(QStringLiteral("COM32"));
    QVERIFY(first.opened && second.opened);
    Service service(1, m_argv);
    service.registerBridgeWorker(entry(QStringLiteral("1"), QStringLiteral("31")));
    service.registerBridgeWorker(entry(QStringLiteral("2"), QStringLiteral("COM32")));

    QCOMPARE(m_log->lines().mid(0, 1), QStringList{QStringLiteral("INFO [Vyx] Register Vyx worker [1]")});
    QVERIFY(lineIndex(QStringLiteral("INFO [Vyx] Register Vyx worker [2]")) > 0);
    QCOMPARE(threadCount(), threadsBefore + 4);

    // Each register gets its own pair's version requests: the link's
    // announcement resumed the OFD worker, whose frames reach the port.
    QTRY_VERIFY_WITH_TIMEOUT(first.received.startsWith(versionRequest), timeout);
    QTRY_VERIFY_WITH_TIMEOUT(second.received.startsWith(versionRequest), timeout);
    for (const QString& id : QStringList{QStringLiteral("1"), QStringLiteral("2")}) {
        const int paused = lineIndex(QStringLiteral("INFO [Ofd-%1] pause").arg(id));
        const int opening = lineIndex(QStringLiteral("INFO [COM-%1] Opening COM3%1...").arg(id));
        QVERIFY2(paused >= 0 && opening > paused, qPrintable(m_log->lines().join(u'\n')));
    }

    // The register's bytes reach its own OFD worker only.
    first.pty.write(versionAnswer);
    const QString answered = QStringLiteral("INFO [Ofd-1] Command <-- U2E_TLV_TX_RESPONSE_VERSION");
    QTRY_COMPARE_WITH_TIMEOUT(lineCount(answered), 1, timeout);
    QCOMPARE(lineCount(QStringLiteral("INFO [Ofd-2] Command <-- U2E_TLV_TX_RESPONSE_VERSION")), 0);

    // A lost link pauses the OFD worker of that pair.
    first.pty.closeMaster();
    QTRY_COMPARE_WITH_TIMEOUT(lineCount(QStringLiteral("INFO [Ofd-1] pause")), 2, timeout);
    QCOMPARE(lineCount(QStringLiteral("INFO [Ofd-2] pause")), 1);

    // Stopping ends every pair, the one still retrying its port included.
    QElapsedTimer clock;
    clock.start();
    service.stopPortWorkers();
    QVERIFY2(clock.elapsed() < timeout, qPrintable(QString::number(clock.elapsed())));
    QTRY_COMPARE_WITH_TIMEOUT(threadCount(), threadsBefore, timeout);
}

void WorkerPairsTest::hotplugRemovalEndsThePair()
{
    const int threadsBefore = threadCount();
    RegisterEnd line(QStringLiteral("COM33"));
    QVERIFY(line.opened);
    Service service(1, m_argv);
    const QMap<QString, QString> device{
        {QStringLiteral("Type"), QStringLiteral("VCOM")}, {QStringLiteral("Dev"), QStringLiteral("33")}};
    service.deviceArrived(device);
    QTRY_VERIFY_WITH_TIMEOUT(line.received.startsWith(versionRequest), timeout);
    QVERIFY(lineIndex(QStringLiteral("INFO [Vyx] Register Vyx worker [33]")) >= 0);
    // The same device again: its one pair goes on, no second pair fights it
    // for the port.
    service.deviceArrived(device);
    QCOMPARE(lineCount(QStringLiteral("INFO [Vyx] Register Vyx worker [33]")), 1);
    QCOMPARE(lineCount(QStringLiteral("INFO [Vyx] Vyx worker [33] is running already")), 1);

    // Unknown devices and other types are not matched.
    service.deviceRemoved(
        {{QStringLiteral("Type"), QStringLiteral("VCOM")}, {QStringLiteral("Dev"), QStringLiteral("34")}});
    service.deviceRemoved(device);
    QCOMPARE(lineCount(QStringLiteral("INFO [Vyx] Stop Vyx worker [33]")), 1);
    QCOMPARE(lineCount(QStringLiteral("INFO [Vyx] Stop Vyx worker [34]")), 0);
    QTRY_COMPARE_WITH_TIMEOUT(threadCount(), threadsBefore, timeout);
    // The removed worker is no longer the service's to stop.
    service.stopPortWorkers();
}

void WorkerPairsTest::pairBeyondTheOpenFileLimitIsLeftOut()
{
    const int threadsBefore = threadCount();
    RegisterEnd line(QStringLiteral("COM35"));
    QVERIFY(line.opened);
    Service service(1, m_argv);

    // At the open-file limit a new pair's threads would end the process:
    // the register is left out and said so, the service goes on.
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const auto restore = qScopeGuard([&saved] { setrlimit(RLIMIT_NOFILE, &saved); });
    rlimit tight = saved;
    tight.rlim_cur =
        rlim_t(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &tight), 0);
    service.registerBridgeWorker(entry(QStringLiteral("35"), QStringLiteral("35")));
    setrlimit(RLIMIT_NOFILE, &saved);
    QCOMPARE(lineCount(QStringLiteral("ERROR [Vyx] Register 35 not served: Too many open files")), 1);
    QCOMPARE(threadCount(), threadsBefore);

    // With descriptors to spare the same entry is served.
    service.registerBridgeWorker(entry(QStringLiteral("35"), QStringLiteral("35")));
    QTRY_VERIFY_WITH_TIMEOUT(line.received.startsWith(versionRequest), timeout);
    service.stopPortWorkers();
    QTRY_COMPARE_WITH_TIMEOUT(threadCount(), threadsBefore, timeout);
}

QTEST_GUILESS_MAIN(WorkerPairsTest)
#include "WorkerPairsTest.moc"
