// Tag values of the U2E protocol and the names they carry in log lines.
// RX frames are received by the register (sent by the bridge), TX frames are
// transmitted by the register.
#pragma once

#include <QString>
#include <QtGlobal>

namespace U2eTag {

constexpr quint8 rxRequestVersion = 0x01;
constexpr quint8 rxResponseVersion = 0x02;
constexpr quint8 rxConnectState0 = 0x10; // + channel
constexpr quint8 rxData0 = 0x20;         // + channel
constexpr quint8 txResponseVersion = 0x40;
constexpr quint8 txDns = 0x41;
constexpr quint8 txRequestVersion = 0x42;
constexpr quint8 txPacketSize0 = 0x50;   // + channel
constexpr quint8 txPort0 = 0x60;         // + channel
constexpr quint8 txConnect0 = 0x70;      // + channel
constexpr quint8 txConnect0Close = 0x80; // + channel
constexpr quint8 txData0 = 0x90;         // + channel
constexpr quint8 txLog = 0xA0;

constexpr int channelCount = 4;

// The bridge's own protocol version, and the highest the register may speak.
constexpr quint8 protocolVersion = 3;

} // namespace U2eTag

// "U2E_TLV_RX_CONNECT_STATE2", "U2E_TLV_TX_CONNECT1_CLOSE", ...; any tag
// outside the protocol gives "UNKNOWN (0b)" with the tag in lower-case hex.
QString tagName(quint8 tag);
