// The test OFD server over real loopback sockets: receipts for documents cut
// into pieces, echo, and a clear end for a stream it cannot read.
#include "DocumentReader.h"
#include "OfdDocument.h"
#include "TestHostEnvironment.h"
#include "TestOfdServer.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <poll.h>
#include <unistd.h>

// Each test runs the server on the test thread, except the last, which starts the server program
// as a separate process.
class TestOfdServerTest : public QObject
{
    Q_OBJECT

private slots:
    void receiptModeAnswersEachDocumentEvenWhenItArrivesInPieces();
    void echoModeSendsBackWhatItGets();
    void unreadableStreamClosesTheConnectionWithAReason();
    void readerKeepsPartialFramesAndRejectsOversizedOnes();
    void programServesOnWhenNobodyReadsItsOutput();
};

namespace {

// The server lives on this thread, so waiting must keep its events flowing.
QByteArray readUntil(QTcpSocket& socket, qsizetype size)
{
    // Each qWait(5) processes events, so the in-thread server can read and answer. The function
    // returns once size bytes have arrived or after 5 seconds, with whatever came, which may be
    // fewer bytes.
    QByteArray bytes;
    QDeadlineTimer deadline(5000);
    while (bytes.size() < size && !deadline.hasExpired()) {
        QTest::qWait(5);
        bytes += socket.readAll();
    }
    return bytes;
}

} // namespace

void TestOfdServerTest::receiptModeAnswersEachDocumentEvenWhenItArrivesInPieces()
{
    // The same 1000 is passed to makeReceipt to build the expected answer.
    TestOfdServer server({TestOfdServer::Mode::Receipt, 1000});
    QVERIFY(server.listen());
    QSignalSpy documents(&server, &TestOfdServer::documentReceived);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(socket.waitForConnected(5000));

    // The first body holds 300 pattern bytes, and the second body is empty.
    const QByteArray first = OfdDocument::patternBytes(1, 300);
    const QByteArray second = OfdDocument::patternBytes(2, 0);
    const QByteArray stream = OfdDocument::makeDocument(first) + OfdDocument::makeDocument(second);
    // Seven-byte pieces, each flushed with a 1 ms pause, make the frames, headers included, arrive
    // split across several reads.
    for (qsizetype offset = 0; offset < stream.size(); offset += 7) {
        socket.write(stream.mid(offset, 7));
        socket.flush();
        QTest::qWait(1);
    }
    QTRY_COMPARE(documents.count(), 2);
    // Argument 1 of documentReceived is the document body.
    QCOMPARE(documents.at(0).at(1).toByteArray(), first);
    QCOMPARE(documents.at(1).at(1).toByteArray(), second);

    // Reading stops at 2000 bytes or at the 5-second deadline, whichever comes first.
    const QByteArray answer = readUntil(socket, 2000);
    // Receipts are numbered 1 and 2 in the order the documents arrived.
    QCOMPARE(answer, OfdDocument::makeReceipt(first, 1, 1000) + OfdDocument::makeReceipt(second, 2, 1000));
    QVERIFY(answer.startsWith("RRCP"));
    QVERIFY(answer.contains("RECEIPT 1 for document of 300 bytes, sha256 " + OfdDocument::sha256Hex(first)));
    // received(1) must hold exactly the bytes that were sent, in order.
    QCOMPARE(server.received(1), stream);
}

void TestOfdServerTest::echoModeSendsBackWhatItGets()
{
    TestOfdServer server({TestOfdServer::Mode::Echo, 0});
    QVERIFY(server.listen());
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(socket.waitForConnected(5000));
    const QByteArray bytes = OfdDocument::patternBytes(9, 5000);
    socket.write(bytes);
    QCOMPARE(readUntil(socket, bytes.size()), bytes);
}

void TestOfdServerTest::unreadableStreamClosesTheConnectionWithAReason()
{
    TestOfdServer server({TestOfdServer::Mode::Receipt, 0});
    QVERIFY(server.listen());
    QSignalSpy messages(&server, &TestOfdServer::message);
    QSignalSpy closed(&server, &TestOfdServer::connectionClosed);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(socket.waitForConnected(5000));
    // An HTTP request does not start with the document frame magic.
    socket.write("GET / HTTP/1.0\r\n\r\n");
    QVERIFY(closed.wait(5000));
    bool explained = false;
    // It is enough for any one message to give the reason.
    for (const auto& arguments : std::as_const(messages))
        explained = explained || arguments.at(0).toString().contains(QLatin1String("bad frame magic"));
    QVERIFY(explained);
    QCOMPARE(server.openConnectionCount(), 0);
}

void TestOfdServerTest::readerKeepsPartialFramesAndRejectsOversizedOnes()
{
    DocumentReader reader;
    const QByteArray document = OfdDocument::makeDocument("abc");
    reader.feed(document.left(5));
    // Five bytes are not a whole frame, so next returns nothing and keeps the bytes for the next
    // feed.
    QVERIFY(!reader.next());
    reader.feed(document.mid(5));
    const auto frame = reader.next();
    QVERIFY(frame);
    QCOMPARE(frame->body, QByteArray("abc"));

    DocumentReader oversized;
    // The magic is followed by a length of 0xffffffff. The reader rejects it as soon as it reads
    // the header and sets the error flag instead of waiting for the body.
    oversized.feed(QByteArray("RDOC") + QByteArray::fromHex("ffffffff"));
    QVERIFY(!oversized.next());
    QVERIFY(oversized.hasError());
}

// A slot defined after this macro is still run, because moc registers slots from the class
// declaration.
QTEST_GUILESS_MAIN(TestOfdServerTest)
#include "TestOfdServerTest.moc"

void TestOfdServerTest::programServesOnWhenNobodyReadsItsOutput()
{
    // Its output goes into a pipe that is read for the first line only, as a
    // script that only wants the port does.
    int out[2];
    QVERIFY(::pipe(out) == 0);
    QProcess server;
    const int writeEnd = out[1];
    // The modifier runs in the child before exec and makes the pipe's write end its stdout.
    server.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
    server.start(TestHostEnvironment::binDir() + QStringLiteral("/ofd-test-server"),
        {QStringLiteral("--mode"), QStringLiteral("echo")});
    QVERIFY(server.waitForStarted());
    ::close(writeEnd);
    QByteArray first;
    char c = 0;
    struct pollfd readable
    {
        out[0], POLLIN, 0
    };
    // Reads one byte at a time and stops at a newline, at end of file, or after 10 seconds with no
    // data. Nothing reads the pipe after that.
    while (!first.endsWith('\n') && ::poll(&readable, 1, 10000) == 1 && ::read(out[0], &c, 1) == 1)
        first += c;
    // The port is the number after the first ':' up to the next space, and it is 0 when that text
    // is missing.
    const quint16 port = quint16(first.mid(first.indexOf(':') + 1).split(' ').first().toUInt());
    QVERIFY2(port != 0, first.constData());

    // Every connection adds two lines: a few hundred fill the pipe.
    for (int round = 0; round < 8; ++round) {
        QList<QTcpSocket*> sockets;
        for (int i = 0; i < 100; ++i) {
            auto* socket = new QTcpSocket(this);
            socket->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(socket->waitForConnected(5000));
            socket->write("hello");
            sockets << socket;
        }
        for (QTcpSocket* socket : std::as_const(sockets)) {
            // Data that has already arrived does not signal readyRead again, so bytesAvailable is
            // checked before waiting.
            QVERIFY2(socket->bytesAvailable() >= 5 || socket->waitForReadyRead(5000),
                qPrintable(QStringLiteral("round %1").arg(round)));
            QCOMPARE(socket->readAll(), QByteArray("hello"));
        }
        // Deleting each round's sockets closes their connections before the next round opens more.
        qDeleteAll(sockets);
    }

    ::kill(pid_t(server.processId()), SIGTERM);
    QVERIFY2(server.waitForFinished(10000), "SIGTERM ends the server");
    // NormalExit shows that SIGTERM ended the server through its own handling rather than by
    // killing it.
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    ::close(out[0]);
}
