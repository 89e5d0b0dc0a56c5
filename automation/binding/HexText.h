// Byte sequences written as hex text ("0A FF 10"), the form in which
// scripting clients pass and read binary driver parameters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace HexText {

// Pieces separated by blanks, each read as a hexadecimal number whose lowest
// 8 bits give the next byte; a piece that does not start with a hex digit
// gives 0, and runs of blanks give no empty pieces (" 0a  ff 1 " -> 0A FF 01).
std::vector<std::uint8_t> toBytes(std::u16string_view text);

// Two upper-case digits per byte, one blank between bytes, nothing around.
std::u16string fromBytes(const std::uint8_t* data, std::size_t count);

} // namespace HexText
