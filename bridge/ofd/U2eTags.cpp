#include "U2eTags.h"

QString tagName(quint8 tag)
{
    using namespace U2eTag;
    const int channel = tag & 0x0F;
    const quint8 group = tag & 0xF0;
    const bool channelTag = channel < channelCount;
    switch (tag) {
    case RxRequestVersion: return QStringLiteral("U2E_TLV_RX_REQUEST_VERSION");
    case RxResponseVersion: return QStringLiteral("U2E_TLV_RX_RESPONSE_VERSION");
    case TxResponseVersion: return QStringLiteral("U2E_TLV_TX_RESPONSE_VERSION");
    case TxDns: return QStringLiteral("U2E_TLV_TX_DNS");
    case TxRequestVersion: return QStringLiteral("U2E_TLV_TX_REQUEST_VERSION");
    case TxLog: return QStringLiteral("U2E_TLV_TX_LOG");
    default: break;
    }
    if (channelTag) {
        switch (group) {
        case RxConnectState0: return QStringLiteral("U2E_TLV_RX_CONNECT_STATE%1").arg(channel);
        case RxData0: return QStringLiteral("U2E_TLV_RX_DATA%1").arg(channel);
        case TxPacketSize0: return QStringLiteral("U2E_TLV_TX_PACKET_SIZE%1").arg(channel);
        case TxPort0: return QStringLiteral("U2E_TLV_TX_PORT%1").arg(channel);
        case TxConnect0: return QStringLiteral("U2E_TLV_TX_CONNECT%1").arg(channel);
        case TxConnect0Close: return QStringLiteral("U2E_TLV_TX_CONNECT%1_CLOSE").arg(channel);
        case TxData0: return QStringLiteral("U2E_TLV_TX_DATA%1").arg(channel);
        default: break;
        }
    }
    return QStringLiteral("UNKNOWN (%1)").arg(tag, 2, 16, QLatin1Char('0'));
}
