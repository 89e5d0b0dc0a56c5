// `hs`: lists the processes that hold device handles open, one block per
// process: a line "<image> pid: <pid> <user>", then one line per handle
// ending in the device's object name. Serial ports named in SERIALCOMM get
// their Windows-style name ("\Device\ruvo-usbcom2"), other devices their
// path. Read from /proc; processes this user may not inspect are left out.
// Options of the Windows tool ("-accepteula", "-a") are accepted and change
// nothing.
#include "ComPortPath.h"
#include "RegistryStore.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/types.h>

namespace fs = std::filesystem;

namespace {

// Device node -> "\Device\<name>" for every port of SERIALCOMM.
std::map<std::string, std::string> serialObjectNames()
{
    std::map<std::string, std::string> names;
    std::vector<std::pair<std::string, std::string>> values;
    RegistryStore store;
    if (store.listValues(RegistryHive::LocalMachine, "HARDWARE\\DEVICEMAP\\SERIALCOMM", values) != ERROR_SUCCESS)
        return names;
    for (const auto& [valueName, portName] : values) {
        const ComPortPath::Lookup device = ComPortPath::resolve(portName);
        if (device.found())
            names[device.devicePath] = valueName;
    }
    return names;
}

std::string readLink(const fs::path& path)
{
    std::error_code error;
    const fs::path target = fs::read_symlink(path, error);
    return error ? std::string() : target.string();
}

std::string imageName(const fs::path& process)
{
    const std::string exe = readLink(process / "exe");
    if (!exe.empty()) {
        std::string name = fs::path(exe).filename().string();
        const std::string deleted = " (deleted)";
        if (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)
            name.resize(name.size() - deleted.size());
        return name;
    }
    std::ifstream comm(process / "comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::string userName(const fs::path& process)
{
    std::ifstream status(process / "status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) != 0)
            continue;
        const uid_t uid = static_cast<uid_t>(std::stoul(line.substr(4)));
        if (const passwd* entry = ::getpwuid(uid))
            return entry->pw_name;
        return std::to_string(uid);
    }
    return "?";
}

struct Handle
{
    int fd;
    std::string objectName;
};

} // namespace

int main()
{
    const std::map<std::string, std::string> serialNames = serialObjectNames();
    std::map<long, fs::path> processes;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            processes[std::stol(name)] = entry.path();
    }

    std::printf("hs: device handles of the running processes\n\n");
    for (const auto& [pid, process] : processes) {
        std::vector<Handle> handles;
        std::error_code listError;
        for (const fs::directory_entry& fd : fs::directory_iterator(process / "fd", listError)) {
            const std::string target = readLink(fd.path());
            if (target.rfind("/dev/", 0) != 0 || target == "/dev/null")
                continue;
            const auto named = serialNames.find(target);
            handles.push_back(
                {std::stoi(fd.path().filename().string()), named != serialNames.end() ? named->second : target});
        }
        if (handles.empty())
            continue;
        std::printf("------------------------------------------------------------------------------\n");
        std::printf("%s pid: %ld %s\n", imageName(process).c_str(), pid, userName(process).c_str());
        for (const Handle& handle : handles)
            std::printf("%5X: File  (RW-)   %s\n", handle.fd, handle.objectName.c_str());
    }
    return 0;
}
