// Fuzz case for the registry hive reader: arbitrary text is parsed; a hive
// it accepts is written back, and that text must read again to the same
// keys and values and write out identically.
#include "RegistryHiveFile.h"

#include <cstdio>
#include <cstdlib>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "registry hive fuzz: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    RegistryKey root;
    std::string error;
    if (!RegistryHiveFile::parse(text, root, error)) {
        require(!error.empty(), "refused without a reason");
        return 0;
    }
    const std::string written = RegistryHiveFile::serialize(root);
    RegistryKey again;
    require(RegistryHiveFile::parse(written, again, error), "refuses what it wrote");
    require(again.sameContent(root), "content changed on the way through the file");
    require(RegistryHiveFile::serialize(again) == written, "writes a different text the second time");
    return 0;
}
