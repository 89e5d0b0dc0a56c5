// What the hot-plug agent tells about registers that come and go.
#pragma once

#include <QMap>
#include <QString>

// Implemented by the service. Both operations are called on the agent's
// polling thread, never on the service's own thread.
//
// The properties describe one device:
//   "Type": "USB" for a raw USB device, "VCOM" for a virtual COM port;
//   "Dev":  the USB device number in decimal, or the COM port name without
//           its "COM" prefix (COM12 gives "12").
class HotplugListener
{
public:
    virtual ~HotplugListener() = default;

    virtual void deviceArrived(const QMap<QString, QString>& properties) = 0;
    virtual void deviceRemoved(const QMap<QString, QString>& properties) = 0;
};
