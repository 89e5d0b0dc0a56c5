// Framing of the test OFD server's documents and receipts.
#include "OfdDocument.h"

#include <QCryptographicHash>
#include <QtEndian>

namespace OfdDocument {

QByteArray documentMagic()
{
    return QByteArrayLiteral("RDOC");
}

QByteArray receiptMagic()
{
    return QByteArrayLiteral("RRCP");
}

QByteArray frame(const QByteArray& magic, const QByteArray& body)
{
    QByteArray out;
    out.reserve(headerSize + body.size());
    // Only the first 4 bytes of magic are used.
    out.append(magic.left(4));
    char length[4];
    qToLittleEndian<quint32>(quint32(body.size()), length);
    out.append(length, 4);
    out.append(body);
    return out;
}

QByteArray makeDocument(const QByteArray& body)
{
    return frame(documentMagic(), body);
}

QByteArray makeReceipt(const QByteArray& documentBody, int index, int wireSize)
{
    QByteArray body = QByteArrayLiteral("RECEIPT ") + QByteArray::number(index) +
        QByteArrayLiteral(" for document of ") + QByteArray::number(documentBody.size()) +
        QByteArrayLiteral(" bytes, sha256 ") + sha256Hex(documentBody) + '\n';
    // With wireSize 4096 and a 100-byte text line, padding is 4096 - 8 - 100 = 3988 and the frame
    // is exactly 4096 bytes; wireSize 0, or a text line longer than wireSize allows, gives no
    // padding.
    const int padding = wireSize - headerSize - int(body.size());
    if (padding > 0)
        body.append(patternBytes(quint32(index) * 2654435761u ^ quint32(documentBody.size()), padding));
    return frame(receiptMagic(), body);
}

QByteArray patternBytes(quint32 seed, int size)
{
    // A negative size gives an empty array; each byte is the top byte of the state after three
    // shift-xor steps.
    QByteArray out(qMax(size, 0), Qt::Uninitialized);
    // xorshift32: cheap and reproducible on every host; a zero state would stay zero.
    quint32 state = seed ? seed : 0x9E3779B9u;
    for (int i = 0; i < out.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        out[i] = char(state >> 24);
    }
    return out;
}

QByteArray sha256Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

} // namespace OfdDocument
