/*
 * Port worker for a register reached over raw USB. start() runs a blocking loop in the worker's
 * thread: it finds the device by its "Dev" number, opens and claims it, clears halts on both bulk
 * endpoints, then reads with a time-out and emits whatever arrives. Writes from the OFD worker
 * arrive as queued calls and run between reads. A failed transfer announces the link lost, closes
 * the device and returns the loop to searching. When the loop ends, finished() is emitted once.
 */
#include "UsbWorker.h"

#include <QDeadlineTimer>
#include <QThread>

#include <libusb.h>

#include <algorithm>
#include <vector>

#include "HexDump.h"
#include "LogManager.h"
#include "UsbDeviceNumber.h"
#include "WaitProcessingEvents.h"

namespace {

// CLEAR_FEATURE(ENDPOINT_HALT): a standard request, host to device, to an
// endpoint (0x02).
constexpr uint8_t clearFeatureRequestType =
    uint8_t(LIBUSB_ENDPOINT_OUT) | uint8_t(LIBUSB_REQUEST_TYPE_STANDARD) | uint8_t(LIBUSB_RECIPIENT_ENDPOINT);
constexpr uint16_t endpointHalt = 0;
// Longest uninterrupted wait of a pause, so a stop is seen soon.
constexpr int pauseSliceMs = 50;

// The bus and address in the form that UsbDeviceNumber compares against the "Dev" number.
UsbDeviceNumber::Location locationOf(libusb_device* device)
{
    return {libusb_get_bus_number(device), libusb_get_device_address(device)};
}

// The device's bus/device path, e.g. 001/005.
QString fileName(libusb_device* device)
{
    return QStringLiteral("%1/%2")
        .arg(libusb_get_bus_number(device), 3, 10, QLatin1Char('0'))
        .arg(libusb_get_device_address(device), 3, 10, QLatin1Char('0'));
}

} // namespace

// The entry's port text holds the "Dev" number, for example "5" or "2005".
UsbWorker::UsbWorker(const DeviceEntry& device, QObject* parent)
    : IPortWorker(parent)
    , m_device(device)
    , m_deviceNumber(device.port.toInt())
{
    setObjectName(QStringLiteral("USB-") + device.id);
    m_log = LogManager::logger(objectName());
}

// Any handle still open is released and closed before the worker's own library context ends,
// because the handle belongs to that context.
UsbWorker::~UsbWorker()
{
    closeDevice();
    if (m_context != nullptr)
        libusb_exit(m_context);
}

void UsbWorker::start()
{
    // A context of its own: the device lists it gives out are the worker's,
    // whatever the hot-plug poller does with its own meanwhile.
    if (m_context == nullptr && libusb_init(&m_context) != LIBUSB_SUCCESS) {
        m_context = nullptr;
        m_log->error(QStringLiteral("error: USB library not available"));
    }
    // One buffer serves every read and is zeroed before each transfer.
    std::vector<unsigned char> buffer(readBufferSize);
    // If the library context could not be made, the loop never runs and the worker goes straight
    // to closing and finished().
    while (m_context != nullptr) {
        // The queued calls (writes, stop) first. Whoever quits the thread
        // from outside also asks it to stop what it is doing.
        waitProcessingEvents(0);
        if (isStopRequested() || QThread::currentThread()->isInterruptionRequested())
            break;

        // With no open device, each pass makes one search: a device not found waits the search
        // pause, and a failed open closes whatever was half opened and waits the retry pause.
        if (!m_opened) {
            libusb_device* device = findDevice();
            if (device == nullptr) {
                pause(m_searchPauseMs);
                continue;
            }
            const bool opened = openDevice(device);
            // findDevice() took a reference for this call, and it is dropped once the open has
            // been tried.
            libusb_unref_device(device);
            if (!opened) {
                closeDevice();
                pause(m_retryPauseMs);
                continue;
            }
            // Announced only on a fresh open, so the OFD worker is unpaused once per connection.
            emit portConnectionEstablished();
        }

        std::fill(buffer.begin(), buffer.end(), 0);
        int count = 0;
        const int result =
            libusb_bulk_transfer(m_handle, endpointIn, buffer.data(), readBufferSize, &count, readTimeoutMs);
        // A time-out may still have brought bytes: they count as read.
        if (count > 0) {
            const QByteArray bytes(reinterpret_cast<const char*>(buffer.data()), count);
            m_log->info(QStringLiteral("read: ") + hexDump(bytes));
            emit portDataReceived(bytes);
        }
        // Success and time-out both keep the link; any other result counts as a lost link.
        if (result == LIBUSB_SUCCESS || result == LIBUSB_ERROR_TIMEOUT)
            continue;
        m_log->error(QStringLiteral("error: %1 (%2)").arg(result).arg(errorText(result)));
        emit portConnectionLost();
        // closeDevice() clears m_opened, so the next pass searches for the device again.
        closeDevice();
    }
    closeDevice();
    // The flag keeps the announcement to one, even if start() runs again.
    if (!m_finished) {
        m_finished = true;
        emit finished();
    }
}

void UsbWorker::stop()
{
    // Only sets the flag, so it may be called from any thread. The loop sees it before its next
    // read or within one 50 ms pause slice, then closes the device in its own thread.
    m_stopRequested.store(true, std::memory_order_release);
}

bool UsbWorker::isStopRequested() const
{
    return m_stopRequested.load(std::memory_order_acquire);
}

void UsbWorker::onOfdDataReceived(QByteArray data)
{
    // Bytes that arrive while no device is open are dropped. The call runs in the worker's thread
    // between reads, so the handle cannot be closed under it.
    if (!m_opened)
        return;
    int written = 0;
    libusb_bulk_transfer(m_handle, endpointOut, reinterpret_cast<unsigned char*>(data.data()),
        static_cast<int>(data.size()), &written, writeTimeoutMs);
    m_log->info(QStringLiteral("write: ") + hexDump(data));
}

libusb_device* UsbWorker::findDevice() const
{
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(m_context, &list);
    if (count < 0)
        return nullptr;
    libusb_device* found = nullptr;
    // Takes the first device that the number matches. Its extra reference outlives the freeing of
    // the list, which drops the list's own references.
    for (ssize_t i = 0; i < count && found == nullptr; ++i) {
        if (UsbDeviceNumber::matches(m_deviceNumber, locationOf(list[i])))
            found = libusb_ref_device(list[i]);
    }
    libusb_free_device_list(list, 1);
    return found;
}

bool UsbWorker::openDevice(libusb_device* device)
{
    const QString name = fileName(device);
    m_log->info(QStringLiteral("Open USB: %1").arg(name));
    int result = libusb_open(device, &m_handle);
    if (result != LIBUSB_SUCCESS) {
        m_handle = nullptr;
        m_log->error(QStringLiteral("Can't open device %1 [%2]").arg(name, errorText(result)));
        return false;
    }
    // A refused claim leaves m_claimed false, so closeDevice() then closes the handle without
    // releasing the interface.
    result = libusb_claim_interface(m_handle, interfaceNumber);
    if (result < 0) {
        m_log->error(QStringLiteral("Can't claim device %1 [%2]").arg(name, errorText(result)));
        return false;
    }
    m_claimed = true;
    // Clears any halt left on both bulk endpoints before the first transfer.
    for (const unsigned char endpoint : {endpointIn, endpointOut}) {
        result = libusb_control_transfer(m_handle, clearFeatureRequestType, LIBUSB_REQUEST_CLEAR_FEATURE, endpointHalt,
            endpoint, nullptr, 0, controlTimeoutMs);
        if (result < 0) {
            m_log->error(QStringLiteral("Can't send control message to %1 [%2]").arg(name, errorText(result)));
            return false;
        }
    }
    m_log->info(QStringLiteral("SUCCESS"));
    // Set last: a failure on the way leaves m_opened false, and the caller's closeDevice() undoes
    // the open and the claim.
    m_opened = true;
    return true;
}

void UsbWorker::closeDevice()
{
    if (m_handle == nullptr)
        return;
    // The interface this worker claimed goes back before the handle closes
    // (a device that is gone refuses, which changes nothing).
    if (m_claimed)
        libusb_release_interface(m_handle, interfaceNumber);
    libusb_close(m_handle);
    m_handle = nullptr;
    m_claimed = false;
    m_opened = false;
}

// Handles the thread's events in slices of 50 ms at most and 1 ms at least, so that a stop is seen
// soon. For example, 120 ms is taken as 50, 50 and 20.
void UsbWorker::pause(int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    while (!isStopRequested() && !deadline.hasExpired())
        waitProcessingEvents(std::min<qint64>(pauseSliceMs, std::max<qint64>(1, deadline.remainingTime())));
}

QString UsbWorker::errorText(int code) const
{
    return QString::fromUtf8(libusb_strerror(code));
}
