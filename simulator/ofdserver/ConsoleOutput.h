// Lines for standard output that never hold up the event loop: a reader that
// stops reading (a pipe nobody drains) must not stall the server's sockets,
// nor its reaction to SIGTERM. Lines wait in memory while the output is full
// and go out as it drains; past a bound they are dropped and counted, and
// the count is printed once lines flow again.
#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

class ConsoleOutput : public QObject
{
    Q_OBJECT
public:
    // Bytes kept while the output is full.
    static constexpr qsizetype defaultLimit = 4 * 1024 * 1024;

    explicit ConsoleOutput(int fd, QObject* parent = nullptr);

    void setLimit(qsizetype bytes) { m_limit = bytes; }
    // Queues `line` and a line end, and writes what the output takes now.
    void printLine(const QString& line);
    qsizetype pending() const { return m_pending.size(); }
    qint64 droppedLines() const { return m_droppedTotal; }

private:
    void flushSome();

    const int m_fd;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_pending;
    qsizetype m_limit = defaultLimit;
    qint64 m_dropped = 0;
    qint64 m_droppedTotal = 0;
};
