// Framing of the documents a register sends to the test OFD server and of the
// receipts the server answers with: 4 magic bytes, the body length as 32-bit
// little-endian, then the body.
#pragma once

#include <QByteArray>

namespace OfdDocument {

inline constexpr int headerSize = 8;
// Largest body the server accepts; a longer announced length is bad input.
inline constexpr quint32 maxBodySize = 64u * 1024u * 1024u;

QByteArray documentMagic();
QByteArray receiptMagic();

// Header and body; the caller keeps the body.
QByteArray frame(const QByteArray& magic, const QByteArray& body);
QByteArray makeDocument(const QByteArray& body);

// The receipt for the index-th document (from 1) of a connection. It starts
// with a line of text naming the document's size and SHA-256, and is padded
// with pattern bytes so that the whole frame is wireSize bytes long when
// wireSize is larger than the text needs.
QByteArray makeReceipt(const QByteArray& documentBody, int index, int wireSize);

// Deterministic bytes that cover every byte value, for documents and padding.
QByteArray patternBytes(quint32 seed, int size);

// Lower-case hexadecimal SHA-256 of the bytes.
QByteArray sha256Hex(const QByteArray& bytes);

} // namespace OfdDocument
