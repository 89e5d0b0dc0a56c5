// Availability of serial ports: lock files and a trial open.
#include "PortAvailability.h"

#include "ComPortPath.h"
#include "HostPaths.h"

#include <QDir>
#include <QFile>
#include <QSerialPort>

#include <cerrno>
#include <csignal>

namespace PortAvailability {

QStringList lockFolders()
{
    QStringList folders;
    // An empty RUVO_LOCK_DIR counts as unset; when set, it is searched before the standard
    // folders.
    const QString redirected = qEnvironmentVariable("RUVO_LOCK_DIR");
    if (!redirected.isEmpty())
        folders << redirected;
    folders << QStringLiteral("/var/lock") << QStringLiteral("/etc/locks") << QStringLiteral("/var/spool/locks")
            << QStringLiteral("/var/spool/uucp") << QStringLiteral("/tmp") << QStringLiteral("/var/tmp")
            << QStringLiteral("/var/lock/lockdev") << QStringLiteral("/run/lock");
    return folders;
}

QString lockFileName(const QString& devicePath)
{
    QString name = devicePath;
    // For example, "/dev/ttyUSB0" gives "LCK..ttyUSB0", while a path outside /dev keeps its
    // leading slash, which then becomes "_".
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

namespace {

// The first line of a lock file holds the owner's process id (in text; the
// older binary form of four bytes is read too).
bool ownerIsAlive(const QString& lockPath)
{
    QFile file(lockPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.read(64);
    bool isNumber = false;
    // The text form is read as the first line, trimmed and parsed as a decimal number.
    qint64 pid = content.split('\n').value(0).trimmed().toLongLong(&isNumber);
    // The binary form is read only when the text does not parse and the file holds exactly four
    // bytes, in host byte order.
    if (!isNumber && content.size() == 4)
        pid = *reinterpret_cast<const qint32*>(content.constData());
    if (pid <= 0)
        return false;
    // Signal 0 only tests that the process exists; EPERM means it exists under another user, so it
    // still counts as alive.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace

bool isLocked(const QString& devicePath)
{
    const QString name = lockFileName(devicePath);
    for (const QString& folder : lockFolders()) {
        const QString path = QDir(folder).filePath(name);
        if (QFile::exists(path) && ownerIsAlive(path))
            return true;
    }
    return false;
}

bool isAvailable(const QString& portName)
{
    const QString link = QDir(QString::fromStdString(HostPaths::comPortDir())).filePath(portName);
    const ComPortPath::Lookup device = ComPortPath::resolve(portName.toStdString());
    if (!device.found())
        return false;
    const QString devicePath = QString::fromStdString(device.devicePath);
    // A program may lock either the COM link or the device it leads to, so both names are checked.
    if (isLocked(link) || isLocked(devicePath))
        return false;

    QSerialPort port;
    port.setPortName(devicePath);
    port.setBaudRate(9600);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    // A failed open, for example one refused for lack of permission, counts as unavailable; on
    // success DTR and RTS are lowered before closing.
    const bool opened = port.open(QIODevice::ReadWrite);
    if (opened) {
        port.setDataTerminalReady(false);
        port.setRequestToSend(false);
        port.close();
    }
    return opened;
}

} // namespace PortAvailability
