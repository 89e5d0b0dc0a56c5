/*
 * Relays SIGTERM, SIGINT and the first real-time signal through one sigaction handler, which packs
 * each signal into a fixed-size record and writes it to a non-blocking self-pipe. A
 * QSocketNotifier on the pipe's read end calls onReadable on the Qt thread, which drains the
 * records and emits stopRequested or commandReceived. The pipe is process-wide and created at most
 * once, so records written before any relay exists stay queued until a relay's notifier reads
 * them. restoreHandlers changes only the dispositions and leaves the pipe open.
 */
#include "SignalRelay.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// What a handler writes: one record per signal, far below PIPE_BUF, so a
// write is atomic.
struct SignalRecord
{
    int kind;
    int value;
};

constexpr int stopKind = 1;
constexpr int commandKind = 2;

// Index 0 is the read end and index 1 the write end; both stay -1 until pipe2 succeeds, and
// nothing in this file closes them.
int g_pipe[2] = {-1, -1};

// SIGRTMIN need not be a compile-time constant, so it is read through a function each time.
int commandSignal()
{
    return SIGRTMIN;
}

void onSignal(int signal, siginfo_t* info, void*)
{
    // write may change errno, and the code this handler interrupted may still be about to read
    // errno.
    const int savedErrno = errno;
    SignalRecord record{stopKind, 0};
    if (signal != SIGTERM && signal != SIGINT) {
        record.kind = commandKind;
        // sigqueue in sendCommand puts the code in sival_int; a command signal sent without a
        // value records whatever si_value holds.
        record.value = info != nullptr ? info->si_value.sival_int : 0;
    }
    // The pipe is non-blocking, so when it is full the write fails and this signal is dropped
    // instead of blocking the handler.
    if (g_pipe[1] >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &record, sizeof(record));
    }
    errno = savedErrno;
}

} // namespace

bool SignalRelay::installHandlers()
{
    // A second call reuses the existing pipe and only reinstalls the handlers; O_CLOEXEC keeps the
    // pipe out of executed child programs.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_sigaction = onSignal;
    // SA_SIGINFO selects sa_sigaction and provides si_value; SA_RESTART resumes interrupted slow
    // system calls instead of failing them with EINTR.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    // A reader of standard output that went away must not end the service.
    ::signal(SIGPIPE, SIG_IGN);
    // Evaluation stops at the first failure, so the signals after it keep their previous
    // disposition.
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0 &&
        ::sigaction(commandSignal(), &action, nullptr) == 0;
}

void SignalRelay::restoreHandlers()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // A late command must not end the process: it is ignored from now on.
    action.sa_handler = SIG_IGN;
    ::sigaction(commandSignal(), &action, nullptr);
}

bool SignalRelay::sendCommand(qint64 pid, int code)
{
    if (pid <= 0)
        return false;
    union sigval value = {};
    value.sival_int = code;
    // Real-time signals queue, so three quick commands arrive as three records, each with its own
    // code.
    return ::sigqueue(static_cast<pid_t>(pid), commandSignal(), value) == 0;
}

SignalRelay::SignalRelay(QObject* parent)
    : QObject(parent)
{
    // If pipe creation fails, no notifier is made and this relay never emits anything.
    if (g_pipe[0] < 0)
        installHandlers();
    if (g_pipe[0] >= 0) {
        m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &SignalRelay::onReadable);
    }
}

SignalRelay::~SignalRelay() = default;

void SignalRelay::onReadable()
{
    SignalRecord record{};
    // Reads whole records until the empty non-blocking pipe makes read fail; each emit runs
    // directly connected slots before the next record is read.
    while (::read(g_pipe[0], &record, sizeof(record)) == static_cast<ssize_t>(sizeof(record))) {
        if (record.kind == stopKind)
            emit stopRequested();
        else
            emit commandReceived(record.value);
    }
}
