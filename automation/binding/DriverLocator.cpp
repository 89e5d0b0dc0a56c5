#include "DriverLocator.h"

#include "RegistryStore.h"
#include "libzarn10.h"

#include <dlfcn.h>

namespace DriverLocator {

std::string installDir()
{
    std::string value;
    if (RegistryStore().readValue(RegistryHive::LocalMachine, installKey, installValue, value) != ERROR_SUCCESS)
        return std::string();
    if (value.size() + 1 > installValueBufferSize)
        return std::string();
    return value;
}

std::string libraryPath(const std::string& folder)
{
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path.push_back('/');
    path += "bin/";
    path += LIBZARN_LIBRARY_FILE;
    return path;
}

void* loadLibrary()
{
    const std::string folder = installDir();
    if (folder.empty())
        return nullptr;
    // Never closed: the entry points of every object stay valid, and each
    // construction loads again, which only counts up the loader's reference.
    return ::dlopen(libraryPath(folder).c_str(), RTLD_NOW | RTLD_LOCAL);
}

} // namespace DriverLocator
