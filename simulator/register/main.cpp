// regsim: a simulated register on a pseudo-terminal linked into the COM port
// folder, driven by a script of commands; prints what it sends and receives.
#include "RegisterScript.h"
#include "SimulatedRegister.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("regsim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated register speaking U2E on a pseudo-terminal.\n\n") + RegisterScript::help());
    parser.addHelpOption();
    parser.addOption(
        {QStringLiteral("com"), QStringLiteral("COM name of the line in the COM port folder (RUVO_COM_DIR)."),
            QStringLiteral("name"), QStringLiteral("COM1")});
    parser.addOption({{QStringLiteral("c"), QStringLiteral("commands")}, QStringLiteral("Commands, separated by ';'."),
        QStringLiteral("commands")});
    parser.addOption({QStringLiteral("script"), QStringLiteral("File of commands ('-' for standard input)."),
        QStringLiteral("path")});
    parser.addOption({QStringLiteral("timeout"), QStringLiteral("Longest wait of one command, in seconds."),
        QStringLiteral("seconds"), QStringLiteral("30")});
    parser.addOption({QStringLiteral("verbose"), QStringLiteral("Print every frame.")});
    parser.addOption(
        {QStringLiteral("hold"), QStringLiteral("Keep the line up after the script until SIGTERM or SIGINT.")});
    parser.process(app);

    const QString comName = parser.value(QStringLiteral("com"));
    const QString prefix = QStringLiteral("regsim %1: ").arg(comName);
    const auto print = [prefix](const QString& text) {
        std::fputs((prefix + text).toUtf8().constData(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };

    QString scriptText = parser.value(QStringLiteral("commands"));
    if (parser.isSet(QStringLiteral("script"))) {
        QFile file;
        const QString path = parser.value(QStringLiteral("script"));
        const bool opened = path == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                       : (file.setFileName(path), file.open(QIODevice::ReadOnly));
        if (!opened) {
            std::fprintf(stderr, "regsim: cannot read %s\n", qPrintable(path));
            return 2;
        }
        scriptText += QLatin1Char('\n') + QString::fromUtf8(file.readAll());
    }
    const QStringList commands = RegisterScript::parse(scriptText);

    SimulatedRegister simulatedRegister(comName);
    if (!simulatedRegister.open()) {
        std::fprintf(stderr, "regsim: cannot make the line %s: %s\n", qPrintable(comName),
            qPrintable(simulatedRegister.errorString()));
        return 1;
    }
    print(QStringLiteral("line %1 linked as %2").arg(simulatedRegister.slavePath(), comName));
    if (parser.isSet(QStringLiteral("verbose")))
        QObject::connect(&simulatedRegister, &SimulatedRegister::trace, print);
    else
        QObject::connect(&simulatedRegister, &SimulatedRegister::protocolError,
            [print](const QString& text) { print(QStringLiteral("PROTOCOL ERROR: %1").arg(text)); });

    RegisterScript script(&simulatedRegister);
    script.setTimeout(parser.value(QStringLiteral("timeout")).toInt() * 1000);
    QObject::connect(&script, &RegisterScript::line, print);

    bool stopRequested = false;
    if (::pipe(signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&] {
            stopRequested = true;
            QCoreApplication::exit(130);
        });
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }

    int result = 0;
    QTimer::singleShot(0, &app, [&] {
        const bool ok = script.run(commands);
        if (stopRequested)
            return;
        if (!ok) {
            print(QStringLiteral("FAILED: %1").arg(script.errorString()));
            result = 1;
        } else if (!simulatedRegister.protocolErrors().isEmpty()) {
            print(QStringLiteral("FAILED: the bridge broke the protocol"));
            result = 1;
        } else {
            print(QStringLiteral("done"));
        }
        if (!parser.isSet(QStringLiteral("hold")))
            QCoreApplication::exit(result);
    });
    const int code = app.exec();
    return stopRequested ? code : result;
}
