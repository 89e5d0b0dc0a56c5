// One register served by a port worker and an OFD worker: read from the
// settings file or made by a hot-plug arrival.
#pragma once

#include <QString>

struct DeviceEntry
{
    // Names the worker pair in logger and object names ("COM-" + id, ...).
    QString id;
    // Serial port name or number, or the USB device number.
    QString port;
    // True when the entry was made by a hot-plug arrival.
    bool isHotplugged = false;
    // True when a serial port worker serves the entry (always for entries
    // from the settings file).
    bool isSerial = true;
};
