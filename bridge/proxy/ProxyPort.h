// Port handling the two serial proxies share: opening a side by its COM
// name, and pauses that end early when the proxy is being stopped.
#pragma once

#include <QSerialPort>
#include <QString>

#include <atomic>
#include <functional>
#include <initializer_list>

class Logger;

namespace ProxyPort {

// Closes the port, logs "Open <name>...", opens the device behind the COM
// name at the baud rate (both directions, 8N1, no flow control) for reading
// and writing, with the serial worker's port locking (openSerialDevice). On
// success logs "OK"; on failure logs the reason at level
// ERROR. The port's notifications are blocked meanwhile. `afterOpen` runs
// between "OK" and the return (buffers are discarded after it).
bool open(QSerialPort* port, const QString& comName, qint32 baudRate, Logger* log,
    const std::function<void()>& afterOpen = {});

// Closes the port without notifications: closing reports an error of its
// own when the port is not open, and the error handlers close ports.
void closeQuietly(QSerialPort* port);

// An error notification of one side ("dev" or "app"): logs "<side> error
// <code>" at level ERROR. A real error (not NoError, nor one of `ignored`)
// sets the side's error flag and closes the port, so that the relay loop
// reopens it. True when the flag was clear: the line has just been lost.
bool takeError(QSerialPort* port, const char* side, QSerialPort::SerialPortError error,
    std::initializer_list<QSerialPort::SerialPortError> ignored, std::atomic<bool>& errorFlag, Logger* log);

// waitProcessingEvents for `milliseconds`, in slices, returning early once
// `stop` is set. True when the whole time passed.
bool pause(int milliseconds, const std::atomic<bool>& stop);

} // namespace ProxyPort
