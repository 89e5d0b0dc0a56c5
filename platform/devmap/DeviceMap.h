// The device map: gives every serial port of the machine a COM name, as
// Windows does. A refresh reads the ports from the kernel's device tree,
// keeps each port's COM number across unplugging and restarts, makes a
// COMn link to each present port in the COM port folder, removes the links
// it made for ports that are gone, and rewrites the SERIALCOMM key
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM) in the registry store. Links that an
// administrator made by hand in the COM port folder are never replaced or
// removed: their numbers are not given to other ports, and a port that such
// a link already names keeps that name. A refresh is idempotent and holds a
// lock file, so several processes may refresh at once.
#pragma once

#include "SerialPortInfo.h"

#include <string>
#include <vector>

class DeviceMap
{
public:
    struct Roots
    {
        std::string sysfsRoot;
        std::string devRoot;
        std::string comDir;
        std::string registryDir;
    };

    // Registry places of the map.
    static constexpr char serialCommKey[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
    // Value "COMn" = the identity of the port that holds number n; kept for
    // ports that are unplugged, so they get their number back.
    static constexpr char comNumbersKey[] = "SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter\\Devices";
    // Value "COMn" = the target of the COMn link this map made; any other
    // entry of the COM port folder was made by hand.
    static constexpr char comLinksKey[] = "SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter\\Links";

    // The host's places: RUVO_SYSFS_ROOT, RUVO_DEV_ROOT, RUVO_COM_DIR,
    // RUVO_REGISTRY_DIR (read when refresh() runs, not at construction).
    DeviceMap() = default;
    explicit DeviceMap(Roots roots);

    // Refreshes the map and returns every present port with its COM name, in
    // kernel name order. On a failure (lock file, COM folder or registry
    // store not writable) the ports are still returned, with the COM names
    // they were given, and `error` (when given) says what failed; it is
    // cleared on success.
    std::vector<SerialPortInfo> refresh(std::string* error = nullptr);

    // The Ports class search of the hot-plug agent: every named present port
    // with its hardware id and its PortName ("COMn"). Refreshes first.
    struct PortsClassDevice
    {
        std::string hardwareId;
        std::string portName;
    };
    std::vector<PortsClassDevice> searchPortsClass();

    // The Plug and Play entities of the named present ports (caption and
    // device id) for finding the register's port roles. Refreshes first.
    struct PnpEntity
    {
        std::string caption;
        std::string deviceId;
    };
    std::vector<PnpEntity> pnpEntities();

private:
    Roots roots() const;

    bool m_hostRoots = true;
    Roots m_roots;
};
