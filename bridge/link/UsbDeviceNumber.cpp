/*
 * Converts between a USB bus and address and the register's "Dev" number, in both directions.
 */
#include "UsbDeviceNumber.h"

namespace UsbDeviceNumber {

namespace {
constexpr int busFactor = 1000;
}

int numberOf(const Location& device, const std::vector<Location>& present)
{
    for (const Location& other : present) {
        // The address is also used on another bus, so the bus is included: bus 2, address 5, with
        // bus 1 address 5 present, gives 2005.
        if (other.address == device.address && other.bus != device.bus)
            return device.bus * busFactor + device.address;
    }
    return device.address;
}

bool matches(int number, const Location& location)
{
    // Numbers below 1000 name only an address, so any bus matches; 2005 matches only bus 2,
    // address 5.
    if (number < busFactor)
        return location.address == number;
    return location.bus == number / busFactor && location.address == number % busFactor;
}

} // namespace UsbDeviceNumber
