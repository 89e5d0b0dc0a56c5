/*
 * Builds the Windows-style names of one port from the fields the scanner filled in: its remembered
 * identity, hardware id, SERIALCOMM device name, Plug and Play caption and device id. USB ports
 * compose them from vendor, product, revision, serial number (or USB path) and interface number in
 * uppercase hex. Other ports use the kernel name or fixed texts. Only the caption reads comName,
 * so it gains its "(COMn)" suffix only after a refresh has named the port.
 */
#include "SerialPortInfo.h"

#include <cctype>
#include <cstdio>

namespace {

std::string hex4(std::uint16_t value)
{
    char text[8];
    // Pads to four uppercase hex digits: 0x1a gives "001A".
    std::snprintf(text, sizeof(text), "%04X", static_cast<unsigned>(value));
    return text;
}

std::string hex2(int value)
{
    char text[8];
    // The mask keeps the text at two digits: 2 gives "02", and -1 gives "FF".
    std::snprintf(text, sizeof(text), "%02X", static_cast<unsigned>(value) & 0xFFu);
    return text;
}

bool startsWith(const std::string& text, const char* prefix)
{
    // Searching backwards from position 0 can only match at the start, so the whole text is never
    // scanned.
    return text.rfind(prefix, 0) == 0;
}

// Instance part of a device id: letters and digits kept, anything else
// (which Windows would not allow there) becomes '_'.
std::string instanceText(const std::string& text)
{
    std::string result;
    for (const char c : text)
        result += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return result;
}

std::string comSuffix(const std::string& comName)
{
    // A port not yet named gets no suffix at all, not " ()".
    return comName.empty() ? std::string() : " (" + comName + ")";
}

} // namespace

std::string SerialPortInfo::identity() const
{
    if (!isUsb)
        return kernelName;
    // With no serial number, "@" plus the USB path takes its place: vendor 0x1234, product 5, path
    // 1-1.2 and interface 2 give "USB\VID_1234&PID_0005\@1-1.2\MI_02".
    return "USB\\VID_" + hex4(vendorId) + "&PID_" + hex4(productId) + "\\" +
        (serialNumber.empty() ? "@" + usbPath : serialNumber) + "\\MI_" + hex2(interfaceNumber);
}

std::string SerialPortInfo::hardwareId() const
{
    if (!isUsb)
        return "*PNP0501";
    std::string id = "USB\\VID_" + hex4(vendorId) + "&PID_" + hex4(productId) + "&REV_" + hex4(revision);
    if (interfaceNumber >= 0)
        id += "&MI_" + hex2(interfaceNumber);
    return id;
}

std::string SerialPortInfo::deviceName() const
{
    if (!isMakerDevice())
        return kernelName;
    // The kernel numbers the ACM ports of one device in interface order, so a
    // register's ports read ruvo-usbcom0, ruvo-usbcom1, ruvo-usbcom2.
    if (startsWith(kernelName, "ttyACM"))
        return "ruvo-usbcom" + kernelName.substr(6);
    return "ruvo-usbcom-" + kernelName;
}

std::string SerialPortInfo::caption() const
{
    if (isMakerDevice())
        return "RUVO USB Serial Port" + comSuffix(comName);
    if (isUsb)
        return (startsWith(kernelName, "ttyACM") ? "USB Serial Device" : "USB Serial Port") + comSuffix(comName);
    return "Communications Port" + comSuffix(comName);
}

std::string SerialPortInfo::deviceId() const
{
    if (!isUsb)
        return "ACPI\\PNP0501\\" + instanceText(kernelName);
    std::string id = "USB\\VID_" + hex4(vendorId) + "&PID_" + hex4(productId);
    if (interfaceNumber >= 0)
        id += "&MI_" + hex2(interfaceNumber);
    // Serial "SN-1" on interface 2 gives "...&MI_02\SN_1&0&0002".
    id += "\\" + instanceText(serialNumber.empty() ? usbPath : serialNumber);
    if (interfaceNumber >= 0)
        id += "&0&00" + hex2(interfaceNumber);
    return id;
}
