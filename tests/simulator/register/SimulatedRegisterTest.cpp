// The simulated register seen from the bridge's end of its pseudo-terminal:
// what it sends, how it grants, what it flags, and its line drop.
#include "SimulatedRegister.h"
#include "TestHostEnvironment.h"
#include "U2eTags.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The bridge's end: the COM link opened raw and non-blocking.
class BridgeEnd
{
public:
    // Opens the path that the register's COM name points at. If the open fails, m_fd stays -1 and
    // isOpen reports it, so tests check isOpen before reading or writing.
    explicit BridgeEnd(const QString& path)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_fd >= 0) {
            // cfmakeraw turns off echo, line buffering and byte translation, so the bytes read and
            // written are exactly the frames compared below.
            termios settings{};
            ::tcgetattr(m_fd, &settings);
            ::cfmakeraw(&settings);
            ::tcsetattr(m_fd, TCSANOW, &settings);
        }
    }
    ~BridgeEnd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }
    void write(const QByteArray& bytes)
    {
        QVERIFY(::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size());
    }
    // Everything that arrives until `size` bytes are there or the time is up,
    // with the register's events flowing meanwhile.
    QByteArray read(qsizetype size, int timeoutMs = 5000)
    {
        QByteArray bytes;
        QDeadlineTimer deadline(timeoutMs);
        while (bytes.size() < size && !deadline.hasExpired()) {
            // The descriptor is non-blocking, so an empty read returns at once. qWait paces the
            // loop and lets the register handle its events, and nothing would arrive without it.
            // On timeout, whatever came so far is returned, so a failed comparison shows the
            // partial frames.
            QTest::qWait(2);
            char buffer[512];
            const ssize_t count = ::read(m_fd, buffer, sizeof(buffer));
            if (count > 0)
                bytes.append(buffer, count);
        }
        return bytes;
    }

private:
    // -1 while no descriptor is open; the destructor closes only a valid one.
    int m_fd = -1;
};

} // namespace

class SimulatedRegisterTest : public QObject
{
    Q_OBJECT

private slots:
    void answersVersionAndRenewsGrantsAfterEachAnswer();
    void flagsDataFramesLargerThanItsGrant();
    void splitsDocumentsIntoDataFramesOfTheChunkSize();
    void dropAndRestoreRelinkTheComNameToANewLine();
};

void SimulatedRegisterTest::answersVersionAndRenewsGrantsAfterEachAnswer()
{
    TestHostEnvironment environment;
    SimulatedRegister reg(QStringLiteral("COM3"));
    QVERIFY2(reg.open(), qPrintable(reg.errorString()));
    BridgeEnd bridge(environment.comDir() + QStringLiteral("/COM3"));
    QVERIFY(bridge.isOpen());

    // The first planned grant arrives as soon as the plan is set, before the bridge writes
    // anything. The bytes 0a and 14 in the expected frames are the 10 and 20 of the plan, and the
    // second grant follows the version answer.
    reg.setGrantPlan(1, {10, 20});
    QCOMPARE(bridge.read(3), QByteArray::fromHex("51010a"));
    bridge.write(QByteArray::fromHex("0100"));
    QCOMPARE(bridge.read(6),
        QByteArray::fromHex("400103"
                            "510114"));
    QCOMPARE(reg.versionRequests(), 1);

    bridge.write(QByteArray::fromHex("1101012103414243"));
    // After the plan's last entry the grants start over, so this answer brings 10 again.
    QCOMPARE(bridge.read(3), QByteArray::fromHex("51010a"));
    QCOMPARE(reg.connectStates(1), QList<int>{1});
    QCOMPARE(reg.received(1), QByteArray("ABC"));
    QVERIFY(reg.protocolErrors().isEmpty());
}

void SimulatedRegisterTest::flagsDataFramesLargerThanItsGrant()
{
    TestHostEnvironment environment;
    SimulatedRegister reg(QStringLiteral("COM3"));
    QVERIFY(reg.open());
    BridgeEnd bridge(environment.comDir() + QStringLiteral("/COM3"));
    reg.grant(0, 2);
    QCOMPARE(bridge.read(3), QByteArray::fromHex("500102"));
    // Within the grant, then a frame with no grant left, then a bad state value.
    bridge.write(QByteArray::fromHex("20020102"
                                     "200103"
                                     "100107"));
    // QTRY_COMPARE keeps events flowing until both errors are recorded: one for the frame with no
    // grant left, one for the bad state value.
    QTRY_COMPARE(reg.protocolErrors().size(), 2);
    // The ungranted frame's byte is still recorded: 01 02 from the first frame, then 03 from the
    // second.
    QCOMPARE(reg.received(0), QByteArray::fromHex("010203"));
}

void SimulatedRegisterTest::splitsDocumentsIntoDataFramesOfTheChunkSize()
{
    TestHostEnvironment environment;
    SimulatedRegister reg(QStringLiteral("COM3"));
    QVERIFY(reg.open());
    BridgeEnd bridge(environment.comDir() + QStringLiteral("/COM3"));
    reg.setDataChunkSize(100);
    const QByteArray bytes(250, 'x');
    reg.sendData(2, bytes);
    reg.connectChannel(3, QStringLiteral("10.0.0.1"), 443);
    // With a chunk size of 100, the 250 bytes go out as 100, 100 and 50. Each chunk follows a
    // header whose second byte is its length (64 is 100, 32 is 50). The connect comes only after
    // all the data, with port 443 as bb01, low byte first, and an address of length 8.
    const QByteArray expected = QByteArray::fromHex("9264") + bytes.left(100) + QByteArray::fromHex("9264") +
        bytes.left(100) + QByteArray::fromHex("9232") + bytes.left(50) + QByteArray::fromHex("6302bb01") +
        QByteArray::fromHex("7308") + "10.0.0.1";
    QCOMPARE(bridge.read(expected.size()), expected);
    // sent keeps the whole document, not its chunks.
    QCOMPARE(reg.sent(2), bytes);
}

void SimulatedRegisterTest::dropAndRestoreRelinkTheComNameToANewLine()
{
    TestHostEnvironment environment;
    SimulatedRegister reg(QStringLiteral("COM3"));
    QVERIFY(reg.open());
    const QString link = environment.comDir() + QStringLiteral("/COM3");
    const QString firstLine = QFileInfo(link).symLinkTarget();
    BridgeEnd before(link);
    reg.dropLink();
    QVERIFY(!reg.isLinkUp());
    // Bytes sent while the link is down are lost. Had they reached the new line, the three-byte
    // read below would begin with "los".
    reg.sendRaw("lost");
    QVERIFY(reg.restoreLink());
    QVERIFY(QFileInfo(link).symLinkTarget() != firstLine);
    BridgeEnd after(link);
    QVERIFY(after.isOpen());
    after.write(QByteArray::fromHex("0100"));
    // The new line answers a version request just as the first one did.
    QCOMPARE(after.read(3), QByteArray::fromHex("400103"));
}

QTEST_GUILESS_MAIN(SimulatedRegisterTest)
#include "SimulatedRegisterTest.moc"
