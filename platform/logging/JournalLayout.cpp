/*
 * Prefixes each line laid out by the wrapped pattern with the syslog priority of its level.
 */
#include "JournalLayout.h"

JournalLayout::JournalLayout(const QString& pattern)
    : m_pattern(pattern)
{ }

QString JournalLayout::format(const LoggingEvent& event) const
{
    // Levels not matched below keep priority 6, as Info does.
    const char* priority = "<6>";
    switch (event.level) {
    case LogLevel::Error: priority = "<3>"; break;
    case LogLevel::Warn: priority = "<4>"; break;
    case LogLevel::Debug: priority = "<7>"; break;
    case LogLevel::Info: break;
    }
    return QLatin1String(priority) + m_pattern.format(event);
}
