// One echo server of the soak: an ofd-test-server process that the fault
// injector can kill and bring back on the same port (its connections reset,
// connection attempts refused meanwhile) or stop and continue (a stall).
#pragma once

#include <QObject>
#include <QString>

class QProcess;

class SoakServer : public QObject
{
    Q_OBJECT
public:
    SoakServer(const QString& program, QObject* parent = nullptr);
    ~SoakServer() override;

    // Starts the server on a free port the first time, on the same port after.
    bool start();
    quint16 port() const { return m_port; }
    bool isRunning() const;
    bool isStopped() const { return m_stopped; }
    QString errorString() const { return m_errorString; }

    // SIGKILL: every connection ends at once.
    void kill();
    // SIGSTOP and SIGCONT.
    void pause();
    void resume();

private:
    const QString m_program;
    QProcess* m_process = nullptr;
    quint16 m_port = 0;
    bool m_stopped = false;
    QString m_errorString;
};
