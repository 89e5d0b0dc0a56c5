#include "DeviceMap.h"

#include "HostPaths.h"
#include "RegistryStore.h"
#include "SysfsPortScanner.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char lockFileName[] = ".devmap.lock";
constexpr char deviceValuePrefix[] = "\\Device\\";

// The number of "COMn", or 0 for any other name.
int comNumber(const std::string& name)
{
    if (name.size() < 4 || name.size() > 7 || name.compare(0, 3, "COM") != 0 || name[3] == '0')
        return 0;
    int number = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

std::string comName(int number)
{
    return "COM" + std::to_string(number);
}

std::string realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

bool readLink(const std::string& path, std::string& target)
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), buffer, sizeof(buffer) - 1);
    if (length < 0)
        return false;
    target.assign(buffer, static_cast<size_t>(length));
    return true;
}

std::string systemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// An entry of the COM port folder that this map did not make.
struct HandMadeEntry
{
    std::string name;
    // Final target when it leads to a character device; empty otherwise.
    std::string device;
};

// Holds an exclusive lock on a file for the life of the object.
class FileLock
{
public:
    explicit FileLock(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool locked() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Makes `link` a symbolic link to `target`, replacing what is there in one
// step, so a reader never finds the name missing.
bool placeLink(const std::string& link, const std::string& target, std::string& error)
{
    const std::string temporary = link + ".devmap." + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0) {
        error = systemError("cannot make " + link);
        return false;
    }
    if (::rename(temporary.c_str(), link.c_str()) != 0) {
        error = systemError("cannot make " + link);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Device name of a hand-made link's device for SERIALCOMM: its path below
// /dev (pts/3), or its file name when it lies elsewhere.
std::string handMadeDeviceName(const std::string& device)
{
    if (device.rfind("/dev/", 0) == 0)
        return device.substr(5);
    const auto slash = device.rfind('/');
    return slash == std::string::npos ? device : device.substr(slash + 1);
}

} // namespace

DeviceMap::DeviceMap(Roots roots)
    : m_hostRoots(false)
    , m_roots(std::move(roots))
{ }

DeviceMap::Roots DeviceMap::roots() const
{
    if (!m_hostRoots)
        return m_roots;
    return {HostPaths::sysfsRoot(), HostPaths::devRoot(), HostPaths::comPortDir(), HostPaths::registryDir()};
}

std::vector<SerialPortInfo> DeviceMap::refresh(std::string* error)
{
    const Roots where = roots();
    std::string failure;
    std::vector<SerialPortInfo> ports = SysfsPortScanner::scan(where.sysfsRoot, where.devRoot);

    std::error_code ignored;
    std::filesystem::create_directories(where.comDir, ignored);
    FileLock lock(where.comDir + "/" + lockFileName);
    if (!lock.locked()) {
        if (error != nullptr)
            *error = systemError("cannot lock the COM port folder " + where.comDir);
        return ports;
    }

    RegistryStore store(where.registryDir);
    std::map<int, std::string> numbers;   // COM number -> identity
    std::map<int, std::string> madeLinks; // COM number -> target of the link this map made
    store.read([&](const RegistryStore::Hives& hives) {
        if (const RegistryKey* key = hives.key(RegistryHive::LocalMachine, comNumbersKey)) {
            for (const auto& [name, identity] : key->values())
                if (const int number = comNumber(name))
                    numbers[number] = identity;
        }
        if (const RegistryKey* key = hives.key(RegistryHive::LocalMachine, comLinksKey)) {
            for (const auto& [name, target] : key->values())
                if (const int number = comNumber(name))
                    madeLinks[number] = target;
        }
        return ERROR_SUCCESS;
    });

    // What the COM port folder holds: links this map made (still as it made
    // them) and everything else, which is the administrator's.
    std::map<int, std::string> ownLinks;
    std::vector<HandMadeEntry> handMade;
    std::set<int> handMadeNumbers;
    if (DIR* folder = ::opendir(where.comDir.c_str())) {
        while (const dirent* entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            if (name.empty() || name[0] == '.')
                continue;
            const std::string path = where.comDir + "/" + name;
            std::string target;
            const bool isLink = readLink(path, target);
            const int number = comNumber(name);
            const auto made = madeLinks.find(number);
            if (number != 0 && isLink && made != madeLinks.end() && made->second == target) {
                ownLinks[number] = target;
                continue;
            }
            HandMadeEntry handMadeEntry{name, realPath(path)};
            struct stat status
            { };
            if (handMadeEntry.device.empty() || ::stat(handMadeEntry.device.c_str(), &status) != 0 ||
                !S_ISCHR(status.st_mode))
                handMadeEntry.device.clear();
            handMade.push_back(std::move(handMadeEntry));
            if (number != 0)
                handMadeNumbers.insert(number);
        }
        ::closedir(folder);
    }

    // Names for the present ports. First the ports that a hand-made link
    // names already, then the ports with a number to come back to, then the
    // new ones, each getting the lowest number that is neither taken nor
    // kept for a port that is away.
    std::set<int> taken = handMadeNumbers;
    std::map<std::string, int> numberOf; // identity -> number
    for (const auto& [number, identity] : numbers)
        numberOf.emplace(identity, number);
    std::set<std::string> matchedDevices;
    std::vector<size_t> unnamed;
    for (size_t i = 0; i < ports.size(); ++i) {
        SerialPortInfo& port = ports[i];
        const std::string device = realPath(port.devicePath);
        for (const HandMadeEntry& entry : handMade) {
            if (!device.empty() && entry.device == device && comNumber(entry.name) != 0 &&
                (port.comName.empty() || comNumber(entry.name) < comNumber(port.comName))) {
                port.comName = entry.name;
                port.comNameByHand = true;
            }
        }
        if (port.comNameByHand) {
            matchedDevices.insert(device);
            continue;
        }
        const auto remembered = numberOf.find(port.identity());
        if (remembered != numberOf.end() && taken.count(remembered->second) == 0) {
            port.comName = comName(remembered->second);
            taken.insert(remembered->second);
        } else {
            unnamed.push_back(i);
        }
    }
    for (const size_t i : unnamed) {
        int number = 1;
        while (taken.count(number) != 0 || (numbers.count(number) != 0 && numbers[number] != ports[i].identity()))
            ++number;
        ports[i].comName = comName(number);
        taken.insert(number);
    }

    // The registry first: a link is only made once it is recorded as this
    // map's, so a failure never leaves a link that looks hand-made.
    std::map<int, std::string> wantedLinks;
    for (const SerialPortInfo& port : ports)
        if (!port.comNameByHand)
            wantedLinks[comNumber(port.comName)] = port.devicePath;
    const long stored = store.modify([&](RegistryStore::Hives& hives) {
        RegistryKey& numbersKey = hives.machine.create(comNumbersKey);
        for (const SerialPortInfo& port : ports) {
            if (port.comNameByHand)
                continue;
            // A port given a new number forgets its old one.
            const auto old = numberOf.find(port.identity());
            if (old != numberOf.end() && comName(old->second) != port.comName)
                numbersKey.removeValue(comName(old->second));
            numbersKey.setValue(port.comName, port.identity());
        }
        RegistryKey& linksKey = hives.machine.create(comLinksKey);
        linksKey.clear();
        for (const auto& [number, target] : wantedLinks)
            linksKey.setValue(comName(number), target);

        RegistryKey& serialComm = hives.machine.create(serialCommKey);
        serialComm.clear();
        for (const SerialPortInfo& port : ports)
            serialComm.setValue(deviceValuePrefix + port.deviceName(), port.comName);
        for (const HandMadeEntry& entry : handMade) {
            if (entry.device.empty() || matchedDevices.count(entry.device) != 0 || comNumber(entry.name) == 0)
                continue;
            const std::string valueName = deviceValuePrefix + handMadeDeviceName(entry.device);
            const std::string* existing = serialComm.value(valueName);
            if (existing == nullptr || comNumber(entry.name) < comNumber(*existing))
                serialComm.setValue(valueName, entry.name);
        }
        return ERROR_SUCCESS;
    });
    if (stored != ERROR_SUCCESS) {
        failure = "cannot write the registry store " + where.registryDir + " (error " + std::to_string(stored) + ")";
        if (error != nullptr)
            *error = failure;
        return ports;
    }

    for (const auto& [number, target] : wantedLinks) {
        const auto own = ownLinks.find(number);
        if (own != ownLinks.end() && own->second == target)
            continue;
        std::string linkError;
        if (!placeLink(where.comDir + "/" + comName(number), target, linkError) && failure.empty())
            failure = linkError;
    }
    for (const auto& [number, target] : ownLinks) {
        if (wantedLinks.count(number) != 0)
            continue;
        const std::string path = where.comDir + "/" + comName(number);
        if (::unlink(path.c_str()) != 0 && errno != ENOENT && failure.empty())
            failure = systemError("cannot remove " + path);
    }
    if (error != nullptr)
        *error = failure;
    return ports;
}

std::vector<DeviceMap::PortsClassDevice> DeviceMap::searchPortsClass()
{
    std::vector<PortsClassDevice> devices;
    for (const SerialPortInfo& port : refresh())
        devices.push_back({port.hardwareId(), port.comName});
    return devices;
}

std::vector<DeviceMap::PnpEntity> DeviceMap::pnpEntities()
{
    std::vector<PnpEntity> entities;
    for (const SerialPortInfo& port : refresh())
        entities.push_back({port.caption(), port.deviceId()});
    return entities;
}
