// The bridge's side of the U2E protocol for one register: version handshake
// and keep-alive, four TCP channels opened and closed on the register's
// request, data in both directions with the register's grants as flow
// control, connection-state reports, and the register's exchange log.
#pragma once

#include "IWorker.h"
#include "TcpWorker.h"
#include "U2eFrameReader.h"
#include "U2eTags.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <array>
#include <atomic>

class Logger;
class QThread;
class QTimer;

class OfdWorker : public IWorker
{
    Q_OBJECT

public:
    // Waits of the worker; production values by default.
    struct Timing
    {
        int keepAliveMs = 300000; // silence before another version request
        int frameCompletionMs = U2eFrameReader::defaultCompletionLimitMs;
        int versionPassMs = 1000; // a pass of the loop while the version is awaited
        int pauseLockMs = 1000;   // pause() from another thread waiting for a pass to end
        TcpWorker::Timing tcp;
        // Not a time, but set in the same place: what a channel may hold.
        TcpWorker::Limits tcpLimits;
    };

    // Built on the creating thread, paused, before it is moved into its own
    // thread. The exchange log goes to the "Debug-" + id logger on Debug.log
    // in the logs folder of the settings.
    explicit OfdWorker(const QString& id, QObject* parent = nullptr);
    // Ends every channel thread still running and deletes the TCP workers.
    ~OfdWorker() override;

    // Before the worker's thread is started.
    void setTiming(const Timing& timing);
    // Name lookup of the channels (the system's resolver by default).
    void setHostLookup(const TcpWorker::HostLookup& lookup);

    QString id() const { return m_id; }

signals:
    // A frame for the register.
    void sendData(QByteArray a);
    // Bytes for the server of channel 0 to 3 (queued to the TCP worker).
    void sendToTcp0(QByteArray a);
    void sendToTcp1(QByteArray a);
    void sendToTcp2(QByteArray a);
    void sendToTcp3(QByteArray a);

public slots:
    // The register link is lost: wait for the version again, drop grants and
    // pending reports, end every connection.
    void pause();
    // The register link is up: start over with an empty receive buffer.
    void unpause();
    // Bytes from the register, in any pieces.
    void onDataReceived(QByteArray a);
    // The loop; returns after announcing finished() once stop() was seen.
    void start() override;
    void stop() override;

private slots:
    void sendVersionRequest();

private:
    struct Channel
    {
        TcpWorker* worker = nullptr;
        QThread* thread = nullptr;
        bool disconnectPending = false;
        bool closeRequested = false;
        int grant = 0;
        quint8 stateTag = 0;
        // Counts the connections started on the channel. An announcement
        // carries the count of its connection, so one from an ended
        // connection cannot act on the next.
        std::atomic<quint32> connection{0};
        bool connectionEnded = false;
        // The thread was asked to quit and may still be closing.
        bool quitRequested = false;
        // The line dropped while this connection was up or its end was
        // still to be reported: the register gave up its grants with the
        // line, so the report does not wait for bytes it may never take.
        bool cutByLineDrop = false;
    };

    void createChannel(int n);
    void onConnectionStateChanged(int n, quint32 connection, TcpWorker::ConnectionState state);
    void startConnection(int n);
    // A connection that could not even be started ends at once.
    void failConnection(int n);
    void quitChannel(int n);
    void waitForChannelEnd(int n);
    void endChannels();

    void sendCommand(quint8 tag, const QByteArray& value);
    void restartVersionTimer();
    void deliverServerData();
    void reportDisconnects();
    void handleCommand(const TlvCommand& command);
    void handleConnect(int n, const QByteArray& value);
    void handleClose(int n);
    void handleData(int n, const QByteArray& value);
    void writeExchangeLog(const QByteArray& value);
    void emitToTcp(int n, const QByteArray& bytes);
    // One pass of the loop, under the loop lock; false once the stop
    // request has been seen.
    bool runPass();
    // The wait of a pass: until the pass has work, or a stop, a pause or
    // pause() from another thread wants the loop.
    void waitForWork();
    bool hasWork() const;
    bool hasDisconnectToReport() const;
    bool isReportDue(const Channel& channel) const;
    void wakeLoop();

    const QString m_id;
    Logger* const m_log;
    Logger* const m_debugLog;
    Timing m_timing;

    std::array<Channel, U2eTag::channelCount> m_channels;
    bool m_waitingForVersion = true;
    std::atomic<bool> m_stopRequest{false};
    U2eFrameReader m_reader;
    QMutex m_loopLock;
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_loopRunning{false};
    // Threads waiting in pause() for the loop lock.
    std::atomic<int> m_lockWanted{0};
    // The next pass is one of the version wait (its full time, see
    // waitForWork()); the loop starts with one.
    bool m_versionPass = true;
    QTimer* m_versionTimer = nullptr;
};
