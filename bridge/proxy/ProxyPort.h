// Port handling the two serial proxies share: opening a side by its COM
// name, and pauses that end early when the proxy is being stopped.
#pragma once

#include <QString>

#include <atomic>
#include <functional>

class Logger;
class QSerialPort;

namespace ProxyPort {

// Closes the port, logs "Open <name>...", opens the device behind the COM
// name at the baud rate (both directions, 8N1, no flow control) for reading
// and writing. On success logs "OK"; on failure logs the reason at level
// ERROR. The port's notifications are blocked meanwhile. `afterOpen` runs
// between "OK" and the return (buffers are discarded after it).
bool open(QSerialPort* port, const QString& comName, qint32 baudRate, Logger* log,
          const std::function<void()>& afterOpen = {});

// Closes the port without notifications: closing reports an error of its
// own when the port is not open, and the error handlers close ports.
void closeQuietly(QSerialPort* port);

// waitProcessingEvents for `milliseconds`, in slices, returning early once
// `stop` is set. True when the whole time passed.
bool pause(int milliseconds, const std::atomic<bool>& stop);

} // namespace ProxyPort
