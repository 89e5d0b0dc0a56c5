// Serial proxy for registers that speak protocol 2: relays every message
// between the cash software's port (app) and the register's port (dev) as a
// protocol-2 station on both, takes the register's operator exchange (command
// 0xDA) out of the stream for the OFD worker and sends the operator's replies
// to the register in messages of its own.
#pragma once

#include "IPortWorker.h"
#include "ProxyDeviceEntry.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QSerialPort>

#include <atomic>
#include <exception>
#include <optional>

class Logger;

class ComProxyRuvo2 : public IPortWorker
{
    Q_OBJECT

public:
    // Time limits of the link procedure and the relay loop, in ms.
    struct Timing
    {
        int byteWaitMs = 500;    // each byte of a frame, and every answer
        int answerWaitMs = 5000; // first byte after acknowledging an ENQ
        int enqWaitMs = 10;      // the other side's ENQ, once per pass
        int nakPauseMs = 500;    // after a NAK to our ENQ
        int devConflictPauseMs = 500;
        int appConflictPauseMs = 1000;
        int passPauseMs = 10;    // before every pass
        int retryPauseMs = 1000; // before a pass while a port is closed
    };

    // The failure of one transfer: "error in line <number>".
    class ExchangeException : public std::exception
    {
    public:
        explicit ExchangeException(int line);
        const char* what() const noexcept override { return m_text.constData(); }
        int line() const { return m_line; }

    private:
        int m_line;
        QByteArray m_text;
    };

    // Object and logger name "ComProxy2-<id>".
    explicit ComProxyRuvo2(const ProxyDeviceEntry& device, QObject* parent = nullptr);
    ~ComProxyRuvo2() override;

    // For tests; set before start().
    void setTiming(const Timing& timing) { m_timing = timing; }

public slots:
    // Runs the relay loop until stop(), then closes both ports and
    // announces finished().
    void start() override;
    // Safe from any thread. From another thread it returns once the pass in
    // progress has ended (a transfer in progress is cut short); on the
    // proxy's own thread (a queued notification handled inside the loop) it
    // only asks the loop to end.
    void stop() override;
    // Queues operator data for the register; sent in the next pass.
    void onOfdDataReceived(QByteArray data) override;

    void devError(QSerialPort::SerialPortError error);
    void appError(QSerialPort::SerialPortError error);

private:
    // One port and what belongs to it.
    struct Side
    {
        QSerialPort* port = nullptr;
        QMutex* lock = nullptr;
        std::atomic<bool>* errorFlag = nullptr;
        int conflictPauseMs = 0;
    };

    bool openDevPort();
    bool openAppPort();
    void exchangePass();
    // Delivers the message from the app side to the register; a message
    // that the register starts meanwhile is handled as it would be when
    // received.
    void relayFromApp(QByteArray message);
    void relayFromDev(QByteArray message);

    // The link procedure on one side: sends `message` (not empty), or, with
    // an empty message, receives one waiting `enqWaitMs` for the other
    // side's ENQ. Returns the message received, or an empty array. Failures
    // are logged here.
    QByteArray transfer(const Side& side, const QByteArray& message, int enqWaitMs);
    QByteArray send(const Side& side, const QByteArray& message, int& cycles);
    QByteArray receive(const Side& side, int enqWaitMs, int& cycles);
    QByteArray receiveAfterEnq(const Side& side, int& cycles);
    // One byte within the time; nothing on time-out, on a port error of the
    // side, or once the proxy is being stopped.
    std::optional<char> readByte(const Side& side, int timeoutMs);
    void writeByte(const Side& side, char byte);
    void writeBytes(const Side& side, const QByteArray& bytes);
    bool isStopRequested() const { return m_stop.load(); }

    QMutex m_loopLock;
    QSerialPort* m_devPort = nullptr;
    QMutex m_devLock;
    std::atomic<bool> m_devError{false};
    QSerialPort* m_appPort = nullptr;
    QMutex m_appLock;
    std::atomic<bool> m_appError{false};
    std::atomic<bool> m_stop{false};
    QMutex m_queueLock;
    QList<QByteArray> m_operatorQueue;
    QByteArray m_prefix{2, '\0'};
    ProxyDeviceEntry m_device;
    Timing m_timing;
    Logger* m_log;
    Side m_dev;
    Side m_app;
};
