// Set-up of the service's log files: Vyx.log for every logger, Debug.log for
// the registers' exchange logs, and standard output in console mode.
#pragma once

#include "Settings.h"

#include <QString>

#include <memory>

class Appender;
class Logger;

// The layout of every line of the service.
inline constexpr char logLinePattern[] = "%d %-5p [%c] %m%n";
// The same in the journal, which stamps the time itself.
inline constexpr char journalLinePattern[] = "%-5p [%c] %m%n";

// Attaches the "file" appender (<logsDir>/Vyx.log, rolled daily, 14 kept,
// zipped) and, when `console` is set or standard output is the journal, the
// "console" appender on standard output to the root logger. Vyx.log and every
// Debug.log set up after it are rolled over early once they pass
// `maxFileSize` bytes.
void initLogging(const QString& logsDir, bool console, qint64 maxFileSize = Settings::defaultLogMaxFileSize);

// The one appender on <logsDir>/Debug.log for the whole process, set up as
// the "file" appender and sharing its layout. Every OFD worker writes through
// this same appender, so their lines never interleave inside a line and
// Debug.log is rolled over exactly once per period.
std::shared_ptr<Appender> debugLogAppender(const QString& logsDir);

// The exchange-log logger "Debug-" + deviceId: writes to Debug.log and, in
// console mode, to standard output, never to Vyx.log.
Logger* debugLogger(const QString& deviceId, const QString& logsDir);
