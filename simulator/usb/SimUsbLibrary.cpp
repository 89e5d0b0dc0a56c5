// The simulated USB library's entry points, with libusb-1.0's signatures and
// meanings for the calls the bridge makes; the devices come from the control
// file (SimUsbControl.h).
#include <libusb.h>

#include "SimUsbControl.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <string>
#include <unistd.h>

// Only its address matters; the default context is a static instance, the others come from
// libusb_init.
struct libusb_context
{
    int unused = 0;
};

struct libusb_device
{
    // Starts at 1, the reference the device list holds; each open handle adds one.
    std::atomic<int> references{1};
    // A copy of the control-file line taken when the list was built; its plug is what later calls
    // compare against.
    SimUsbControl::Device record;
};

struct libusb_device_handle
{
    libusb_device* device = nullptr;
    int fd = -1;
    // Interfaces claimed through this handle; release refuses any other number.
    std::set<int> claimed;
    // Endpoint -> the halt token cleared last.
    std::map<std::uint8_t, std::string> clearedStalls;
};

namespace {

std::mutex defaultContextMutex;
// Counts libusb_init(nullptr) calls not yet matched by libusb_exit; never drops below zero.
int defaultContextUsers = 0;
libusb_context defaultContext;

std::string busPath(const libusb_device* device)
{
    char text[16];
    // Bus 1, address 5 gives "001/005", the form used in every event line.
    std::snprintf(text, sizeof(text), "%03u/%03u", device->record.bus, device->record.address);
    return text;
}

// The handle's device as the control file has it now; false once unplugged.
bool present(const libusb_device_handle* handle, SimUsbControl::Device& now)
{
    const SimUsbControl::Device& record = handle->device->record;
    // Rereads the control file, so a device unplugged or re-plugged since opening makes every
    // later call fail.
    return SimUsbControl::findDevice(record.bus, record.address, record.plug, now);
}

// Halted while the control file lists a token for the endpoint that this handle has not cleared:
// after clearing "s1", a file still saying "s1" passes, one saying "s2" halts again.
bool halted(const libusb_device_handle* handle, const SimUsbControl::Device& now, std::uint8_t endpoint)
{
    const auto stall = now.stalls.find(endpoint);
    if (stall == now.stalls.end())
        return false;
    const auto cleared = handle->clearedStalls.find(endpoint);
    return cleared == handle->clearedStalls.end() || cleared->second != stall->second;
}

int readEndpoint(libusb_device_handle* handle, unsigned char* data, int length, int* transferred, unsigned timeout)
{
    pollfd wait{handle->fd, POLLIN, 0};
    // A timeout of 0 waits without limit, as in libusb; otherwise milliseconds.
    const int ready = ::poll(&wait, 1, timeout == 0 ? -1 : static_cast<int>(timeout));
    if (ready == 0)
        return LIBUSB_ERROR_TIMEOUT;
    if (ready < 0)
        return errno == EINTR ? LIBUSB_ERROR_INTERRUPTED : LIBUSB_ERROR_IO;
    // One read: fewer bytes than length may arrive, and transferred reports how many.
    const ssize_t count = ::read(handle->fd, data, static_cast<size_t>(length));
    // The descriptor is non-blocking, so a read with nothing left after poll reports a timeout.
    if (count < 0 && (errno == EAGAIN || errno == EINTR))
        return LIBUSB_ERROR_TIMEOUT;
    // Zero bytes, the other end hung up, counts as an I/O error.
    if (count <= 0)
        return LIBUSB_ERROR_IO;
    *transferred = static_cast<int>(count);
    return LIBUSB_SUCCESS;
}

int writeEndpoint(
    libusb_device_handle* handle, const unsigned char* data, int length, int* transferred, unsigned timeout)
{
    int done = 0;
    // Keeps writing until every byte is out; each pass polls with the full timeout again.
    while (done < length) {
        pollfd wait{handle->fd, POLLOUT, 0};
        const int ready = ::poll(&wait, 1, timeout == 0 ? -1 : static_cast<int>(timeout));
        if (ready == 0) {
            *transferred = done;
            return LIBUSB_ERROR_TIMEOUT;
        }
        // A failed poll skips the write, and its errno decides below: EINTR retries, anything else
        // ends with an I/O error.
        const ssize_t count = ready < 0 ? -1 : ::write(handle->fd, data + done, static_cast<size_t>(length - done));
        if (count < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // On timeout or error, transferred still reports the bytes already written.
        if (count <= 0) {
            *transferred = done;
            return LIBUSB_ERROR_IO;
        }
        done += static_cast<int>(count);
    }
    *transferred = done;
    return LIBUSB_SUCCESS;
}

} // namespace

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context** context)
{
    // A null context means the shared default, which is only counted.
    if (context == nullptr) {
        std::lock_guard<std::mutex> lock(defaultContextMutex);
        ++defaultContextUsers;
        return LIBUSB_SUCCESS;
    }
    *context = new libusb_context;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_exit(libusb_context* context)
{
    // The default context is counted down, never deleted.
    if (context == nullptr || context == &defaultContext) {
        std::lock_guard<std::mutex> lock(defaultContextMutex);
        if (defaultContextUsers > 0)
            --defaultContextUsers;
        return;
    }
    delete context;
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context*, libusb_device*** list)
{
    const std::vector<SimUsbControl::Device> records = SimUsbControl::readDevices();
    // One slot more than the devices, left null by calloc, ends the list for
    // libusb_free_device_list.
    auto** devices = static_cast<libusb_device**>(std::calloc(records.size() + 1, sizeof(libusb_device*)));
    if (devices == nullptr)
        return LIBUSB_ERROR_NO_MEM;
    for (size_t i = 0; i < records.size(); ++i) {
        devices[i] = new libusb_device;
        // Each device starts with the list's single reference.
        devices[i]->record = records[i];
    }
    *list = devices;
    // The count leaves out the closing null.
    return static_cast<ssize_t>(records.size());
}

libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* device)
{
    device->references.fetch_add(1);
    return device;
}

void LIBUSB_CALL libusb_unref_device(libusb_device* device)
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    if (device != nullptr && device->references.fetch_sub(1) == 1)
        delete device;
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unrefDevices)
{
    if (list == nullptr)
        return;
    if (unrefDevices != 0) {
        // Walks to the null slot that libusb_get_device_list left at the end.
        for (libusb_device** device = list; *device != nullptr; ++device)
            libusb_unref_device(*device);
    }
    std::free(list);
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* device, libusb_device_descriptor* descriptor)
{
    // A fixed USB 2.0 descriptor with one configuration; only the ids and revision come from the
    // control file.
    std::memset(descriptor, 0, sizeof(*descriptor));
    descriptor->bLength = LIBUSB_DT_DEVICE_SIZE;
    descriptor->bDescriptorType = LIBUSB_DT_DEVICE;
    descriptor->bcdUSB = 0x0200;
    descriptor->bMaxPacketSize0 = 64;
    descriptor->idVendor = device->record.vendorId;
    descriptor->idProduct = device->record.productId;
    descriptor->bcdDevice = device->record.revision;
    descriptor->bNumConfigurations = 1;
    return LIBUSB_SUCCESS;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* device)
{
    return device->record.bus;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* device)
{
    return device->record.address;
}

int LIBUSB_CALL libusb_open(libusb_device* device, libusb_device_handle** result)
{
    SimUsbControl::Device now;
    // Checked against the line as it is now, with the plug recorded at listing time.
    if (!SimUsbControl::findDevice(device->record.bus, device->record.address, device->record.plug, now))
        return LIBUSB_ERROR_NO_DEVICE;
    // The configured code is returned unchanged, e.g. open=-3.
    if (now.openError != 0)
        return now.openError;
    // A device whose line cannot be reached still opens, as a real one
    // does; its bulk transfers fail.
    const int fd = ::open(now.tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    auto* handle = new libusb_device_handle;
    // The handle's own reference keeps the device alive after the list is freed with unref.
    handle->device = libusb_ref_device(device);
    // May be -1 when the tty could not be opened; libusb_bulk_transfer then reports an I/O error.
    handle->fd = fd;
    *result = handle;
    SimUsbControl::recordEvent("open " + busPath(device));
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* handle)
{
    if (handle == nullptr)
        return;
    // Logged before the unref, since busPath still reads the device.
    SimUsbControl::recordEvent("close " + busPath(handle->device));
    if (handle->fd >= 0)
        ::close(handle->fd);
    libusb_unref_device(handle->device);
    delete handle;
}

libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* handle)
{
    return handle->device;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* handle, int interfaceNumber)
{
    SimUsbControl::Device now;
    if (!present(handle, now))
        return LIBUSB_ERROR_NO_DEVICE;
    // The configured code is returned unchanged and the interface stays unclaimed.
    if (now.claimError != 0)
        return now.claimError;
    handle->claimed.insert(interfaceNumber);
    // Logged as e.g. "claim 001/005 2".
    SimUsbControl::recordEvent("claim " + busPath(handle->device) + " " + std::to_string(interfaceNumber));
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle* handle, int interfaceNumber)
{
    SimUsbControl::Device now;
    if (!present(handle, now))
        return LIBUSB_ERROR_NO_DEVICE;
    // 1 only for the interface named by driver=; -1, the default, matches no interface number that
    // a caller passes in practice.
    return now.driverInterface == interfaceNumber ? 1 : 0;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* handle, int interfaceNumber)
{
    // Releasing an interface this handle never claimed, or releasing it twice, gives
    // LIBUSB_ERROR_NOT_FOUND.
    if (handle->claimed.erase(interfaceNumber) == 0)
        return LIBUSB_ERROR_NOT_FOUND;
    SimUsbControl::recordEvent("release " + busPath(handle->device) + " " + std::to_string(interfaceNumber));
    SimUsbControl::Device now;
    // The release is recorded even when the device is gone, which is then reported.
    return present(handle, now) ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_DEVICE;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request,
    uint16_t value, uint16_t index, unsigned char*, uint16_t length, unsigned int)
{
    SimUsbControl::Device now;
    if (!present(handle, now))
        return LIBUSB_ERROR_NO_DEVICE;
    if (now.controlError != 0)
        return now.controlError;
    // Only a standard host-to-endpoint CLEAR_FEATURE with feature 0 (ENDPOINT_HALT) and no data
    // phase is understood; every other request stalls.
    const bool clearHalt = requestType == LIBUSB_RECIPIENT_ENDPOINT && request == LIBUSB_REQUEST_CLEAR_FEATURE &&
        value == 0 && length == 0;
    if (!clearHalt)
        return LIBUSB_ERROR_PIPE;
    const auto endpoint = static_cast<std::uint8_t>(index);
    const auto stall = now.stalls.find(endpoint);
    // The current token counts as cleared; an endpoint with no stall listed records nothing, but
    // the event still appears.
    if (stall != now.stalls.end())
        handle->clearedStalls[endpoint] = stall->second;
    char text[8];
    // Endpoint 0x83 is written "0x83", e.g. "clear-halt 001/005 0x83".
    std::snprintf(text, sizeof(text), "0x%02x", endpoint);
    SimUsbControl::recordEvent("clear-halt " + busPath(handle->device) + " " + text);
    // Zero bytes moved, as a successful no-data control transfer reports.
    return 0;
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
    int length, int* transferred, unsigned int timeout)
{
    int count = 0;
    // transferred may be null; the count then goes to a local.
    int* done = transferred != nullptr ? transferred : &count;
    *done = 0;
    SimUsbControl::Device now;
    if (!present(handle, now))
        return LIBUSB_ERROR_NO_DEVICE;
    // Checked in this order: an unplugged device outranks a halt, and a halt outranks a missing
    // tty.
    if (halted(handle, now, endpoint))
        return LIBUSB_ERROR_PIPE;
    if (handle->fd < 0)
        return LIBUSB_ERROR_IO;
    // Bit 0x80 of the endpoint address marks IN, which reads from the tty; OUT writes to it.
    if ((endpoint & LIBUSB_ENDPOINT_IN) != 0)
        return readEndpoint(handle, data, length, done, timeout);
    return writeEndpoint(handle, data, length, done, timeout);
}

const char* LIBUSB_CALL libusb_error_name(int code)
{
    switch (code) {
    case LIBUSB_SUCCESS: return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_IO: return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM: return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS: return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE: return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND: return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY: return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT: return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW: return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE: return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED: return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM: return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED: return "LIBUSB_ERROR_NOT_SUPPORTED";
    // Any code not listed, LIBUSB_ERROR_OTHER included, gets this name.
    default: return "LIBUSB_ERROR_OTHER";
    }
}

const char* LIBUSB_CALL libusb_strerror(int code)
{
    switch (code) {
    case LIBUSB_SUCCESS: return "Success";
    case LIBUSB_ERROR_IO: return "Input/output error";
    case LIBUSB_ERROR_INVALID_PARAM: return "Invalid parameter";
    case LIBUSB_ERROR_ACCESS: return "Access denied";
    case LIBUSB_ERROR_NO_DEVICE: return "No such device";
    case LIBUSB_ERROR_NOT_FOUND: return "Entity not found";
    case LIBUSB_ERROR_BUSY: return "Resource busy";
    case LIBUSB_ERROR_TIMEOUT: return "Operation timed out";
    case LIBUSB_ERROR_OVERFLOW: return "Overflow";
    case LIBUSB_ERROR_PIPE: return "Pipe error";
    case LIBUSB_ERROR_INTERRUPTED: return "Interrupted";
    case LIBUSB_ERROR_NO_MEM: return "Insufficient memory";
    case LIBUSB_ERROR_NOT_SUPPORTED: return "Not supported";
    default: return "Other error";
    }
}

} // extern "C"
