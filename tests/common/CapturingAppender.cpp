/*
 * Stores each logging event under a mutex, so appends from any thread and reads from the test
 * thread never race. lines() and messages() build snapshots in arrival order, and attachTo hooks a
 * fresh appender into a logger.
 */
#include "CapturingAppender.h"

#include "LogManager.h"

#include <QMutexLocker>

void CapturingAppender::append(const LoggingEvent& event)
{
    QMutexLocker lock(&m_mutex);
    m_events.append(event);
}

QStringList CapturingAppender::lines() const
{
    QMutexLocker lock(&m_mutex);
    QStringList result;
    for (const LoggingEvent& event : m_events)
        result << QStringLiteral("%1 [%2] %3").arg(logLevelName(event.level), event.loggerName, event.message);
    return result;
}

QStringList CapturingAppender::messages() const
{
    QMutexLocker lock(&m_mutex);
    QStringList result;
    for (const LoggingEvent& event : m_events)
        result << event.message;
    return result;
}

void CapturingAppender::clear()
{
    QMutexLocker lock(&m_mutex);
    m_events.clear();
}

std::shared_ptr<CapturingAppender> CapturingAppender::attachTo(Logger* logger)
{
    auto appender = std::make_shared<CapturingAppender>();
    (logger != nullptr ? logger : LogManager::rootLogger())->addAppender(appender);
    return appender;
}
