// stationsim: the cash software and the register of one serial proxy, for
// the demo. Both stations run on pseudo-terminals linked as COM names; the
// register's U2E side hands a document to the OFD server at 127.0.0.1:PORT
// through the service and waits for the receipt, while the cash software
// sends commands and checks every answer.
//
//   stationsim --protocol 2|3 --app COM1 --dev COM2 --ofd-port PORT
//              [--commands N] [--timeout S] [--hold]
//
// Prints "stationsim: done" on success, "stationsim: FAILED ..." otherwise.
// With --hold the lines stay up after the end until SIGTERM or SIGINT.
#include "ConditionWait.h"
#include "OfdDocument.h"
#include "Ruvo2Station.h"
#include "Ruvo3Station.h"
#include "SimulatedRegister.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// The signal handler writes one byte into this pipe, and a QSocketNotifier on the read end turns
// the signal into an event-loop callback.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // write is the only call a signal handler may safely make here, and its result is ignored
    // because the handler can do nothing about a failure.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

void say(const QString& line)
{
    std::printf("stationsim: %s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("protocol"), QStringLiteral("2 or 3."), QStringLiteral("n"), QStringLiteral("3")});
    parser.addOption({QStringLiteral("app"), QStringLiteral("COM name of the cash software's line."),
        QStringLiteral("name"), QStringLiteral("COM1")});
    parser.addOption({QStringLiteral("dev"), QStringLiteral("COM name of the register's line."), QStringLiteral("name"),
        QStringLiteral("COM2")});
    parser.addOption(
        {QStringLiteral("ofd-port"), QStringLiteral("Port of the OFD server on 127.0.0.1."), QStringLiteral("port")});
    parser.addOption({QStringLiteral("commands"), QStringLiteral("Commands of the cash software."), QStringLiteral("n"),
        QStringLiteral("5")});
    parser.addOption({QStringLiteral("timeout"), QStringLiteral("Seconds for the whole run."), QStringLiteral("s"),
        QStringLiteral("60")});
    parser.addOption({QStringLiteral("hold"), QStringLiteral("Keep the lines up until SIGTERM.")});
    parser.process(app);

    // A non-numeric protocol or port gives 0. A missing --ofd-port also gives 0, and both are
    // rejected just below.
    const int protocol = parser.value(QStringLiteral("protocol")).toInt();
    const quint16 ofdPort = quint16(parser.value(QStringLiteral("ofd-port")).toUInt());
    const int commandCount = parser.value(QStringLiteral("commands")).toInt();
    const int timeoutMs = parser.value(QStringLiteral("timeout")).toInt() * 1000;
    const QString app2 = parser.value(QStringLiteral("app"));
    const QString dev = parser.value(QStringLiteral("dev"));
    if ((protocol != 2 && protocol != 3) || ofdPort == 0) {
        say(QStringLiteral("FAILED: needs --protocol 2|3 and --ofd-port"));
        return 2;
    }

    // Only one pair of stations is created and the other pointers stay null. Whether cash2 is set
    // decides the protocol in the rest of main.
    std::unique_ptr<Ruvo2Station> cash2, register2;
    std::unique_ptr<Ruvo3Station> cash3, register3;
    SimulatedRegister* u2e = nullptr;
    bool opened = false;
    if (protocol == 2) {
        cash2 = std::make_unique<Ruvo2Station>(app2, Ruvo2Station::Role::CashSoftware);
        register2 = std::make_unique<Ruvo2Station>(dev, Ruvo2Station::Role::Register);
        // The && stops at the first failure, so the register's line is not opened if the cash
        // software's line fails.
        opened = cash2->open() && register2->open();
        u2e = register2->u2e();
    } else {
        cash3 = std::make_unique<Ruvo3Station>(app2, Ruvo3Station::Role::CashSoftware);
        register3 = std::make_unique<Ruvo3Station>(dev, Ruvo3Station::Role::Register);
        opened = cash3->open() && register3->open();
        u2e = register3->u2e();
    }
    if (!opened) {
        say(QStringLiteral("FAILED: cannot open the lines"));
        return 1;
    }
    say(QStringLiteral("protocol %1: cash software on %2, register on %3").arg(protocol).arg(app2, dev));
    QObject::connect(
        u2e, &SimulatedRegister::trace, [](const QString& line) { say(QStringLiteral("register: ") + line); });

    // The bridge asks for the version before anything else. Seeing that request shows the bridge
    // is on the line before channel 0 is opened.
    bool ok = waitUntil([u2e] { return u2e->versionRequests() > 0; }, timeoutMs);
    if (ok) {
        u2e->connectChannel(0, QStringLiteral("127.0.0.1"), ofdPort);
        // A connect state of 1 means the bridge reports channel 0 as connected.
        ok = waitUntil([u2e] { return u2e->lastConnectState(0) == 1; }, timeoutMs);
    }
    int answers = 0;
    QList<QByteArray> expected;
    if (ok) {
        // The first grant of 127 goes out at once. After each data frame from the bridge the next
        // grant follows, 64 and then 127 again in a cycle.
        u2e->setGrantPlan(0, {127, 64});
        const QByteArray document = OfdDocument::makeDocument(OfdDocument::patternBytes(1, 200));
        u2e->sendData(0, document);
        for (int i = 0; i < commandCount; ++i) {
            // Example: command 3 has the body 0x3C '3'.
            const QByteArray body = QByteArray("\x3c") + QByteArray::number(i);
            if (cash2) {
                cash2->send(body);
                expected << Ruvo2Station::answerTo(body);
            } else {
                // The frame id is the command's index, so with more than 256 commands the ids
                // wrap.
                cash3->sendFrame(quint8(i), body);
                expected << Ruvo3Station::answerTo(body);
            }
        }
        ok = waitUntil(
            [&] {
                // The answer count is kept outside the check, for the failure message. The run
                // ends only once every command has an answer and the receipt text has arrived on
                // channel 0.
                answers = cash2 ? int(cash2->received().size()) : int(cash3->frames().size());
                return answers >= commandCount && u2e->received(0).size() > 0 &&
                    u2e->received(0).contains(QByteArrayLiteral("RECEIPT"));
            },
            timeoutMs);
    }
    // Answers are compared by position in the order they were received, and the loop stops at the
    // first mismatch.
    for (int i = 0; ok && i < commandCount; ++i) {
        const QByteArray got = cash2 ? cash2->received().at(i) : cash3->frames().at(i).body;
        ok = got == expected.at(i);
    }
    if (!ok) {
        say(QStringLiteral("FAILED: %1 of %2 answers, %3 bytes of receipt")
                .arg(answers)
                .arg(commandCount)
                .arg(u2e->received(0).size()));
        return 1;
    }
    say(QStringLiteral("%1 commands answered unchanged; receipt of %2 bytes on channel 0")
            .arg(commandCount)
            .arg(u2e->received(0).size()));
    say(QStringLiteral("done"));

    // The notifier is local, but it stays alive while app.exec blocks. quit makes exec return 0.
    // If the pipe cannot be made, the program just returns 0.
    if (parser.isSet(QStringLiteral("hold"))) {
        if (::pipe(signalPipe) == 0) {
            std::signal(SIGTERM, onSignal);
            std::signal(SIGINT, onSignal);
            QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
            QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
            return app.exec();
        }
    }
    return 0;
}
