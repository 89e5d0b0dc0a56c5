// Raw pseudo-terminal end for the plain relay.
#include "RawRegisterLine.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

RawRegisterLine::RawRegisterLine(QObject* parent)
    : RegisterLine(parent)
{ }

RawRegisterLine::~RawRegisterLine()
{
    // The notifiers are deleted before the descriptor they watch is closed, so none is left
    // watching a closed descriptor.
    delete m_readNotifier;
    delete m_writeNotifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RawRegisterLine::open(const QString& path)
{
    // O_NONBLOCK keeps reads and writes from stalling the event loop. O_NOCTTY keeps the terminal
    // from becoming this program's controlling terminal.
    m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        m_errorString = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Raw mode turns off echo, line buffering and byte translation, so bytes pass unchanged. The
    // settings are changed only when the current ones could be read.
    termios settings{};
    if (::tcgetattr(m_fd, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(m_fd, TCSANOW, &settings);
    }
    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &RawRegisterLine::onReadable);
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write);
    // The write notifier stays off until a write leaves bytes behind; otherwise it would fire on
    // every pass while the terminal can take data.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &RawRegisterLine::flushPending);
    return true;
}

void RawRegisterLine::send(const QByteArray& bytes)
{
    // Before a successful open() the bytes are dropped, not queued.
    if (m_fd < 0)
        return;
    m_pending.append(bytes);
    flushPending();
}

void RawRegisterLine::flushPending()
{
    // Writes until everything is out or the terminal is full (EAGAIN), and retries on EINTR.
    // Example: with 100 KiB queued and 4096 bytes taken, m_sentOffset becomes 4096 and the
    // notifier is enabled to call again once the terminal is writable.
    while (m_sentOffset < m_pending.size()) {
        const ssize_t written =
            ::write(m_fd, m_pending.constData() + m_sentOffset, size_t(m_pending.size() - m_sentOffset));
        if (written > 0) {
            m_sentOffset += written;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        break;
    }
    if (m_sentOffset == m_pending.size()) {
        m_pending.clear();
        m_sentOffset = 0;
    }
    m_writeNotifier->setEnabled(!m_pending.isEmpty());
}

void RawRegisterLine::onReadable()
{
    QByteArray bytes;
    char buffer[65536];
    // Drains until the terminal would block, so one wake-up emits everything available as a single
    // received() chunk.
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // Disabling the notifier on end of file or a hard error keeps it from firing again and
        // again.
        if (got == 0 || (got < 0 && errno != EAGAIN))
            m_readNotifier->setEnabled(false); // the relay closed its side
        break;
    }
    if (!bytes.isEmpty())
        emit received(bytes);
}
