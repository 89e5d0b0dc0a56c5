/*
 * Each folder is read from its environment variable through envOr at every call. Nothing is
 * cached, so a change to the environment shows in the next call.
 */
#include "HostPaths.h"

#include <cstdlib>
#include <climits>
#include <unistd.h>

namespace HostPaths {

std::string envOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    // An empty value counts as unset: PROGRAMDATA="" gives /var/lib.
    if (value == nullptr || *value == '\0')
        return fallback;
    return value;
}

std::string commonAppDataDir()
{
    return envOr("PROGRAMDATA", "/var/lib");
}

std::string comPortDir()
{
    return envOr("RUVO_COM_DIR", commonAppDataDir() + "/Ruvo/com");
}

std::string registryDir()
{
    return envOr("RUVO_REGISTRY_DIR", commonAppDataDir() + "/Ruvo/registry");
}

std::string servicesDir()
{
    return envOr("RUVO_SERVICES_DIR", commonAppDataDir() + "/Ruvo/services");
}

std::string programFilesDir()
{
    return envOr("RUVO_PROGRAM_FILES", "/opt");
}

std::string programFilesX86Dir()
{
    return envOr("RUVO_PROGRAM_FILES_X86", "/opt");
}

std::string sysfsRoot()
{
    return envOr("RUVO_SYSFS_ROOT", "/sys");
}

std::string devRoot()
{
    return envOr("RUVO_DEV_ROOT", "/dev");
}

std::string programDir()
{
    char buffer[PATH_MAX];
    // readlink does not end the buffer with NUL, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return ".";
    std::string path(buffer, static_cast<size_t>(length));
    const auto slash = path.rfind('/');
    // "/prog" gives "/", and a path with no slash gives ".".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

} // namespace HostPaths
