// The "Dev" number that names a raw USB register on this machine. A USB
// address is only unique on its bus, so a device whose address is also in
// use on another bus gets bus * 1000 + address (2005: bus 2, address 5);
// any other device is named by its address alone, as the register's USB
// numbers have always read.
#pragma once

#include <cstdint>
#include <vector>

namespace UsbDeviceNumber {

struct Location
{
    std::uint8_t bus = 0;
    std::uint8_t address = 0;
};

// The number of `device` among all devices present (which include it).
int numberOf(const Location& device, const std::vector<Location>& present);

// Whether a device at `location` is the one that `number` names: the
// address on any bus for numbers below 1000, bus and address otherwise.
bool matches(int number, const Location& location);

} // namespace UsbDeviceNumber
