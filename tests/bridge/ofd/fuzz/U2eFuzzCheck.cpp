/*
 * Checks one fuzz input against the U2E decoder and the reader and ends the process through qFatal
 * when a rule breaks. The first byte selects how the rest of the input is cut into pieces. The
 * decoder is fed those pieces one at a time, and each frame it yields is rebuilt with toFrame, so
 * the rebuilt bytes plus the bytes still buffered must equal the stream. The reader then gets the
 * whole stream at once with a completion limit of zero and may not yield more frames or read more
 * bytes than the stream holds.
 */
#include "U2eFuzzCheck.h"

#include "LogManager.h"
#include "TlvCommand.h"
#include "U2eFrameDecoder.h"
#include "U2eFrameReader.h"
#include "U2eTags.h"

#include <QByteArray>

namespace {

void require(bool condition, const char* what)
{
    if (!condition)
        qFatal("U2E fuzz: %s", what);
}

// The first byte picks the piece sizes (1 to 16 bytes, cycling).
QList<QByteArray> pieces(const QByteArray& stream, uint8_t pattern)
{
    QList<QByteArray> result;
    qsizetype offset = 0;
    int step = 0;
    while (offset < stream.size()) {
        // The size is always between 1 and 16, so the loop ends, and mid cuts the last piece
        // short. With pattern 0x0f, step 0 gives 1 + 15 % 16 = 16 and step 1 gives 1 + (7 + 1) %
        // 16 = 9.
        const int size = 1 + ((pattern >> (step % 4)) + step) % 16;
        result << stream.mid(offset, size);
        offset += size;
        ++step;
    }
    return result;
}

void checkDecoder(const QByteArray& stream, uint8_t pattern)
{
    U2eFrameDecoder decoder;
    QByteArray rebuilt;
    for (const QByteArray& piece : pieces(stream, pattern)) {
        decoder.feed(piece);
        while (const auto command = decoder.next()) {
            require(command->value.size() <= TlvCommand::maxValueSize, "value longer than a length byte");
            require(!tagName(command->tag).isEmpty(), "tag without a name");
            rebuilt += command->toFrame();
        }
        require(decoder.buffered() < TlvCommand::headerSize + TlvCommand::maxValueSize + 1, "held a whole frame back");
        require(decoder.valueReceived() <= decoder.valueExpected(), "more value than announced");
    }
    // Nothing lost, nothing invented: the frames and what is left are the
    // stream itself.
    require(rebuilt.size() + decoder.buffered() == stream.size(), "bytes lost or invented");
    require(stream.startsWith(rebuilt), "frames differ from the stream");
    require(decoder.isInsideFrame() == (decoder.buffered() >= TlvCommand::headerSize), "partial state inconsistent");
    decoder.dropFrameInProgress();
    require(decoder.buffered() < TlvCommand::headerSize, "frame in progress survived the drop");
}

void checkReader(const QByteArray& stream)
{
    static Logger* const log = LogManager::logger(QStringLiteral("Ofd-fuzz"));
    U2eFrameReader reader(log);
    reader.setCompletionLimit(0);
    reader.append(stream);
    qsizetype consumed = 0;
    int frames = 0;
    while (const auto command = reader.readCommand()) {
        consumed += TlvCommand::headerSize + command->value.size();
        // Every frame uses at least headerSize bytes, so a stream of n bytes holds at most n /
        // headerSize frames.
        require(++frames <= stream.size() / TlvCommand::headerSize, "more frames than the stream holds");
    }
    require(consumed <= stream.size(), "read beyond the stream");
}

} // namespace

void checkU2eInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    // Byte 0 is only the cutting pattern and is not part of the stream; a one-byte input gives an
    // empty stream.
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    checkDecoder(stream, data[0]);
    checkReader(stream);
}
