// `sc`: creates, starts, stops, queries and deletes services of the service
// control layer, with the host tool's verbs and "option= value" arguments.
#include "ServiceControl.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

namespace {

// One stream on standard output, created on first use and shared by every function, so their
// output stays in order.
QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

void printUsage()
{
    out() << "DESCRIPTION:\n"
             "        SC is a command line program used for communicating with the\n"
             "        Service Control Manager and services.\n"
             "USAGE:\n"
             "        sc <command> [service name] <option1> <option2>...\n"
             "\n"
             "        Commands:\n"
             "          query-----------Queries the status of a service, or of every service.\n"
             "          start-----------Starts a service.\n"
             "          stop------------Sends a STOP request to a service.\n"
             "          create----------Creates a service:\n"
             "                          sc create NAME [start= auto|demand] binPath= \"PATH\"\n"
             "          delete----------Deletes a service.\n"
             "          autostart-------Starts every service with start type auto (boot).\n"
             "          autostop--------Stops every running service (shutdown).\n"
             "          backend---------Tells what runs the services: systemd or records.\n";
    out().flush();
}

// Puts ServiceControl::lastError() between "FAILED" and the message, e.g. "[SC] StartService
// FAILED 1060:", and returns exit code 1.
int failure(const QString& operation, const QString& message)
{
    out() << "[SC] " << operation << " FAILED " << ServiceControl::lastError() << ":\n\n" << message << "\n\n";
    out().flush();
    return 1;
}

// Stopped, and any value not listed, both print "1  STOPPED".
const char* stateText(ServiceControl::State state)
{
    switch (state) {
    case ServiceControl::State::Running: return "4  RUNNING";
    case ServiceControl::State::StartPending: return "2  START_PENDING";
    case ServiceControl::State::StopPending: return "3  STOP_PENDING";
    case ServiceControl::State::Stopped: break;
    }
    return "1  STOPPED";
}

// Only a running service is shown as STOPPABLE and gets a PID line; the other fields are fixed
// text.
void printState(const QString& name, ServiceControl::State state)
{
    const bool running = state == ServiceControl::State::Running;
    out() << "\nSERVICE_NAME: " << name << "\n"
          << "        TYPE               : 10  WIN32_OWN_PROCESS\n"
          << "        STATE              : " << stateText(state) << "\n"
          << "                                (" << (running ? "STOPPABLE" : "NOT_STOPPABLE")
          << ", NOT_PAUSABLE, IGNORES_SHUTDOWN)\n"
          << "        WIN32_EXIT_CODE    : 0  (0x0)\n"
          << "        SERVICE_EXIT_CODE  : 0  (0x0)\n"
          << "        CHECKPOINT         : 0x0\n"
          << "        WAIT_HINT          : 0x0\n";
    if (running)
        out() << "        PID                : " << ServiceControl::processId(name) << "\n";
    out() << "\n";
    out().flush();
}

// Options follow the name as pairs: for "start=" "auto" "binPath=" "/x" the loop reads start= at
// index 0 and binpath= at index 2. A joined token "binPath=/x" does not end with '=' and a
// trailing "start=" has no value; both fail.
int create(const QString& name, const QStringList& options)
{
    ServiceControl::Record record;
    record.name = name;
    // Options come as pairs "option=" "value"; option names are case-blind.
    for (qsizetype i = 0; i < options.size(); i += 2) {
        const QString option = options.at(i).toLower();
        if (!option.endsWith(QLatin1Char('=')) || i + 1 >= options.size()) {
            out() << "[SC] CreateService: option " << options.at(i) << " needs the form \"option= value\".\n";
            printUsage();
            return 1;
        }
        const QString value = options.at(i + 1);
        if (option == QLatin1String("binpath=")) {
            record.binaryPath = value;
        } else if (option == QLatin1String("start=")) {
            // The start type is compared case-blind, so "AUTO" and "Demand" are both accepted.
            if (value.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0)
                record.startType = ServiceControl::StartType::Auto;
            else if (value.compare(QLatin1String("demand"), Qt::CaseInsensitive) == 0)
                record.startType = ServiceControl::StartType::Demand;
            else {
                // Unlike the other option errors, this one prints no usage text.
                out() << "[SC] CreateService: unsupported start type " << value << " (auto or demand).\n";
                return 1;
            }
        } else if (option == QLatin1String("type=") || option == QLatin1String("displayname=")) {
            // Accepted for compatibility; every service here is its own process.
        } else {
            out() << "[SC] CreateService: unknown option " << options.at(i) << "\n";
            printUsage();
            return 1;
        }
    }
    // Checked after every option is read, so binPath= may appear anywhere among them.
    if (record.binaryPath.isEmpty()) {
        out() << "[SC] CreateService: binPath= is required.\n";
        printUsage();
        return 1;
    }
    QString error;
    if (!ServiceControl::create(record, &error))
        return failure(QStringLiteral("CreateService"), error);
    out() << "[SC] CreateService SUCCESS\n";
    return 0;
}

// failed and errors are parallel lists; errors.value(i) yields an empty string where errors is
// shorter. Any failure makes the exit code 1.
int runBatch(const QString& operation, const QStringList& failed, const QStringList& errors)
{
    for (qsizetype i = 0; i < failed.size(); ++i)
        out() << "[SC] " << operation << " " << failed.at(i) << " FAILED: " << errors.value(i) << "\n";
    return failed.isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // mid(1) drops the program name, so args[0] is the verb.
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        printUsage();
        return 1;
    }
    // The verb is case-blind: "START" and "start" run the same command.
    const QString verb = args.at(0).toLower();

    // backend, autostart and autostop take no service name, so they are handled before the check
    // that requires one; extra arguments are ignored.
    if (verb == QLatin1String("backend")) {
        out() << ServiceControl::backendName(ServiceControl::backend()) << "\n";
        return 0;
    }

    if (verb == QLatin1String("autostart") || verb == QLatin1String("autostop")) {
        QStringList errors;
        const QStringList failed = verb == QLatin1String("autostart") ? ServiceControl::startAutomaticServices(&errors)
                                                                      : ServiceControl::stopAllServices(&errors);
        return runBatch(
            verb == QLatin1String("autostart") ? QStringLiteral("StartService") : QStringLiteral("ControlService"),
            failed, errors);
    }

    // "query" with no name prints the state of every service.
    if (verb == QLatin1String("query") && args.size() == 1) {
        for (const QString& name : ServiceControl::services())
            printState(name, ServiceControl::query(name));
        return 0;
    }

    const QStringList verbs{QStringLiteral("query"), QStringLiteral("start"), QStringLiteral("stop"),
        QStringLiteral("create"), QStringLiteral("delete")};
    // Every remaining verb needs a service name as its second argument.
    if (!verbs.contains(verb) || args.size() < 2) {
        printUsage();
        return 1;
    }
    // The name as it was registered, whatever case it is asked in.
    ServiceControl::Record stored;
    // If no record matches, the name is used as typed, which is the case for create.
    const QString name = ServiceControl::record(args.at(1), &stored) ? stored.name : args.at(1);
    QString error;

    if (verb == QLatin1String("create"))
        return create(name, args.mid(2));

    if (verb == QLatin1String("query")) {
        ServiceControl::Record record;
        // An unknown service gets error 1060 and exit code 1.
        if (!ServiceControl::record(name, &record)) {
            out() << "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\n\n"
                  << "The specified service does not exist as an installed service.\n\n";
            return 1;
        }
        printState(record.name, ServiceControl::query(name));
        return 0;
    }

    if (verb == QLatin1String("delete")) {
        if (!ServiceControl::remove(name, &error))
            return failure(QStringLiteral("DeleteService"), error);
        out() << "[SC] DeleteService SUCCESS\n";
        return 0;
    }

    if (verb == QLatin1String("start")) {
        if (!ServiceControl::start(name, &error))
            return failure(QStringLiteral("StartService"), error);
        // The state printed is queried again after the call, so it shows what the service reports
        // now.
        printState(name, ServiceControl::query(name));
        return 0;
    }

    // stop
    if (!ServiceControl::stop(name, &error))
        return failure(QStringLiteral("ControlService"), error);
    printState(name, ServiceControl::query(name));
    return 0;
}
