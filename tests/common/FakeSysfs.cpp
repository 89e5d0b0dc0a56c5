/*
 * Builds the fake kernel tree on disk from folders, one-line attribute files and symbolic links.
 * addUsbPort and addBuiltinPort create a device folder and hand it to addTty, which links the
 * device folder, the class entry and the device node together; addVirtualTty links only the class
 * entry and the node. removePort deletes the class entry and the node but leaves the device
 * folders, so a later add of the same name reuses them. Each add stops and returns false at the
 * first failing file operation.
 */
#include "FakeSysfs.h"

#include <QDir>
#include <QFile>

namespace {

bool writeText(const QString& path, const QString& text)
{
    QFile file(path);
    // The text gets a trailing newline, as kernel attribute files have; the result is false when
    // the file cannot be opened or nothing was written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8() + '\n') > 0;
}

QString hex4(quint16 value)
{
    // Four lowercase hex digits with zero padding: 0x2912 gives "2912", and 0x5 gives "0005".
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

} // namespace

FakeSysfs::FakeSysfs(const QString& sysfsRoot, const QString& devRoot)
    : m_sysfsRoot(sysfsRoot)
    , m_devRoot(devRoot)
{
    // class/tty must exist up front, because each add puts its links into it.
    QDir().mkpath(m_sysfsRoot + QStringLiteral("/class/tty"));
    QDir().mkpath(m_devRoot);
}

FakeSysfs::UsbPort FakeSysfs::registerPort(const QString& kernelName, int interfaceNumber, const QString& serialNumber)
{
    UsbPort port;
    port.kernelName = kernelName;
    port.serialNumber = serialNumber;
    // Serial "K001" gives the path "1-K001", so ports with different serials get separate device
    // folders; vendor, product and revision keep their defaults.
    port.usbPath = QStringLiteral("1-") + serialNumber;
    port.interfaceNumber = interfaceNumber;
    return port;
}

bool FakeSysfs::addUsbPort(const UsbPort& port, const QString& node)
{
    // As the kernel lays it out: devices/usb1/1-1/1-1:1.2/tty/ttyACM0, with
    // the USB device's attributes on 1-1 and the interface's on 1-1:1.2.
    const QString usbDevice = m_sysfsRoot + QStringLiteral("/devices/usb1/") + port.usbPath;
    // Example: usbPath "1-1" and interface 2 give ".../devices/usb1/1-1/1-1:1.2"; mkpath also
    // creates the device folder above it.
    const QString interfaceDir =
        usbDevice + QLatin1Char('/') + port.usbPath + QStringLiteral(":1.%1").arg(port.interfaceNumber);
    if (!QDir().mkpath(interfaceDir))
        return false;
    bool ok = writeText(usbDevice + QStringLiteral("/idVendor"), hex4(port.vendorId)) &&
        writeText(usbDevice + QStringLiteral("/idProduct"), hex4(port.productId)) &&
        writeText(usbDevice + QStringLiteral("/bcdDevice"), hex4(port.revision)) &&
        writeText(interfaceDir + QStringLiteral("/bInterfaceNumber"),
            QStringLiteral("%1").arg(port.interfaceNumber, 2, 16, QLatin1Char('0')));
    // With no serial, no serial file is written, which is how a device without one shows.
    if (!port.serialNumber.isEmpty())
        ok = ok && writeText(usbDevice + QStringLiteral("/serial"), port.serialNumber);
    return ok && addTty(port.kernelName, interfaceDir, node);
}

bool FakeSysfs::addBuiltinPort(const QString& kernelName, int uartType, const QString& node)
{
    const QString deviceDir = m_sysfsRoot + QStringLiteral("/devices/platform/serial8250");
    // All built-in ports share the one serial8250 folder; the type file is written after addTty
    // because it lives in the tty folder that addTty creates.
    if (!QDir().mkpath(deviceDir) || !addTty(kernelName, deviceDir, node))
        return false;
    return writeText(
        deviceDir + QStringLiteral("/tty/") + kernelName + QStringLiteral("/type"), QString::number(uartType));
}

bool FakeSysfs::addVirtualTty(const QString& kernelName, const QString& node)
{
    const QString ttyDir = m_sysfsRoot + QStringLiteral("/devices/virtual/tty/") + kernelName;
    return QDir().mkpath(ttyDir) && QFile::link(ttyDir, m_sysfsRoot + QStringLiteral("/class/tty/") + kernelName) &&
        QFile::link(node, devicePath(kernelName));
}

bool FakeSysfs::addTty(const QString& kernelName, const QString& deviceDir, const QString& node)
{
    const QString ttyDir = deviceDir + QStringLiteral("/tty/") + kernelName;
    if (!QDir().mkpath(ttyDir))
        return false;
    // Links from an earlier add under the same name are removed first, because QFile::link fails
    // when the link already exists; this lets a test plug the same port in again.
    QFile::remove(ttyDir + QStringLiteral("/device"));
    QFile::remove(m_sysfsRoot + QStringLiteral("/class/tty/") + kernelName);
    QFile::remove(devicePath(kernelName));
    return QFile::link(deviceDir, ttyDir + QStringLiteral("/device")) &&
        QFile::link(ttyDir, m_sysfsRoot + QStringLiteral("/class/tty/") + kernelName) &&
        (node.isEmpty() || QFile::link(node, devicePath(kernelName)));
}

void FakeSysfs::removePort(const QString& kernelName)
{
    // The device folder and its tty folder stay, so only the class entry and the node disappear.
    QFile::remove(m_sysfsRoot + QStringLiteral("/class/tty/") + kernelName);
    QFile::remove(devicePath(kernelName));
}
