/*
 * Converts between byte vectors and blank-separated hex text. toBytes reads each piece with
 * hexDigit, and fromBytes writes each byte's two nibbles from a table of digits.
 */
#include "HexText.h"

namespace {

int hexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace

namespace HexText {

std::vector<std::uint8_t> toBytes(std::u16string_view text)
{
    std::vector<std::uint8_t> bytes;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == u' ') {
            ++i;
            continue;
        }
        // Only the lowest 8 bits survive, so the value is kept modulo 256 and
        // no piece, however long, can overflow.
        unsigned value = 0;
        // After the first character that is not a hex digit, the rest of the piece is skipped, so
        // "1g2" gives 01, not 12.
        bool readingDigits = true;
        for (; i < text.size() && text[i] != u' '; ++i) {
            const int digit = readingDigits ? hexDigit(text[i]) : -1;
            if (digit < 0) {
                readingDigits = false;
                continue;
            }
            value = (value * 16 + unsigned(digit)) & 0xFFu;
        }
        bytes.push_back(std::uint8_t(value));
    }
    return bytes;
}

std::u16string fromBytes(const std::uint8_t* data, std::size_t count)
{
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    std::u16string text;
    if (count == 0)
        return text;
    // Two digits per byte plus count - 1 blanks gives the exact length, e.g. 3 bytes give 8
    // characters; the early return for count == 0 keeps this from wrapping.
    text.reserve(count * 3 - 1);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            text.push_back(u' ');
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0x0F]);
    }
    return text;
}

} // namespace HexText
