// Turns the stop signals (SIGTERM, SIGINT) and command signals of the host
// into Qt notifications on the application's thread. The handlers only write
// to a pipe, which is all a signal handler may safely do.
#pragma once

#include <QObject>

class QSocketNotifier;

class SignalRelay : public QObject
{
    Q_OBJECT

public:
    // Installs the handlers. Signals that arrive before a relay exists wait
    // in the pipe and are delivered by the first relay.
    static bool installHandlers();
    // Puts the default handlers back.
    static void restoreHandlers();
    // Sends a command code to a process that installed the handlers.
    static bool sendCommand(qint64 pid, int code);

    // Needs the core application object (it watches the pipe).
    explicit SignalRelay(QObject* parent = nullptr);
    ~SignalRelay() override;

signals:
    void stopRequested();
    void commandReceived(int code);

private:
    void onReadable();

    QSocketNotifier* m_notifier = nullptr;
};
