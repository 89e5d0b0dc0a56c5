/*
 * Runs one arbitrary input through four independent framing checks and ends the process through
 * qFatal with a short reason when any invariant breaks. The bytes are first fed to the protocol-2
 * receiver as if they followed an STX, then built into a protocol-2 frame and received back. They
 * are then scanned as a protocol-3 stream, once restoring and once keeping escapes. Last, they are
 * built into a protocol-3 frame, with the first byte as id and the rest as body. No state is kept
 * between calls.
 */
#include "ProxyFuzzCheck.h"

#include "Ruvo2Frame.h"
#include "Ruvo2FrameReceiver.h"
#include "Ruvo3Frame.h"
#include "Ruvo3FrameParser.h"

#include <QByteArray>
#include <QtGlobal>

namespace {

// qFatal ends the process, so the first broken invariant stops the run with its reason.
void require(bool condition, const char* what)
{
    if (!condition)
        qFatal("proxy frames fuzz: %s", what);
}

void checkRuvo2(const QByteArray& input)
{
    // The input as the bytes after an STX.
    Ruvo2FrameReceiver receiver;
    receiver.reset();
    for (char byte : input) {
        const auto status = receiver.feed(byte);
        // The size limit is checked after every byte, so a receiver that stored too much before
        // reporting TooLong is caught too.
        require(receiver.message().size() <= Ruvo2::maxMessageSize, "stored beyond the limit");
        if (status != Ruvo2FrameReceiver::Status::Pending)
            break;
    }
    // The input as a message: what is built is received unchanged, or
    // refused when too long.
    const QByteArray frame = Ruvo2::buildFrame(input);
    require(frame.startsWith(Ruvo2::STX), "frame without STX");
    receiver.reset();
    auto status = Ruvo2FrameReceiver::Status::Pending;
    // Index 0 is the STX, which the receiver is never given. For example, empty input builds 02 03
    // 03, and taken ends at 3, the frame's size.
    qsizetype taken = 1;
    while (status == Ruvo2FrameReceiver::Status::Pending && taken < frame.size())
        status = receiver.feed(frame.at(taken++));
    // Messages over the limit must be refused with TooLong; any other length must come back byte
    // for byte, using exactly the whole frame.
    if (input.size() > Ruvo2::maxMessageSize) {
        require(status == Ruvo2FrameReceiver::Status::TooLong, "long message not refused");
    } else {
        require(status == Ruvo2FrameReceiver::Status::Complete, "built frame not received");
        require(taken == frame.size(), "frame ended early");
        require(receiver.message() == input, "message changed on the way");
    }
}

void checkRuvo3Stream(const QByteArray& stream, Ruvo3FrameParser::Escapes escapes)
{
    Ruvo3FrameParser parser(escapes);
    qsizetype searchFrom = 0;
    for (char byte : stream) {
        // This feed overload takes one byte and returns true only when a frame is complete, and
        // takeFrame then hands that frame over.
        if (!parser.feed(byte))
            continue;
        const Ruvo3Frame frame = parser.takeFrame();
        // Frames are pieces of the stream, in order, never overlapping.
        const qsizetype at = stream.indexOf(frame.raw, searchFrom);
        require(at >= 0, "frame not taken from the stream");
        searchFrom = at + frame.raw.size();
        // The check holds two bytes when it stays escaped, for example FD ED in Keep mode.
        require(!frame.check.isEmpty() && frame.check.size() <= 2, "check byte missing");
        // Five bytes is the least a frame can have: start, two length bytes, id and check.
        require(frame.raw.size() >= 5, "frame shorter than its header");
        if (escapes == Ruvo3FrameParser::Escapes::Restore) {
            // The low length byte holds 7 bits and the second one counts 128s; a 300-byte body
            // gives 2C 02, and 44 + 2 * 128 = 300. Only restored bodies can match this, since a
            // kept body still carries its escapes.
            const int announced = (quint8(frame.raw.at(1)) & 0x7F) + quint8(frame.raw.at(2)) * 128;
            require(frame.body.size() == announced, "body differs from its length");
        }
    }
}

void checkRuvo3Build(const QByteArray& input)
{
    // Empty input has no byte left to serve as the id.
    if (input.isEmpty())
        return;
    const quint8 id = quint8(input.at(0));
    const QByteArray body = input.mid(1);
    const QByteArray frame = Ruvo3Frame::build(id, body);
    for (auto escapes : {Ruvo3FrameParser::Escapes::Restore, Ruvo3FrameParser::Escapes::Keep}) {
        const QList<Ruvo3Frame> frames = Ruvo3FrameParser(escapes).feed(frame);
        require(frames.size() == 1, "built frame not parsed as one");
        require(frames.at(0).raw == frame, "raw frame differs");
        require(frames.at(0).id == id, "id changed");
        if (escapes == Ruvo3FrameParser::Escapes::Restore) {
            require(frames.at(0).body == body, "body changed");
            // The check byte is the CRC-8 of the id followed by the unescaped body.
            require(quint8(frames.at(0).check.at(0)) == Ruvo3Frame::crc8(QByteArray(1, char(id)) + body),
                "check byte wrong");
        } else {
            require(frames.at(0).body == Ruvo3Frame::escaped(body), "escaped body changed");
        }
    }
}

} // namespace

// The same input goes through each check, and every check starts from fresh receiver or parser
// state.
void checkProxyFramesInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    checkRuvo2(input);
    checkRuvo3Stream(input, Ruvo3FrameParser::Escapes::Restore);
    checkRuvo3Stream(input, Ruvo3FrameParser::Escapes::Keep);
    checkRuvo3Build(input);
}
