// Destination of log lines. Appenders are shared between loggers and used
// from every thread, so each implementation serialises its own appends.
#pragma once

#include "LoggingEvent.h"

#include <QString>

class Appender
{
public:
    virtual ~Appender() = default;

    virtual void append(const LoggingEvent& event) = 0;

    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }

private:
    QString m_name;
};
