#include "ProxyPort.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <QSerialPort>

#include "ComPortPath.h"
#include "Logger.h"
#include "SerialDeviceOpen.h"
#include "WaitProcessingEvents.h"

namespace ProxyPort {

bool open(
    QSerialPort* port, const QString& comName, qint32 baudRate, Logger* log, const std::function<void()>& afterOpen)
{
    const bool wasBlocked = port->blockSignals(true);
    port->close();
    log->info(QStringLiteral("Open %1...").arg(comName));
    // The name is used as configured; the COM port folder maps it to the
    // device.
    const ComPortPath::Lookup device = ComPortPath::resolve(comName.toStdString());
    QString failure;
    if (!device.found()) {
        failure = QString::fromStdString(device.error);
    } else {
        // Taken for our own use as the serial worker takes its port: a stale
        // lock file does not keep us out, a real holder does.
        failure = openSerialDevice(port, QString::fromStdString(device.devicePath), baudRate, log);
    }
    if (failure.isEmpty()) {
        log->info(QStringLiteral("OK"));
        if (afterOpen)
            afterOpen();
        port->clear(QSerialPort::AllDirections);
        port->readAll();
    } else {
        log->error(failure);
    }
    port->blockSignals(wasBlocked);
    return failure.isEmpty();
}

void closeQuietly(QSerialPort* port)
{
    const bool wasBlocked = port->blockSignals(true);
    port->close();
    port->blockSignals(wasBlocked);
}

bool takeError(QSerialPort* port, const char* side, QSerialPort::SerialPortError error,
    std::initializer_list<QSerialPort::SerialPortError> ignored, std::atomic<bool>& errorFlag, Logger* log)
{
    log->error(QStringLiteral("%1 error %2").arg(QLatin1String(side)).arg(int(error)));
    if (error == QSerialPort::NoError || std::find(ignored.begin(), ignored.end(), error) != ignored.end())
        return false;
    // A failed line keeps reporting its error: it is closed until reopened.
    closeQuietly(port);
    return !errorFlag.exchange(true);
}

bool pause(int milliseconds, const std::atomic<bool>& stop)
{
    constexpr int slice = 20;
    const QDeadlineTimer deadline(milliseconds);
    while (!stop.load()) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return true;
        waitProcessingEvents(int(qMin<qint64>(left, slice)));
    }
    return false;
}

} // namespace ProxyPort
