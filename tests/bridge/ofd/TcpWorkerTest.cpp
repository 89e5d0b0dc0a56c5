// The TCP worker against real loopback servers, in a thread of its own as
// the OFD worker runs it: thread start opens, thread end closes.
#include "CapturingAppender.h"
#include "LogManager.h"
#include "LoopbackServer.h"
#include "TcpWorker.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

// A TCP worker in its own thread, with its log and announcements captured.
class Channel
{
public:
    explicit Channel(const QString& name)
        : worker(new TcpWorker(name))
        , log(CapturingAppender::attachTo(LogManager::logger(name)))
    {
        // Queued into the test's thread, where the announcements are read.
        QObject::connect(worker, &TcpWorker::connectionStateChanged, &m_receiver,
            [this](TcpWorker::ConnectionState state) { m_announced << int(state); });
        TcpWorker::Timing timing;
        timing.connectMs = 2000;
        timing.queueWaitMs = 400;
        timing.queuePollMs = 100;
        worker->setTiming(timing);
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, worker, &TcpWorker::open);
        QObject::connect(&thread, &QThread::finished, worker, &TcpWorker::close);
    }

    ~Channel()
    {
        end();
        LogManager::logger(worker->objectName())->removeAppender(log);
        delete worker;
    }

    void start(const QString& host, quint16 port)
    {
        worker->setHost(host);
        worker->setPort(port);
        thread.start();
    }

    // Ends the thread and takes in what it announced on its way out.
    void end()
    {
        thread.quit();
        thread.wait();
        QCoreApplication::sendPostedEvents(&m_receiver);
    }

    // Queued to the worker's thread, as the OFD worker's announcements are.
    void write(const QByteArray& data)
    {
        QMetaObject::invokeMethod(
            worker, [w = worker, data] { w->write(data); }, Qt::QueuedConnection);
    }

    QList<int> announced() const { return m_announced; }

    QStringList messages() const { return log->messages(); }

    // Total of the "tcp read: " lines so far.
    int bytesRead() const
    {
        static const QRegularExpression count(QStringLiteral("^tcp read: .*\\((\\d+) bytes\\)$"));
        int total = 0;
        for (const QString& message : messages())
            total += count.match(message).captured(1).toInt();
        return total;
    }

    QThread thread;
    TcpWorker* worker;
    std::shared_ptr<CapturingAppender> log;

private:
    QObject m_receiver;
    QList<int> m_announced;
};

// Keeps the first accepted connection.
class Server : public LoopbackServer
{
public:
    QTcpSocket* accepted()
    {
        if (!peer)
            peer = nextConnection();
        return peer;
    }

    QByteArray readAtLeast(qsizetype count) { return LoopbackServer::readAtLeast(peer, count); }

    QTcpSocket* peer = nullptr;
};

QHostInfo lookupResult(const QList<QHostAddress>& addresses, QHostInfo::HostInfoError error = QHostInfo::NoError)
{
    QHostInfo info;
    info.setAddresses(addresses);
    info.setError(error);
    if (error != QHostInfo::NoError)
        info.setErrorString(QStringLiteral("Host not found"));
    return info;
}

} // namespace

class TcpWorkerTest : public QObject
{
    Q_OBJECT

private slots:
    void connectsWritesAndBuffersReceivedBytes();
    void serverCloseIsAnnouncedOnce();
    void localhostGoesThroughLookup();
    void triesEachAddressInTurn();
    void failedConnectionsAreAnnounced_data();
    void failedConnectionsAreAnnounced();
    void silentCloseAnnouncesNothing();
    void closeWaitsForQueuedWrites();
    void closeGivesUpOnQueueThatNeverDrains();
    void takingIsNotHeldUpByAClose();
    void writeWithoutSocketIsRefused();
    void serverIsHeldBackAtTheReceiveLimit();
    void serverThatTakesNothingLosesItsConnection();
};

void TcpWorkerTest::connectsWritesAndBuffersReceivedBytes()
{
    Server server;
    Channel channel(QStringLiteral("TCP0-t1"));
    bool lookedUp = false;
    channel.worker->setHostLookup([&lookedUp](const QString&) {
        lookedUp = true;
        return QHostInfo();
    });
    channel.start(QStringLiteral("127.0.0.1"), server.port());
    QTRY_COMPARE(channel.announced(), QList<int>{TcpWorker::Connected});
    QVERIFY(!lookedUp); // a dotted address is used as it is
    QVERIFY(server.accepted());

    channel.worker->addQueued(3);
    channel.write("abc");
    QCOMPARE(server.readAtLeast(3), QByteArray("abc"));

    server.peer->write("hello");
    server.peer->flush();
    QTRY_COMPARE(channel.bytesRead(), 5);
    QCOMPARE(channel.worker->takeReceived(2), QByteArray("he"));
    QCOMPARE(channel.worker->takeReceived(0), QByteArray());
    QCOMPARE(channel.worker->takeReceived(-4), QByteArray());
    QCOMPARE(channel.worker->takeReceived(100), QByteArray("llo"));
    QVERIFY(!channel.worker->hasData());

    const QStringList expected = {
        "Found address: 127.0.0.1",
        "Connect to 127.0.0.1 established",
        "New queue size = 3",
        "tcp write: 61 62 63 (3 bytes)",
        "New queue size = 0",
    };
    QCOMPARE(channel.messages().mid(0, expected.size()), expected);
    QVERIFY(channel.messages().join('\n').contains("tcp read: 68 65"));
}

void TcpWorkerTest::serverCloseIsAnnouncedOnce()
{
    Server server;
    Channel channel(QStringLiteral("TCP2-t2"));
    channel.start(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(server.accepted());
    QTRY_COMPARE(channel.announced(), QList<int>{TcpWorker::Connected});

    server.peer->write("bye");
    server.peer->disconnectFromHost();
    QTRY_COMPARE(channel.announced(), (QList<int>{TcpWorker::Connected, TcpWorker::Disconnected}));
    // What came before the close stays for the register.
    QTRY_COMPARE(channel.bytesRead(), 3);
    QCOMPARE(channel.worker->takeReceived(10), QByteArray("bye"));

    // The OFD worker ends the thread on the announcement: no second one.
    channel.end();
    QCOMPARE(channel.announced(), (QList<int>{TcpWorker::Connected, TcpWorker::Disconnected}));
    const QStringList messages = channel.messages();
    QVERIFY(messages.contains("Change connection state to UnconnectedState"));
    QVERIFY(messages.indexOf("connection lost") > messages.indexOf("Change connection state to UnconnectedState"));
    QVERIFY(!messages.contains("socket close"));
}

void TcpWorkerTest::localhostGoesThroughLookup()
{
    Server server;
    Channel channel(QStringLiteral("TCP1-t3"));
    channel.start(QStringLiteral("localhost"), server.port());
    QTRY_VERIFY_WITH_TIMEOUT(channel.announced().contains(TcpWorker::Connected), 10000);
    QVERIFY(server.accepted());
    // The name may also give ::1, which is tried (and refused) first.
    QVERIFY(channel.messages().contains("Connect to 127.0.0.1 established"));
}

void TcpWorkerTest::triesEachAddressInTurn()
{
    Server server;
    Channel channel(QStringLiteral("TCP0-t4"));
    // Nothing listens on 127.0.0.2 at the server's port, so it refuses.
    channel.worker->setHostLookup([](const QString& host) {
        return host == QLatin1String("ofd.test")
            ? lookupResult({QHostAddress(QStringLiteral("127.0.0.2")), QHostAddress(QStringLiteral("127.0.0.1"))})
            : lookupResult({}, QHostInfo::HostNotFound);
    });
    channel.start(QStringLiteral("ofd.test"), server.port());
    QTRY_COMPARE(channel.announced(), QList<int>{TcpWorker::Connected});
    const QStringList expected = {
        "Found address: 127.0.0.2",
        "Connect to 127.0.0.2 failed",
        "Found address: 127.0.0.1",
        "Connect to 127.0.0.1 established",
    };
    QCOMPARE(channel.messages(), expected);
    QVERIFY(channel.log->lines().at(1).startsWith("ERROR"));
}

void TcpWorkerTest::failedConnectionsAreAnnounced_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("lookup error") << "unknown.test" << QStringList{"Lookup failed: Host not found"};
    QTest::newRow("no address") << "empty.test" << QStringList{};
    QTest::newRow("every address refuses")
        << "refusing.test" << QStringList{"Found address: 127.0.0.2", "Connect to 127.0.0.2 failed"};
    // A close request during the lookup abandons the attempt before the
    // first address.
    QTest::newRow("canceled") << "cancel.test" << QStringList{"Connection canceled"};
    // Not four numbers up to 255: looked up as a name.
    QTest::newRow("not an address") << "127.0.0.300" << QStringList{"Lookup failed: Host not found"};
}

void TcpWorkerTest::failedConnectionsAreAnnounced()
{
    QFETCH(QString, host);
    QFETCH(QStringList, messages);

    Server server;
    Channel channel(QStringLiteral("TCP3-t5"));
    TcpWorker* worker = channel.worker;
    worker->setHostLookup([worker](const QString& name) {
        if (name == QLatin1String("empty.test"))
            return lookupResult({});
        if (name == QLatin1String("refusing.test"))
            return lookupResult({QHostAddress(QStringLiteral("127.0.0.2"))});
        if (name == QLatin1String("cancel.test")) {
            worker->requestClose(true);
            return lookupResult({QHostAddress(QStringLiteral("127.0.0.1"))});
        }
        return lookupResult({}, QHostInfo::HostNotFound);
    });
    channel.start(host, server.port());
    // Announced whatever the silent flag says.
    QTRY_COMPARE(channel.announced(), QList<int>{TcpWorker::Disconnected});
    channel.end();
    QCOMPARE(channel.messages(), messages);
    QCOMPARE(channel.announced(), QList<int>{TcpWorker::Disconnected});
}

void TcpWorkerTest::silentCloseAnnouncesNothing()
{
    Server server;
    Channel channel(QStringLiteral("TCP0-t6"));
    channel.start(QStringLiteral("127.0.0.1"), server.port());
    QTRY_COMPARE(channel.announced(), QList<int>{TcpWorker::Connected});
    QVERIFY(server.accepted());

    channel.worker->requestClose(true);
    QVERIFY(channel.worker->isClosing());
    channel.end();
    QVERIFY(channel.messages().contains("socket close"));
    QCOMPARE(channel.announced(), QList<int>{TcpWorker::Connected});

    // The same worker serves the next connection of its channel: open()
    // clears both flags, so a later close is announced again.
    channel.start(QStringLiteral("127.0.0.1"), server.port());
    QTRY_COMPARE(channel.announced(), (QList<int>{TcpWorker::Connected, TcpWorker::Connected}));
    QVERIFY(!channel.worker->isClosing());
    channel.end();
    QCOMPARE(channel.announced().last(), int(TcpWorker::Disconnected));
}

void TcpWorkerTest::closeWaitsForQueuedWrites()
{
    Server server;
    Channel channel(QStringLiteral("TCP1-t7"));
    channel.start(QStringLiteral("127.0.0.1"), server.port());
    QTRY_COMPARE(channel.announced(), QList<int>{TcpWorker::Connected});
    QVERIFY(server.accepted());

    // Counted and queued, then the thread is ended at once: close() lets the
    // writes run before it closes the socket.
    for (int i = 0; i < 3; ++i)
        channel.worker->addQueued(10);
    for (const char* part : {"0123456789", "abcdefghij", "ABCDEFGHIJ"})
        channel.write(part);
    channel.end();
    QCOMPARE(server.readAtLeast(30), QByteArray("0123456789abcdefghijABCDEFGHIJ"));

    const QStringList sizes = channel.messages().filter("New queue size");
    QCOMPARE(sizes,
        (QStringList{"New queue size = 10", "New queue size = 20", "New queue size = 30", "New queue size = 20",
            "New queue size = 10", "New queue size = 0"}));
    const QStringList messages = channel.messages();
    QVERIFY(messages.indexOf("socket close") > messages.lastIndexOf("New queue size = 0"));
}

void TcpWorkerTest::closeGivesUpOnQueueThatNeverDrains()
{
    Server server;
    Channel channel(QStringLiteral("TCP2-t8"));
    channel.start(QStringLiteral("127.0.0.1"), server.port());
    QTRY_COMPARE(channel.announced(), QList<int>{TcpWorker::Connected});

    channel.worker->addQueued(5);
    QElapsedTimer elapsed;
    elapsed.start();
    channel.end();
    QVERIFY(elapsed.elapsed() >= 400);
    const QStringList messages = channel.messages();
    QVERIFY(messages.count("Wait for queue empty (5)") >= 2);
    QCOMPARE(messages.indexOf("socket close"), messages.lastIndexOf("Wait for queue empty (5)") + 1);
}

void TcpWorkerTest::takingIsNotHeldUpByAClose()
{
    Server server;
    Channel channel(QStringLiteral("TCP3-t12"));
    channel.start(QStringLiteral("127.0.0.1"), server.port());
    QTRY_COMPARE(channel.announced(), QList<int>{TcpWorker::Connected});
    QVERIFY(server.accepted());
    server.peer->write("abc");
    server.peer->flush();
    QTRY_COMPARE(channel.bytesRead(), 3);

    // The close waits 400 ms for bytes that never leave; the OFD worker's
    // loop takes the server's bytes meanwhile without waiting for it.
    channel.worker->addQueued(5);
    channel.thread.quit();
    QTRY_VERIFY(channel.messages().contains("Wait for queue empty (5)"));
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(channel.worker->takeReceived(10), QByteArray("abc"));
    QVERIFY2(elapsed.elapsed() < 200, qPrintable(QString::number(elapsed.elapsed())));
    channel.end();
}

void TcpWorkerTest::writeWithoutSocketIsRefused()
{
    Channel channel(QStringLiteral("TCP0-t9"));
    channel.worker->write("lost");
    QCOMPARE(channel.log->lines(), QStringList{"ERROR [TCP0-t9] Socket is NULL"});
}

void TcpWorkerTest::serverIsHeldBackAtTheReceiveLimit()
{
    Server server;
    Channel channel(QStringLiteral("TCP1-t10"));
    TcpWorker::Limits limits;
    limits.receiveBytes = 64 << 10;
    limits.readChunkBytes = 16 << 10;
    channel.worker->setLimits(limits);
    channel.start(QStringLiteral("127.0.0.1"), server.port());
    QTRY_COMPARE(channel.announced(), QList<int>{TcpWorker::Connected});
    QVERIFY(server.accepted());

    // More than the kernel's buffers of both ends hold together.
    QByteArray stream(8 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < stream.size(); ++i)
        stream[i] = char((i * 7 + i / 251) & 0xFF);
    server.peer->write(stream);
    QTRY_COMPARE(channel.bytesRead(), int(limits.receiveBytes));
    QTest::qWait(200);
    QCOMPARE(channel.bytesRead(), int(limits.receiveBytes));
    // The rest waits at the server: nothing was read past the limit.
    QVERIFY2(server.peer->bytesToWrite() > 0, "the server was not held back");

    // Taking makes room, reading resumes; every byte arrives, in order.
    QByteArray taken;
    QElapsedTimer clock;
    clock.start();
    while (taken.size() < stream.size() && clock.elapsed() < 30000) {
        const QByteArray part = channel.worker->takeReceived(limits.receiveBytes);
        if (part.isEmpty())
            QTest::qWait(1);
        taken += part;
        channel.log->clear();
    }
    QCOMPARE(taken.size(), stream.size());
    QVERIFY(taken == stream);
}

void TcpWorkerTest::serverThatTakesNothingLosesItsConnection()
{
    Server server;
    Channel channel(QStringLiteral("TCP2-t11"));
    TcpWorker::Limits limits;
    limits.sendBytes = 256 << 10;
    channel.worker->setLimits(limits);
    channel.start(QStringLiteral("127.0.0.1"), server.port());
    QTRY_COMPARE(channel.announced(), QList<int>{TcpWorker::Connected});
    QVERIFY(server.accepted());

    // The server reads nothing (its socket takes in one byte, then leaves
    // the rest to the kernel); the register keeps sending.
    server.peer->setReadBufferSize(1);
    const QByteArray part(64 << 10, 'x');
    qint64 sent = 0;
    while (channel.announced().size() < 2 && sent < (64 << 20)) {
        channel.worker->addQueued(part.size());
        channel.write(part);
        sent += part.size();
        QTest::qWait(2);
        QCoreApplication::sendPostedEvents();
    }
    QTRY_COMPARE(channel.announced(), (QList<int>{TcpWorker::Connected, TcpWorker::Disconnected}));
    QVERIFY(!channel.messages()
                 .filter(QRegularExpression("^Server takes no data, \\d+ bytes waiting: connection "
                                            "closed$"))
                 .isEmpty());
    // What the kernel had taken still arrives, then the end.
    server.peer->setReadBufferSize(0);
    QVERIFY(LoopbackServer::waitForClose(server.peer));
}

QTEST_GUILESS_MAIN(TcpWorkerTest)
#include "TcpWorkerTest.moc"
