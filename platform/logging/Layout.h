// Turns a log event into the text an appender writes. Layouts are immutable
// after set-up and shared by appenders on several threads.
#pragma once

#include "LoggingEvent.h"

#include <QString>

class Layout
{
public:
    virtual ~Layout() = default;
    virtual QString format(const LoggingEvent& event) const = 0;
};
