/*
 * Allocates, frees and measures BSTRs with malloc. Each block holds a 32-bit byte count, then the
 * UTF-16 characters, then a NUL, and the BSTR points just past the count, so every function here
 * steps back sizeof(uint32_t) bytes to reach the block. The Bstr helpers always use the stored
 * length.
 */
#include "Bstr.h"

#include "Utf16.h"

#include <cstdlib>
#include <cstring>

BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
    const size_t bytes = static_cast<size_t>(length) * sizeof(OLECHAR);
    // Caps the byte count so it fits the 32-bit prefix and the block size below cannot wrap.
    if (bytes > 0x7FFFFFF0u)
        return nullptr;
    // Example: length 3 gives 6 text bytes and a 12-byte block: 4 for the prefix, 6 for the text
    // and 2 for the NUL.
    auto* block = static_cast<unsigned char*>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(OLECHAR)));
    if (block == nullptr)
        return nullptr;
    const std::uint32_t prefix = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &prefix, sizeof(prefix));
    auto* chars = reinterpret_cast<OLECHAR*>(block + sizeof(std::uint32_t));
    if (text != nullptr)
        std::memcpy(chars, text, bytes);
    else
        std::memset(chars, 0, bytes);
    chars[length] = 0;
    return chars;
}

BSTR SysAllocString(LPCOLESTR text)
{
    if (text == nullptr)
        return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(Utf16::length(text)));
}

BOOL SysReAllocString(BSTR* target, LPCOLESTR text)
{
    if (target == nullptr)
        return FALSE;
    BSTR copy = SysAllocString(text);
    // A null copy of a null text is the requested empty string, not a failure. On a real failure
    // *target is untouched, because it is freed only once the copy exists.
    if (copy == nullptr && text != nullptr)
        return FALSE;
    SysFreeString(*target);
    *target = copy;
    return TRUE;
}

void SysFreeString(BSTR text)
{
    if (text == nullptr)
        return;
    std::free(reinterpret_cast<unsigned char*>(text) - sizeof(std::uint32_t));
}

UINT SysStringByteLen(BSTR text)
{
    if (text == nullptr)
        return 0;
    std::uint32_t prefix = 0;
    // memcpy reads the prefix without needing the address to be aligned for a uint32_t.
    std::memcpy(&prefix, reinterpret_cast<unsigned char*>(text) - sizeof(std::uint32_t), sizeof(prefix));
    return prefix;
}

UINT SysStringLen(BSTR text)
{
    return SysStringByteLen(text) / sizeof(OLECHAR);
}

namespace Bstr {

BSTR fromUtf8(const std::string& text)
{
    const std::u16string wide = Utf16::fromUtf8(text);
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::string toUtf8(BSTR text)
{
    return text == nullptr ? std::string() : Utf16::toUtf8(text, SysStringLen(text));
}

} // namespace Bstr
