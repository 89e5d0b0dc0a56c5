// End-to-end: Brivane in console mode serving simulated registers whose
// channels reach test OFD servers on loopback.
#include "BrivaneRunner.h"
#include "OfdDocument.h"
#include "SimulatedRegister.h"
#include "TestHostEnvironment.h"
#include "TestOfdServer.h"
#include "U2eTags.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <csignal>
#include <memory>
#include <set>

namespace {

// Default limit in milliseconds for every wait and QTRY macro here; the long transfers under small
// grants use 60000 instead.
constexpr int kWait = 20000;

// Shortens a buffer to the first 16 characters of its SHA-256 hex digest, so that a failed
// comparison prints a short fingerprint instead of kilobytes of data.
QString sha(const QByteArray& bytes)
{
    return QString::fromLatin1(OfdDocument::sha256Hex(bytes).left(16));
}

// Same bytes, with a short message instead of two dumps when they differ.
#define VERIFY_SAME_BYTES(actual, expected)                                                                            \
    QVERIFY2((actual) == (expected),                                                                                   \
        qPrintable(QStringLiteral("%1 bytes sha %2, expected %3 bytes sha %4")                                         \
                       .arg((actual).size())                                                                           \
                       .arg(sha(actual))                                                                               \
                       .arg((expected).size())                                                                         \
                       .arg(sha(expected))))

// Index of the first frame at or after `from` with the tag and (when given) value.
int indexOfFrame(const QList<TlvCommand>& frames, quint8 tag, int from = 0, std::optional<QByteArray> value = {})
{
    // Scans forward from `from`; an empty `value` matches any value, so only the tag counts.
    // Returns -1 when nothing matches, which callers catch by comparing with the index they
    // started from.
    for (int i = from; i < frames.size(); ++i)
        if (frames.at(i).tag == tag && (!value || frames.at(i).value == *value))
            return i;
    return -1;
}

} // namespace

// Each slot runs between init() and cleanup(), so every test gets a fresh environment, its own
// Brivane process, registers and OFD servers, and nothing is carried over from an earlier test.
class EndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    // Builds the host environment first because the runner is bound to it; Brivane is only
    // configured and started later, by each test.
    void init();
    // Stops the running bridge with a 15 s limit before the registers and servers it talks to are
    // destroyed, and the environment it runs in goes last.
    void cleanup();

    void oneRegisterCarriesDocumentAndAnswerUnderVariedGrants();
    void twoRegistersUseAllChannelsWithoutCrossTalk();
    void serverCloseIsReportedOnlyAfterTheLastByte();
    void bytesSentWithTheConnectRequestWaitForTheConnection();
    void lineDropPausesAndReportsAfterTheLineReturns();
    void exchangeLogGoesToDebugLogAndConsoleOnly();
    void badInputFromOneRegisterLeavesTheOtherWorking();
    void sigtermDuringTransfersEndsEveryPairAndExitsZero();
    void commandLineToolsCarryADocumentAsTheDemoDoes();

private:
    // The register is owned by m_registers; the returned pointer stays valid until cleanup().
    SimulatedRegister* addRegister(const QString& comName);
    // The server is owned by m_servers and is already listening when returned, unless a warning
    // was printed.
    TestOfdServer* addServer(const TestOfdServer::Options& options);
    // Writes settings.xml for the registers (ids "1", "2", ...) and starts Brivane.
    bool startBrivane(const QList<SimulatedRegister*>& registers);
    // Waits until the bridge has taken the version answer of register `id`.
    bool handshake(const QString& id);

    // Owns the environment that Brivane, its settings and its logs live in.
    std::unique_ptr<TestHostEnvironment> m_environment;
    std::unique_ptr<BrivaneRunner> m_brivane;
    // Registers and servers are kept in vectors so that tests can add any number of them and
    // cleanup() can drop them all at once.
    std::vector<std::unique_ptr<SimulatedRegister>> m_registers;
    std::vector<std::unique_ptr<TestOfdServer>> m_servers;
};

void EndToEndTest::init()
{
    m_environment = std::make_unique<TestHostEnvironment>();
    QVERIFY(m_environment->isValid());
    m_brivane = std::make_unique<BrivaneRunner>(*m_environment);
}

void EndToEndTest::cleanup()
{
    if (m_brivane && m_brivane->isRunning())
        m_brivane->terminate(15000);
    m_brivane.reset();
    m_registers.clear();
    m_servers.clear();
    m_environment.reset();
}

SimulatedRegister* EndToEndTest::addRegister(const QString& comName)
{
    // A failed open is only logged; the test then fails at its first wait on that register instead
    // of here.
    m_registers.push_back(std::make_unique<SimulatedRegister>(comName));
    SimulatedRegister* simulatedRegister = m_registers.back().get();
    if (!simulatedRegister->open())
        qWarning("cannot open %s: %s", qPrintable(comName), qPrintable(simulatedRegister->errorString()));
    return simulatedRegister;
}

TestOfdServer* EndToEndTest::addServer(const TestOfdServer::Options& options)
{
    m_servers.push_back(std::make_unique<TestOfdServer>(options));
    TestOfdServer* server = m_servers.back().get();
    // As with registers, a failed listen only warns, and the test fails later when nothing
    // connects.
    if (!server->listen())
        qWarning("cannot listen: %s", qPrintable(server->errorString()));
    return server;
}

bool EndToEndTest::startBrivane(const QList<SimulatedRegister*>& registers)
{
    QList<BrivaneRunner::Device> devices;
    // Ids follow list position from 1, so {COM7, COM8} becomes ("1", COM7) and ("2", COM8); these
    // ids are the numbers in log tags such as [Ofd-1] and [COM-2].
    for (int i = 0; i < registers.size(); ++i)
        devices.append({QString::number(i + 1), registers.at(i)->comName()});
    // The settings must be on disk before start(), because the bridge reads them as it starts.
    if (!m_brivane->writeSettings(devices))
        return false;
    if (!m_brivane->start()) {
        qWarning("%s", qPrintable(m_brivane->errorString()));
        return false;
    }
    return true;
}

bool EndToEndTest::handshake(const QString& id)
{
    // The bridge logs this line when the register's version answer arrives; the tests send channel
    // commands only after it, since commands before the version are ignored.
    return m_brivane->waitForVyxLog(QStringLiteral("[Ofd-%1] Command <-- U2E_TLV_TX_RESPONSE_VERSION").arg(id), kWait);
}

void EndToEndTest::oneRegisterCarriesDocumentAndAnswerUnderVariedGrants()
{
    // A receipt server whose answer is 10240 bytes; with auto answering off the register leaves
    // the bridge's version request open.
    TestOfdServer* server = addServer({TestOfdServer::Mode::Receipt, 10240});
    SimulatedRegister* reg = addRegister(QStringLiteral("COM7"));
    reg->setAutoAnswerVersion(false);
    QVERIFY(startBrivane({reg}));

    // The bridge asks once per pass (at least a second each) until it gets an answer.
    QTRY_COMPARE_WITH_TIMEOUT(reg->versionRequests(), 1, kWait);
    // The timer starts at the first request; by the third, at least two passes of at least a
    // second each have gone by, so 1500 ms leaves slack below the 2 s bound.
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    QTRY_COMPARE_WITH_TIMEOUT(reg->versionRequests(), 3, kWait);
    QVERIFY2(sinceFirst.elapsed() >= 1500, qPrintable(QString::number(sinceFirst.elapsed())));
    // Auto answering is turned back on before the pending request is answered, so any later
    // request is answered too.
    reg->setAutoAnswerVersion(true);
    reg->answerVersion();
    QVERIFY(handshake(QStringLiteral("1")));

    reg->connectChannel(0, QStringLiteral("127.0.0.1"), server->port());
    // A connect-state value of 1 means the channel is connected.
    QTRY_COMPARE_WITH_TIMEOUT(reg->lastConnectState(0), 1, kWait);
    // Mixed grant sizes, with 1 and 127 among them; every size must later show up as the size of a
    // data frame.
    const QList<int> grants{127, 1, 64, 16, 100, 3, 127, 50};
    reg->setGrantPlan(0, grants);
    const QByteArray document =
        OfdDocument::makeDocument(OfdDocument::patternBytes(7, 10240 - OfdDocument::headerSize));
    reg->sendData(0, document);

    // Waits for the whole 10240-byte receipt; the small grants make this slow, hence 60 s.
    QTRY_COMPARE_WITH_TIMEOUT(reg->received(0).size(), 10240, 60000);
    QCOMPARE(server->connectionCount(), 1);
    // Server connection ids start at 1, and this test opens exactly one connection.
    VERIFY_SAME_BYTES(server->received(1), document);
    VERIFY_SAME_BYTES(reg->received(0), server->sent(1));
    QVERIFY2(reg->protocolErrors().isEmpty(), qPrintable(reg->protocolErrors().join(QLatin1Char('\n'))));
    // Collects the distinct sizes of the data frames on channel 0 so that each planned grant can
    // be checked for at least one frame of exactly that size.
    std::set<int> frameSizes;
    for (const TlvCommand& frame : reg->frames())
        if (frame.tag == U2eTag::rxData0)
            frameSizes.insert(int(frame.value.size()));
    for (int size : grants)
        QVERIFY2(frameSizes.count(size), qPrintable(QStringLiteral("no data frame of %1 bytes").arg(size)));

    const QString log = m_brivane->vyxLog();
    QVERIFY(log.contains(QStringLiteral("[Vyx] Register Vyx worker [1]")));
    // The OFD worker logs a pause before the COM port is opened.
    const qsizetype pause = log.indexOf(QStringLiteral("[Ofd-1] pause"));
    const qsizetype opening = log.indexOf(QStringLiteral("[COM-1] Opening "));
    QVERIFY(pause >= 0 && opening > pause);
    const qsizetype answer = log.indexOf(QStringLiteral("[Ofd-1] Command <-- U2E_TLV_TX_RESPONSE_VERSION"));
    // Only requests logged before the answer are counted; auto answering was off for at least
    // three of them.
    QVERIFY(log.left(answer).count(QStringLiteral("[Ofd-1] Command --> U2E_TLV_RX_REQUEST_VERSION")) >= 3);
    QVERIFY(log.contains(QStringLiteral("[Ofd-1] Connect to 127.0.0.1:%1").arg(server->port())));
}

void EndToEndTest::twoRegistersUseAllChannelsWithoutCrossTalk()
{
    // One server for each register, so that any cross-talk between registers would show up as a
    // document reaching the wrong server.
    const std::array<TestOfdServer*, 2> servers{
        addServer({TestOfdServer::Mode::Receipt, 3000}), addServer({TestOfdServer::Mode::Receipt, 3000})};
    const std::array<SimulatedRegister*, 2> regs{
        addRegister(QStringLiteral("COM7")), addRegister(QStringLiteral("COM8"))};
    QVERIFY(startBrivane({regs[0], regs[1]}));
    QVERIFY(handshake(QStringLiteral("1")));
    QVERIFY(handshake(QStringLiteral("2")));

    // Connects all four channels of both registers; the grant plans are in place before any data
    // flows.
    for (int r = 0; r < 2; ++r)
        for (int channel = 0; channel < 4; ++channel) {
            regs[r]->connectChannel(channel, QStringLiteral("127.0.0.1"), servers[r]->port());
            regs[r]->setGrantPlan(channel, {127, 33});
        }
    // All eight connections must be up before any data is sent.
    for (int r = 0; r < 2; ++r)
        for (int channel = 0; channel < 4; ++channel)
            QTRY_COMPARE_WITH_TIMEOUT(regs[r]->lastConnectState(channel), 1, kWait);
    for (int r = 0; r < 2; ++r)
        for (int channel = 0; channel < 4; ++channel)
            regs[r]->sendData(channel,
                OfdDocument::makeDocument(
                    OfdDocument::patternBytes(quint32(100 + r * 10 + channel), 1500 + 100 * channel)));

    // Each channel waits for its full 3000-byte receipt from its register's server.
    for (int r = 0; r < 2; ++r) {
        for (int channel = 0; channel < 4; ++channel)
            QTRY_COMPARE_WITH_TIMEOUT(regs[r]->received(channel).size(), 3000, 60000);
        // Four connections, one per channel; the server numbers them 1 to 4 in the order they
        // arrive, which need not follow channel order, so documents are matched by content below.
        QCOMPARE(servers[r]->connectionCount(), 4);
        // Each channel's document reached exactly one connection of its own
        // server, and that connection's receipt came back on that channel.
        for (int channel = 0; channel < 4; ++channel) {
            int match = 0;
            for (int id = 1; id <= 4; ++id) {
                if (servers[r]->received(id) != regs[r]->sent(channel))
                    continue;
                ++match;
                VERIFY_SAME_BYTES(regs[r]->received(channel), servers[r]->sent(id));
            }
            QCOMPARE(match, 1);
        }
        QVERIFY2(regs[r]->protocolErrors().isEmpty(), qPrintable(regs[r]->protocolErrors().join(QLatin1Char('\n'))));
    }
    const QString log = m_brivane->vyxLog();
    const qsizetype first = log.indexOf(QStringLiteral("[Vyx] Register Vyx worker [1]"));
    // Worker 1 must be registered before worker 2, in the order the settings list them.
    QVERIFY(first >= 0 && log.indexOf(QStringLiteral("[Vyx] Register Vyx worker [2]")) > first);

    // Both exchange logs share Debug.log, each line whole.
    for (int r = 0; r < 2; ++r)
        regs[r]->sendLog(3, QByteArray(1, char(r + 1)));
    for (int r = 0; r < 2; ++r)
        QTRY_VERIFY_WITH_TIMEOUT(
            m_brivane->debugLog().contains(
                QStringLiteral("[Debug-%1] Начало приема сообщения от ФН: [0%1 (1 bytes)]\n").arg(r + 1)),
            kWait);
}

void EndToEndTest::serverCloseIsReportedOnlyAfterTheLastByte()
{
    // The server sends its 4000-byte answer and then closes the connection.
    TestOfdServer::Options options{TestOfdServer::Mode::Receipt, 4000};
    options.closeAfterAnswer = true;
    TestOfdServer* server = addServer(options);
    SimulatedRegister* reg = addRegister(QStringLiteral("COM7"));
    QVERIFY(startBrivane({reg}));
    QVERIFY(handshake(QStringLiteral("1")));

    reg->connectChannel(0, QStringLiteral("127.0.0.1"), server->port());
    QTRY_COMPARE_WITH_TIMEOUT(reg->lastConnectState(0), 1, kWait);
    // The spy is attached before the document is sent so that the close cannot be missed.
    QSignalSpy closed(server, &TestOfdServer::connectionClosed);
    // No grant plan is set yet, so the bridge cannot pass any of the answer on and must hold all
    // of it.
    reg->sendData(0, OfdDocument::makeDocument(OfdDocument::patternBytes(3, 500)));
    QVERIFY(closed.wait(kWait));

    // The server is gone with its whole answer waiting in the bridge; only
    // now does the register start granting.
    const int before = int(reg->frames().size());
    reg->setGrantPlan(0, {50});
    QTRY_COMPARE_WITH_TIMEOUT(reg->lastConnectState(0), 0, kWait);
    const auto frames = reg->frames();
    // The disconnect report is the first connect-state frame on channel 0 with value 0 after the
    // grants began.
    const int report = indexOfFrame(frames, U2eTag::rxConnectState0, before, QByteArray(1, '\0'));
    // The report must come strictly after the grant point, and the data frames before it must add
    // up to the full 4000 bytes.
    QVERIFY(report > before);
    qsizetype deliveredBeforeReport = 0;
    for (int i = before; i < report; ++i)
        if (frames.at(i).tag == U2eTag::rxData0)
            deliveredBeforeReport += frames.at(i).value.size();
    QCOMPARE(deliveredBeforeReport, qsizetype(4000));
    VERIFY_SAME_BYTES(reg->received(0), server->sent(1));
    // After the report no further data may arrive on channel 0.
    QCOMPARE(indexOfFrame(frames, U2eTag::rxData0, report + 1), -1);

    // A channel the register closes itself gets no report.
    reg->connectChannel(3, QStringLiteral("127.0.0.1"), server->port());
    QTRY_COMPARE_WITH_TIMEOUT(reg->lastConnectState(3), 1, kWait);
    // Closing from the register side must be logged as an ignored connect-state command rather
    // than reported to the register.
    reg->closeChannel(3);
    QVERIFY(m_brivane->waitForVyxLog(QStringLiteral("[Ofd-1] ignore to send command U2E_TLV_RX_CONNECT_STATE3")));
    QTRY_COMPARE_WITH_TIMEOUT(server->openConnectionCount(), 0, kWait);
    // Only the connect report was ever sent on channel 3, so the close produced no state 0.
    QCOMPARE(reg->connectStates(3), QList<int>{1});
    QVERIFY(reg->protocolErrors().isEmpty());
}

void EndToEndTest::bytesSentWithTheConnectRequestWaitForTheConnection()
{
    // A sink server with no answer; it only collects what it receives.
    TestOfdServer* server = addServer({TestOfdServer::Mode::Sink, 0});
    // Binds to a free loopback port and frees it again, so that a later connect to that port is
    // refused.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 refusingPort = closed.serverPort();
    closed.close();
    SimulatedRegister* reg = addRegister(QStringLiteral("COM7"));
    QVERIFY(startBrivane({reg}));
    QVERIFY(handshake(QStringLiteral("1")));

    // Encodes the port as two bytes, low byte first; port 0x1F90 becomes 90 1F.
    const auto portValue = [](quint16 port) { return QByteArray(1, char(port & 0xFF)) + char(port >> 8); };
    // Port, host and the first bytes in one write: the bytes reach the
    // bridge while the channel is still connecting.
    reg->sendRaw(TlvCommand::frame(U2eTag::txPort0, portValue(server->port())) +
        TlvCommand::frame(U2eTag::txConnect0, "127.0.0.1") + TlvCommand::frame(U2eTag::txData0, "early") +
        TlvCommand::frame(U2eTag::txData0, " and next"));
    // Both data frames arrive in order on connection 1 as one 14-byte stream, so the bytes held
    // during connecting were neither lost nor reordered.
    QTRY_COMPARE_WITH_TIMEOUT(server->received(1), QByteArray("early and next"), kWait);
    // Exactly one state, connected, was reported on channel 0.
    QCOMPARE(reg->connectStates(0), QList<int>{1});

    // A connection that cannot be made drops them, and says how many.
    reg->sendRaw(TlvCommand::frame(U2eTag::txPort0 + 1, portValue(refusingPort)) +
        TlvCommand::frame(U2eTag::txConnect0 + 1, "127.0.0.1") + TlvCommand::frame(U2eTag::txData0 + 1, "lost!"));
    // The refused connection is reported as state 0.
    QTRY_COMPARE_WITH_TIMEOUT(reg->lastConnectState(1), 0, kWait);
    // "lost!" is the 5 bytes held while connecting, and they are counted in the error line.
    QVERIFY(m_brivane->waitForVyxLog(QStringLiteral("ERROR [TCP1-1] No connection, 5 bytes dropped")));
    // Nothing was written to a socket for that channel.
    QVERIFY(!m_brivane->vyxLog().contains(QStringLiteral("[TCP1-1] tcp write")));
    QVERIFY(reg->protocolErrors().isEmpty());
}

void EndToEndTest::lineDropPausesAndReportsAfterTheLineReturns()
{
    // A receipt server with an answer size of 0.
    TestOfdServer* server = addServer({TestOfdServer::Mode::Receipt, 0});
    SimulatedRegister* reg = addRegister(QStringLiteral("COM7"));
    QVERIFY(startBrivane({reg}));
    QVERIFY(handshake(QStringLiteral("1")));
    reg->connectChannel(0, QStringLiteral("127.0.0.1"), server->port());
    QTRY_COMPARE_WITH_TIMEOUT(reg->lastConnectState(0), 1, kWait);

    // Half a document is on its way when the line drops.
    const QByteArray document = OfdDocument::makeDocument(OfdDocument::patternBytes(5, 6000));
    // Only the first 3000 bytes of the document are sent, and the test waits until the server has
    // them all before dropping the line.
    reg->sendData(0, document.left(3000));
    QTRY_COMPARE_WITH_TIMEOUT(server->received(1).size(), 3000, kWait);
    QSignalSpy closed(server, &TestOfdServer::connectionClosed);
    reg->dropLink();
    // The first pause is logged at start-up, so a second one is the pause caused by the drop.
    QVERIFY(m_brivane->waitForVyxLogCount(QStringLiteral("[Ofd-1] pause"), 2));
    QVERIFY(closed.count() > 0 || closed.wait(kWait));
    // While the line is down no disconnect report can reach the register, so the channel still
    // shows only the connected state.
    QCOMPARE(reg->connectStates(0), QList<int>{1});

    // Frames after this index are what the bridge sends once the line is back.
    const int before = int(reg->frames().size());
    QVERIFY(reg->restoreLink());
    QVERIFY(m_brivane->waitForVyxLog(QStringLiteral("[Ofd-1] continue")));
    QTRY_COMPARE_WITH_TIMEOUT(reg->lastConnectState(0), 0, kWait);
    const auto frames = reg->frames();
    // After the line returns, the bridge asks for the version again before it reports that channel
    // 0 was lost.
    const int request = indexOfFrame(frames, U2eTag::rxRequestVersion, before);
    const int report = indexOfFrame(frames, U2eTag::rxConnectState0, before, QByteArray(1, '\0'));
    QVERIFY(request >= before);
    QVERIFY(report > request);
    const QString log = m_brivane->vyxLog();
    // The last pause must be followed by a continue.
    QVERIFY(log.lastIndexOf(QStringLiteral("[Ofd-1] continue")) > log.lastIndexOf(QStringLiteral("[Ofd-1] pause")));

    // After the report the register can connect again and finish its document.
    reg->connectChannel(0, QStringLiteral("127.0.0.1"), server->port());
    QTRY_COMPARE_WITH_TIMEOUT(reg->lastConnectState(0), 1, kWait);
    reg->setGrantPlan(0, {127});
    reg->sendData(0, document);
    QTRY_VERIFY_WITH_TIMEOUT(reg->received(0).size() > 0 && reg->received(0) == server->sent(2), kWait);
    QVERIFY(reg->protocolErrors().isEmpty());
}

void EndToEndTest::exchangeLogGoesToDebugLogAndConsoleOnly()
{
    SimulatedRegister* reg = addRegister(QStringLiteral("COM7"));
    // Leaves the version request unanswered so that the log frame below arrives while the bridge
    // still waits.
    reg->setAutoAnswerVersion(false);
    QVERIFY(startBrivane({reg}));
    QTRY_VERIFY_WITH_TIMEOUT(reg->versionRequests() >= 1, kWait);
    // Still written while the version is awaited.
    reg->sendLog(2, QByteArray::fromHex("CC"));
    QVERIFY(m_brivane->waitForVyxLog(QStringLiteral("[Ofd-1] Command ignored, wait for version")));
    reg->answerVersion();
    QVERIFY(handshake(QStringLiteral("1")));

    // Types 1 to 4 are the start and continuation of sending to and receiving from the ФН, 5 is an
    // exchange error (with a code, or unknown when empty) and 9 is a type with no decoded line.
    reg->sendLog(1, QByteArray::fromHex("AABB"));
    reg->sendLog(3, QByteArray::fromHex("0102"));
    reg->sendLog(4, QByteArray());
    reg->sendLog(5, QByteArray::fromHex("FF"));
    reg->sendLog(5, QByteArray());
    reg->sendLog(9, QByteArray::fromHex("00"));
    const QStringList expected{
        QStringLiteral("[Debug-1] 02 CC (2 bytes)"),
        QStringLiteral("[Debug-1] Продолжение передачи сообщения в ФН: [CC (1 bytes)]"),
        QStringLiteral("[Debug-1] 01 AA BB (3 bytes)"),
        QStringLiteral("[Debug-1] Начало передачи сообщения в ФН: [AA BB (2 bytes)]"),
        QStringLiteral("[Debug-1] Начало приема сообщения от ФН: [01 02 (2 bytes)]"),
        QStringLiteral("[Debug-1] Продолжение приема сообщения от ФН: [ (0 bytes)]"),
        QStringLiteral("[Debug-1] Ошибка в процессе обмена с ФН [FF]"),
        QStringLiteral("[Debug-1] Неизвестная ошибка в процессе обмена с ФН"),
        QStringLiteral("[Debug-1] 09 00 (2 bytes)"),
    };
    // Waits for the last expected line; the lines are checked only after it appears, since they
    // are written in order.
    QTRY_VERIFY_WITH_TIMEOUT(m_brivane->debugLog().contains(expected.last()), kWait);
    const QString debugLog = m_brivane->debugLog();
    qsizetype position = 0;
    // Each line is searched for from where the one before it was found, which checks both that it
    // is present and that it comes in order.
    for (const QString& line : expected) {
        const qsizetype found = debugLog.indexOf(line, position);
        QVERIFY2(found >= 0, qPrintable(QStringLiteral("missing or out of order: %1").arg(line)));
        position = found;
    }
    // The error line, seventh in the list, must also reach the console output.
    QTRY_VERIFY_WITH_TIMEOUT(m_brivane->output().contains(expected.at(6)), kWait);
    const QString vyxLog = m_brivane->vyxLog();
    // The decoded exchange lines go only to Debug.log and the console; Vyx.log records just the
    // received command.
    QVERIFY(!vyxLog.contains(QStringLiteral("ФН")));
    QVERIFY(!vyxLog.contains(QStringLiteral("[Debug-1]")));
    QVERIFY(vyxLog.contains(QStringLiteral("[Ofd-1] Command <-- U2E_TLV_TX_LOG")));
}

void EndToEndTest::badInputFromOneRegisterLeavesTheOtherWorking()
{
    TestOfdServer* server = addServer({TestOfdServer::Mode::Receipt, 10240});
    // Register 1 gets the bad input and register 2 a normal transfer; both complete the handshake
    // first.
    SimulatedRegister* bad = addRegister(QStringLiteral("COM7"));
    SimulatedRegister* good = addRegister(QStringLiteral("COM8"));
    QVERIFY(startBrivane({bad, good}));
    QVERIFY(handshake(QStringLiteral("1")));
    QVERIFY(handshake(QStringLiteral("2")));
    // Nothing of the broken register may follow its incomplete frame below:
    // the stream has no markers, so any later byte would complete it.
    bad->setAutoAnswerVersion(false);

    // Random well-formed frames of every tag but the connect requests (which
    // would reach for random hosts), then the particular cases.
    QRandomGenerator random(4711);
    QByteArray garbage;
    for (int i = 0; i < 300; ++i) {
        quint8 tag = quint8(random.bounded(256));
        // Connect tags of the four channels are replaced by 0x0b, which the bridge must log as an
        // unknown command.
        if (tag >= U2eTag::txConnect0 && tag < U2eTag::txConnect0 + 4)
            tag = 0x0b;
        // Values of 0 to 255 bytes of random content.
        QByteArray value(random.bounded(256), Qt::Uninitialized);
        for (char& byte : value)
            byte = char(random.bounded(256));
        garbage += TlvCommand::frame(tag, value);
    }
    bad->sendRaw(garbage);
    // A one-byte port value, a connect without a usable port, a 255-byte host and a host that does
    // not resolve.
    bad->sendFrame(U2eTag::txPort0, QByteArray(1, '\x05'));
    bad->sendFrame(U2eTag::txConnect0, "127.0.0.1");
    bad->sendFrame(U2eTag::txConnect0 + 1, QByteArray(255, 'a'));
    bad->connectChannel(2, QStringLiteral("nonexistent.invalid"), 443);
    // A frame that announces 5 bytes and gets 3.
    bad->sendRaw(QByteArray::fromHex("9305010203"));

    good->connectChannel(0, QStringLiteral("127.0.0.1"), server->port());
    QTRY_COMPARE_WITH_TIMEOUT(good->lastConnectState(0), 1, kWait);
    good->setGrantPlan(0, {127, 9});
    // A 10232-byte payload; the 10240 bytes awaited below are the server's answer size, not the
    // document.
    const QByteArray document = OfdDocument::makeDocument(OfdDocument::patternBytes(11, 10232));
    good->sendData(0, document);
    QTRY_COMPARE_WITH_TIMEOUT(good->received(0).size(), 10240, 60000);
    QCOMPARE(server->connectionCount(), 1);
    VERIFY_SAME_BYTES(good->received(0), server->sent(1));
    QVERIFY(good->protocolErrors().isEmpty());

    QVERIFY(m_brivane->vyxLog().contains(QStringLiteral("[Ofd-1] Command <-- UNKNOWN (0b)")));
    // The bad input must neither crash the bridge nor stop it.
    QVERIFY(m_brivane->isRunning());
    // The broken register's worker may still be waiting for the rest of its
    // incomplete frame; the service stops all the same, without sitting out
    // the 10 s frame limit.
    QElapsedTimer stopping;
    stopping.start();
    QVERIFY2(m_brivane->terminate(5000), "Brivane did not end within 5 s of SIGTERM");
    qInfo("Brivane ended %lld ms after SIGTERM", qint64(stopping.elapsed()));
    // A normal exit with code 0 shows that SIGTERM was handled and not fatal.
    QCOMPARE(m_brivane->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_brivane->exitCode(), 0);
}

void EndToEndTest::sigtermDuringTransfersEndsEveryPairAndExitsZero()
{
    // Sinks that pour 1 MiB into each connection and swallow what comes.
    TestOfdServer::Options options{TestOfdServer::Mode::Sink, 1 << 20};
    // The received bytes are not kept, so a megabyte per connection does not pile up in the test.
    options.keepReceived = false;
    // One sink serves all four connections, two channels on each of two registers.
    TestOfdServer* server = addServer(options);
    const std::array<SimulatedRegister*, 2> regs{
        addRegister(QStringLiteral("COM7")), addRegister(QStringLiteral("COM8"))};
    QVERIFY(startBrivane({regs[0], regs[1]}));
    QVERIFY(handshake(QStringLiteral("1")));
    QVERIFY(handshake(QStringLiteral("2")));
    for (SimulatedRegister* reg : regs)
        for (int channel = 0; channel < 2; ++channel) {
            reg->connectChannel(channel, QStringLiteral("127.0.0.1"), server->port());
            reg->setGrantPlan(channel, {127});
        }
    for (SimulatedRegister* reg : regs)
        for (int channel = 0; channel < 2; ++channel) {
            QTRY_COMPARE_WITH_TIMEOUT(reg->lastConnectState(channel), 1, kWait);
            // 200000 raw pattern bytes, not a document, keep the upstream busy while the sink
            // answers.
            reg->sendData(channel, OfdDocument::patternBytes(quint32(channel + 1), 200000));
        }
    // Both directions are moving on every channel.
    for (SimulatedRegister* reg : regs)
        for (int channel = 0; channel < 2; ++channel)
            QTRY_VERIFY_WITH_TIMEOUT(reg->received(channel).size() > 1000, kWait);
    // All four connections must still be open when SIGTERM arrives, so the stop really interrupts
    // live transfers.
    QCOMPARE(server->openConnectionCount(), 4);
    // More than one thread shows that the workers are running when the signal arrives.
    QVERIFY(m_brivane->threadCount() > 1);

    QElapsedTimer stopping;
    stopping.start();
    QVERIFY2(m_brivane->terminate(10000), "Brivane did not end within 10 s of SIGTERM");
    qInfo("Brivane ended %lld ms after SIGTERM", qint64(stopping.elapsed()));
    QCOMPARE(m_brivane->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_brivane->exitCode(), 0);
    // Every connection to the sink must be closed after the exit, so no pair was left behind.
    QTRY_COMPARE_WITH_TIMEOUT(server->openConnectionCount(), 0, kWait);
    for (SimulatedRegister* reg : regs)
        QVERIFY(reg->protocolErrors().isEmpty());
}

void EndToEndTest::commandLineToolsCarryADocumentAsTheDemoDoes()
{
    QProcess server;
    // Port 0 lets the server pick a free port, which it prints in its first output line.
    server.start(TestHostEnvironment::binDir() + QStringLiteral("/ofd-test-server"),
        {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--answer-size"), QStringLiteral("500")});
    QVERIFY2(server.waitForStarted(10000), qPrintable(server.errorString()));
    QString serverOutput;
    // Output is gathered until a full line has arrived, then the port is taken from it.
    QTRY_VERIFY_WITH_TIMEOUT(
        (serverOutput += QString::fromUtf8(server.readAllStandardOutput())).contains(QLatin1Char('\n')), kWait);
    static const QRegularExpression listening(QStringLiteral("^listening 127\\.0\\.0\\.1:(\\d+) mode receipt"));
    const QString port = listening.match(serverOutput).captured(1);
    QVERIFY2(!port.isEmpty(), qPrintable(serverOutput));

    QProcess regsim;
    regsim.setProcessChannelMode(QProcess::MergedChannels);
    // regsim runs the script on its own port COM5: wait for the version, log, connect, send a
    // 300-byte document, expect the 500-byte receipt, close and report.
    regsim.start(TestHostEnvironment::binDir() + QStringLiteral("/regsim"),
        {QStringLiteral("--com"), QStringLiteral("COM5"), QStringLiteral("--timeout"), QStringLiteral("20"),
            QStringLiteral("-c"),
            QStringLiteral("wait-version; log 1 0102; connect 0 127.0.0.1 %1; wait-connected 0; grants 0 127,5; "
                           "send 0 document:300; expect-receipt 0; close 0; report")
                .arg(port)});
    QVERIFY2(regsim.waitForStarted(10000), qPrintable(regsim.errorString()));
    // Brivane is configured and started only once regsim's COM5 link exists in the COM directory,
    // so the port is there when Brivane opens it.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(m_environment->comDir() + QStringLiteral("/COM5")).isSymLink(), kWait);
    QVERIFY(m_brivane->writeSettings({{QStringLiteral("1"), QStringLiteral("COM5")}}));
    QVERIFY(m_brivane->start());

    // regsim ends on its own once the script is done or its 20 s timeout passes.
    QTRY_COMPARE_WITH_TIMEOUT(regsim.state(), QProcess::NotRunning, 60000);
    const QString output = QString::fromUtf8(regsim.readAll());
    QVERIFY2(regsim.exitStatus() == QProcess::NormalExit && regsim.exitCode() == 0, qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("receipt on channel 0 (500 bytes")), qPrintable(output));
    QVERIFY(output.contains(QStringLiteral("RECEIPT 1 for document of 300 bytes")));
    // The document of 300 bytes goes out as 308 bytes, the same count the server prints for its
    // closed connection.
    QVERIFY(output.contains(QStringLiteral("channel 0: sent 308 bytes")));
    QVERIFY(output.contains(QStringLiteral("received 500 bytes")));
    QTRY_VERIFY_WITH_TIMEOUT(
        m_brivane->debugLog().contains(QStringLiteral("[Debug-1] Начало передачи сообщения в ФН: [01 02 (2 bytes)]")),
        kWait);

    ::kill(pid_t(server.processId()), SIGTERM);
    QVERIFY(server.waitForFinished(10000));
    QCOMPARE(server.exitCode(), 0);
    serverOutput += QString::fromUtf8(server.readAllStandardOutput());
    QVERIFY2(serverOutput.contains(QStringLiteral("closed 1: received 308 bytes")), qPrintable(serverOutput));
}

QTEST_GUILESS_MAIN(EndToEndTest)
#include "EndToEndTest.moc"
