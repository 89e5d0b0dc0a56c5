// Writes formatted lines to standard output, flushed line by line.
#pragma once

#include "Appender.h"

#include <QMutex>

class ConsoleAppender : public Appender
{
public:
    void append(const LoggingEvent& event) override;

private:
    QMutex m_mutex;
};
