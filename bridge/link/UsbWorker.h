// Port worker for a register reached over raw USB: it finds the register by
// its device number, opens it and claims its data interface, then reads the
// bulk IN endpoint in a loop and writes what the OFD worker sends to the
// bulk OUT endpoint. A lost device is looked for again once a second.
#pragma once

#include "DeviceEntry.h"
#include "IPortWorker.h"

#include <atomic>

class Logger;
struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

class UsbWorker : public IPortWorker
{
    Q_OBJECT

public:
    static constexpr int interfaceNumber = 2;
    static constexpr unsigned char endpointIn = 0x83;
    static constexpr unsigned char endpointOut = 0x02;
    static constexpr int readBufferSize = 1024;
    static constexpr unsigned readTimeoutMs = 100;
    static constexpr unsigned writeTimeoutMs = 1000;
    static constexpr unsigned controlTimeoutMs = 1000;
    // Pause while the device is absent, and after a failed opening.
    static constexpr int defaultSearchPauseMs = 1000;
    static constexpr int defaultRetryPauseMs = 2000;

    // Object and logger name "USB-<id>"; the entry's port text is the device
    // number (a text that is not a decimal number counts as 0).
    explicit UsbWorker(const DeviceEntry& device, QObject* parent = nullptr);
    ~UsbWorker() override;

    QString deviceId() const { return m_device.id; }

    // For tests; set before start().
    void setSearchPause(int milliseconds) { m_searchPauseMs = milliseconds; }
    void setRetryPause(int milliseconds) { m_retryPauseMs = milliseconds; }

public slots:
    // Runs the loop until the worker is stopped, handling the thread's
    // events on every pass; then releases the device and announces
    // finished().
    void start() override;
    // Only sets the stop flag, so it is safe from any thread; the loop ends
    // within one read time-out or one short slice of a pause.
    void stop() override;
    // One bulk write of all bytes while the device is open; dropped (and not
    // logged) otherwise. The write's outcome is not reported.
    void onOfdDataReceived(QByteArray data) override;

private:
    // The device with the worker's number in a fresh device list, with a
    // reference taken; null when absent.
    libusb_device* findDevice() const;
    bool openDevice(libusb_device* device);
    void closeDevice();
    // Waits, handling events, until the time is up or the worker is stopped.
    void pause(int milliseconds);
    bool isStopRequested() const;
    QString errorText(int code) const;

    DeviceEntry m_device;
    int m_deviceNumber;
    Logger* m_log;
    libusb_context* m_context = nullptr;
    libusb_device_handle* m_handle = nullptr;
    bool m_claimed = false;
    bool m_opened = false;
    bool m_finished = false;
    std::atomic<bool> m_stopRequested{false};
    int m_searchPauseMs = defaultSearchPauseMs;
    int m_retryPauseMs = defaultRetryPauseMs;
};
