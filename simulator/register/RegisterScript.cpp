// Script runner of the regsim tool.
#include "RegisterScript.h"

#include "ConditionWait.h"
#include "DocumentReader.h"
#include "OfdDocument.h"
#include "SimulatedRegister.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

RegisterScript::RegisterScript(SimulatedRegister* simulatedRegister, QObject* parent)
    : QObject(parent)
    , m_register(simulatedRegister)
{ }

// '#' cuts the rest of a line before ';' splits it, so "connect 0 h 1; sleep 5 # x" gives "connect
// 0 h 1" and "sleep 5". A '#' inside a payload also ends the line: "send 0 text:a#b" sends just
// "a". Blank commands are dropped.
QStringList RegisterScript::parse(const QString& script)
{
    QStringList commands;
    const auto lines = script.split(QLatin1Char('\n'));
    for (QString line : lines) {
        const qsizetype comment = line.indexOf(QLatin1Char('#'));
        if (comment >= 0)
            line.truncate(comment);
        const auto parts = line.split(QLatin1Char(';'));
        for (const QString& part : parts) {
            const QString command = part.trimmed();
            if (!command.isEmpty())
                commands.append(command);
        }
    }
    return commands;
}

QString RegisterScript::help()
{
    return QStringLiteral("Commands (CH is a channel 0-3; waits end with a failure after --timeout):\n"
                          "  wait-version [N]        wait until N version requests have come (each is answered)\n"
                          "  version V               version byte of the answers (3 unless changed)\n"
                          "  answer on|off           answer version requests or not\n"
                          "  ask-version             U2E_TLV_TX_REQUEST_VERSION\n"
                          "  connect CH HOST PORT    U2E_TLV_TX_PORTn then U2E_TLV_TX_CONNECTn\n"
                          "  wait-connected CH       wait for U2E_TLV_RX_CONNECT_STATEn 01\n"
                          "  wait-disconnected CH    wait for U2E_TLV_RX_CONNECT_STATEn 00\n"
                          "  grants CH S1,S2,...     grant these budgets in a cycle, one after each data frame\n"
                          "  grant CH SIZE           one U2E_TLV_TX_PACKET_SIZEn\n"
                          "  send CH PAYLOAD         U2E_TLV_TX_DATAn frames; PAYLOAD is document:SIZE (a framed\n"
                          "                          document for the test OFD server), pattern:SIZE, text:TEXT,\n"
                          "                          hex:HEX or file:PATH\n"
                          "  chunk SIZE              largest U2E_TLV_TX_DATAn value (255 unless changed)\n"
                          "  expect CH BYTES         wait until BYTES bytes have come on the channel\n"
                          "  expect-receipt CH       wait for the next whole receipt on the channel and show it\n"
                          "  close CH                U2E_TLV_TX_CONNECTn_CLOSE\n"
                          "  log KIND [HEX]          U2E_TLV_TX_LOG with the kind byte and payload\n"
                          "  frame TAG [HEX]         any frame (TAG in hexadecimal)\n"
                          "  raw HEX                 raw bytes on the line\n"
                          "  drop | restore          drop the line / bring it back under the same COM name\n"
                          "  sleep MS                let MS milliseconds pass\n"
                          "  report                  bytes and SHA-256 per channel\n");
}

// Each command is echoed as "> command" before it runs. A failure stops the run, but whatever
// earlier commands did to the register stays.
bool RegisterScript::run(const QStringList& commands)
{
    for (const QString& command : commands) {
        emit line(QStringLiteral("> %1").arg(command));
        if (!runCommand(command))
            return false;
    }
    return true;
}

// Returns false so that callers can write "return fail(...)" and leave the reason in errorString()
// in one step.
bool RegisterScript::fail(const QString& reason)
{
    m_errorString = reason;
    return false;
}

// A missing word reads as an empty string, which fails toInt, so "close" with no channel is
// reported here rather than used as channel 0.
bool RegisterScript::channelArgument(const QStringList& words, int index, int* channel)
{
    bool ok = false;
    *channel = words.value(index).toInt(&ok);
    if (!ok || *channel < 0 || *channel >= SimulatedRegister::channelCount)
        return fail(QStringLiteral("'%1': channel must be 0 to 3").arg(words.join(QLatin1Char(' '))));
    return true;
}

bool RegisterScript::payload(const QString& payloadText, int channel, QByteArray* bytes)
{
    // With no colon, left(-1) returns the whole text as the kind and the argument stays empty.
    const qsizetype colon = payloadText.indexOf(QLatin1Char(':'));
    const QString kind = payloadText.left(colon);
    const QString argument = colon < 0 ? QString() : payloadText.mid(colon + 1);
    bool ok = false;
    if (kind == QLatin1String("document") || kind == QLatin1String("pattern")) {
        const int size = argument.toInt(&ok);
        if (!ok || size < 0)
            return fail(QStringLiteral("'%1': bad size").arg(payloadText));
        // The pattern seed adds 16 per document made so far, plus the channel, to a fixed base.
        // The first payload on channel 2 gets base + 18, and the next one on channel 2 gets base +
        // 34. Every "document" or "pattern" payload therefore differs from the ones before it.
        const QByteArray body = OfdDocument::patternBytes(quint32(0x5EED0000u + ++m_documents * 16 + channel), size);
        *bytes = kind == QLatin1String("document") ? OfdDocument::makeDocument(body) : body;
        if (kind == QLatin1String("document"))
            emit line(QStringLiteral("document of %1 bytes, sha256 %2")
                          .arg(size)
                          .arg(QString::fromLatin1(OfdDocument::sha256Hex(body))));
        return true;
    }
    if (kind == QLatin1String("text")) {
        *bytes = argument.toUtf8();
        return true;
    }
    if (kind == QLatin1String("hex")) {
        *bytes = QByteArray::fromHex(argument.toLatin1());
        return true;
    }
    if (kind == QLatin1String("file")) {
        // The whole file is read into memory and then sent in one sendData call.
        QFile file(argument);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read %1: %2").arg(argument, file.errorString()));
        *bytes = file.readAll();
        return true;
    }
    return fail(QStringLiteral("'%1': unknown payload kind").arg(payloadText));
}

bool RegisterScript::runCommand(const QString& command)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Missing arguments later read as empty strings through value(), so numeric parses of absent
    // words fail instead of indexing past the list.
    const QStringList words = command.split(blanks, Qt::SkipEmptyParts);
    const QString verb = words.value(0);
    int channel = 0;
    bool ok = false;

    if (verb == QLatin1String("wait-version")) {
        // A count that does not parse reads as 0 and qMax raises it to 1. The target is relative
        // to the requests seen at this moment: with 2 already counted, "wait-version 3" waits
        // until 5.
        const int count = words.size() > 1 ? words.at(1).toInt() : 1;
        const int target = m_register->versionRequests() + qMax(count, 1);
        if (!waitUntil([&] { return m_register->versionRequests() >= target; }, m_timeoutMs))
            return fail(QStringLiteral("no version request within %1 ms").arg(m_timeoutMs));
        emit line(QStringLiteral("version requests so far: %1").arg(m_register->versionRequests()));
        return true;
    }
    if (verb == QLatin1String("version")) {
        // A value that does not parse sets version 0.
        m_register->setVersion(words.value(1).toInt());
        return true;
    }
    if (verb == QLatin1String("answer")) {
        // Anything but the exact word "off", including a missing word, turns answering on.
        m_register->setAutoAnswerVersion(words.value(1) != QLatin1String("off"));
        return true;
    }
    if (verb == QLatin1String("ask-version")) {
        m_register->requestBridgeVersion();
        return true;
    }
    if (verb == QLatin1String("connect")) {
        if (!channelArgument(words, 1, &channel))
            return false;
        const uint port = words.value(3).toUInt(&ok);
        // Exactly four words are required, so a host name cannot contain blanks.
        if (words.size() != 4 || !ok || port > 65535)
            return fail(QStringLiteral("usage: connect CH HOST PORT"));
        m_register->connectChannel(channel, words.at(2), quint16(port));
        return true;
    }
    if (verb == QLatin1String("wait-connected") || verb == QLatin1String("wait-disconnected")) {
        if (!channelArgument(words, 1, &channel))
            return false;
        const int wanted = verb == QLatin1String("wait-connected") ? 1 : 0;
        // Only connect states that arrive after this index count in the wait. Example: states [1,
        // 0] and "wait-connected" means the last state is 0, so the command waits for a new 1
        // beyond index 2.
        const qsizetype seen = m_register->connectStates(channel).size();
        // A state that came before this command counts when it is the last one.
        const bool already = m_register->lastConnectState(channel) == wanted;
        if (!already &&
            !waitUntil(
                [&] {
                    const auto states = m_register->connectStates(channel);
                    return states.mid(seen).contains(wanted);
                },
                m_timeoutMs))
            return fail(QStringLiteral("channel %1 not %2 within %3 ms")
                            .arg(channel)
                            .arg(wanted ? QStringLiteral("connected") : QStringLiteral("disconnected"))
                            .arg(m_timeoutMs));
        emit line(QStringLiteral("channel %1 %2")
                      .arg(channel)
                      .arg(wanted ? QStringLiteral("connected") : QStringLiteral("disconnected")));
        return true;
    }
    if (verb == QLatin1String("grants")) {
        if (!channelArgument(words, 1, &channel))
            return false;
        QList<int> sizes;
        // Grants are limited to a signed byte here, while "grant" also accepts 128 to 255. A
        // missing or empty list sets an empty plan, which sends no further grants on that channel.
        const auto parts = words.value(2).split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString& part : parts) {
            const int size = part.toInt(&ok);
            if (!ok || size < -128 || size > 127)
                return fail(QStringLiteral("'%1': grants are -128 to 127").arg(command));
            sizes.append(size);
        }
        m_register->setGrantPlan(channel, sizes);
        return true;
    }
    if (verb == QLatin1String("grant")) {
        if (!channelArgument(words, 1, &channel))
            return false;
        const int size = words.value(2).toInt(&ok);
        if (!ok || size < -128 || size > 255)
            return fail(QStringLiteral("usage: grant CH SIZE"));
        m_register->grant(channel, size);
        return true;
    }
    if (verb == QLatin1String("send")) {
        if (!channelArgument(words, 1, &channel))
            return false;
        // The payload text is the rest of the command, blanks included.
        static const QRegularExpression sendPattern(QStringLiteral("^send\\s+\\S+\\s+(.*)$"));
        // Because parse() already removed '#' comments and ';', the captured text holds any inner
        // blanks: "send 1 text:hello world" sends "hello world".
        const QString payloadText = sendPattern.match(command).captured(1);
        QByteArray bytes;
        if (payloadText.isEmpty() || !payload(payloadText, channel, &bytes))
            return m_errorString.isEmpty() ? fail(QStringLiteral("usage: send CH PAYLOAD")) : false;
        m_register->sendData(channel, bytes);
        return true;
    }
    if (verb == QLatin1String("chunk")) {
        // SimulatedRegister clamps the size to at least 1, so a value that does not parse (0)
        // becomes 1.
        m_register->setDataChunkSize(words.value(1).toInt());
        return true;
    }
    if (verb == QLatin1String("expect")) {
        if (!channelArgument(words, 1, &channel))
            return false;
        // BYTES is a total over everything received on the channel, not a count since this
        // command: with 60 bytes already in, "expect 0 100" waits for 40 more.
        const qint64 bytes = words.value(2).toLongLong(&ok);
        if (!ok)
            return fail(QStringLiteral("usage: expect CH BYTES"));
        if (!waitUntil([&] { return m_register->received(channel).size() >= bytes; }, m_timeoutMs))
            return fail(QStringLiteral("channel %1: %2 of %3 bytes within %4 ms")
                            .arg(channel)
                            .arg(m_register->received(channel).size())
                            .arg(bytes)
                            .arg(m_timeoutMs));
        emit line(
            QStringLiteral("channel %1: %2 bytes received").arg(channel).arg(m_register->received(channel).size()));
        return true;
    }
    if (verb == QLatin1String("expect-receipt")) {
        if (!channelArgument(words, 1, &channel))
            return false;
        std::optional<DocumentReader::Frame> receipt;
        qsizetype consumed = 0;
        // Each poll parses again from the saved offset with a fresh DocumentReader. consumed is
        // what the reader took: with 300 bytes after the offset and a 120-byte first receipt, 180
        // stay buffered and consumed is 120. The wait also stops on a reader error, and the check
        // after it then fails because receipt is empty.
        const auto complete = [&] {
            DocumentReader reader;
            const QByteArray rest = m_register->received(channel).mid(m_receiptOffset[size_t(channel)]);
            reader.feed(rest);
            receipt = reader.next();
            consumed = rest.size() - reader.buffered();
            return receipt.has_value() || reader.hasError();
        };
        if (!waitUntil(complete, m_timeoutMs) || !receipt)
            return fail(QStringLiteral("channel %1: no whole receipt within %2 ms").arg(channel).arg(m_timeoutMs));
        // The offset moves only after a whole receipt is found, so the next expect-receipt starts
        // right after this one. It does not move after a failure.
        m_receiptOffset[size_t(channel)] += consumed;
        // A body without '\n' gives indexOf -1, and left(-1) then shows the whole body.
        const QByteArray firstLine = receipt->body.left(receipt->body.indexOf('\n'));
        emit line(
            QStringLiteral("receipt on channel %1 (%2 bytes, sha256 %3): %4")
                .arg(channel)
                .arg(consumed)
                .arg(QString::fromLatin1(OfdDocument::sha256Hex(OfdDocument::frame(receipt->magic, receipt->body))))
                .arg(QString::fromLatin1(firstLine)));
        return true;
    }
    if (verb == QLatin1String("close")) {
        if (!channelArgument(words, 1, &channel))
            return false;
        m_register->closeChannel(channel);
        return true;
    }
    if (verb == QLatin1String("log")) {
        const int kind = words.value(1).toInt(&ok);
        // KIND must fit one byte. A missing HEX word gives an empty payload.
        if (!ok || kind < 0 || kind > 255)
            return fail(QStringLiteral("usage: log KIND [HEX]"));
        m_register->sendLog(kind, QByteArray::fromHex(words.value(2).toLatin1()));
        return true;
    }
    if (verb == QLatin1String("frame")) {
        // TAG is read in base 16, so "frame 1f" sends tag 0x1F.
        const uint tag = words.value(1).toUInt(&ok, 16);
        if (!ok || tag > 255)
            return fail(QStringLiteral("usage: frame TAG [HEX]"));
        m_register->sendFrame(quint8(tag), QByteArray::fromHex(words.value(2).toLatin1()));
        return true;
    }
    if (verb == QLatin1String("raw")) {
        // All remaining words are joined before decoding, so blanks may separate bytes: "raw 01 02
        // ff" sends three bytes.
        m_register->sendRaw(QByteArray::fromHex(words.mid(1).join(QString()).toLatin1()));
        return true;
    }
    if (verb == QLatin1String("drop")) {
        m_register->dropLink();
        return true;
    }
    if (verb == QLatin1String("restore")) {
        if (!m_register->restoreLink())
            return fail(QStringLiteral("cannot restore the line: %1").arg(m_register->errorString()));
        return true;
    }
    if (verb == QLatin1String("sleep")) {
        const int ms = words.value(1).toInt(&ok);
        if (!ok || ms < 0)
            return fail(QStringLiteral("usage: sleep MS"));
        // The deadline ends the wait. The extra 1000 ms keeps waitUntil's own timeout from ending
        // it first. Events keep being handled while sleeping, so the register still answers
        // frames.
        QDeadlineTimer deadline(ms);
        waitUntil([&] { return deadline.hasExpired(); }, ms + 1000);
        return true;
    }
    if (verb == QLatin1String("report")) {
        const auto lines = report();
        for (const QString& text : lines)
            emit line(text);
        return true;
    }
    return fail(QStringLiteral("unknown command '%1' (see --help)").arg(verb));
}

// Channels with nothing sent, nothing received and no connect state are left out. The
// protocol-error line comes last, only when there is at least one error.
QStringList RegisterScript::report() const
{
    QStringList lines;
    for (int channel = 0; channel < SimulatedRegister::channelCount; ++channel) {
        const QByteArray sent = m_register->sent(channel);
        const QByteArray received = m_register->received(channel);
        if (sent.isEmpty() && received.isEmpty() && m_register->connectStates(channel).isEmpty())
            continue;
        lines.append(QStringLiteral("channel %1: sent %2 bytes sha256 %3, received %4 bytes sha256 %5")
                         .arg(channel)
                         .arg(sent.size())
                         .arg(QString::fromLatin1(OfdDocument::sha256Hex(sent)))
                         .arg(received.size())
                         .arg(QString::fromLatin1(OfdDocument::sha256Hex(received))));
    }
    if (!m_register->protocolErrors().isEmpty())
        lines.append(
            QStringLiteral("protocol errors: %1").arg(m_register->protocolErrors().join(QStringLiteral("; "))));
    return lines;
}
