/*
 * Sets up the root logger's appenders and builds the rolling Debug.log appenders. Call
 * initLogging() first: it stores the size cap that rollingAppender() reads, and it installs the
 * "file" and "console" appenders that debugLogAppender() and debugLogger() look up by name.
 * Repeated calls replace an existing appender of the same name.
 */
#include "LoggingSetup.h"

#include "ConsoleAppender.h"
#include "DailyRollingFileAppender.h"
#include "JournalLayout.h"
#include "JournalStream.h"
#include "LogManager.h"
#include "PatternLayout.h"

#include <atomic>

namespace {

constexpr int keptLogFiles = 14;

// Set by initLogging(); the Debug.log appenders made later take it too.
std::atomic<qint64> logMaxFileSize{Settings::defaultLogMaxFileSize};

const QString fileAppenderName = QStringLiteral("file");
const QString consoleAppenderName = QStringLiteral("console");

std::shared_ptr<const Layout> rootFileLayout()
{
    if (const auto file = LogManager::rootLogger()->appender(fileAppenderName); file && file->layout())
        return file->layout();
    return std::make_shared<PatternLayout>(QString::fromLatin1(logLinePattern));
}

std::shared_ptr<DailyRollingFileAppender> rollingAppender(const QString& path, std::shared_ptr<const Layout> layout)
{
    // The lambda configures the appender handed to it as fresh: daily rollover, appending, 14
    // zipped backups and the shared layout.
    auto appender = DailyRollingFileAppender::shared(path, [&](DailyRollingFileAppender& fresh) {
        fresh.setLayout(layout);
        fresh.setDatePattern(QStringLiteral("DAILY_ROLLOVER"));
        fresh.setAppendFile(true);
        fresh.setMaxBackupIndex(keptLogFiles);
        fresh.setZip(true);
    });
    // Set outside the lambda and on every call, so each appender obtained here gets the cap last
    // stored by initLogging().
    appender->setMaxFileSize(logMaxFileSize.load());
    return appender;
}

} // namespace

void initLogging(const QString& logsDir, bool console, qint64 maxFileSize)
{
    logMaxFileSize.store(maxFileSize);
    Logger* root = LogManager::rootLogger();
    const auto layout = std::make_shared<PatternLayout>(QString::fromLatin1(logLinePattern));

    // Under systemd standard output is the journal: the lines go there too,
    // once, whether or not the console was asked for, and without the date
    // that the journal adds itself.
    const bool journal = JournalStream::isStandardOutput();
    if (console || journal) {
        // Removing the old one first keeps a second initLogging() from writing every line to the
        // console twice.
        if (const auto old = root->appender(consoleAppenderName))
            root->removeAppender(old);
        auto appender = std::make_shared<ConsoleAppender>();
        if (journal)
            appender->setLayout(std::make_shared<JournalLayout>(QString::fromLatin1(journalLinePattern)));
        else
            appender->setLayout(layout);
        appender->setName(consoleAppenderName);
        root->addAppender(appender);
    }

    // The file appender is always replaced, so each call leaves exactly one appender on root named
    // "file".
    if (const auto old = root->appender(fileAppenderName))
        root->removeAppender(old);
    auto file = rollingAppender(logsDir + QStringLiteral("/Vyx.log"), layout);
    file->setName(fileAppenderName);
    root->addAppender(file);
}

std::shared_ptr<Appender> debugLogAppender(const QString& logsDir)
{
    return rollingAppender(logsDir + QStringLiteral("/Debug.log"), rootFileLayout());
}

Logger* debugLogger(const QString& deviceId, const QString& logsDir)
{
    Logger* logger = LogManager::logger(QStringLiteral("Debug-") + deviceId);
    // With additivity off, exchange lines stay out of the root's Vyx.log, so the root's console
    // appender is attached directly below.
    logger->setAdditivity(false);
    logger->addAppender(debugLogAppender(logsDir));
    // The console appender exists only in console or journal mode; otherwise this logger writes to
    // Debug.log alone.
    if (const auto console = LogManager::rootLogger()->appender(consoleAppenderName))
        logger->addAppender(console);
    return logger;
}
