// The hot-plug agent's polling thread: once a period it looks for the
// register's raw USB devices and for the register's channel ports in the
// device map, and tells the listener what arrived and what went.
#pragma once

#include <QStringList>
#include <QThread>

#include <atomic>
#include <set>

class HotplugListener;
struct libusb_context;

class Poller : public QThread
{
    Q_OBJECT

public:
    static constexpr int defaultPollIntervalMs = 1000;
    static constexpr unsigned short vendorId = 0x2912;

    // The listener must outlive the poller.
    explicit Poller(HotplugListener* listener, QObject* parent = nullptr);
    // Stops and waits for the thread.
    ~Poller() override;

    // For tests; set before the thread starts.
    void setPollInterval(int milliseconds) { m_pollIntervalMs = milliseconds; }

    // Ends the thread within one pause slice or the poll in progress.
    void requestStop() { m_stopRequested.store(true); }

    // The register's channel ports among the ports-class devices of the
    // device map: hardware id with "VID_2912", "PID_0005" and "MI_02",
    // PortName beginning with "COM", in the map's order.
    static QStringList scanRegisterPorts();

protected:
    void run() override;

private:
    void pollUsb(libusb_context* context);
    void pollPorts();

    HotplugListener* m_listener;
    std::atomic<bool> m_stopRequested{false};
    int m_pollIntervalMs = defaultPollIntervalMs;
    // Device numbers announced so far; never shortened.
    std::set<int> m_knownUsbDevices;
    QStringList m_previousPorts;
};
