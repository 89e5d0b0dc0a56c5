// ofd-test-server: the test OFD server as a console program. Prints
// "listening 127.0.0.1:PORT" first, then one line per event.
#include "ConsoleOutput.h"
#include "TestOfdServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// Self-pipe between the signal handler and the event loop. The write end is used in onSignal and
// the read end is watched by a QSocketNotifier. Both stay -1 until pipe() succeeds, and the
// handlers are installed only after that, so onSignal never sees -1.
int signalPipe[2] = {-1, -1};

// Does nothing but write() one byte, which a signal handler may call. The byte's value is
// irrelevant: only the read end becoming readable matters. The result is dropped because a handler
// has nothing useful to do on failure.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ofd-test-server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Test OFD server on 127.0.0.1. Modes: receipt (answers each document with a receipt), "
                       "echo (sends back what it gets), sink (swallows everything, optionally sends --answer-size "
                       "bytes at connect)."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("port"), QStringLiteral("TCP port (0: any free port)."), QStringLiteral("port"),
        QStringLiteral("0")});
    parser.addOption({QStringLiteral("mode"), QStringLiteral("receipt, echo or sink."), QStringLiteral("mode"),
        QStringLiteral("receipt")});
    parser.addOption({QStringLiteral("answer-size"),
        QStringLiteral("Receipt: bytes per receipt on the wire. Sink: bytes sent at connect."), QStringLiteral("bytes"),
        QStringLiteral("0")});
    parser.addOption(
        {QStringLiteral("close-after-answer"), QStringLiteral("Receipt: close the connection after each receipt.")});
    parser.addOption(
        {QStringLiteral("exit-after"), QStringLiteral("Exit once this many connections have closed (0: never)."),
            QStringLiteral("count"), QStringLiteral("0")});
    parser.addOption(
        {QStringLiteral("quiet"), QStringLiteral("Print only the listening line and closed connections.")});
    // QCommandLineParser::process handles --help itself and ends the process on unknown options,
    // so the code below sees only the declared options.
    parser.process(app);

    TestOfdServer::Options options;
    const QString mode = parser.value(QStringLiteral("mode"));
    // Any mode other than the three names ends with exit code 2, the same code used for every bad
    // argument below.
    if (mode == QLatin1String("receipt"))
        options.mode = TestOfdServer::Mode::Receipt;
    else if (mode == QLatin1String("echo"))
        options.mode = TestOfdServer::Mode::Echo;
    else if (mode == QLatin1String("sink"))
        options.mode = TestOfdServer::Mode::Sink;
    else {
        std::fprintf(stderr, "ofd-test-server: unknown mode '%s'\n", qPrintable(mode));
        return 2;
    }
    bool ok = false;
    // Rejects text that is not a number and negative sizes, for example "--answer-size -5". Zero
    // is allowed.
    const int answerSize = parser.value(QStringLiteral("answer-size")).toInt(&ok);
    if (!ok || answerSize < 0) {
        std::fprintf(stderr, "ofd-test-server: bad --answer-size\n");
        return 2;
    }
    // Ports above 65535 are refused here because the quint16 cast at listen() would wrap them,
    // e.g. 65536 would become 0 (any free port).
    const uint port = parser.value(QStringLiteral("port")).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "ofd-test-server: bad --port\n");
        return 2;
    }
    // Not checked: text that does not parse reads as 0, which means the server never exits on its
    // own.
    const int exitAfter = parser.value(QStringLiteral("exit-after")).toInt();
    options.answerSize = answerSize;
    options.closeAfterAnswer = parser.isSet(QStringLiteral("close-after-answer"));
    // The console program reports hashes; it need not hold every byte.
    options.keepReceived = false;
    const bool quiet = parser.isSet(QStringLiteral("quiet"));

    // A writer into a closed pipe gets EPIPE rather than the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Every printed line goes through printLine, both from signal connections and from the direct
    // call for the listening line.
    ConsoleOutput output(STDOUT_FILENO);
    const auto printLine = [&output](const QString& line) { output.printLine(line); };

    TestOfdServer server(options);
    // A listen failure gives exit code 1, distinct from the argument errors above (2).
    if (!server.listen(quint16(port))) {
        std::fprintf(
            stderr, "ofd-test-server: cannot listen on 127.0.0.1:%u: %s\n", port, qPrintable(server.errorString()));
        return 1;
    }
    // With --quiet the server's per-event messages are never connected, so only the listening line
    // and the closed-connection lines below are printed.
    if (!quiet)
        QObject::connect(&server, &TestOfdServer::message, &output, printLine);

    // Counts closed connections for --exit-after. It lives on main's stack until exec() returns,
    // which outlives every call of the lambda that captures it by reference.
    int closed = 0;
    QObject::connect(&server, &TestOfdServer::connectionClosed, &app,
        [&](int id, qint64 received, qint64 sent, const QByteArray& sha) {
            // In quiet mode this handler prints the per-connection summary itself.
            if (quiet)
                printLine(QStringLiteral("closed %1: received %2 bytes sha256 %3, sent %4 bytes")
                              .arg(id)
                              .arg(received)
                              .arg(QString::fromLatin1(sha))
                              .arg(sent));
            // Short-circuit keeps the counter untouched when exitAfter is 0. With --exit-after 3,
            // the third closed connection calls quit().
            if (exitAfter > 0 && ++closed >= exitAfter)
                QCoreApplication::quit();
        });

    // SIGTERM and SIGINT end the event loop so sockets close cleanly.
    if (::pipe(signalPipe) == 0) {
        // The notifier is parented to app. Its activation quits the loop, so a SIGINT or SIGTERM
        // leaves through app.exec() like a normal exit.
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        // When pipe() fails, these handlers are not installed and the signals keep their default
        // action.
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }

    // Printed after listen() so that server.port() gives the port actually bound when --port is 0.
    // It is printed even with --quiet because it is called directly.
    printLine(
        QStringLiteral("listening 127.0.0.1:%1 mode %2").arg(server.port()).arg(TestOfdServer::modeName(options.mode)));
    return app.exec();
}
