// Protocol-2 and protocol-3 framing: building, escapes, check bytes and the
// receivers' handling of broken input.
#include "Ruvo2Frame.h"
#include "Ruvo2FrameReceiver.h"
#include "Ruvo3Frame.h"
#include "Ruvo3FrameParser.h"

#include <QTest>

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

using Status = Ruvo2FrameReceiver::Status;

// Feeds the bytes after STX; returns the status of the last byte fed (the
// first one that is not Pending) and how many bytes were taken.
std::pair<Status, int> receive(Ruvo2FrameReceiver& receiver, const QByteArray& afterStx)
{
    receiver.reset();
    for (int i = 0; i < afterStx.size(); ++i) {
        const Status status = receiver.feed(afterStx.at(i));
        if (status != Status::Pending)
            return {status, i + 1};
    }
    return {Status::Pending, int(afterStx.size())};
}

} // namespace

Q_DECLARE_METATYPE(Ruvo2FrameReceiver::Status)

class ProxyFramesTest : public QObject
{
    Q_OBJECT

private slots:
    void ruvo2FramesAreBuilt_data();
    void ruvo2FramesAreBuilt();
    void ruvo2ReceiverTakesWhatItIsGiven_data();
    void ruvo2ReceiverTakesWhatItIsGiven();
    void ruvo2LongestMessageRoundTrips();

    void crc8MatchesTheCatalogue();
    void ruvo3FramesAreBuilt_data();
    void ruvo3FramesAreBuilt();
    void ruvo3ParserRestoresOrKeepsEscapes();
    void ruvo3ParserFindsFramesInAStream();
};

void ProxyFramesTest::ruvo2FramesAreBuilt_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("frame");

    // The check byte is the XOR of everything after STX, inserted DLEs and
    // ETX included.
    QTest::newRow("plain") << hex("4142") << hex("02 4142 03 00");
    QTest::newRow("empty") << QByteArray() << hex("02 03 03");
    QTest::newRow("ETX and DLE escaped") << hex("03 10 da") << hex("02 1003 1010 da 03 ca");
    QTest::newRow("operator data") << hex("0000da0100") << hex("02 0000da0100 03 d8");
}

void ProxyFramesTest::ruvo2FramesAreBuilt()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, frame);
    QCOMPARE(Ruvo2::buildFrame(message).toHex(' '), frame.toHex(' '));

    Ruvo2FrameReceiver receiver;
    const auto [status, taken] = receive(receiver, frame.mid(1));
    QCOMPARE(status, Status::Complete);
    QCOMPARE(taken, frame.size() - 1);
    QCOMPARE(receiver.message(), message);
}

void ProxyFramesTest::ruvo2ReceiverTakesWhatItIsGiven_data()
{
    QTest::addColumn<QByteArray>("afterStx");
    QTest::addColumn<Ruvo2FrameReceiver::Status>("status");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("DLE before an ordinary byte") << hex("10 41 42 03 10") << Status::Complete << hex("4142");
    QTest::newRow("escaped STX inside") << hex("10 02 03 11") << Status::Complete << hex("02");
    QTest::newRow("wrong check byte") << hex("41 42 03 41") << Status::CheckMismatch << hex("4142");
    QTest::newRow("check byte missing") << hex("41 42 03") << Status::Pending << hex("4142");
    QTest::newRow("ETX after DLE is data") << hex("10 03 41") << Status::Pending << hex("0341");
}

void ProxyFramesTest::ruvo2ReceiverTakesWhatItIsGiven()
{
    QFETCH(QByteArray, afterStx);
    QFETCH(Ruvo2FrameReceiver::Status, status);
    QFETCH(QByteArray, message);

    Ruvo2FrameReceiver receiver;
    QCOMPARE(receive(receiver, afterStx).first, status);
    QCOMPARE(receiver.message(), message);
    if (status != Status::Pending)
        QCOMPARE(receiver.feed(0x41), status);
}

void ProxyFramesTest::ruvo2LongestMessageRoundTrips()
{
    // 1024 bytes, each of them needing an escape, pass; one more is refused
    // at the 1025th stored byte, before any ETX.
    Ruvo2FrameReceiver receiver;
    const QByteArray longest(Ruvo2::maxMessageSize, Ruvo2::DLE);
    QCOMPARE(receive(receiver, Ruvo2::buildFrame(longest).mid(1)).first, Status::Complete);
    QCOMPARE(receiver.message(), longest);

    const QByteArray tooLong = Ruvo2::buildFrame(QByteArray(Ruvo2::maxMessageSize + 1, 'x')).mid(1);
    const auto [status, taken] = receive(receiver, tooLong);
    QCOMPARE(status, Status::TooLong);
    QCOMPARE(taken, Ruvo2::maxMessageSize + 1);
}

void ProxyFramesTest::crc8MatchesTheCatalogue()
{
    QCOMPARE(Ruvo3Frame::crc8("123456789"), quint8(0xF7));
    QCOMPARE(Ruvo3Frame::crc8(QByteArray()), quint8(0xFF));
}

void ProxyFramesTest::ruvo3FramesAreBuilt_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("C4") << 0xE0 << hex("c4");
    QTest::newRow("empty body") << 0xE1 << QByteArray();
    QTest::newRow("escapes in body") << 0xE2 << hex("c1 fe fd 00 da");
    QTest::newRow("escaped id") << 0xFE << hex("a3");
    QTest::newRow("length over 127") << 0x10 << QByteArray(300, char(0xFE));
}

void ProxyFramesTest::ruvo3FramesAreBuilt()
{
    QFETCH(int, id);
    QFETCH(QByteArray, body);

    const QByteArray frame = Ruvo3Frame::build(quint8(id), body);
    // Start and length are never escaped; the length counts the unescaped body.
    QCOMPARE(frame.at(0), Ruvo3Frame::start);
    QCOMPARE(int(quint8(frame.at(1))), int(body.size() & 0x7F));
    QCOMPARE(int(quint8(frame.at(2))), int(body.size() >> 7));
    QVERIFY(!frame.mid(1).contains(Ruvo3Frame::start));
    const QByteArray payload = QByteArray(1, char(id)) + body;
    QCOMPARE(frame.mid(3), Ruvo3Frame::escaped(payload + char(Ruvo3Frame::crc8(payload))));

    Ruvo3FrameParser parser;
    const QList<Ruvo3Frame> frames = parser.feed(frame);
    QCOMPARE(frames.size(), 1);
    QCOMPARE(int(frames.at(0).id), id);
    QCOMPARE(frames.at(0).body, body);
    QCOMPARE(frames.at(0).check, QByteArray(1, char(Ruvo3Frame::crc8(payload))));
    QCOMPARE(frames.at(0).raw, frame);
    QVERIFY(!parser.isInsideFrame());
}

void ProxyFramesTest::ruvo3ParserRestoresOrKeepsEscapes()
{
    // Body FE 01, check byte escaped as well when it happens to be FE/FD.
    QByteArray payload = hex("05 fe 01");
    const QByteArray frame = Ruvo3Frame::build(0x05, hex("fe 01"));

    Ruvo3FrameParser keeping(Ruvo3FrameParser::Escapes::Keep);
    const QList<Ruvo3Frame> kept = keeping.feed(frame);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.at(0).body, hex("fd ee 01"));
    QCOMPARE(kept.at(0).raw, frame);

    // A check byte of 0xFD arrives as FD ED; find an id that makes one.
    for (int id = 0; id < 256; ++id) {
        const QByteArray body = hex("c4");
        if (Ruvo3Frame::crc8(QByteArray(1, char(id)) + body) != 0xFD)
            continue;
        const QByteArray withEscapedCheck = Ruvo3Frame::build(quint8(id), body);
        QVERIFY(withEscapedCheck.endsWith(hex("fd ed")));
        QCOMPARE(Ruvo3FrameParser(Ruvo3FrameParser::Escapes::Keep).feed(withEscapedCheck).at(0).check, hex("fd ed"));
        QCOMPARE(Ruvo3FrameParser().feed(withEscapedCheck).at(0).check, hex("fd"));
        return;
    }
    QFAIL("no id gives a check byte of 0xFD");
}

void ProxyFramesTest::ruvo3ParserFindsFramesInAStream()
{
    const QByteArray first = Ruvo3Frame::build(0x01, hex("a3 da 01 02"));
    const QByteArray second = Ruvo3Frame::build(0xF0, hex("a6 00 da fe"));
    // Noise between frames is skipped; the stream arrives a byte at a time.
    const QByteArray stream = hex("00 11") + first + hex("22") + second;
    Ruvo3FrameParser parser;
    QList<Ruvo3Frame> frames;
    for (char byte : stream)
        frames += parser.feed(QByteArray(1, byte));
    QCOMPARE(frames.size(), 2);
    QCOMPARE(frames.at(0).raw, first);
    QCOMPARE(frames.at(1).raw, second);
    QCOMPARE(frames.at(1).body, hex("a6 00 da fe"));

    // A frame that lost a byte takes bytes of the next one: 0xFE is looked
    // for only between frames.
    QByteArray broken = first;
    broken.remove(5, 1);
    const QList<Ruvo3Frame> spoiled = Ruvo3FrameParser().feed(broken + second);
    QVERIFY(spoiled.size() <= 1);
    if (!spoiled.isEmpty())
        QVERIFY(spoiled.at(0).raw != first && spoiled.at(0).raw != second);
}

QTEST_APPLESS_MAIN(ProxyFramesTest)
#include "ProxyFramesTest.moc"
