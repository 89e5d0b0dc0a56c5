// One log line before layout: what every appender receives.
#pragma once

#include "LogLevel.h"

#include <QDateTime>
#include <QString>

struct LoggingEvent
{
    // The moment of the event in any time zone; loggers stamp it in UTC,
    // layouts show it in local time.
    QDateTime timestamp;
    LogLevel level = LogLevel::Info;
    QString loggerName;
    QString message;
};
