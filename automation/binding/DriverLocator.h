// Finds the register driver's library through the driver's install folder
// recorded in the registry, and loads it by its full path.
#pragma once

#include <string>

namespace DriverLocator {

// HKEY_LOCAL_MACHINE key and value that name the driver's install folder.
constexpr const char* installKey = "SOFTWARE\\Ruvo\\Drivers\\10.0\\KKT";
constexpr const char* installValue = "INSTALL_DIR";
// The value is read into a buffer of this many bytes, terminating NUL
// included; a longer value counts as missing.
constexpr std::size_t installValueBufferSize = 1024;

// The install folder, or empty when the key or value is missing or too long.
std::string installDir();

// "<folder>/bin/libzarn10.so", one separator after the folder whether or not
// it already ends in one. The driver has no separate runtime library on this
// platform, so its own file is the only one loaded.
std::string libraryPath(const std::string& installDir);

// Loads the library named by the registry (it stays loaded for the life of
// the process); null when the folder is unknown or the file does not load.
void* loadLibrary();

} // namespace DriverLocator
