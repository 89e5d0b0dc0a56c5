// Levels of a log line, lowest first.
#pragma once

#include <QString>

enum class LogLevel { Debug, Info, Warn, Error };

// "DEBUG", "INFO", "WARN", "ERROR".
QString logLevelName(LogLevel level);
