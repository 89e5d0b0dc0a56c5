// The bridge service "Vyx": reads the settings, sets up logging and serves
// every configured register with a worker pair until it is stopped.
#pragma once

#include "Application.h"
#include "HotplugAgent.h"
#include "HotplugListener.h"
#include "ServiceBase.h"
#include "Settings.h"

#include <QList>
#include <QMutex>
#include <QObject>

#include <atomic>
#include <memory>

class IPortWorker;
class Logger;
class OfdWorker;

class Service : public QObject, public ServiceBase, public HotplugListener
{
    Q_OBJECT

public:
    static constexpr char serviceBaseName[] = "Vyx";
    // The project version of the build (CMake's PROJECT_VERSION).
    static constexpr char versionText[] = RUVO_VERSION;

    // argc and argv must outlive the service.
    Service(int argc, char** argv);
    // Stops the service if that has not happened yet.
    ~Service() override;

    bool isConsole() const { return m_console; }
    const Settings& settings() const { return m_settings; }

    // Worker pairs: a port worker and an OFD worker per register.
    void registerBridgeWorker(const DeviceEntry& entry);
    void registerProxyWorker(const ProxyDeviceEntry& entry);
    // Calls stop() of every port worker directly; each pair then ends itself.
    void stopPortWorkers();

    // Registers that come and go in hot-plug mode.
    void deviceArrived(const QMap<QString, QString>& properties) override;
    void deviceRemoved(const QMap<QString, QString>& properties) override;

protected:
    void start() override;
    void stop() override;
    void createApplication(int& argc, char** argv) override;
    int executeApplication() override;

private:
    Logger* logger() const;
    // Builds the OFD worker for `id`, wires it to the port worker and starts
    // both in threads of their own; the port worker is taken over.
    void startWorkerPair(IPortWorker* portWorker, const QString& id);
    void raiseOpenFileLimit();

    std::unique_ptr<Application> m_application;
    // Present in hot-plug mode only; destroyed first at stop, so no arrival
    // or removal runs while the port workers are stopped.
    std::unique_ptr<HotplugAgent> m_hotplugAgent;
    // Non-owning: workers and their threads delete themselves when they end.
    // Changed from the application's thread and the hot-plug agent's thread,
    // hence the lock.
    QMutex m_workersMutex;
    QList<IPortWorker*> m_portWorkers;
    QList<OfdWorker*> m_ofdWorkers;
    // Threads of worker pairs that have started and not yet finished.
    std::atomic<int> m_runningPairThreads{0};
    bool m_console = false;
    Settings m_settings;
    bool m_stopped = false;
};
