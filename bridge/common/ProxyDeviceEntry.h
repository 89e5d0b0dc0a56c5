// One register served by a serial proxy between the cash software ("app")
// and the register ("dev"), plus an OFD worker.
#pragma once

#include <QString>

struct ProxyDeviceEntry
{
    static constexpr int defaultBaudRate = 115200;
    static constexpr int defaultProtocol = 3;

    QString id;
    QString appPort;
    int appBaudRate = defaultBaudRate;
    QString devPort;
    int devBaudRate = defaultBaudRate;
    // 2 or 3; an entry without a valid "protocol" element is served by the
    // protocol-3 proxy.
    int protocol = defaultProtocol;
};
