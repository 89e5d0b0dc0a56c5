// U2E frames: building, tag names, and reading them out of a receive buffer
// that fills while the reader waits.
#include "CapturingAppender.h"
#include "LogManager.h"
#include "TlvCommand.h"
#include "U2eFrameReader.h"
#include "U2eTags.h"

#include <QTest>
#include <QTimer>

namespace {

// QByteArray::fromHex skips characters that are not hex digits, and adjacent string literals join,
// so the frames split over several lines in the rows below decode as one byte string.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// "tag:value" in hex, so a mismatch shows which frame differs.
QString describe(const TlvCommand& command)
{
    // The tag is padded to two lowercase hex digits and an empty value leaves nothing after the
    // colon: tag 0x0b with value ff gives "0b:ff", and tag 0x42 with no value gives "42:".
    return QStringLiteral("%1:%2")
        .arg(command.tag, 2, 16, QLatin1Char('0'))
        .arg(QString::fromLatin1(command.value.toHex()));
}

// A piece of the stream and when it arrives (ms after the start).
struct Piece
{
    int delayMs;
    QByteArray bytes;
};

} // namespace

// Declared so that QList<Piece> can serve as a QTest data column in
// readerGivesFramesFromStream_data.
Q_DECLARE_METATYPE(QList<Piece>)

class U2eFramesTest : public QObject
{
    Q_OBJECT

private slots:
    void framesAreBuilt_data();
    void framesAreBuilt();
    void tagsAreNamed_data();
    void tagsAreNamed();
    void onlyProtocolTagsHaveNames();
    void readerGivesFramesFromStream_data();
    void readerGivesFramesFromStream();
    void clearDropsFrameInProgress();
};

void U2eFramesTest::framesAreBuilt_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("frame");

    // A frame is the tag byte, a length byte, then the value, so an empty value still needs two
    // bytes: 01 00.
    QTest::newRow("empty value") << 0x01 << QByteArray() << hex("0100");
    QTest::newRow("version answer") << 0x02 << hex("03") << hex("020103");
    QTest::newRow("data") << 0x20 << hex("aabbcc") << hex("2003aabbcc");
    // 255 is the largest count a length byte can hold, written as ff.
    QTest::newRow("longest value") << 0x90 << QByteArray(255, 'x') << (hex("90ff") + QByteArray(255, 'x'));
    // A length byte cannot say 256: nothing is built rather than a frame
    // that would put the stream out of step.
    QTest::newRow("too long") << 0x90 << QByteArray(256, 'x') << QByteArray();
}

void U2eFramesTest::framesAreBuilt()
{
    QFETCH(int, tag);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, frame);
    // Both the static frame() and the member toFrame() are checked, so the two ways of building a
    // frame must agree, including on the empty result for a value that is too long.
    QCOMPARE(TlvCommand::frame(static_cast<quint8>(tag), value), frame);
    QCOMPARE((TlvCommand{static_cast<quint8>(tag), value}.toFrame()), frame);
}

void U2eFramesTest::tagsAreNamed_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<QString>("name");

    const QList<QPair<int, const char*>> rows = {
        {0x01, "U2E_TLV_RX_REQUEST_VERSION"},
        {0x02, "U2E_TLV_RX_RESPONSE_VERSION"},
        {0x10, "U2E_TLV_RX_CONNECT_STATE0"},
        {0x12, "U2E_TLV_RX_CONNECT_STATE2"},
        {0x23, "U2E_TLV_RX_DATA3"},
        {0x40, "U2E_TLV_TX_RESPONSE_VERSION"},
        {0x41, "U2E_TLV_TX_DNS"},
        {0x42, "U2E_TLV_TX_REQUEST_VERSION"},
        {0x51, "U2E_TLV_TX_PACKET_SIZE1"},
        {0x63, "U2E_TLV_TX_PORT3"},
        {0x70, "U2E_TLV_TX_CONNECT0"},
        {0x81, "U2E_TLV_TX_CONNECT1_CLOSE"},
        {0x92, "U2E_TLV_TX_DATA2"},
        {0xA0, "U2E_TLV_TX_LOG"},
        {0x00, "UNKNOWN (00)"},
        {0x0B, "UNKNOWN (0b)"},
        {0x14, "UNKNOWN (14)"},
        {0x24, "UNKNOWN (24)"},
        {0x43, "UNKNOWN (43)"},
        {0x9F, "UNKNOWN (9f)"},
        {0xA1, "UNKNOWN (a1)"},
        {0xFF, "UNKNOWN (ff)"},
    };
    // Each row is named after its expected name, so a failure shows which tag it was; unknown tags
    // print as two lowercase hex digits in parentheses.
    for (const auto& [tag, name] : rows)
        QTest::newRow(name) << tag << QString::fromLatin1(name);
}

void U2eFramesTest::tagsAreNamed()
{
    QFETCH(int, tag);
    QFETCH(QString, name);
    QCOMPARE(tagName(static_cast<quint8>(tag)), name);
}

void U2eFramesTest::onlyProtocolTagsHaveNames()
{
    // 6 single tags and 7 groups of four channel tags.
    int named = 0;
    for (int tag = 0; tag < 256; ++tag) {
        if (!tagName(static_cast<quint8>(tag)).startsWith(QLatin1String("UNKNOWN")))
            ++named;
    }
    // All 256 byte values are scanned, so a stray name for a tag outside the table in
    // tagsAreNamed_data would raise the count above 34.
    QCOMPARE(named, 6 + 7 * 4);
}

void U2eFramesTest::readerGivesFramesFromStream_data()
{
    QTest::addColumn<QList<Piece>>("pieces");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QStringList>("errors");

    QTest::newRow("frames back to back") << QList<Piece>{{0,
                                                hex("400103"
                                                    "4200"
                                                    "9000"
                                                    "a0020501")}}
                                         << QStringList{"40:03", "42:", "90:", "a0:0501"} << QStringList{};
    // 90 is the tag alone, 05 announces five value bytes, and aa bb, cc and dd ee arrive in three
    // pieces to make aabbccddee; the trailing 50 starts the next frame, which 01 10 later
    // completes.
    QTest::newRow("split in the header and in the value")
        << QList<Piece>{{0, hex("90")}, {0, hex("05aabb")}, {5, hex("cc")},
               {20,
                   hex("ddee"
                       "50")},
               {30, hex("0110")}}
        << QStringList{"90:aabbccddee", "50:10"} << QStringList{};
    QTest::newRow("unknown tag read like any other") << QList<Piece>{{0,
                                                            hex("0b01ff"
                                                                "4200")}}
                                                     << QStringList{"0b:ff", "42:"} << QStringList{};
    // 90 05 announces five value bytes but only three follow, so the wait ends at the completion
    // limit and the error line compares received (3) with announced (5).
    QTest::newRow("short value times out")
        << QList<Piece>{{0, hex("9005010203")}} << QStringList{} << QStringList{"3 != 5"};
    // No resynchronisation beyond the drop: what follows is a new frame.
    QTest::newRow("bytes after a timeout start a new frame") << QList<Piece>{{0, hex("9005010203")},
                                                                    {1500,
                                                                        hex("4200"
                                                                            "2001")}}
                                                             << QStringList{"42:"} << QStringList{"3 != 5", "0 != 1"};
    // A lone tag byte with no length byte yields no frame, and the expected error list is empty.
    QTest::newRow("header alone is not a frame yet") << QList<Piece>{{0, hex("40")}} << QStringList{} << QStringList{};
}

void U2eFramesTest::readerGivesFramesFromStream()
{
    QFETCH(QList<Piece>, pieces);
    QFETCH(QStringList, frames);
    QFETCH(QStringList, errors);

    Logger* log = LogManager::logger(QStringLiteral("Ofd-reader"));
    auto capture = CapturingAppender::attachTo(log);
    U2eFrameReader reader(log);
    // The limit must cover the short gaps inside a frame in the split row, yet end the wait in the
    // timeout rows before their 1500 ms piece arrives.
    reader.setCompletionLimit(300);

    int delivered = 0;
    for (const Piece& piece : pieces) {
        // The timers fire only while events are processed, so pieces are appended between
        // readCommand calls or while readCommand waits.
        QTimer::singleShot(piece.delayMs, Qt::PreciseTimer, this, [&reader, &delivered, bytes = piece.bytes] {
            reader.append(bytes);
            ++delivered;
        });
    }

    QStringList got;
    QElapsedTimer elapsed;
    elapsed.start();
    // The loop drains every ready frame first and stops once no frame is ready and all pieces have
    // been appended; the 10 s bound keeps a stuck reader from hanging the test.
    while (elapsed.elapsed() < 10000) {
        if (auto command = reader.readCommand()) {
            got << describe(*command);
            continue;
        }
        if (delivered == pieces.size())
            break;
        // Blocks for up to 50 ms so the next piece's timer can fire.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // A frame that waits for its value holds nothing back once all is read.
    while (auto command = reader.readCommand())
        got << describe(*command);

    QCOMPARE(got, frames);
    // Only ERROR lines are kept, cut to the text after the first "] ", so the comparison ignores
    // the level and the logger name.
    QStringList errorLines;
    for (const QString& line : capture->lines()) {
        if (line.startsWith(QLatin1String("ERROR")))
            errorLines << line.section(QLatin1String("] "), 1);
    }
    QCOMPARE(errorLines, errors);
    log->removeAppender(capture);
}

void U2eFramesTest::clearDropsFrameInProgress()
{
    Logger* log = LogManager::logger(QStringLiteral("Ofd-reader"));
    auto capture = CapturingAppender::attachTo(log);
    U2eFrameReader reader(log);
    // Five value bytes are announced but only aa follows, so the readCommand below waits; the 10
    // ms timer has to run during that wait for the frame 42 00 to arrive.
    reader.append(hex("9005aa"));
    // The link is reset while the value is awaited: the wait ends quietly and
    // the next bytes are read from a clean start.
    QTimer::singleShot(10, this, [&reader] {
        reader.clear();
        reader.append(hex("4200"));
    });
    const auto next = reader.readCommand();
    QVERIFY(next.has_value());
    QCOMPARE(describe(*next), QStringLiteral("42:"));
    // After 42 00 nothing remains buffered, so the next call returns no frame.
    QCOMPARE(reader.readCommand(), std::nullopt);
    // Neither the dropped frame nor the ended wait may produce any log line.
    QCOMPARE(capture->lines(), QStringList{});
    log->removeAppender(capture);
}

QTEST_GUILESS_MAIN(U2eFramesTest)
#include "U2eFramesTest.moc"
