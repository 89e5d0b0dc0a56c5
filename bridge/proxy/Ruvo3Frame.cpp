/*
 * Builds protocol-3 wire frames. The id and body get a CRC-8, then id, body and check byte are
 * escaped and placed behind an unescaped start byte and two length bytes.
 */
#include "Ruvo3Frame.h"

quint8 Ruvo3Frame::crc8(const QByteArray& bytes, quint8 crc)
{
    for (char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? quint8((crc << 1) ^ 0x31) : quint8(crc << 1);
    }
    return crc;
}

QByteArray Ruvo3Frame::escaped(const QByteArray& bytes)
{
    QByteArray result;
    result.reserve(bytes.size() + 4);
    for (char byte : bytes) {
        if (byte == start) {
            result.append(escape).append(escapedStart);
        } else if (byte == escape) {
            result.append(escape).append(escapedEscape);
        } else {
            result.append(byte);
        }
    }
    return result;
}

QByteArray Ruvo3Frame::build(quint8 id, const QByteArray& body)
{
    if (body.size() > maxBodySize)
        return {};
    QByteArray payload;
    payload.reserve(body.size() + 2);
    payload.append(char(id)).append(body);
    payload.append(char(crc8(payload)));
    const int length = int(body.size());
    QByteArray frame;
    // The length bytes are not escaped. E.g. a body of 300 bytes gives 0x2C then 0x02, since 300 =
    // 2 * 128 + 44.
    frame.append(start).append(char(length & 0x7F)).append(char(length >> 7));
    frame.append(escaped(payload));
    return frame;
}
