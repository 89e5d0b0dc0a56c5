// Appender that keeps every line in memory, for tests that check log texts.
#pragma once

#include "Appender.h"

#include <QMutex>
#include <QStringList>

#include <memory>

class Logger;

class CapturingAppender : public Appender
{
public:
    void append(const LoggingEvent& event) override;

    // "LEVEL [logger] message" per line, in order.
    QStringList lines() const;
    // Messages only.
    QStringList messages() const;
    void clear();

    // Attaches a new capturing appender to the logger (the root logger when
    // null) and returns it.
    static std::shared_ptr<CapturingAppender> attachTo(Logger* logger = nullptr);

private:
    mutable QMutex m_mutex;
    QList<LoggingEvent> m_events;
};
