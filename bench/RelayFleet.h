// The relay processes under measurement: one plain pty-to-TCP relay (socat)
// per register, or one bridge service serving every register. Each process
// is killed by the kernel if this program dies, and stop() ends them all.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QProcess;

class RelayFleet : public QObject
{
    Q_OBJECT
public:
    struct BridgeDevice
    {
        QString id;
        QString comName;
    };

    explicit RelayFleet(QObject* parent = nullptr);
    ~RelayFleet() override;

    // One `socat pty,raw,echo=0,link=PATH tcp:127.0.0.1:PORT` per link path.
    bool startSocat(const QStringList& linkPaths, quint16 port);
    // One socat between two existing lines (pty-to-pty).
    bool startSocatPair(const QString& linePathA, const QString& linePathB);

    // Writes settings.xml under $PROGRAMDATA (which must already point into
    // a private folder, as must RUVO_COM_DIR) and starts the bridge program
    // as the service, without console output. Its standard streams go to
    // outputPath.
    bool startBridge(
        const QString& program, const QList<BridgeDevice>& devices, const QString& logsDir, const QString& outputPath);
    // The same with one proxy entry between the cash software's line `app`
    // and the register's line `dev`.
    bool startBridgeProxy(const QString& program, int protocol, const QString& app, const QString& dev,
        const QString& logsDir, const QString& outputPath);

    QList<qint64> pids() const;
    // Processes that have ended since they were started.
    int endedCount() const;
    QString errorString() const { return m_errorString; }

    // SIGTERM to every process, then SIGKILL to those still running after
    // the grace time.
    void stop(int graceMs = 5000);

private:
    bool startBridgeWith(
        const QString& program, const QByteArray& entries, const QString& logsDir, const QString& outputPath);
    QProcess* launch(const QString& program, const QStringList& arguments, const QString& outputPath);

    QList<QProcess*> m_processes;
    QString m_errorString;
};
