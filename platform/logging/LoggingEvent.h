// One log line before layout: what every appender receives.
#pragma once

#include "LogLevel.h"

#include <QDateTime>
#include <QString>

struct LoggingEvent
{
    QDateTime timestamp;
    LogLevel level = LogLevel::Info;
    QString loggerName;
    QString message;
};
