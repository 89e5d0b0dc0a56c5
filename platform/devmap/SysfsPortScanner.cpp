/*
 * Lists the serial ports under <sysfsRoot>/class/tty. An entry is kept only when its "device" link
 * resolves, its "type" is not "0", and a node of the same name exists under devRoot. The USB
 * identity is then filled in by climbing from the tty's device toward the sysfs root. The list is
 * sorted in natural kernel-name order. A failing root or tty folder gives an empty list, while a
 * failure on one entry only skips that entry.
 */
#include "SysfsPortScanner.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace SysfsPortScanner {

namespace {

// First line of a sysfs attribute, without surrounding blanks; empty when
// it cannot be read.
std::string readAttribute(const fs::path& file)
{
    std::ifstream stream(file);
    std::string line;
    if (!stream || !std::getline(stream, line))
        return {};
    // Blanks are trimmed at both ends, and a line of blanks alone gives an empty text.
    const auto first = line.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = line.find_last_not_of(" \t\r\n");
    return line.substr(first, last - first + 1);
}

bool readHex(const fs::path& file, unsigned long& value)
{
    const std::string text = readAttribute(file);
    if (text.empty())
        return false;
    try {
        size_t used = 0;
        // "0a" gives 10. Checking `used` rejects trailing text such as "12zz", and text with no
        // digits or out of range throws and gives false.
        value = std::stoul(text, &used, 16);
        return used == text.size();
    } catch (...) {
        return false;
    }
}

bool isInside(const fs::path& path, const fs::path& root)
{
    // Compares whole path components: /sys is inside /sys/devices/x. A path with fewer components
    // than root, such as its parent, is outside.
    const auto mismatch = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return mismatch.first == root.end();
}

// The USB interface and device above a tty's device, when it has them.
void readUsbIdentity(const fs::path& device, const fs::path& root, SerialPortInfo& port)
{
    // The first directory with a bInterfaceNumber is taken as the USB interface, and its parent as
    // the USB device. The climb stops at the root, so a device path outside the tree never gets a
    // USB identity.
    for (fs::path dir = device; isInside(dir, root) && dir != root; dir = dir.parent_path()) {
        unsigned long interfaceNumber = 0;
        if (!readHex(dir / "bInterfaceNumber", interfaceNumber))
            continue;
        const fs::path usbDevice = dir.parent_path();
        unsigned long vendor = 0;
        unsigned long product = 0;
        if (!readHex(usbDevice / "idVendor", vendor) || !readHex(usbDevice / "idProduct", product))
            return;
        unsigned long revision = 0;
        // A missing bcdDevice leaves revision 0.
        readHex(usbDevice / "bcdDevice", revision);
        port.isUsb = true;
        // The casts keep the low 16 bits of each id.
        port.vendorId = static_cast<std::uint16_t>(vendor);
        port.productId = static_cast<std::uint16_t>(product);
        port.revision = static_cast<std::uint16_t>(revision);
        port.serialNumber = readAttribute(usbDevice / "serial");
        port.usbPath = usbDevice.filename().string();
        port.interfaceNumber = static_cast<int>(interfaceNumber);
        return;
    }
}

// Kernel names in natural order: ttyS2 before ttyS10.
bool naturalLess(const std::string& a, const std::string& b)
{
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        // Runs of digits compare first by length and then as text, so "2" sorts before "10". The
        // same rule puts "2" before "02".
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t iEnd = i;
            size_t jEnd = j;
            while (iEnd < a.size() && std::isdigit(static_cast<unsigned char>(a[iEnd])))
                ++iEnd;
            while (jEnd < b.size() && std::isdigit(static_cast<unsigned char>(b[jEnd])))
                ++jEnd;
            const std::string x = a.substr(i, iEnd - i);
            const std::string y = b.substr(j, jEnd - j);
            if (x.size() != y.size())
                return x.size() < y.size();
            if (x != y)
                return x < y;
            i = iEnd;
            j = jEnd;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // When one name runs out, the shorter remainder wins: "ttyS" sorts before "ttyS1". Equal names
    // give false, as a strict ordering for sort needs.
    return a.size() - i < b.size() - j;
}

} // namespace

std::vector<SerialPortInfo> scan(const std::string& sysfsRoot, const std::string& devRoot)
{
    std::vector<SerialPortInfo> ports;
    std::error_code error;
    // Resolving links in the root lets isInside compare it against the canonical device paths.
    const fs::path root = fs::weakly_canonical(sysfsRoot, error);
    if (error)
        return ports;
    fs::directory_iterator entries(root / "class" / "tty", error);
    if (error)
        return ports;
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        // Only ttys with a device behind them: this leaves out the virtual
        // terminals, the console and the pseudo-terminals.
        const fs::path device = fs::canonical(entry.path() / "device", error);
        if (error)
            continue;
        const std::string type = readAttribute(entry.path() / "type");
        // An unreadable or missing type gives an empty text, and such an entry is kept.
        if (type == "0")
            continue;
        SerialPortInfo port;
        port.kernelName = name;
        port.devicePath = devRoot + "/" + name;
        // If exists reports an error it returns false, so the entry is skipped.
        if (!fs::exists(port.devicePath, error))
            continue;
        readUsbIdentity(device, root, port);
        ports.push_back(std::move(port));
    }
    std::sort(ports.begin(), ports.end(),
        [](const SerialPortInfo& a, const SerialPortInfo& b) { return naturalLess(a.kernelName, b.kernelName); });
    return ports;
}

} // namespace SysfsPortScanner
