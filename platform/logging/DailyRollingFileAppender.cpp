#include "DailyRollingFileAppender.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>
#include <QThreadPool>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <algorithm>
#include <cstdio>

namespace {

struct NamedFrequency
{
    const char* name;
    DailyRollingFileAppender::Frequency frequency;
    const char* format;
};

// Weekly files carry the date of the week's Monday.
constexpr NamedFrequency namedFrequencies[] = {
    {"MINUTELY_ROLLOVER", DailyRollingFileAppender::Frequency::Minutely, "'.'yyyy-MM-dd-hh-mm"},
    {"HOURLY_ROLLOVER", DailyRollingFileAppender::Frequency::Hourly, "'.'yyyy-MM-dd-hh"},
    {"HALFDAILY_ROLLOVER", DailyRollingFileAppender::Frequency::HalfDaily, "'.'yyyy-MM-dd-AP"},
    {"DAILY_ROLLOVER", DailyRollingFileAppender::Frequency::Daily, "'.'yyyy-MM-dd"},
    {"WEEKLY_ROLLOVER", DailyRollingFileAppender::Frequency::Weekly, "'.'yyyy-MM-dd"},
    {"MONTHLY_ROLLOVER", DailyRollingFileAppender::Frequency::Monthly, "'.'yyyy-MM"},
};

// The smallest unit whose change changes the formatted text.
std::optional<DailyRollingFileAppender::Frequency> frequencyOfFormat(const QString& format)
{
    using F = DailyRollingFileAppender::Frequency;
    const QDateTime monday(QDate(2001, 1, 1), QTime(0, 0)); // a Monday
    const QString base = monday.toString(format);
    if (monday.addSecs(60).toString(format) != base)
        return F::Minutely;
    if (monday.addSecs(3600).toString(format) != base)
        return F::Hourly;
    if (monday.addSecs(12 * 3600).toString(format) != base)
        return F::HalfDaily;
    if (monday.addDays(1).toString(format) != base)
        return F::Daily;
    if (monday.addDays(7).toString(format) != base)
        return F::Weekly;
    if (monday.addMonths(1).toString(format) != base)
        return F::Monthly;
    return std::nullopt;
}

void reportError(const QString& message)
{
    const QByteArray text = "Logging: " + message.toLocal8Bit() + '\n';
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
}

} // namespace

DailyRollingFileAppender::DailyRollingFileAppender()
    : m_datePattern(QStringLiteral("DAILY_ROLLOVER"))
{
}

DailyRollingFileAppender::~DailyRollingFileAppender()
{
    waitForPacking();
}

void DailyRollingFileAppender::setFile(const QString& path)
{
    QMutexLocker lock(&m_mutex);
    m_fileName = path;
}

QString DailyRollingFileAppender::file() const
{
    QMutexLocker lock(&m_mutex);
    return m_fileName;
}

void DailyRollingFileAppender::setDatePattern(const QString& pattern)
{
    QMutexLocker lock(&m_mutex);
    m_datePattern = pattern;
}

QString DailyRollingFileAppender::datePattern() const
{
    QMutexLocker lock(&m_mutex);
    return m_datePattern;
}

void DailyRollingFileAppender::setAppendFile(bool append)
{
    QMutexLocker lock(&m_mutex);
    m_append = append;
}

void DailyRollingFileAppender::setMaxBackupIndex(int count)
{
    QMutexLocker lock(&m_mutex);
    m_maxBackupIndex = count;
}

int DailyRollingFileAppender::maxBackupIndex() const
{
    QMutexLocker lock(&m_mutex);
    return m_maxBackupIndex;
}

void DailyRollingFileAppender::setZip(bool zip)
{
    QMutexLocker lock(&m_mutex);
    m_zip = zip;
}

bool DailyRollingFileAppender::zip() const
{
    QMutexLocker lock(&m_mutex);
    return m_zip;
}

void DailyRollingFileAppender::setClock(Clock clock)
{
    QMutexLocker lock(&m_mutex);
    m_clock = std::move(clock);
}

bool DailyRollingFileAppender::isOpen() const
{
    QMutexLocker lock(&m_mutex);
    return m_file.isOpen();
}

DailyRollingFileAppender::Frequency DailyRollingFileAppender::frequency() const
{
    QMutexLocker lock(&m_mutex);
    return m_frequency;
}

QDateTime DailyRollingFileAppender::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

// The per-line check: an instant needs no time zone look-up, unlike the
// local time of now().
qint64 DailyRollingFileAppender::nowMSecsSinceEpoch() const
{
    return m_clock ? m_clock().toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
}

bool DailyRollingFileAppender::resolveDatePattern()
{
    for (const NamedFrequency& named : namedFrequencies) {
        if (m_datePattern == QLatin1String(named.name)) {
            m_frequency = named.frequency;
            m_format = QLatin1String(named.format);
            return true;
        }
    }
    if (const auto frequency = frequencyOfFormat(m_datePattern)) {
        m_frequency = *frequency;
        m_format = m_datePattern;
        return true;
    }
    return false;
}

DailyRollingFileAppender::Period DailyRollingFileAppender::periodAt(const QDateTime& time) const
{
    const QDate date = time.date();
    const QTime clock = time.time();
    Period period;
    switch (m_frequency) {
    case Frequency::Minutely:
        period.start = QDateTime(date, QTime(clock.hour(), clock.minute()));
        period.next = period.start.addSecs(60);
        break;
    case Frequency::Hourly:
        period.start = QDateTime(date, QTime(clock.hour(), 0));
        period.next = period.start.addSecs(3600);
        break;
    case Frequency::HalfDaily:
        period.start = QDateTime(date, QTime(clock.hour() < 12 ? 0 : 12, 0));
        period.next = clock.hour() < 12 ? QDateTime(date, QTime(12, 0)) : QDateTime(date.addDays(1), QTime(0, 0));
        break;
    case Frequency::Daily:
        period.start = QDateTime(date, QTime(0, 0));
        period.next = QDateTime(date.addDays(1), QTime(0, 0));
        break;
    case Frequency::Weekly: {
        const QDate monday = date.addDays(1 - date.dayOfWeek());
        period.start = QDateTime(monday, QTime(0, 0));
        period.next = QDateTime(monday.addDays(7), QTime(0, 0));
        break;
    }
    case Frequency::Monthly: {
        const QDate first(date.year(), date.month(), 1);
        period.start = QDateTime(first, QTime(0, 0));
        period.next = QDateTime(first.addMonths(1), QTime(0, 0));
        break;
    }
    }
    period.suffix = period.start.toString(m_format);
    period.nextMSecsSinceEpoch = period.next.toMSecsSinceEpoch();
    return period;
}

bool DailyRollingFileAppender::openFile(bool append)
{
    m_file.setFileName(m_fileName);
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate);
    if (!m_file.open(mode)) {
        reportOnce(QStringLiteral("cannot open %1: %2").arg(m_fileName, m_file.errorString()));
        return false;
    }
    m_errorReported = false;
    return true;
}

bool DailyRollingFileAppender::activate()
{
    QMutexLocker lock(&m_mutex);
    if (m_fileName.isEmpty()) {
        reportError(QStringLiteral("appender %1 has no file").arg(name()));
        return false;
    }
    if (!resolveDatePattern()) {
        reportError(QStringLiteral("date pattern \"%1\" of %2 has no period; rolling daily").arg(m_datePattern, m_fileName));
        m_datePattern = QStringLiteral("DAILY_ROLLOVER");
        resolveDatePattern();
    }
    m_file.close();

    const QFileInfo existing(m_fileName);
    const bool hasOldContent = existing.isFile() && existing.size() > 0;
    const QDateTime lastModified = existing.lastModified();

    QDir().mkpath(existing.absolutePath());
    m_period = periodAt(now());
    m_active = true;

    // A file written in an earlier period is rolled over under that period's
    // name, as the regular roll-over at its end would have done. A file that
    // did not exist, or is empty, holds nothing worth keeping.
    if (hasOldContent && lastModified < m_period.start)
        rollOver(lastModified);
    else
        openFile(m_append);
    return m_file.isOpen();
}

void DailyRollingFileAppender::append(const LoggingEvent& event)
{
    const auto currentLayout = layout();
    if (!currentLayout)
        return;
    const QByteArray line = currentLayout->format(event).toUtf8();

    QMutexLocker lock(&m_mutex);
    if (!m_active)
        return;
    if (nowMSecsSinceEpoch() >= m_period.nextMSecsSinceEpoch)
        rollOver(std::nullopt);
    if (!m_file.isOpen()) {
        reportOnce(QStringLiteral("no open file for appender %1 (%2); lines are dropped").arg(name(), m_fileName));
        return;
    }
    if (m_file.write(line) != line.size() || !m_file.flush())
        reportOnce(QStringLiteral("cannot write %1: %2").arg(m_fileName, m_file.errorString()));
}

void DailyRollingFileAppender::rollOver(const std::optional<QDateTime>& time)
{
    QString suffix;
    if (time) {
        suffix = periodAt(*time).suffix;
    } else {
        suffix = m_period.suffix;
        m_period = periodAt(now());
        if (m_period.suffix == suffix)
            return;
    }

    m_file.close();

    // The packing of the previous roll-over must be done before the kept
    // files are counted: an unpacked file and its archive are one file.
    const std::shared_future<void> packing = m_lastPacking;
    if (packing.valid())
        packing.wait();

    deleteOldRolledFiles();

    QString target;
    if (QFileInfo::exists(m_fileName)) {
        target = freeTargetName(m_fileName + suffix);
        if (target.isEmpty() || !QFile::rename(m_fileName, target)) {
            // Lines keep going to the old file rather than being dropped;
            // the next period tries the roll-over again.
            reportError(QStringLiteral("cannot rename %1 to %2").arg(m_fileName, m_fileName + suffix));
            openFile(true);
            return;
        }
    }

    if (m_zip && !target.isEmpty()) {
        auto done = std::make_shared<std::promise<void>>();
        m_lastPacking = done->get_future().share();
        QThreadPool::globalInstance()->start([done, target] {
            compressRolledFile(target);
            done->set_value();
        });
    }

    openFile(false);
}

void DailyRollingFileAppender::deleteOldRolledFiles()
{
    const QFileInfo logFile(m_fileName);
    const QDir dir = logFile.absoluteDir();
    const QString prefix = logFile.fileName() + QLatin1Char('.');
    QStringList rolled;
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (entry.startsWith(prefix))
            rolled << entry;
    }
    // Plain name order: the dates in the names sort oldest first.
    std::sort(rolled.begin(), rolled.end());
    const qsizetype count = rolled.size();
    const qsizetype keep = qMax(m_maxBackupIndex, 1) - 1;
    for (qsizetype i = 0; i < count - keep; ++i) {
        if (!QFile::remove(dir.filePath(rolled.at(i))))
            reportError(QStringLiteral("cannot delete old log file %1").arg(dir.filePath(rolled.at(i))));
    }
}

// A roll-over never replaces a kept file or archive: when the period's name
// is taken (the clock went back, or the file was restored by hand), a
// counter is added.
QString DailyRollingFileAppender::freeTargetName(const QString& wanted) const
{
    auto isFree = [](const QString& name) {
        return !QFileInfo::exists(name) && !QFileInfo::exists(name + QStringLiteral(".zip"));
    };
    if (isFree(wanted))
        return wanted;
    for (int counter = 1; counter < 1000; ++counter) {
        const QString candidate = wanted + QLatin1Char('.') + QString::number(counter);
        if (isFree(candidate))
            return candidate;
    }
    return {};
}

void DailyRollingFileAppender::reportOnce(const QString& message)
{
    if (m_errorReported)
        return;
    m_errorReported = true;
    reportError(message);
}

void DailyRollingFileAppender::waitForPacking() const
{
    std::shared_future<void> packing;
    {
        QMutexLocker lock(&m_mutex);
        packing = m_lastPacking;
    }
    if (packing.valid())
        packing.wait();
}

bool DailyRollingFileAppender::compressRolledFile(const QString& path)
{
    QuaZip archive(path + QStringLiteral(".zip"));
    if (!archive.open(QuaZip::mdCreate)) {
        reportError(QStringLiteral("cannot create the archive of %1").arg(path));
        return false;
    }
    QFile rolled(path);
    if (!rolled.open(QIODevice::ReadOnly)) {
        archive.close();
        reportError(QStringLiteral("cannot read %1 for packing").arg(path));
        return false;
    }
    const QByteArray data = rolled.readAll();
    rolled.close();

    // Deflate where it helps, store otherwise: a fast trial compression
    // (zlib framing is 4 + 6 bytes) tells which.
    constexpr int deflated = 8;
    constexpr int stored = 0;
    const bool deflate = !data.isEmpty() && qCompress(data, 1).size() - 10 < data.size();

    QuaZipNewInfo info(QFileInfo(path).fileName(), path);
    info.setPermissions(QFile::permissions(path));
    QuaZipFile entry(&archive);
    bool ok = entry.open(QIODevice::WriteOnly, info, nullptr, 0, deflate ? deflated : stored, deflate ? 6 : 0);
    if (ok) {
        ok = entry.write(data) == data.size();
        entry.close();
        ok = ok && entry.getZipError() == 0;
    }
    archive.close();
    ok = ok && archive.getZipError() == 0;
    if (!ok) {
        reportError(QStringLiteral("cannot pack %1").arg(path));
        return false;
    }
    QFile::remove(path);
    return true;
}

std::shared_ptr<DailyRollingFileAppender> DailyRollingFileAppender::shared(const QString& path, const Configure& configure)
{
    static QMutex registryMutex;
    static QHash<QString, std::weak_ptr<DailyRollingFileAppender>> registry;

    // The folder is made first so that its canonical path is the key, the
    // same however the file is named.
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    const QString canonicalDir = QFileInfo(info.absolutePath()).canonicalFilePath();
    const QString key = (canonicalDir.isEmpty() ? QDir::cleanPath(info.absolutePath()) : canonicalDir)
        + QLatin1Char('/') + info.fileName();

    QMutexLocker lock(&registryMutex);
    if (auto existing = registry.value(key).lock())
        return existing;
    auto appender = std::make_shared<DailyRollingFileAppender>();
    appender->setFile(path);
    if (configure)
        configure(*appender);
    appender->activate();
    registry.insert(key, appender);
    return appender;
}
