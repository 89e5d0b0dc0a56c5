// Protocol-2 link layer: control bytes and the frame of one message.
// Pure code, no I/O.
#pragma once

#include <QByteArray>

namespace Ruvo2 {

constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char EOT = 0x04;
constexpr char ENQ = 0x05;
constexpr char ACK = 0x06;
constexpr char DLE = 0x10;
constexpr char NAK = 0x15;

// Command byte of the messages that carry the register's operator exchange.
constexpr char operatorCommand = char(0xDA);

// Longest message a receiver takes, counted without escapes.
constexpr int maxMessageSize = 1024;

// STX, the message with a DLE before every ETX and DLE, ETX, then the XOR of
// every byte after STX (escaped bytes, inserted DLEs and ETX).
QByteArray buildFrame(const QByteArray& message);

} // namespace Ruvo2
