// Finds the device behind a COM port name: the COM port folder holds one
// symbolic link per port (COM5 -> /dev/ttyACM0).
#pragma once

#include <string>

namespace ComPortPath {

// Outcome of a lookup: the device path, or a text that says why there is none.
struct Lookup
{
    std::string devicePath;
    std::string error;

    bool found() const { return error.empty(); }
};

// Looks `portName` (e.g. "COM5") up in HostPaths::comPortDir() and follows
// its link to the device node. The device path is the link's final target,
// so two names for one device lead to the same node. Fails with a readable
// text for a malformed name, a missing entry, or a link whose device is gone.
Lookup resolve(const std::string& portName);

} // namespace ComPortPath
