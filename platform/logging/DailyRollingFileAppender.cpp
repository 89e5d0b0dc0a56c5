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
#include <vector>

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

// Pause after a failed write before the next line tries again: a full disk
// costs one failed write a second, not one per line.
constexpr qint64 writeRetryMSecs = 1000;

void reportError(const QString& message)
{
    LogFiles::reportToSystem(QStringLiteral("Logging: ") + message);
}

// Rolled files sort by the period in their names, then by the counter that a
// roll-over within the period adds (Vyx.log.2024-05-06, then .1, .2, ... .10),
// packed or not.
struct RolledName
{
    QString stem;
    int counter = 0;
    QString name;

    explicit RolledName(const QString& fileName)
        : name(fileName)
    {
        stem = fileName.endsWith(QLatin1String(".zip")) ? fileName.chopped(4) : fileName;
        const qsizetype dot = stem.lastIndexOf(QLatin1Char('.'));
        bool isNumber = false;
        const int number = dot > 0 ? stem.mid(dot + 1).toInt(&isNumber) : 0;
        if (isNumber && stem.size() - dot - 1 <= 4) {
            counter = number;
            stem.truncate(dot);
        }
    }

    bool operator<(const RolledName& other) const
    {
        if (stem != other.stem)
            return stem < other.stem;
        if (counter != other.counter)
            return counter < other.counter;
        return name < other.name;
    }
};

} // namespace

DailyRollingFileAppender::DailyRollingFileAppender()
    : m_datePattern(QStringLiteral("DAILY_ROLLOVER"))
{ }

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

void DailyRollingFileAppender::setMaxFileSize(qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    m_maxFileSize = qMax<qint64>(bytes, 0);
}

qint64 DailyRollingFileAppender::maxFileSize() const
{
    QMutexLocker lock(&m_mutex);
    return m_maxFileSize;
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
    if (!m_file.open(m_fileName, append)) {
        reportOnce(m_file.errorString());
        return false;
    }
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
        reportError(
            QStringLiteral("date pattern \"%1\" of %2 has no period; rolling daily").arg(m_datePattern, m_fileName));
        m_datePattern = QStringLiteral("DAILY_ROLLOVER");
        resolveDatePattern();
    }
    m_file.close();

    const QFileInfo existing(m_fileName);
    const bool hasOldContent = existing.isFile() && existing.size() > 0;
    const QDateTime lastModified = existing.lastModified();

    QString folderError;
    if (!LogFiles::makeFolder(existing.absolutePath(), &folderError))
        reportError(folderError);
    m_period = periodAt(now());
    m_active = true;

    // A file written in an earlier period is rolled over under that period's
    // name, as the regular roll-over at its end would have done. A file that
    // did not exist, or is empty, holds nothing worth keeping.
    if (hasOldContent && lastModified < m_period.start && !LogFiles::isSymbolicLink(m_fileName))
        rollOver(lastModified);
    else
        openFile(m_append);
    if (!m_file.isOpen())
        m_retryAtMSecs = nowMSecsSinceEpoch() + writeRetryMSecs;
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
    const qint64 nowMSecs = nowMSecsSinceEpoch();
    if (nowMSecs >= m_period.nextMSecsSinceEpoch)
        rollOver(std::nullopt);
    else if (m_maxFileSize > 0 && m_file.isOpen() && m_file.size() > 0 && m_file.size() + line.size() > m_maxFileSize)
        rollOverTo(m_period.suffix);

    // After a failure the disk is left alone for a while; lines meanwhile
    // are only counted.
    if (nowMSecs < m_retryAtMSecs) {
        ++m_droppedLines;
        return;
    }
    if (!m_file.isOpen() && !openFile(true)) {
        dropLine(nowMSecs, m_file.errorString());
        return;
    }
    const bool written = m_droppedLines > 0 ? m_file.append(droppedLinesMarker(nowMSecs) + line) : m_file.append(line);
    if (!written) {
        dropLine(nowMSecs, QStringLiteral("cannot write %1: %2").arg(m_fileName, m_file.errorString()));
        return;
    }
    if (m_droppedLines > 0) {
        m_droppedLines = 0;
        m_dropReason.clear();
        // The next failure is news again.
        m_errorReported = false;
    }
}

void DailyRollingFileAppender::dropLine(qint64 nowMSecs, const QString& failure)
{
    ++m_droppedLines;
    if (m_dropReason.isEmpty())
        m_dropReason = failure;
    m_retryAtMSecs = nowMSecs + writeRetryMSecs;
    reportOnce(failure + QStringLiteral("; lines are dropped until writing works again"));
}

// Written in front of the first line that gets through after an outage, in
// the layout of the file's other lines.
QByteArray DailyRollingFileAppender::droppedLinesMarker(qint64 nowMSecs) const
{
    const auto currentLayout = layout();
    LoggingEvent event;
    event.timestamp = QDateTime::fromMSecsSinceEpoch(nowMSecs, Qt::UTC);
    event.level = LogLevel::Error;
    event.loggerName = QStringLiteral("Logging");
    event.message = QStringLiteral("%1 lines dropped (%2)").arg(m_droppedLines).arg(m_dropReason);
    return currentLayout ? currentLayout->format(event).toUtf8() : QByteArray();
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
    rollOverTo(suffix);
}

void DailyRollingFileAppender::rollOverTo(const QString& suffix)
{
    m_file.close();

    // The packing of the previous roll-over must be done before the kept
    // files are counted: an unpacked file and its archive are one file.
    const std::shared_future<void> packing = m_lastPacking;
    if (packing.valid())
        packing.wait();

    deleteOldRolledFiles();

    QString target;
    // A link in place of the log file is never moved among the kept files
    // (packing would read what it points to); opening refuses it below.
    if (QFileInfo::exists(m_fileName) && !LogFiles::isSymbolicLink(m_fileName)) {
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
    std::vector<RolledName> rolled;
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (entry.startsWith(prefix))
            rolled.emplace_back(entry);
    }
    // Oldest first: the dates in the names, then the counters.
    std::sort(rolled.begin(), rolled.end());
    const qsizetype count = qsizetype(rolled.size());
    const qsizetype keep = qMax(m_maxBackupIndex, 1) - 1;
    for (qsizetype i = 0; i < count - keep; ++i) {
        const QString path = dir.filePath(rolled.at(size_t(i)).name);
        if (!QFile::remove(path))
            reportError(QStringLiteral("cannot delete old log file %1").arg(path));
    }
}

// A roll-over never replaces a kept file or archive: when the period's name
// is taken (a roll-over for size within the period, the clock went back, or
// the file was restored by hand), a counter one above the highest in use is
// added, so the newest file always sorts last. A dangling link counts as
// taken: packing must never write through it.
QString DailyRollingFileAppender::freeTargetName(const QString& wanted) const
{
    const QFileInfo wantedInfo(wanted);
    const QString base = wantedInfo.fileName();
    const QString zip = QStringLiteral(".zip");
    int highest = -1;
    for (const QString& entry : wantedInfo.dir().entryList(QDir::AllEntries | QDir::Hidden | QDir::System)) {
        const QString name = entry.endsWith(zip) ? entry.chopped(zip.size()) : entry;
        if (name == base) {
            highest = qMax(highest, 0);
        } else if (name.startsWith(base + QLatin1Char('.'))) {
            bool isNumber = false;
            const int counter = name.mid(base.size() + 1).toInt(&isNumber);
            if (isNumber && counter > 0)
                highest = qMax(highest, counter);
        }
    }
    if (highest < 0)
        return wanted;
    if (highest >= 9999)
        return {};
    return wanted + QLatin1Char('.') + QString::number(highest + 1);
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
    QString error;
    QFile rolled;
    const int rolledFd = LogFiles::openForReading(path, &error);
    if (rolledFd < 0 || !rolled.open(rolledFd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        reportError(QStringLiteral("cannot read %1 for packing: %2").arg(path, error));
        return false;
    }
    const QFileDevice::Permissions permissions = rolled.permissions();

    QFile archiveFile;
    const int archiveFd = LogFiles::openForWriting(path + QStringLiteral(".zip"), true, &error);
    if (archiveFd < 0 || !archiveFile.open(archiveFd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        reportError(QStringLiteral("cannot create the archive of %1: %2").arg(path, error));
        return false;
    }
    QuaZip archive(&archiveFile);
    if (!archive.open(QuaZip::mdCreate)) {
        reportError(QStringLiteral("cannot create the archive of %1").arg(path));
        return false;
    }

    // The file is packed in pieces, so a big log costs no more memory than
    // one piece. Deflate where it helps, store otherwise: a fast trial
    // compression of the first piece (zlib framing is 4 + 6 bytes) tells
    // which.
    constexpr qint64 pieceSize = 1024 * 1024;
    constexpr int deflated = 8;
    constexpr int stored = 0;
    QByteArray piece = rolled.read(pieceSize);
    const bool deflate = !piece.isEmpty() && qCompress(piece, 1).size() - 10 < piece.size();
    QuaZipNewInfo info(QFileInfo(path).fileName(), path);
    info.setPermissions(permissions);
    QuaZipFile entry(&archive);
    bool ok = entry.open(QIODevice::WriteOnly, info, nullptr, 0, deflate ? deflated : stored, deflate ? 6 : 0);
    while (ok && !piece.isEmpty()) {
        ok = entry.write(piece) == piece.size();
        piece = rolled.read(pieceSize);
    }
    ok = ok && !rolled.error() && rolled.atEnd();
    rolled.close();
    if (entry.isOpen()) {
        entry.close();
        ok = ok && entry.getZipError() == 0;
    }
    archive.close();
    ok = ok && archive.getZipError() == 0 && archiveFile.flush();
    archiveFile.close();
    if (!ok) {
        // A torn archive beside the intact file would only take a place
        // among the kept files.
        QFile::remove(path + QStringLiteral(".zip"));
        reportError(QStringLiteral("cannot pack %1").arg(path));
        return false;
    }
    QFile::remove(path);
    return true;
}

std::shared_ptr<DailyRollingFileAppender> DailyRollingFileAppender::shared(
    const QString& path, const Configure& configure)
{
    static QMutex registryMutex;
    static QHash<QString, std::weak_ptr<DailyRollingFileAppender>> registry;

    // The folder is made first so that its canonical path is the key, the
    // same however the file is named.
    const QFileInfo info(path);
    LogFiles::makeFolder(info.absolutePath());
    const QString canonicalDir = QFileInfo(info.absolutePath()).canonicalFilePath();
    const QString key = (canonicalDir.isEmpty() ? QDir::cleanPath(info.absolutePath()) : canonicalDir) +
        QLatin1Char('/') + info.fileName();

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
