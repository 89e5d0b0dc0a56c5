#include "Poller.h"

#include <QDeadlineTimer>

#include <libusb.h>

#include <algorithm>
#include <vector>

#include "DeviceMap.h"
#include "HotplugListener.h"
#include "UsbDeviceNumber.h"
#include "UsbWorker.h"

namespace {

constexpr int pauseSliceMs = 50;

QMap<QString, QString> properties(const QString& type, const QString& device)
{
    return {{QStringLiteral("Type"), type}, {QStringLiteral("Dev"), device}};
}

// Whether the register's data interface is held by a kernel driver: then
// the register is served through its serial port (found in the device map)
// and raw USB would only fight that driver. Asked again at every poll, so
// the device is announced once the driver lets it go.
bool isServedByKernelDriver(libusb_device* device)
{
    libusb_device_handle* handle = nullptr;
    if (libusb_open(device, &handle) != LIBUSB_SUCCESS)
        return false;
    const bool held = libusb_kernel_driver_active(handle, UsbWorker::interfaceNumber) == 1;
    libusb_close(handle);
    return held;
}

} // namespace

Poller::Poller(HotplugListener* listener, QObject* parent)
    : QThread(parent)
    , m_listener(listener)
{
    setObjectName(QStringLiteral("Hotplug"));
}

Poller::~Poller()
{
    requestStop();
    wait();
}

void Poller::run()
{
    libusb_context* context = nullptr;
    if (libusb_init(&context) != LIBUSB_SUCCESS)
        context = nullptr;
    while (!m_stopRequested.load()) {
        if (context != nullptr)
            pollUsb(context);
        pollPorts();
        const QDeadlineTimer deadline(m_pollIntervalMs);
        while (!m_stopRequested.load() && !deadline.hasExpired())
            QThread::msleep(static_cast<unsigned long>(std::min<qint64>(pauseSliceMs, deadline.remainingTime())));
    }
    if (context != nullptr)
        libusb_exit(context);
}

void Poller::pollUsb(libusb_context* context)
{
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0)
        return;
    std::vector<UsbDeviceNumber::Location> present;
    for (ssize_t i = 0; i < count; ++i)
        present.push_back({libusb_get_bus_number(list[i]), libusb_get_device_address(list[i])});
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS || descriptor.idVendor != vendorId)
            continue;
        // Announced once for the life of the process: a register that comes
        // back under the same number is found again by its own worker.
        const int number = UsbDeviceNumber::numberOf(present[size_t(i)], present);
        if (m_knownUsbDevices.count(number) != 0 || isServedByKernelDriver(list[i]))
            continue;
        m_knownUsbDevices.insert(number);
        m_listener->deviceArrived(properties(QStringLiteral("USB"), QString::number(number)));
    }
    libusb_free_device_list(list, 1);
}

QStringList Poller::scanRegisterPorts()
{
    QStringList ports;
    for (const DeviceMap::PortsClassDevice& device : DeviceMap().searchPortsClass()) {
        const QString hardwareId = QString::fromStdString(device.hardwareId);
        const QString portName = QString::fromStdString(device.portName);
        if (hardwareId.contains(QLatin1String("VID_2912")) && hardwareId.contains(QLatin1String("PID_0005")) &&
            hardwareId.contains(QLatin1String("MI_02")) && portName.startsWith(QLatin1String("COM")))
            ports << portName;
    }
    return ports;
}

void Poller::pollPorts()
{
    const QStringList current = scanRegisterPorts();
    if (current == m_previousPorts)
        return;
    for (const QString& port : current) {
        if (!m_previousPorts.contains(port))
            m_listener->deviceArrived(properties(QStringLiteral("VCOM"), port.mid(3)));
    }
    for (const QString& port : std::as_const(m_previousPorts)) {
        if (!current.contains(port))
            m_listener->deviceRemoved(properties(QStringLiteral("VCOM"), port.mid(3)));
    }
    m_previousPorts = current;
}
