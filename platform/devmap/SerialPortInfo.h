// One serial port of the machine as the device map sees it: what the kernel
// tells about it, the COM name it was given, and the names Windows would use
// for it (hardware id, device name, Plug and Play caption and device id).
#pragma once

#include <cstdint>
#include <string>

struct SerialPortInfo
{
    // The register maker's USB vendor id.
    static constexpr std::uint16_t makerVendorId = 0x2912;

    // Kernel name, e.g. ttyACM0, ttyUSB1, ttyS0.
    std::string kernelName;
    // Device node under the device-node root, e.g. /dev/ttyACM0.
    std::string devicePath;

    // USB identity, set when the port belongs to a USB interface.
    bool isUsb = false;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    // bcdDevice.
    std::uint16_t revision = 0;
    // iSerial text; empty when the device has none.
    std::string serialNumber;
    // Name of the USB device in the kernel's tree (bus and port path, e.g.
    // 1-1.2): stands in for a missing serial number.
    std::string usbPath;
    // bInterfaceNumber; -1 for a port that is not a USB interface.
    int interfaceNumber = -1;

    // "COM5" once a refresh has named the port; empty otherwise.
    std::string comName;
    // True when comName is a link an administrator made by hand.
    bool comNameByHand = false;

    bool isMakerDevice() const { return isUsb && vendorId == makerVendorId; }

    // What the port's COM number is remembered by: vendor, product, serial
    // number (or USB path) and interface for USB, the kernel name otherwise.
    std::string identity() const;

    // "USB\VID_2912&PID_0005&REV_0100&MI_02" for USB, "*PNP0501" for a
    // built-in port.
    std::string hardwareId() const;

    // Device name of the SERIALCOMM value ("\Device\" + it): "ruvo-usbcom<n>"
    // for the maker's ports, the kernel name for the others.
    std::string deviceName() const;

    // Plug and Play caption, e.g. "RUVO USB Serial Port (COM5)".
    std::string caption() const;

    // Plug and Play device id, e.g. "USB\VID_2912&PID_0005&MI_02\SN123&0&0002";
    // a USB port's id ends in its interface number as two digits.
    std::string deviceId() const;
};
