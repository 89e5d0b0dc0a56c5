// Port worker for a register on a serial (COM) port: opens the port at
// 115200 baud, relays bytes both ways unchanged and reopens the port
// whenever the link looks lost.
#pragma once

#include "DeviceEntry.h"
#include "IPortWorker.h"

#include <QSerialPort>

#include <atomic>

class Logger;
class QTimer;

class SerialWorker : public IPortWorker
{
    Q_OBJECT

public:
    // Silence from the register after which the link counts as lost.
    static constexpr int defaultWatchdogIntervalMs = 457000;
    // Pause between two attempts to open the port.
    static constexpr int defaultRetryPauseMs = 1000;
    static constexpr qint32 baudRate = 115200;
    // Bytes for the register that the line has not taken, beyond which the
    // line counts as lost (a register that does not read).
    static constexpr qint64 defaultWriteLimit = 1 << 20;

    // Object and logger name "COM-<id>"; the port name is the entry's port
    // text with "COM" put in front unless it already starts with it.
    explicit SerialWorker(const DeviceEntry& device, QObject* parent = nullptr);
    ~SerialWorker() override;

    QString deviceId() const { return m_device.id; }
    QString portName() const { return m_portName; }

    // For tests; set before start().
    void setWatchdogInterval(int milliseconds) { m_watchdogIntervalMs = milliseconds; }
    void setRetryPause(int milliseconds) { m_retryPauseMs = milliseconds; }
    void setWriteLimit(qint64 bytes) { m_writeLimit = bytes; }

public slots:
    // Opens the port, retrying until it opens or the worker is stopped.
    void start() override;
    // Safe from any thread: the port is closed and finished() announced in
    // the worker's own thread (at once when called there). A retry in
    // progress ends after its current attempt.
    void stop() override;
    void onOfdDataReceived(QByteArray data) override;

    void onPortError(QSerialPort::SerialPortError error);
    void onPortReadyRead();
    void onTimer();

private:
    // Opens the port, retrying until it opens or the worker is stopped; the
    // thread's events are handled between attempts. True once open.
    bool openPort();
    bool openPortWithRetry();
    QString openDevice(const QString& devicePath);
    void restartWatchdog();
    // Declares the link lost (announcement first), then reopens the port.
    void reconnect();
    // Takes the current port out of service from inside one of its own
    // notifications: disconnected and closed now, deleted later.
    void retirePort();
    void finishInOwnThread();
    bool isStopRequested() const { return m_stopRequested.load(std::memory_order_acquire); }
    // stop(), or the thread was asked to stop what it is doing.
    bool isEndRequested() const;

    DeviceEntry m_device;
    QString m_portName;
    Logger* m_log;
    QSerialPort* m_port = nullptr;
    QTimer* m_watchdog = nullptr;
    std::atomic<bool> m_stopRequested{false};
    bool m_finished = false;
    // Depth of openPort() on the stack, and a finished() held back meanwhile.
    int m_openDepth = 0;
    bool m_finishPending = false;
    int m_watchdogIntervalMs = defaultWatchdogIntervalMs;
    int m_retryPauseMs = defaultRetryPauseMs;
    qint64 m_writeLimit = defaultWriteLimit;
};
