/*
 * Runs one echo-server child process. start() launches it and reads the listening port from its
 * first output line, then keeps that port so every later start() reuses it. kill() ends and
 * deletes the process. pause() and resume() stop and continue it by signal, with m_stopped keeping
 * the two from repeating.
 */
#include "SoakServer.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <csignal>
#include <sys/prctl.h>

SoakServer::SoakServer(const QString& program, QObject* parent)
    : QObject(parent)
    , m_program(program)
{ }

SoakServer::~SoakServer()
{
    kill();
}

bool SoakServer::start()
{
    kill();
    m_process = new QProcess(this);
    m_process->setProgram(m_program);
    // m_port is 0 on the first start; after that it is the port read back from the previous start.
    m_process->setArguments({QStringLiteral("--mode"), QStringLiteral("echo"), QStringLiteral("--quiet"),
        QStringLiteral("--port"), QString::number(m_port)});
    m_process->setStandardInputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    // Runs in the child, which gets SIGKILL if the soak process dies.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process->start();
    if (!m_process->waitForStarted(10000)) {
        m_errorString = m_process->errorString();
        return false;
    }
    // "listening 127.0.0.1:PORT mode echo", then one line per closed
    // connection, which is read and dropped.
    QByteArray first;
    const QDeadlineTimer deadline(10000);
    while (
        !first.contains('\n') && !deadline.hasExpired() && m_process->waitForReadyRead(int(deadline.remainingTime())))
        first += m_process->readAllStandardOutput();
    const qsizetype colon = first.indexOf(':');
    const quint16 port = colon < 0 ? 0 : quint16(first.mid(colon + 1).split(' ').value(0).toUInt());
    if (port == 0) {
        m_errorString = QStringLiteral("no listening line: %1").arg(QString::fromUtf8(first));
        return false;
    }
    m_port = port;
    // Later output is drained as it arrives, so the pipe does not fill.
    connect(m_process, &QProcess::readyReadStandardOutput, m_process,
        [process = m_process] { process->readAllStandardOutput(); });
    return true;
}

bool SoakServer::isRunning() const
{
    return m_process != nullptr && m_process->state() == QProcess::Running;
}

void SoakServer::kill()
{
    if (m_process == nullptr)
        return;
    if (m_process->state() == QProcess::Running) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    delete m_process;
    m_process = nullptr;
    // The process is gone, so no stop is pending.
    m_stopped = false;
}

void SoakServer::pause()
{
    if (isRunning() && !m_stopped) {
        ::kill(pid_t(m_process->processId()), SIGSTOP);
        m_stopped = true;
    }
}

void SoakServer::resume()
{
    if (isRunning() && m_stopped) {
        ::kill(pid_t(m_process->processId()), SIGCONT);
        m_stopped = false;
    }
}
