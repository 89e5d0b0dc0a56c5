// Fuzz case for the hex text of the automation methods. The input, read as
// text (each byte a character, 0x01 followed by two bytes one wider
// character), must give one byte per blank-separated piece, each the last two
// digits of the piece's leading hex digits; the input read as bytes must
// survive the way to hex text and back.
#include "HexText.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "hex text fuzz: %s\n", what);
        std::abort();
    }
}

bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

unsigned digitValue(char16_t c)
{
    return c <= u'9' ? unsigned(c - u'0') : unsigned((c | 0x20) - u'a' + 10);
}

// What a piece should give: the value of at most its last two leading hex
// digits (the lowest 8 bits of the whole number); 0 without any.
std::uint8_t expectedByte(std::u16string_view piece)
{
    size_t digits = 0;
    while (digits < piece.size() && isHexDigit(piece[digits]))
        ++digits;
    unsigned value = 0;
    for (size_t i = digits >= 2 ? digits - 2 : 0; i < digits; ++i)
        value = value * 16 + digitValue(piece[i]);
    return std::uint8_t(value);
}

void checkText(const std::u16string& text)
{
    const std::vector<std::uint8_t> bytes = HexText::toBytes(text);
    std::vector<std::uint8_t> expected;
    size_t start = 0;
    while (start < text.size()) {
        if (text[start] == u' ') {
            ++start;
            continue;
        }
        size_t end = start;
        while (end < text.size() && text[end] != u' ')
            ++end;
        expected.push_back(expectedByte(std::u16string_view(text).substr(start, end - start)));
        start = end;
    }
    require(bytes == expected, "bytes differ from the pieces of the text");
}

void checkBytes(const std::vector<std::uint8_t>& bytes)
{
    const std::u16string text = HexText::fromBytes(bytes.data(), bytes.size());
    require(text.size() == (bytes.empty() ? 0 : bytes.size() * 3 - 1), "hex text of the wrong length");
    for (size_t i = 0; i < text.size(); ++i) {
        const bool blank = i % 3 == 2;
        require(blank ? text[i] == u' ' : (isHexDigit(text[i]) && !(text[i] >= u'a' && text[i] <= u'f')),
            "hex text not in upper-case pairs");
    }
    require(HexText::toBytes(text) == bytes, "bytes changed on the way through hex text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::u16string text;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0x01 && i + 2 < size) {
            text.push_back(char16_t(data[i + 1] << 8 | data[i + 2]));
            i += 2;
        } else {
            text.push_back(char16_t(data[i]));
        }
    }
    checkText(text);
    checkBytes(std::vector<std::uint8_t>(data, data + size));
    return 0;
}
