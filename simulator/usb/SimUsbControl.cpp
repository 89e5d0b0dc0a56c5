/*
 * Reads the simulated bus's plugged devices from the file named by RUVO_SIMUSB_CONTROL and appends
 * event lines to the file named by RUVO_SIMUSB_EVENTS. readDevices reads the whole file on every
 * call and turns each line, cut at '#', into a Device through parseDevice; findDevice scans that
 * fresh list. Nothing is cached, so a rewrite of the control file shows on the very next call.
 */
#include "SimUsbControl.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace SimUsbControl {

namespace {

long number(const std::string& text)
{
    // Base 0 takes "5", "0x83" and "010" (octal 8) alike; text that is not a number gives 0.
    return std::strtol(text.c_str(), nullptr, 0);
}

bool parseDevice(const std::string& line, Device& device)
{
    std::istringstream fields(line);
    std::string word;
    // Only lines whose first word is "device" count; blank and comment-only lines fail here.
    if (!(fields >> word) || word != "device")
        return false;
    while (fields >> word) {
        const auto equals = word.find('=');
        // Words without '=' and unknown keys are skipped; a key given twice keeps its last value.
        if (equals == std::string::npos)
            continue;
        const std::string key = word.substr(0, equals);
        const std::string value = word.substr(equals + 1);
        if (key == "bus")
            device.bus = static_cast<std::uint8_t>(number(value));
        else if (key == "address")
            device.address = static_cast<std::uint8_t>(number(value));
        else if (key == "vendor")
            device.vendorId = static_cast<std::uint16_t>(number(value));
        else if (key == "product")
            device.productId = static_cast<std::uint16_t>(number(value));
        else if (key == "revision")
            device.revision = static_cast<std::uint16_t>(number(value));
        else if (key == "plug")
            device.plug = value;
        else if (key == "tty")
            device.tty = value;
        else if (key == "open")
            device.openError = static_cast<int>(number(value));
        else if (key == "claim")
            device.claimError = static_cast<int>(number(value));
        else if (key == "control")
            device.controlError = static_cast<int>(number(value));
        else if (key == "driver")
            device.driverInterface = static_cast<int>(number(value));
        else if (key == "stall") {
            const auto colon = value.find(':');
            // "stall=0x83:s1" sets stalls[0x83] = "s1"; "stall=0x83" alone uses the token "-".
            device.stalls[static_cast<std::uint8_t>(number(value.substr(0, colon)))] =
                colon == std::string::npos ? std::string("-") : value.substr(colon + 1);
        }
    }
    // Address 0, the default or an unparsable value, drops the line.
    return device.address != 0;
}

} // namespace

std::vector<Device> readDevices()
{
    std::vector<Device> devices;
    const char* path = std::getenv("RUVO_SIMUSB_CONTROL");
    if (path == nullptr || *path == '\0')
        return devices;
    // A file that cannot be opened reads no lines and yields an empty list.
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        const auto hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        Device device;
        if (parseDevice(line, device))
            devices.push_back(device);
    }
    return devices;
}

bool findDevice(std::uint8_t bus, std::uint8_t address, const std::string& plug, Device& device)
{
    // The first line with matching bus, address and plug wins; a changed plug no longer matches.
    for (const Device& candidate : readDevices()) {
        if (candidate.bus == bus && candidate.address == address && candidate.plug == plug) {
            device = candidate;
            return true;
        }
    }
    return false;
}

void recordEvent(const std::string& line)
{
    const char* path = std::getenv("RUVO_SIMUSB_EVENTS");
    if (path == nullptr || *path == '\0')
        return;
    // The file is opened per event, so no descriptor stays open; any failure silently drops the
    // event.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    // One write with O_APPEND: lines of several threads never interleave.
    [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

} // namespace SimUsbControl
