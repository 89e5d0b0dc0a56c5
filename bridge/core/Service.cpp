#include "Service.h"

#include "LogManager.h"
#include "LoggingSetup.h"
#include "ResourceLimits.h"

#include <QMetaObject>

namespace {

QString frameworkName()
{
    return QStringLiteral("%1 (v%2)").arg(QLatin1String(Service::serviceBaseName), QLatin1String(Service::versionText));
}

} // namespace

Service::Service(int argc, char** argv)
    : ServiceBase(argc, argv, frameworkName())
{
    setObjectName(QLatin1String(serviceBaseName));
    setStartupType(StartupType::Automatic);
    // Console output whenever "-e" or "-exec" is among the arguments,
    // wherever it stands.
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "-e" || argument == "-exec")
            m_console = true;
    }
}

Service::~Service()
{
    stop();
}

Logger* Service::logger() const
{
    return LogManager::logger(objectName());
}

void Service::createApplication(int& argc, char** argv)
{
    m_application = std::make_unique<Application>(argc, argv);
}

int Service::executeApplication()
{
    return m_application ? m_application->exec() : 1;
}

void Service::start()
{
    // Read before logging exists: nothing about the reading is logged.
    m_settings = loadSettings();
    initLogging(m_settings.logsDir, m_console, m_settings.logMaxFileSize);

    logger()->info(
        QStringLiteral("Start service %1 (v%2)").arg(QLatin1String(serviceBaseName), QLatin1String(versionText)));
    raiseOpenFileLimit();

    if (m_settings.hotplug) {
        // The bridge entries are not used in this mode: registers are served
        // as they are plugged in.
        logger()->info(QStringLiteral("Hotplug mode"));
        m_hotplugAgent.reset();
        m_hotplugAgent = std::make_unique<HotplugAgent>(this);
    } else {
        if (m_settings.devices.isEmpty() && m_settings.proxyDevices.isEmpty()) {
            logger()->info(QStringLiteral("No devices in config"));
            // Queued: the event loop is not running yet, and ends as soon
            // as it does.
            if (m_application)
                QMetaObject::invokeMethod(m_application.get(), &QCoreApplication::quit, Qt::QueuedConnection);
        }
        for (const DeviceEntry& entry : std::as_const(m_settings.devices))
            registerBridgeWorker(entry);
    }

    for (const ProxyDeviceEntry& entry : std::as_const(m_settings.proxyDevices))
        registerProxyWorker(entry);
}

// Before any worker exists, so that every register's port, sockets and
// threads count against the hard limit rather than the soft one.
void Service::raiseOpenFileLimit()
{
    const ResourceLimits::OpenFileLimit limit = ResourceLimits::raiseOpenFileLimit();
    if (!limit.error.isEmpty())
        logger()->error(QStringLiteral("Cannot raise the open file limit %1: %2").arg(limit.before).arg(limit.error));
    else if (limit.after != limit.before)
        logger()->info(QStringLiteral("Open file limit raised from %1 to %2").arg(limit.before).arg(limit.after));
}

void Service::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_hotplugAgent.reset();
    stopPortWorkers();
}
