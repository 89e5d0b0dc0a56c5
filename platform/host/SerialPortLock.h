// Exclusive use of a serial device among programs. Two marks tell others a
// port is taken: the lock file of the UUCP convention (LCK..<device> in the
// system's lock folder, which the serial port library writes and honours)
// and an flock() on the device node itself. The lock file is only a claim
// anyone may plant, so a lock file whose process does not hold the device
// open is not allowed to keep the service off its port; the flock is held by
// whoever has the device open and goes away with that process.
#pragma once

#include <string>

namespace SerialPortLock {

// Lock files for `devicePath` (e.g. /dev/ttyACM0 gives LCK..ttyACM0) in every
// lock folder the serial port library may use, existing or not, in its order
// of preference.
std::string lockFileName(const std::string& devicePath);

// Removes every lock file of `devicePath` that no process holding the device
// stands behind: the process it names is gone, or is running without the
// device among its open files, or the file names no process at all. A lock
// file whose process cannot be inspected is kept. Returns a description of
// what was removed ("/run/lock/LCK..ttyACM0 of process 1234"), empty when
// nothing was; *error tells why a lock file that should go could not.
std::string removeLocksWithoutHolder(const std::string& devicePath, std::string* error = nullptr);

// Takes the device lock on an open descriptor of the device without waiting.
// False when another open description of the device holds it.
bool lockDevice(int fd);

} // namespace SerialPortLock
