// A named logger. Lines go to the logger's own appenders and, while
// additivity is on, to those of its parent (the root logger).
#pragma once

#include "Appender.h"
#include "LogLevel.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <memory>

// Thread-safe: each member that touches the appenders or additivity locks m_mutex.
class Logger
{
public:
    // The parent is not owned; the repository always passes its root.
    explicit Logger(const QString& name, Logger* parent = nullptr);

    QString name() const { return m_name; }

    void debug(const QString& message) { log(LogLevel::Debug, message); }
    void info(const QString& message) { log(LogLevel::Info, message); }
    void warn(const QString& message) { log(LogLevel::Warn, message); }
    void error(const QString& message) { log(LogLevel::Error, message); }
    void log(LogLevel level, const QString& message);

    void addAppender(const std::shared_ptr<Appender>& appender);
    void removeAppender(const std::shared_ptr<Appender>& appender);
    void removeAllAppenders();
    std::shared_ptr<Appender> appender(const QString& name) const;
    QList<std::shared_ptr<Appender>> appenders() const;

    bool additivity() const;
    void setAdditivity(bool additive);

private:
    // Events enter only through log(), which stamps them.
    void callAppenders(const LoggingEvent& event);

    const QString m_name;
    // Must outlive this logger, which holds because the repository never destroys loggers.
    Logger* const m_parent;
    // Declared mutable so the const getters can lock it.
    mutable QMutex m_mutex;
    // Shared ownership lets callAppenders finish with an appender that was removed meanwhile.
    QList<std::shared_ptr<Appender>> m_appenders;
    bool m_additive = true;
};
