/*
 * Opens a serial port, clears stale lock files once on a permission error, then takes a
 * flock-based lock.
 */
#include "SerialDeviceOpen.h"

#include "Logger.h"
#include "SerialPortLock.h"

#include <string>

QString openSerialDevice(QSerialPort* port, const QString& devicePath, qint32 baudRate, Logger* log)
{
    const auto tryOpen = [&] {
        port->setPortName(devicePath);
        port->setBaudRate(baudRate, QSerialPort::AllDirections);
        return port->open(QIODevice::ReadWrite);
    };
    bool opened = tryOpen();
    // Only a permission error triggers lock-file cleanup, and the open is retried once, only if a
    // file was removed.
    if (!opened && port->error() == QSerialPort::PermissionError) {
        std::string error;
        const std::string removed = SerialPortLock::removeLocksWithoutHolder(devicePath.toStdString(), &error);
        if (!error.empty())
            log->error(QStringLiteral("Cannot remove the lock file %1").arg(QString::fromStdString(error)));
        if (!removed.empty()) {
            log->info(QStringLiteral("Removed the lock file %1, which does not hold the port")
                          .arg(QString::fromStdString(removed)));
            opened = tryOpen();
        }
    }
    if (!opened)
        return port->errorString();
    // On a lock failure the port is closed, so the caller never gets an open port together with an
    // error.
    if (!SerialPortLock::lockDevice(int(port->handle()))) {
        port->close();
        return QStringLiteral("The port is locked by another program");
    }
    return {};
}
