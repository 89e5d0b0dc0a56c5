// Log file that is rolled over once per period (daily by default): the
// finished file gets the period as suffix (Vyx.log.2024-05-06), at most
// maxBackupIndex rolled files are kept, and with zip on each rolled file is
// packed into a ZIP archive on the shared thread pool. With a size limit a
// file that reaches it is rolled over early, so the kept files bound the
// disk used. A line that cannot be written (a full or read-only disk) is
// dropped and counted, the failure is reported once, writing is tried again
// a second later, and the first line that gets through is preceded by a
// "lines dropped" line.
#pragma once

#include "Appender.h"
#include "LogFile.h"

#include <QDateTime>
#include <QMutex>
#include <QString>

#include <functional>
#include <future>
#include <memory>
#include <optional>

class DailyRollingFileAppender : public Appender
{
public:
    enum class Frequency { Minutely, Hourly, HalfDaily, Daily, Weekly, Monthly };
    using Clock = std::function<QDateTime()>;
    using Configure = std::function<void(DailyRollingFileAppender&)>;

    DailyRollingFileAppender();
    // Waits until the last packing task has finished.
    ~DailyRollingFileAppender() override;

    DailyRollingFileAppender(const DailyRollingFileAppender&) = delete;
    DailyRollingFileAppender& operator=(const DailyRollingFileAppender&) = delete;

    // Properties; set them before activate().
    void setFile(const QString& path);
    QString file() const;
    // A named frequency (MINUTELY_ROLLOVER, HOURLY_ROLLOVER,
    // HALFDAILY_ROLLOVER, DAILY_ROLLOVER, WEEKLY_ROLLOVER, MONTHLY_ROLLOVER)
    // or a date format with quoted literals such as "'.'yyyy-MM-dd"; the
    // smallest unit that changes the format sets the frequency.
    void setDatePattern(const QString& pattern);
    QString datePattern() const;
    void setAppendFile(bool append);
    void setMaxBackupIndex(int count);
    int maxBackupIndex() const;
    void setZip(bool zip);
    bool zip() const;
    // Bytes after which the file is rolled over within its period (the
    // rolled file gets a counter after the period's suffix); 0: no limit.
    void setMaxFileSize(qint64 bytes);
    qint64 maxFileSize() const;
    // Source of the current time for periods, roll-overs and the retries
    // after a failed write (tests).
    void setClock(Clock clock);

    // Opens the file, creating its folder (see LogFile for the modes, links
    // and folders it refuses). A file last written before the
    // current period is rolled over first, under the name of the period it
    // was written in, so it never replaces a file kept earlier.
    bool activate();
    bool isOpen() const;
    Frequency frequency() const;

    void append(const LoggingEvent& event) override;

    // Blocks until the last packing task started by this appender is done.
    void waitForPacking() const;

    // Packs a rolled file into path + ".zip" (one entry named after the file,
    // with its permissions) and deletes it; the file stays when it cannot be
    // read or the archive cannot be written. Neither is used through a
    // symbolic link.
    static bool compressRolledFile(const QString& path);

    // One appender per log file for the whole process: every caller naming
    // the same file gets the same appender, so writers never race on it or
    // roll it over twice. `configure` runs only when the appender is made,
    // before its activation.
    static std::shared_ptr<DailyRollingFileAppender> shared(const QString& path, const Configure& configure);

private:
    struct Period
    {
        QDateTime start;
        QDateTime next;
        // next as an instant, worked out once for the check of every line
        qint64 nextMSecsSinceEpoch = 0;
        QString suffix;
    };

    QDateTime now() const;
    qint64 nowMSecsSinceEpoch() const;
    Period periodAt(const QDateTime& time) const;
    bool resolveDatePattern();
    bool openFile(bool append);
    // Both run under m_mutex.
    void rollOver(const std::optional<QDateTime>& time);
    void rollOverTo(const QString& suffix);
    // A line could not be written: count it and wait before the next try.
    void dropLine(qint64 nowMSecs, const QString& failure);
    QByteArray droppedLinesMarker(qint64 nowMSecs) const;
    void deleteOldRolledFiles();
    QString freeTargetName(const QString& wanted) const;
    void reportOnce(const QString& message);

    mutable QMutex m_mutex;
    QString m_fileName;
    QString m_datePattern;
    QString m_format;
    Frequency m_frequency = Frequency::Daily;
    bool m_append = true;
    int m_maxBackupIndex = 1;
    bool m_zip = false;
    qint64 m_maxFileSize = 0;
    Clock m_clock;
    bool m_active = false;
    LogFile m_file;
    Period m_period;
    std::shared_future<void> m_lastPacking;
    bool m_errorReported = false;
    // Lines lost since the last line written, why, and when to try again.
    qint64 m_droppedLines = 0;
    QString m_dropReason;
    qint64 m_retryAtMSecs = 0;
};
