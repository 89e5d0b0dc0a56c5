// The driver's two buffer conventions for variable-length results. Text
// getters are called with 128 characters of room and return the size they
// need, terminating NUL included; byte getters are called with 128 bytes of
// room and return the data length. Either way a larger answer gets one more
// call with exactly that room.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace DriverBuffers {

constexpr int firstCallSize = 128;

// Largest room the object grants a driver that asks for more; beyond it the
// request is treated as a driver fault rather than an allocation attempt.
constexpr int maximumSize = 16 * 1024 * 1024;

enum class Outcome { Ok, TooLarge };

// fill(Char* buffer, int size) -> int needed. The text ends at the first NUL
// inside the buffer, so a driver that forgets the NUL cannot make us read
// past it.
template <class Char, class Fill>
Outcome readText(Fill fill, std::u16string& text)
{
    std::vector<Char> buffer(firstCallSize, Char(0));
    int needed = fill(buffer.data(), int(buffer.size()));
    if (needed > int(buffer.size())) {
        if (needed > maximumSize)
            return Outcome::TooLarge;
        buffer.assign(std::size_t(needed), Char(0));
        fill(buffer.data(), int(buffer.size()));
    }
    text.clear();
    for (Char c : buffer) {
        if (c == Char(0))
            break;
        text.push_back(char16_t(c));
    }
    return Outcome::Ok;
}

// fill(std::uint8_t* buffer, int size) -> int length. A negative length is
// no data; a length that grew again between the two calls is cut to the room
// that was given.
template <class Fill>
Outcome readBytes(Fill fill, std::vector<std::uint8_t>& bytes)
{
    bytes.assign(firstCallSize, 0);
    int length = fill(bytes.data(), int(bytes.size()));
    if (length > int(bytes.size())) {
        if (length > maximumSize)
            return Outcome::TooLarge;
        bytes.assign(std::size_t(length), 0);
        length = fill(bytes.data(), int(bytes.size()));
    }
    if (length < 0)
        length = 0;
    if (length < int(bytes.size()))
        bytes.resize(std::size_t(length));
    return Outcome::Ok;
}

} // namespace DriverBuffers
