// Lines for the journal: the journal stamps the time itself, and reads the
// level from a "<n>" prefix (syslog priorities: 3 error, 4 warning, 6
// information, 7 debug), so `journalctl -p err` finds the errors.
#pragma once

#include "PatternLayout.h"

class JournalLayout : public Layout
{
public:
    // `pattern` lays out the rest of the line, as PatternLayout does.
    explicit JournalLayout(const QString& pattern);

    QString format(const LoggingEvent& event) const override;

private:
    PatternLayout m_pattern;
};
