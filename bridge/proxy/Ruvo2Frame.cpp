/*
 * Wraps a message in a protocol-2 frame with escapes and an XOR check byte.
 */
#include "Ruvo2Frame.h"

namespace Ruvo2 {

QByteArray buildFrame(const QByteArray& message)
{
    QByteArray frame;
    frame.reserve(message.size() * 2 + 3);
    frame.append(STX);
    char check = 0;
    auto put = [&frame, &check](char byte) {
        frame.append(byte);
        check ^= byte;
    };
    for (char byte : message) {
        if (byte == ETX || byte == DLE)
            put(DLE);
        put(byte);
    }
    put(ETX);
    // Appended outside put, so the check byte is never escaped and never XORed into itself.
    frame.append(check);
    return frame;
}

} // namespace Ruvo2
