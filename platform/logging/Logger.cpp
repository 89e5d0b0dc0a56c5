/*
 * Loggers pass each event to their own appenders and then, while additivity is on, to their
 * parent's. A process-wide repository creates named loggers on first request, all with the root as
 * parent, and never deletes them. Each logger guards its appender list and additivity with its own
 * mutex. The repository's mutex guards only the table of names.
 */
#include "Logger.h"

#include "LogManager.h"

#include <QHash>
#include <QMutexLocker>

Logger::Logger(const QString& name, Logger* parent)
    : m_name(name)
    , m_parent(parent)
{ }

void Logger::log(LogLevel level, const QString& message)
{
    LoggingEvent event;
    // Stamped in UTC: taking local time here would make the C library
    // re-check the time zone file for every line. The layout shows the
    // moment in local time.
    event.timestamp = QDateTime::currentDateTimeUtc();
    event.level = level;
    event.loggerName = m_name;
    event.message = message;
    // Nothing filters by level here; every event reaches the appenders.
    callAppenders(event);
}

void Logger::callAppenders(const LoggingEvent& event)
{
    // The list is copied under the lock and the appenders are called outside it. An appender that
    // logs to this logger or changes its appenders therefore cannot deadlock on the non-recursive
    // mutex, and the shared pointers keep a removed appender alive until its call ends.
    QList<std::shared_ptr<Appender>> targets;
    bool additive;
    {
        QMutexLocker lock(&m_mutex);
        targets = m_appenders;
        additive = m_additive;
    }
    // Read-only: a non-const loop would copy the list shared with m_appenders.
    for (const auto& appender : std::as_const(targets))
        appender->append(event);
    // The root has no parent, so the climb stops there.
    if (additive && m_parent != nullptr)
        m_parent->callAppenders(event);
}

void Logger::addAppender(const std::shared_ptr<Appender>& appender)
{
    QMutexLocker lock(&m_mutex);
    // Null and already-added appenders are ignored, so one logger's list never delivers an event
    // twice to the same appender.
    if (appender && !m_appenders.contains(appender))
        m_appenders.append(appender);
}

void Logger::removeAppender(const std::shared_ptr<Appender>& appender)
{
    QMutexLocker lock(&m_mutex);
    m_appenders.removeAll(appender);
}

void Logger::removeAllAppenders()
{
    QMutexLocker lock(&m_mutex);
    m_appenders.clear();
}

std::shared_ptr<Appender> Logger::appender(const QString& name) const
{
    QMutexLocker lock(&m_mutex);
    for (const auto& appender : m_appenders) {
        // Returns the first match; nothing forces names to be unique.
        if (appender->name() == name)
            return appender;
    }
    return nullptr;
}

QList<std::shared_ptr<Appender>> Logger::appenders() const
{
    QMutexLocker lock(&m_mutex);
    return m_appenders;
}

bool Logger::additivity() const
{
    QMutexLocker lock(&m_mutex);
    return m_additive;
}

void Logger::setAdditivity(bool additive)
{
    QMutexLocker lock(&m_mutex);
    m_additive = additive;
}

namespace {

struct Repository
{
    QMutex mutex;
    Logger root{QStringLiteral("root")};
    QHash<QString, Logger*> loggers;
};

Repository& repository()
{
    // Never destroyed: loggers are used by threads that may outlive main().
    static Repository* instance = new Repository;
    return *instance;
}

} // namespace

namespace LogManager {

Logger* rootLogger()
{
    return &repository().root;
}

Logger* logger(const QString& name)
{
    Repository& repo = repository();
    QMutexLocker lock(&repo.mutex);
    // Here operator[] inserts a null entry for a new name, which the next line fills; the
    // reference avoids a second lookup.
    Logger*& entry = repo.loggers[name];
    if (entry == nullptr)
        entry = new Logger(name, &repo.root);
    return entry;
}

void resetConfiguration()
{
    Repository& repo = repository();
    QMutexLocker lock(&repo.mutex);
    // The root's additivity is left as it is.
    repo.root.removeAllAppenders();
    for (Logger* logger : std::as_const(repo.loggers)) {
        logger->removeAllAppenders();
        logger->setAdditivity(true);
    }
}

} // namespace LogManager
