// Finds the machine's serial ports in the kernel's device tree.
#pragma once

#include "SerialPortInfo.h"

#include <string>
#include <vector>

namespace SysfsPortScanner {

// Every entry of <sysfsRoot>/class/tty that has hardware behind it and a
// device node <devRoot>/<name>: USB ports (CDC ACM, USB serial) with the
// identity of their USB device and interface, and built-in ports whose UART
// the kernel has detected (a "type" of 0 marks a placeholder without
// hardware). Virtual terminals, pseudo-terminals and ports without a node
// are left out. Sorted by kernel name, numbers compared as numbers. A
// missing or unreadable tree gives an empty list.
std::vector<SerialPortInfo> scan(const std::string& sysfsRoot, const std::string& devRoot);

} // namespace SysfsPortScanner
