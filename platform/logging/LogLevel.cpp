/*
 * Maps each level to its upper-case name.
 */
#include "LogLevel.h"

QString logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return QStringLiteral("DEBUG");
    case LogLevel::Info: return QStringLiteral("INFO");
    case LogLevel::Warn: return QStringLiteral("WARN");
    case LogLevel::Error: return QStringLiteral("ERROR");
    }
    // Only a value outside the four enumerators gets here, and it reads as INFO.
    return QStringLiteral("INFO");
}
