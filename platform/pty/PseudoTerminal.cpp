#include "PseudoTerminal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "HostPaths.h"

namespace {

bool makeRaw(int fd)
{
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        return false;
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&settings, B115200);
    ::cfsetospeed(&settings, B115200);
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

PseudoTerminal::PseudoTerminal(QObject* parent)
    : QObject(parent)
{ }

PseudoTerminal::~PseudoTerminal()
{
    removeLink();
    closeMaster();
}

void PseudoTerminal::setError(const QString& what)
{
    m_errorString = what;
}

bool PseudoTerminal::open()
{
    if (isOpen())
        return true;
    int master = -1;
    int slave = -1;
    char name[PATH_MAX] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        setError(QStringLiteral("openpty: %1").arg(errnoText()));
        return false;
    }
    if (!makeRaw(slave) || !makeRaw(master)) {
        setError(QStringLiteral("raw mode: %1").arg(errnoText()));
        ::close(master);
        ::close(slave);
        return false;
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);

    m_masterFd = master;
    m_slaveFd = slave;
    m_slavePath = QString::fromLocal8Bit(name);
    m_readNotifier = new QSocketNotifier(m_masterFd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &PseudoTerminal::readyRead);
    m_writeNotifier = new QSocketNotifier(m_masterFd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &PseudoTerminal::flushPending);
    return true;
}

bool PseudoTerminal::linkAs(const QString& comName)
{
    if (!isOpen()) {
        setError(QStringLiteral("the pseudo-terminal is not open"));
        return false;
    }
    const QString folder = QString::fromStdString(HostPaths::comPortDir());
    if (!QDir().mkpath(folder)) {
        setError(QStringLiteral("cannot create %1").arg(folder));
        return false;
    }
    const QString target = folder + QLatin1Char('/') + comName;
    // A fresh link under a temporary name renamed over the old entry: anyone
    // resolving the name sees either the old or the new device, never none.
    const QString temporary = target + QStringLiteral(".%1.tmp").arg(::getpid());
    QFile::remove(temporary);
    if (::symlink(QFile::encodeName(m_slavePath).constData(), QFile::encodeName(temporary).constData()) != 0) {
        setError(QStringLiteral("cannot link %1: %2").arg(temporary, errnoText()));
        return false;
    }
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        setError(QStringLiteral("cannot link %1: %2").arg(target, errnoText()));
        QFile::remove(temporary);
        return false;
    }
    if (!m_linkPath.isEmpty() && m_linkPath != target)
        removeLink();
    m_linkPath = target;
    return true;
}

void PseudoTerminal::removeLink()
{
    if (m_linkPath.isEmpty())
        return;
    // Once the pair is closed its device name may already belong to a new
    // pair that took over the link, so only an open pair removes its link.
    if (isOpen() && QFileInfo(m_linkPath).symLinkTarget() == m_slavePath)
        QFile::remove(m_linkPath);
    m_linkPath.clear();
}

bool PseudoTerminal::write(const QByteArray& bytes)
{
    if (!isOpen())
        return false;
    m_pending.append(bytes);
    flushPending();
    return true;
}

void PseudoTerminal::flushPending()
{
    while (!m_pending.isEmpty() && isOpen()) {
        const ssize_t written = ::write(m_masterFd, m_pending.constData(), static_cast<size_t>(m_pending.size()));
        if (written > 0) {
            m_pending.remove(0, written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        // EAGAIN: the line is full until the other side reads. Any other
        // error: the line is gone, keep the bytes until closeMaster().
        break;
    }
    if (m_writeNotifier != nullptr)
        m_writeNotifier->setEnabled(!m_pending.isEmpty() && isOpen());
}

QByteArray PseudoTerminal::readAll()
{
    QByteArray result;
    if (!isOpen())
        return result;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(m_masterFd, buffer, sizeof(buffer));
        if (count > 0) {
            result.append(buffer, count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        break;
    }
    return result;
}

void PseudoTerminal::closeMaster()
{
    // An unplugged register's device node goes away with it. A pair's device
    // name is recycled by the kernel for the next pair anyone opens, so a
    // link left dangling could lead a port that retries to somebody else's
    // line.
    removeLink();
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    if (m_masterFd >= 0)
        ::close(m_masterFd);
    if (m_slaveFd >= 0)
        ::close(m_slaveFd);
    m_masterFd = -1;
    m_slaveFd = -1;
    m_pending.clear();
    m_linkPath.clear();
}
