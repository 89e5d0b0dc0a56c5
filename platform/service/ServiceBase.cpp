/*
 * Dispatches on the first command-line argument: it either runs the service in the foreground or
 * manages its registration through ServiceControl and prints the outcome. run() installs
 * SignalRelay's handlers before the application exists, then wires the relay's stop and command
 * signals to stopOnce() and processCommand(), calls start() and blocks in executeApplication().
 * stopOnce() checks m_stopped, so stop() runs once whether a stop request or the end of the event
 * loop comes first. The management actions return 0 on success and 1 on failure, and write their
 * messages to the shared stdout and stderr streams.
 */
#include "ServiceBase.h"

#include "ServiceControl.h"
#include "SignalRelay.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace {

// One stream per channel is made on first use and kept until exit, so all messages to a channel
// share one buffer and keep their order.
QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Reads the procfs link of the running process, so the result is the binary actually running,
// whatever argv[0] says; it is empty when the link cannot be read.
QString programFilePath()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

} // namespace

ServiceBase::ServiceBase(int argc, char** argv, const QString& name)
    : m_argc(argc)
    , m_argv(argv)
    , m_name(name)
{
    // m_arguments is a decoded copy used only for option parsing; m_argc and m_argv stay raw for
    // createApplication().
    for (int i = 0; i < argc; ++i)
        m_arguments << QString::fromLocal8Bit(argv[i]);
}

ServiceBase::~ServiceBase() = default;

int ServiceBase::exec()
{
    // With no option the program runs as the service, the same as -e.
    if (m_arguments.size() < 2)
        return run();

    const QString option = m_arguments.at(1);
    // Only the first argument chooses the action, in its short or long spelling: both -t and
    // -terminate reach terminate().
    auto is = [&](const char* shortForm, const char* longForm) {
        return option == QLatin1String(shortForm) || option == QLatin1String(longForm);
    };
    if (is("-e", "-exec"))
        return run();
    if (is("-i", "-install"))
        return install(m_arguments.value(2));
    if (is("-u", "-uninstall"))
        return uninstall();
    if (is("-t", "-terminate"))
        return terminate();
    if (is("-c", "-command"))
        return sendCommand(m_arguments.value(2));
    if (is("-v", "-version"))
        return printVersion();
    if (is("-h", "-help"))
        return printUsage(false);
    // An unknown option prints the usage on stderr and exits with 1.
    err() << "Unknown option " << option << "\n";
    return printUsage(true);
}

int ServiceBase::run()
{
    // Handlers first, so a stop that arrives during start-up is not lost.
    SignalRelay::installHandlers();
    // m_argc is passed by reference to the member, so the application object refers to a count
    // that lives as long as this object.
    createApplication(m_argc, m_argv);
    int result = 0;
    {
        SignalRelay relay;
        // A stop request runs stop() and then ends the event loop with 0; the later stopOnce()
        // after executeApplication() then does nothing.
        QObject::connect(&relay, &SignalRelay::stopRequested, &relay, [this] {
            stopOnce();
            QCoreApplication::exit(0);
        });
        QObject::connect(&relay, &SignalRelay::commandReceived, &relay, [this](int code) { processCommand(code); });
        start();
        result = executeApplication();
        // Covers an event loop that ended without a stop request.
        stopOnce();
    }
    SignalRelay::restoreHandlers();
    return result;
}

void ServiceBase::stopOnce()
{
    if (m_stopped)
        return;
    m_stopped = true;
    stop();
}

int ServiceBase::install(const QString& account)
{
    // Only a warning: the account is ignored and the password is never read.
    if (!account.isEmpty())
        err() << "Accounts are not supported here; the service runs as the user of the service control layer.\n";
    ServiceControl::Record record;
    record.name = m_name;
    // No arguments are added, so the registered command starts this same program in service mode.
    record.binaryPath = programFilePath();
    // Automatic maps to Auto; Manual, the default, maps to Demand.
    record.startType =
        m_startupType == StartupType::Automatic ? ServiceControl::StartType::Auto : ServiceControl::StartType::Demand;
    QString error;
    if (!ServiceControl::create(record, &error)) {
        err() << "The service " << m_name << " could not be installed: " << error << "\n";
        return 1;
    }
    out() << "The service " << m_name << " has been installed under: " << record.binaryPath << "\n";
    return 0;
}

int ServiceBase::uninstall()
{
    QString error;
    if (!ServiceControl::remove(m_name, &error)) {
        err() << "The service " << m_name << " could not be uninstalled: " << error << "\n";
        return 1;
    }
    out() << "The service " << m_name << " has been uninstalled.\n";
    return 0;
}

int ServiceBase::terminate()
{
    QString error;
    if (!ServiceControl::stop(m_name, &error)) {
        err() << "The service " << m_name << " could not be stopped: " << error << "\n";
        return 1;
    }
    out() << "The service " << m_name << " has been stopped.\n";
    return 0;
}

int ServiceBase::sendCommand(const QString& codeText)
{
    bool ok = false;
    // toInt also fails on empty text, so -c without a number prints the usage and exits with 1.
    const int code = codeText.toInt(&ok);
    if (!ok) {
        err() << "The command code must be a number.\n";
        return printUsage(true);
    }
    const qint64 pid = ServiceControl::processId(m_name);
    // processId() gives 0 for a stopped or unknown service, and then nothing is sent.
    if (pid == 0) {
        err() << "The service " << m_name << " is not running.\n";
        return 1;
    }
    if (!SignalRelay::sendCommand(pid, code)) {
        err() << "The command could not be sent to the service " << m_name << ".\n";
        return 1;
    }
    out() << "The command " << code << " has been sent to the service " << m_name << ".\n";
    return 0;
}

int ServiceBase::printVersion()
{
    ServiceControl::Record record;
    const bool installed = ServiceControl::record(m_name, &record);
    // The state is queried only for an installed service.
    const bool running = installed && ServiceControl::query(m_name) == ServiceControl::State::Running;
    // An installed service shows its registered binary path; otherwise this program's own path is
    // shown.
    out() << "The service\n\t" << m_name << "\n\t" << (installed ? record.binaryPath : programFilePath()) << "\n";
    if (!m_description.isEmpty())
        out() << "\t" << m_description << "\n";
    out() << (installed ? (running ? "is installed and running" : "is installed and not running") : "is not installed")
          << "\n";
    return 0;
}

int ServiceBase::printUsage(bool asError)
{
    QTextStream& stream = asError ? err() : out();
    // Only the file name of argv[0] is shown, or "service" when argv was empty.
    const QString program = m_arguments.isEmpty() ? QStringLiteral("service") : QFileInfo(m_arguments.at(0)).fileName();
    stream << program << " -[i|u|e|t|c|v|h]\n"
           << "\t-i(nstall) [account] [password]\t: Install the service\n"
           << "\t-u(ninstall)\t: Uninstall the service\n"
           << "\t-e(xec)\t\t: Run as a regular application\n"
           << "\t-t(erminate)\t: Stop the service\n"
           << "\t-c(ommand) num\t: Send command code num to the service\n"
           << "\t-v(ersion)\t: Print version and status information\n"
           << "\t-h(elp)\t\t: Show this help\n"
           << "\tNo arguments\t: Run as the service (in the foreground until SIGTERM)\n";
    // The stream is static and buffered, so without this flush the usage could appear only at
    // exit.
    stream.flush();
    return asError ? 1 : 0;
}
