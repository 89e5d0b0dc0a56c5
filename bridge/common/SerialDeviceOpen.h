// Opening a serial device for exclusive use, shared by the serial worker
// and the serial proxies. A lock file is only a claim: one that no process
// holding the device stands behind is removed and the open tried again. An
// open device is then locked with flock(), which goes with our process, so
// that a program keeping no lock file still cannot share the line with us.
#pragma once

#include <QSerialPort>
#include <QString>

class Logger;

// Sets the device and the baud rate (both directions) on `port` and opens it
// for reading and writing. A removed lock file is logged at level INFO, a
// lock file that could not be removed at level ERROR. Empty on success, else
// the reason the port is not open (it is closed again when another program
// holds the device lock).
QString openSerialDevice(QSerialPort* port, const QString& devicePath, qint32 baudRate, Logger* log);
