// A made-up kernel device tree (RUVO_SYSFS_ROOT) and device-node folder
// (RUVO_DEV_ROOT) with the serial ports a test plugs in and out. A port's
// device node is a symbolic link to a real device, usually the slave side
// of a pseudo-terminal, so the port can really be opened.
#pragma once

#include <QString>

class FakeSysfs
{
public:
    // Both folders are created when missing.
    FakeSysfs(const QString& sysfsRoot, const QString& devRoot);

    struct UsbPort
    {
        QString kernelName; // ttyACM0
        quint16 vendorId = 0x2912;
        quint16 productId = 0x0005;
        quint16 revision = 0x0100;
        QString serialNumber;                    // empty: the device has none
        QString usbPath = QStringLiteral("1-1"); // the USB device's name in the tree
        int interfaceNumber = 2;
    };

    // A port of the register maker's device with that serial number, whose
    // USB path is "1-" + serial.
    static UsbPort registerPort(
        const QString& kernelName, int interfaceNumber, const QString& serialNumber = QStringLiteral("K001"));

    // Plugs a USB serial port in whose device node leads to `node`.
    bool addUsbPort(const UsbPort& port, const QString& node);
    // A built-in port; a UART type of 0 is a placeholder without hardware.
    bool addBuiltinPort(const QString& kernelName, int uartType, const QString& node);
    // A tty without a device behind it (a virtual terminal).
    bool addVirtualTty(const QString& kernelName, const QString& node);
    // Unplugs the port: its class entry and its device node go.
    void removePort(const QString& kernelName);

    QString devicePath(const QString& kernelName) const { return m_devRoot + QLatin1Char('/') + kernelName; }

private:
    bool addTty(const QString& kernelName, const QString& deviceDir, const QString& node);

    QString m_sysfsRoot;
    QString m_devRoot;
};
