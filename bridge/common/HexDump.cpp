#include "HexDump.h"

#include <array>
#include <charconv>

namespace {

// The two digits of every byte value, so the dump of a long frame costs one
// table look-up per byte.
constexpr std::array<std::array<char, 2>, 256> byteDigits = [] {
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<std::array<char, 2>, 256> table{};
    for (int value = 0; value < 256; ++value)
        table[value] = {digits[value >> 4], digits[value & 0x0F]};
    return table;
}();

} // namespace

QString hexDump(const QByteArray& bytes)
{
    char count[24];
    const auto countEnd = std::to_chars(std::begin(count), std::end(count), bytes.size()).ptr;
    const qsizetype countLength = countEnd - count;
    constexpr char opening[] = " (";
    constexpr char closing[] = " bytes)";
    const qsizetype dumpLength = bytes.isEmpty() ? 0 : bytes.size() * 3 - 1;

    // One buffer of the final size, filled in place.
    QString text(dumpLength + (sizeof opening - 1) + countLength + (sizeof closing - 1), Qt::Uninitialized);
    QChar* out = text.data();
    const auto put = [&out](char c) { *out++ = QLatin1Char(c); };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            put(' ');
        const auto& pair = byteDigits[static_cast<unsigned char>(bytes[i])];
        put(pair[0]);
        put(pair[1]);
    }
    for (const char* c = opening; *c != '\0'; ++c)
        put(*c);
    for (const char* c = count; c != countEnd; ++c)
        put(*c);
    for (const char* c = closing; *c != '\0'; ++c)
        put(*c);
    return text;
}
