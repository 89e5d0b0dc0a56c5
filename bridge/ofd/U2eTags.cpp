/*
 * Names a tag for log lines. Fixed tags are matched by exact value first; channel tags are then
 * matched by their upper nibble, but only when the lower nibble is a channel below channelCount.
 */
#include "U2eTags.h"

QString tagName(quint8 tag)
{
    using namespace U2eTag;
    const int channel = tag & 0x0F;
    const quint8 group = tag & 0xF0;
    // For example, 0x72 gives channel 2 and group 0x70, so U2E_TLV_TX_CONNECT2. 0x75 has channel
    // 5, not below 4, so it falls through to UNKNOWN.
    const bool channelTag = channel < channelCount;
    // Exact matches come first because 0x41 and 0x42 have a lower nibble below 4 but group 0x40,
    // which is no channel group.
    switch (tag) {
    case rxRequestVersion: return QStringLiteral("U2E_TLV_RX_REQUEST_VERSION");
    case rxResponseVersion: return QStringLiteral("U2E_TLV_RX_RESPONSE_VERSION");
    case txResponseVersion: return QStringLiteral("U2E_TLV_TX_RESPONSE_VERSION");
    case txDns: return QStringLiteral("U2E_TLV_TX_DNS");
    case txRequestVersion: return QStringLiteral("U2E_TLV_TX_REQUEST_VERSION");
    case txLog: return QStringLiteral("U2E_TLV_TX_LOG");
    default: break;
    }
    if (channelTag) {
        switch (group) {
        case rxConnectState0: return QStringLiteral("U2E_TLV_RX_CONNECT_STATE%1").arg(channel);
        case rxData0: return QStringLiteral("U2E_TLV_RX_DATA%1").arg(channel);
        case txPacketSize0: return QStringLiteral("U2E_TLV_TX_PACKET_SIZE%1").arg(channel);
        case txPort0: return QStringLiteral("U2E_TLV_TX_PORT%1").arg(channel);
        case txConnect0: return QStringLiteral("U2E_TLV_TX_CONNECT%1").arg(channel);
        case txConnect0Close: return QStringLiteral("U2E_TLV_TX_CONNECT%1_CLOSE").arg(channel);
        case txData0: return QStringLiteral("U2E_TLV_TX_DATA%1").arg(channel);
        default: break;
        }
    }
    // The tag is shown as two lower-case hex digits padded with zero.
    return QStringLiteral("UNKNOWN (%1)").arg(tag, 2, 16, QLatin1Char('0'));
}
