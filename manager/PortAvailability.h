// Whether a serial port could be opened now. The host does not refuse a
// second open of a terminal by itself (and root ignores exclusive mode), so
// a port counts as busy when a live lock file of the kind serial programs
// write names it, under its COM link or under the device the link leads
// to, or when opening it fails.
#pragma once

#include <QString>
#include <QStringList>

namespace PortAvailability {

// Folders searched for lock files: RUVO_LOCK_DIR when set, then the folders
// the serial port library writes its locks to.
QStringList lockFolders();

// Lock file name of a device path as the serial port library forms it:
// "LCK.." + the path without a leading "/dev/", slashes made "_".
QString lockFileName(const QString& devicePath);

// True when a lock file for devicePath exists in one of the folders and
// names a running process.
bool isLocked(const QString& devicePath);

// The port (a COM name, "COM5", looked up in the COM port folder) opened
// and closed again, with 9600 baud 8N1, no flow control, DTR and RTS off.
bool isAvailable(const QString& portName);

} // namespace PortAvailability
