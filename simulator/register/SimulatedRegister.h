// The register's side of the U2E protocol on the master side of a
// pseudo-terminal whose slave is linked into the COM port folder: it answers
// the bridge's version requests, opens and closes channels, sends document
// bytes, grants budgets, collects what the bridge delivers, sends exchange-log
// frames, and can drop and restore the line. It also checks the bridge's
// side of the flow control and records every frame it gets.
#pragma once

#include "TlvCommand.h"
#include "U2eFrameDecoder.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>

class PseudoTerminal;

class SimulatedRegister : public QObject
{
    Q_OBJECT
public:
    static constexpr int channelCount = 4;

    explicit SimulatedRegister(const QString& comName, QObject* parent = nullptr);
    // A register without a line of its own, for a station that carries its
    // U2E stream inside another protocol: its bytes leave through
    // lineOutput() and arrive through feedLine(). open() and the link calls
    // then do nothing.
    struct DetachedLine
    { };
    explicit SimulatedRegister(DetachedLine, QObject* parent = nullptr);
    ~SimulatedRegister() override;

    // Makes the pseudo-terminal and links it as the COM name; false (with
    // errorString()) on failure.
    bool open();
    QString errorString() const { return m_errorString; }
    QString comName() const { return m_comName; }
    QString slavePath() const;
    bool isLinkUp() const;

    // Version byte sent in answer to U2E_TLV_RX_REQUEST_VERSION (3 unless
    // changed), and whether requests are answered at all.
    void setVersion(int version) { m_version = version; }
    void setAutoAnswerVersion(bool on) { m_autoAnswerVersion = on; }
    // Whether sent and received bytes and every frame are kept for sent(),
    // received() and frames() (on unless changed); a long soak turns it off
    // and follows the notifications instead.
    void setKeepHistory(bool keep) { m_keepHistory = keep; }
    // Largest value of one U2E_TLV_TX_DATAn frame (1 to 255).
    void setDataChunkSize(int size);

    // Bytes from the bridge, for a register with a detached line.
    void feedLine(const QByteArray& bytes);

    // Register -> bridge.
    void sendRaw(const QByteArray& bytes);
    void sendFrame(quint8 tag, const QByteArray& value);
    void answerVersion();
    void requestBridgeVersion();
    void setPort(int channel, quint16 port);
    void setHost(int channel, const QByteArray& host);
    // U2E_TLV_TX_PORTn, then U2E_TLV_TX_CONNECTn.
    void connectChannel(int channel, const QString& host, quint16 port);
    // Splits the bytes into U2E_TLV_TX_DATAn frames of the chunk size.
    void sendData(int channel, const QByteArray& bytes);
    // One U2E_TLV_TX_PACKET_SIZEn (size as a signed byte).
    void grant(int channel, int size);
    // Grants in a cycle: the first at once, the next one after each
    // U2E_TLV_RX_DATAn and again after every version answer (the bridge drops
    // grants when the line drops). An empty list stops granting.
    void setGrantPlan(int channel, const QList<int>& sizes);
    void closeChannel(int channel);
    // U2E_TLV_TX_LOG with the kind byte and the payload.
    void sendLog(int kind, const QByteArray& payload);

    // Closes the master side: the bridge's port sees the line drop.
    void dropLink();
    // A new pseudo-terminal linked under the same COM name.
    bool restoreLink();

    // What came from the bridge.
    QByteArray received(int channel) const { return m_received.at(size_t(channel)); }
    QByteArray sent(int channel) const { return m_sent.at(size_t(channel)); }
    // Values of every U2E_TLV_RX_CONNECT_STATEn, in order (1 connected, 0 not).
    QList<int> connectStates(int channel) const { return m_connectStates.at(size_t(channel)); }
    int lastConnectState(int channel) const;
    int versionRequests() const { return m_versionRequests; }
    // Every frame from the bridge, in order.
    QList<TlvCommand> frames() const { return m_frames; }
    // Bridge frames that broke the flow control or the frame rules.
    QStringList protocolErrors() const { return m_protocolErrors; }
    // Bytes of an incomplete frame from the bridge still waiting.
    int pendingInput() const { return m_decoder.buffered(); }

signals:
    void frameReceived(const TlvCommand& frame);
    void versionRequested();
    void connectStateReceived(int channel, int state);
    void dataReceived(int channel, const QByteArray& bytes);
    void protocolError(const QString& text);
    // One line per frame either way, for a console.
    void trace(const QString& line);
    // Bytes for the bridge, from a register with a detached line.
    void lineOutput(const QByteArray& bytes);

private:
    void onReadyRead();
    void writeLine(const QByteArray& bytes);
    void handleFrame(const TlvCommand& frame);
    void sendNextGrant(int channel);
    void noteProtocolError(const QString& text);
    bool isTracing() const;
    static bool isValidChannel(int channel);

    const QString m_comName;
    PseudoTerminal* m_pty;
    QString m_errorString;
    int m_version = 3;
    bool m_keepHistory = true;
    bool m_autoAnswerVersion = true;
    int m_chunkSize = TlvCommand::maxValueSize;
    U2eFrameDecoder m_decoder;
    int m_versionRequests = 0;
    QList<TlvCommand> m_frames;
    QStringList m_protocolErrors;
    std::array<QByteArray, channelCount> m_received;
    std::array<QByteArray, channelCount> m_sent;
    std::array<QList<int>, channelCount> m_connectStates;
    std::array<QList<int>, channelCount> m_grantPlans;
    std::array<int, channelCount> m_grantIndex{};
    // Largest number of bytes the bridge may put into its next data frame of
    // the channel: the largest grant sent since its last data frame.
    std::array<int, channelCount> m_allowance{};
};
