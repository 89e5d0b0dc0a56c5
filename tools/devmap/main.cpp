// devmap: the device map from the command line.
//   devmap refresh   names every serial port (COMn links, SERIALCOMM)
//   devmap list      refreshes, then prints one line per port
// The places come from RUVO_SYSFS_ROOT, RUVO_DEV_ROOT, RUVO_COM_DIR and
// RUVO_REGISTRY_DIR. Exit code 0 on success, 1 on failure, 2 on bad usage.
#include "DeviceMap.h"

#include <iostream>
#include <string>

namespace {

int usage()
{
    std::cerr << "Usage: devmap refresh | list\n"
                 "  refresh  give every serial port its COM name: COMn links and SERIALCOMM\n"
                 "  list     refresh, then print: COM name, kernel name, device name,\n"
                 "           hardware id, caption, device id (tab-separated)\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return usage();
    const std::string command = argv[1];
    if (command != "refresh" && command != "list")
        return usage();

    std::string error;
    const std::vector<SerialPortInfo> ports = DeviceMap().refresh(&error);
    if (command == "list") {
        for (const SerialPortInfo& port : ports) {
            std::cout << port.comName << (port.comNameByHand ? "*" : "") << '\t' << port.kernelName << '\t'
                      << port.deviceName() << '\t' << port.hardwareId() << '\t' << port.caption() << '\t'
                      << port.deviceId() << '\n';
        }
    }
    if (!error.empty()) {
        std::cerr << "devmap: " << error << '\n';
        return 1;
    }
    return 0;
}
