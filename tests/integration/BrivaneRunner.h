// Runs the real Brivane program in console mode on a redirected host folder:
// writes its settings.xml, collects its standard output and reads its logs.
#pragma once

#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>

class TestHostEnvironment;

class BrivaneRunner : public QObject
{
    Q_OBJECT
public:
    struct Device
    {
        QString id;
        QString port;
    };

    struct ProxyDevice
    {
        QString id;
        QString appPort;
        QString devPort;
        int protocol = 3;
    };

    explicit BrivaneRunner(const TestHostEnvironment& environment, QObject* parent = nullptr);
    // Kills the program if a test left it running.
    ~BrivaneRunner() override;

    // settings.xml in $PROGRAMDATA/Ruvo/Vyx with one bridge device each.
    bool writeSettings(const QList<Device>& devices) const;
    // The same with serial-proxy entries, and "hotplug" set to "auto" when asked.
    bool writeSettings(const QList<Device>& devices, const QList<ProxyDevice>& proxies, bool hotplug) const;

    // Starts "Brivane -e"; false (with a message in errorString()) when the
    // program is missing or does not start.
    bool start();
    QString errorString() const { return m_errorString; }
    qint64 pid() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    // Standard output so far, and the two log files as they are now.
    QString output();
    QString vyxLog() const;
    QString debugLog() const;
    QString logsDir() const;

    // Waits (processing events) until the text is in the log file, or until
    // the time-out; true when found.
    bool waitForVyxLog(const QString& text, int timeoutMs = 15000) const;
    bool waitForVyxLogCount(const QString& text, int count, int timeoutMs = 15000) const;

    // Threads of the running process, from /proc; -1 when not running.
    int threadCount() const;

    // Sends SIGTERM and waits for the end; true when the program ended on
    // its own within the time.
    bool terminate(int timeoutMs);
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }

    // Every line of the text that contains the fragment.
    static QStringList linesWith(const QString& text, const QString& fragment);

private:
    static QString readFile(const QString& path);

    const TestHostEnvironment& m_environment;
    QProcess m_process;
    QString m_output;
    QString m_errorString;
};
