// Serial proxy for registers that speak protocol 3: passes every frame
// between the cash software's port (app) and the register's port (dev)
// unchanged, takes the register's operator exchange (frames with id 0xF0
// carrying command 0xDA) out for the OFD worker, and submits the operator's
// replies to the register as tasks of its own.
#pragma once

#include "IPortWorker.h"
#include "ProxyDeviceEntry.h"
#include "Ruvo3Frame.h"
#include "Ruvo3FrameParser.h"

#include <QByteArray>
#include <QRecursiveMutex>
#include <QSerialPort>

#include <atomic>

class Logger;
class QTimer;

class ComProxyRuvo3 : public IPortWorker
{
    Q_OBJECT

public:
    // Time limits, in ms.
    struct Timing
    {
        int asyncRenewalMs = 30000; // 0xC3 for the standing async task
        int reconnectMs = 40000;    // register silence that counts as a lost link
        int openPauseMs = 3000;     // before and after opening the dev port
        int passPauseMs = 10;
        int retryPauseMs = 1000; // while a port is closed
    };

    // Object and logger name "ComProxy3-<id>".
    explicit ComProxyRuvo3(const ProxyDeviceEntry& device, QObject* parent = nullptr);
    ~ComProxyRuvo3() override;

    // For tests; set before start().
    void setTiming(const Timing& timing) { m_timing = timing; }

    // "id = <id>, data = [<body dump>], crc = <check dump>".
    static QString frameText(const Ruvo3Frame& frame);

public slots:
    // Runs the supervision loop until stop(); then closes both ports in the
    // proxy's thread and announces finished().
    void start() override;
    // Safe from any thread: asks the loop to end. The ports are closed by
    // the loop, in the proxy's thread, never under its feet.
    void stop() override;
    // Sends the operator data to the register as a task of its own.
    void onOfdDataReceived(QByteArray data) override;

    void devError(QSerialPort::SerialPortError error);
    void appError(QSerialPort::SerialPortError error);
    void readFromDev();
    void readFromSoft();
    void updateAsyncRequest();
    void doReconnect();

private:
    bool openDevPort();
    bool openAppPort();
    // After every opening of the dev port: the register's tasks are reset
    // and the async task renewed.
    void initialiseRegister();
    void cancelAllTasks();
    void renewAsyncTask();
    // Builds a frame of our own with the next frame id, logs and writes it
    // to the register; returns its id.
    quint8 sendOwnFrame(const QByteArray& body);
    void handleDevFrame(const Ruvo3Frame& frame);
    void handleSoftFrame(const Ruvo3Frame& frame);
    // Announces the lost link; the first data after the reopening announces
    // it established again.
    void announceLost();
    bool isStopRequested() const { return m_stop.load(); }

    static constexpr quint8 noId = 0xFF;

    QSerialPort* m_devPort = nullptr;
    Ruvo3FrameParser m_devParser{Ruvo3FrameParser::Escapes::Restore};
    QRecursiveMutex m_devLock;
    std::atomic<bool> m_devError{false};
    QSerialPort* m_appPort = nullptr;
    Ruvo3FrameParser m_appParser{Ruvo3FrameParser::Escapes::Keep};
    QRecursiveMutex m_appLock;
    std::atomic<bool> m_appError{false};
    const QByteArray m_dataPrefix{2, '\0'};
    std::atomic<bool> m_stop{false};
    bool m_establishPending = true;
    quint8 m_lastC3FrameId = noId;
    quint8 m_lastC4FrameId = noId;
    quint8 m_asyncTaskId = noId;
    ProxyDeviceEntry m_device;
    QTimer* m_asyncTimer = nullptr;
    QTimer* m_reconnectTimer = nullptr;
    Timing m_timing;
    Logger* m_log;
};
