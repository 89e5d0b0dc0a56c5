// Worker pairs of the service: registration of bridge and proxy devices,
// hot-plug arrivals and removals, and stopping the port workers.
#include "Service.h"

void Service::registerBridgeWorker(const DeviceEntry& entry)
{
    (void)entry;
}

void Service::registerProxyWorker(const ProxyDeviceEntry& entry)
{
    (void)entry;
}

void Service::stopPortWorkers()
{
}

void Service::deviceArrived(const QMap<QString, QString>& properties)
{
    (void)properties;
}

void Service::deviceRemoved(const QMap<QString, QString>& properties)
{
    (void)properties;
}
