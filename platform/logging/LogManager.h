// The logger repository: loggers are made on first use and live until the
// process ends, so the pointers it hands out never dangle.
#pragma once

#include "Logger.h"

#include <QString>

namespace LogManager {

Logger* rootLogger();
Logger* logger(const QString& name);

// Removes every appender of every logger and sets additivity back on. For
// tests that set logging up several times in one process.
void resetConfiguration();

} // namespace LogManager
