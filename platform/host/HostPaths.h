// Where this system keeps its host data on Linux: the stand-ins for the
// common application data folder, the COM port folder, the registry store,
// the service records and the program folders. Each can be redirected by an
// environment variable, which every test does.
#pragma once

#include <string>

namespace HostPaths {

// PROGRAMDATA when set and not empty, else /var/lib.
std::string commonAppDataDir();

// RUVO_COM_DIR, default $PROGRAMDATA/Ruvo/com: one symbolic link per COM
// port name (COM5 -> /dev/ttyACM0).
std::string comPortDir();

// RUVO_REGISTRY_DIR, default $PROGRAMDATA/Ruvo/registry.
std::string registryDir();

// RUVO_SERVICES_DIR, default $PROGRAMDATA/Ruvo/services.
std::string servicesDir();

// RUVO_PROGRAM_FILES and RUVO_PROGRAM_FILES_X86, both /opt by default.
std::string programFilesDir();
std::string programFilesX86Dir();

// RUVO_SYSFS_ROOT, default /sys: where the device map reads the kernel's
// device tree (class/tty/...).
std::string sysfsRoot();

// RUVO_DEV_ROOT, default /dev: where the device map finds device nodes.
std::string devRoot();

// Directory of the running program file (from /proc/self/exe).
std::string programDir();

// Value of an environment variable, or the fallback when unset or empty.
std::string envOr(const char* name, const std::string& fallback);

} // namespace HostPaths
