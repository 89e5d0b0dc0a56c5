/*
 * Turns a COM name into its device path. The name is checked first, then its entry in the COM port
 * folder, and the link is followed to its final target. Each failure becomes a readable text in
 * Lookup.error, with devicePath left empty.
 */
#include "ComPortPath.h"

#include "HostPaths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace ComPortPath {

namespace {

Lookup failure(std::string text)
{
    Lookup lookup;
    lookup.error = std::move(text);
    return lookup;
}

} // namespace

Lookup resolve(const std::string& portName)
{
    // Rejecting "/", ".", ".." and NUL keeps the name to a single entry inside the folder.
    if (portName.empty() || portName == "." || portName == ".." || portName.find('/') != std::string::npos ||
        portName.find('\0') != std::string::npos)
        return failure("invalid port name \"" + portName + "\"");

    const std::string folder = HostPaths::comPortDir();
    const std::string entry = folder + "/" + portName;
    struct stat entryStatus
    { };
    // lstat examines the entry itself, so a link whose device is gone passes here and is reported
    // by the realpath step.
    if (::lstat(entry.c_str(), &entryStatus) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return failure(portName + ": no such port (no entry " + portName + " in " + folder + ")");
        return failure(portName + ": " + std::strerror(errno) + " (" + entry + ")");
    }

    char resolved[PATH_MAX];
    if (::realpath(entry.c_str(), resolved) == nullptr) {
        const int realpathError = errno;
        char target[PATH_MAX] = {};
        const ssize_t length = ::readlink(entry.c_str(), target, sizeof(target) - 1);
        // readlink serves only to name the missing target in the text. An entry that is not a
        // link, or any other error, gets the plain strerror text.
        if (length > 0 && (realpathError == ENOENT || realpathError == ENOTDIR))
            return failure(portName + ": the port's device " + std::string(target, static_cast<size_t>(length)) +
                " is not present");
        return failure(portName + ": " + std::strerror(realpathError) + " (" + entry + ")");
    }
    Lookup lookup;
    lookup.devicePath = resolved;
    return lookup;
}

} // namespace ComPortPath
