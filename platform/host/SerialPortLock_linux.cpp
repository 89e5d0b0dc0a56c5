/*
 * Clears stale UUCP lock files of a device. For each lock folder it reads the process id in
 * LCK..<name> and looks through /proc/<pid>/fd for a descriptor on the same device node. The file
 * is unlinked unless that process holds the device or cannot be inspected. lockDevice is
 * independent of this: it only takes a non-blocking exclusive flock on a descriptor.
 */
#include "SerialPortLock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lock folders of the serial port library, in its order.
constexpr const char* lockFolders[] = {
    "/var/lock",
    "/etc/locks",
    "/var/spool/locks",
    "/var/spool/uucp",
    "/tmp",
    "/var/tmp",
    "/var/lock/lockdev",
    "/run/lock",
};

// -1: the file names no process.
long pidInLockFile(const std::string& path)
{
    std::ifstream file(path);
    std::string firstLine;
    if (!file || !std::getline(file, firstLine))
        return -1;
    const char* text = firstLine.c_str();
    char* end = nullptr;
    errno = 0;
    // strtol skips leading blanks, and trailing blanks, tabs and CR are skipped below. So "
    // 1234\r" gives 1234, while "1234x", "0" or "-5" give -1.
    const long pid = std::strtol(text, &end, 10);
    while (end != nullptr && (*end == ' ' || *end == '\t' || *end == '\r'))
        ++end;
    if (errno != 0 || end == text || (end != nullptr && *end != '\0') || pid <= 0)
        return -1;
    return pid;
}

enum class Holding { Yes, No, Unknown };

bool sameNode(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether process `pid` has the device open, judged by the nodes behind the
// descriptors in /proc/<pid>/fd.
Holding processHoldsDevice(long pid, const struct stat& device)
{
    const std::string fdFolder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fdFolder.c_str());
    if (dir == nullptr) {
        struct stat process
        { };
        // No such process: nobody holds anything.
        if (::stat(("/proc/" + std::to_string(pid)).c_str(), &process) != 0 && errno == ENOENT)
            return Holding::No;
        return Holding::Unknown;
    }
    Holding result = Holding::No;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat node
        { };
        // stat follows the fd link to the opened node. Comparing device and inode matches even
        // when the device was opened under another path.
        if (::stat((fdFolder + '/' + entry->d_name).c_str(), &node) == 0 && sameNode(node, device)) {
            result = Holding::Yes;
            break;
        }
    }
    ::closedir(dir);
    return result;
}

} // namespace

namespace SerialPortLock {

std::string lockFileName(const std::string& devicePath)
{
    // /dev/ttyACM0 gives LCK..ttyACM0, and /dev/serial/by-id/x gives LCK..serial_by-id_x.
    std::string name = devicePath.rfind("/dev/", 0) == 0 ? devicePath.substr(5) : devicePath;
    for (char& c : name) {
        if (c == '/')
            c = '_';
    }
    return "LCK.." + name;
}

std::string removeLocksWithoutHolder(const std::string& devicePath, std::string* error)
{
    struct stat device
    { };
    // With the device absent, nothing is removed and no error is set.
    if (::stat(devicePath.c_str(), &device) != 0)
        return {};
    const std::string name = lockFileName(devicePath);
    std::string removed;
    for (const char* folder : lockFolders) {
        const std::string path = std::string(folder) + '/' + name;
        struct stat lock
        { };
        if (::lstat(path.c_str(), &lock) != 0)
            continue;
        const long pid = pidInLockFile(path);
        // The lock is kept when its process holds the device or cannot be inspected. A file naming
        // no process (-1) is removed.
        if (pid > 0 && processHoldsDevice(pid, device) != Holding::No)
            continue;
        if (::unlink(path.c_str()) != 0) {
            // Only the last failure stays in *error, since later failures overwrite it.
            if (error != nullptr)
                *error = path + ": " + std::strerror(errno);
            continue;
        }
        if (!removed.empty())
            removed += ", ";
        removed += path + (pid > 0 ? " of process " + std::to_string(pid) : std::string(" naming no process"));
    }
    return removed;
}

bool lockDevice(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

} // namespace SerialPortLock
