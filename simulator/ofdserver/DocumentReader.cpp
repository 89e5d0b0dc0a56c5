// Stream reader for the test OFD server's frames.
#include "DocumentReader.h"

#include "OfdDocument.h"

#include <QtEndian>

void DocumentReader::feed(const QByteArray& bytes)
{
    if (!hasError())
        m_buffer.append(bytes);
}

std::optional<DocumentReader::Frame> DocumentReader::next()
{
    // Magic and length are checked as soon as the 8 header bytes are in, before the body arrives;
    // after an error the buffer is cleared and feed ignores new bytes.
    if (hasError() || m_buffer.size() < OfdDocument::headerSize)
        return std::nullopt;
    const QByteArray magic = m_buffer.left(4);
    if (magic != OfdDocument::documentMagic() && magic != OfdDocument::receiptMagic()) {
        m_error = QStringLiteral("bad frame magic %1").arg(QString::fromLatin1(magic.toHex(' ')));
        m_buffer.clear();
        return std::nullopt;
    }
    const quint32 length = qFromLittleEndian<quint32>(m_buffer.constData() + 4);
    if (length > OfdDocument::maxBodySize) {
        m_error = QStringLiteral("frame length %1 exceeds %2").arg(length).arg(OfdDocument::maxBodySize);
        m_buffer.clear();
        return std::nullopt;
    }
    // With a header announcing 100 bytes and only 50 body bytes buffered, this returns nothing and
    // keeps the partial frame.
    if (quint64(m_buffer.size()) < OfdDocument::headerSize + quint64(length))
        return std::nullopt;
    Frame frame{magic, m_buffer.mid(OfdDocument::headerSize, length)};
    // Bytes past this frame stay buffered for the next call.
    m_buffer.remove(0, OfdDocument::headerSize + length);
    return frame;
}
