// Conversions between UTF-8 (std::string) and UTF-16 (std::u16string).
#pragma once

#include <string>

namespace Utf16 {

// Invalid UTF-8 bytes become U+FFFD.
std::u16string fromUtf8(const std::string& text);
// Unpaired surrogates become U+FFFD.
std::string toUtf8(const std::u16string& text);
std::string toUtf8(const char16_t* text); // null gives ""
std::string toUtf8(const char16_t* text, size_t length);

// Length up to the terminating NUL; 0 for null.
size_t length(const char16_t* text);

// ASCII letters compared without case; other characters exactly.
bool equalsIgnoreCase(const std::u16string& a, const std::u16string& b);

} // namespace Utf16
