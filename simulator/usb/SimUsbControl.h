// The control file of the simulated USB library: which devices are plugged
// in, where their bulk endpoints lead and which requests fail. A test (or
// the demo) rewrites the file, the library reads it on every call.
//
// RUVO_SIMUSB_CONTROL names the file; one line per plugged device, fields
// separated by blanks, '#' starts a comment:
//
//   device bus=1 address=5 vendor=0x2912 product=0x0005 plug=a tty=/dev/pts/7
//          [revision=0x0100] [open=-3] [claim=-6] [control=-9] [stall=0x83:s1]
//          [driver=2]
//
// plug   names this plugging-in: a handle opened under another plug (the
//        device was unplugged and plugged in again meanwhile) is dead and
//        fails with LIBUSB_ERROR_NO_DEVICE, as on a real bus.
// tty    the register's end of the bulk endpoints: IN reads from it, OUT
//        writes to it (the slave side of a pseudo-terminal whose master a
//        simulated register holds).
// open, claim, control
//        make libusb_open, libusb_claim_interface or libusb_control_transfer
//        fail with that error code.
// driver an interface that a kernel driver holds (the serial port driver of
//        a register served through its tty).
// stall  halts an endpoint: its bulk transfers fail with LIBUSB_ERROR_PIPE
//        until a CLEAR_FEATURE(ENDPOINT_HALT) for it arrives; a new token
//        after the colon halts it again.
//
// RUVO_SIMUSB_EVENTS, when set, names a file to which the library appends
// one line per opening, claim, halt clearing, release and closing
// ("open 001/005", "claim 001/005 2", "clear-halt 001/005 0x83",
// "release 001/005 2", "close 001/005").
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace SimUsbControl {

struct Device
{
    std::uint8_t bus = 1;
    std::uint8_t address = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t revision = 0x0100;
    std::string plug;
    std::string tty;
    int openError = 0;
    int claimError = 0;
    int controlError = 0;
    // Interface held by a kernel driver; -1 for none.
    int driverInterface = -1;
    // Endpoint -> token of its current halt.
    std::map<std::uint8_t, std::string> stalls;
};

// The devices plugged in now; none when the file is missing.
std::vector<Device> readDevices();

// The device plugged in now at bus and address under that plug; false when
// it is gone or was plugged in again.
bool findDevice(std::uint8_t bus, std::uint8_t address, const std::string& plug, Device& device);

// Appends a line to the events file, if there is one.
void recordEvent(const std::string& line);

} // namespace SimUsbControl
