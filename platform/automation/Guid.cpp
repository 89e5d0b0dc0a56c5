/*
 * Converts GUIDs to and from the 38-character braced text form. toString formats the four fields
 * in upper-case hexadecimal. fromString checks the fixed layout of braces and dashes before
 * reading each field with readHex. The platform-named wrappers forward to these two.
 */
#include "Guid.h"

#include <cstdio>

namespace Guid {

std::string toString(REFGUID guid)
{
    // 38 characters plus the terminator fit in 40.
    char buffer[40];
    std::snprintf(buffer, sizeof(buffer), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
        static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2), static_cast<unsigned>(guid.Data3),
        guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
        guid.Data4[7]);
    return buffer;
}

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // -1 marks a non-hex character so readHex can reject it.
    return -1;
}

bool readHex(const std::string& text, size_t pos, size_t digits, std::uint64_t& value)
{
    value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int v = hexValue(text[pos + i]);
        if (v < 0)
            return false;
        // Each digit adds four bits: reading "1A" gives 1 and then 0x1A.
        value = (value << 4) | static_cast<std::uint64_t>(v);
    }
    return true;
}

} // namespace

bool fromString(const std::string& text, GUID& guid)
{
    // {8-4-4-4-12}: 38 characters.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-')
        return false;
    std::uint64_t v = 0;
    GUID result{};
    if (!readHex(text, 1, 8, v))
        return false;
    result.Data1 = static_cast<std::uint32_t>(v);
    if (!readHex(text, 10, 4, v))
        return false;
    result.Data2 = static_cast<std::uint16_t>(v);
    if (!readHex(text, 15, 4, v))
        return false;
    result.Data3 = static_cast<std::uint16_t>(v);
    // Data4 is read as eight two-digit bytes, two before the dash at 24 and six after it.
    const size_t bytePositions[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!readHex(text, bytePositions[i], 2, v))
            return false;
        result.Data4[i] = static_cast<std::uint8_t>(v);
    }
    // guid is written only after every field has parsed, so on failure it keeps its old value.
    guid = result;
    return true;
}

} // namespace Guid

HRESULT CLSIDFromString(const std::string& text, CLSID* clsid)
{
    if (clsid == nullptr)
        return E_POINTER;
    // Any text that fromString rejects maps to CO_E_CLASSSTRING.
    return Guid::fromString(text, *clsid) ? S_OK : CO_E_CLASSSTRING;
}

std::string StringFromGUID2(REFGUID guid)
{
    return Guid::toString(guid);
}
