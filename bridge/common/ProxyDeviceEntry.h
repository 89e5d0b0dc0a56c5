// One register served by a serial proxy between the cash software ("app")
// and the register ("dev"), plus an OFD worker.
#pragma once

#include <QString>

struct ProxyDeviceEntry
{
    static constexpr int DefaultBaudRate = 115200;
    static constexpr int DefaultProtocol = 3;

    QString id;
    QString appPort;
    int appBaudRate = DefaultBaudRate;
    QString devPort;
    int devBaudRate = DefaultBaudRate;
    // 2 or 3; an entry without a valid "protocol" element is served by the
    // protocol-3 proxy.
    int protocol = DefaultProtocol;
};
