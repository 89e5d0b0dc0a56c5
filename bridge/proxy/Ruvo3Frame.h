// Protocol-3 transport frame: 0xFE, two length bytes, then id, body and
// check byte with 0xFE and 0xFD escaped. Pure code, no I/O.
#pragma once

#include <QByteArray>
#include <QtGlobal>

struct Ruvo3Frame
{
    static constexpr char start = char(0xFE);
    static constexpr char escape = char(0xFD);
    // What follows the escape byte for an escaped 0xFE and 0xFD.
    static constexpr char escapedStart = char(0xEE);
    static constexpr char escapedEscape = char(0xED);
    // Largest body the two length bytes can announce.
    static constexpr int maxBodySize = 0x7F + 0xFF * 128;

    quint8 id = 0;
    // The body; as received on a side that keeps escapes (see
    // Ruvo3FrameParser), with its escapes.
    QByteArray body;
    // The check byte as received: one byte, or two when it came escaped on a
    // side that keeps escapes.
    QByteArray check;
    // Every byte of the frame exactly as it came, from 0xFE on.
    QByteArray raw;

    // CRC-8, polynomial 0x31, initial value 0xFF, not reflected, no final
    // XOR: "123456789" gives 0xF7.
    static quint8 crc8(const QByteArray& bytes, quint8 crc = 0xFF);

    // The wire form of a frame. The length bytes count the unescaped body
    // (its low 7 bits, then the rest); the check byte is the CRC-8 of the
    // unescaped id and body. Bodies longer than maxBodySize cannot be
    // announced and give an empty array.
    static QByteArray build(quint8 id, const QByteArray& body);
    // The escaped form of bytes (0xFE -> 0xFD 0xEE, 0xFD -> 0xFD 0xED).
    static QByteArray escaped(const QByteArray& bytes);
};
