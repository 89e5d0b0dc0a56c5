#include "PatternLayout.h"

#include "LogText.h"

#include <limits>

namespace {

// "yyyy-MM-dd hh:mm:ss.zzz" of the moment in local time. The conversion to
// local time makes the C library re-check the time zone file and the
// formatting is slow, so each thread keeps the text of the last second it
// formatted and adds the milliseconds by hand. The cache is keyed by the
// second since the epoch, so a new day or a daylight-saving change shows
// from the first line after it.
QString localTimestampText(const QDateTime& timestamp)
{
    if (!timestamp.isValid())
        return {};
    struct SecondText
    {
        qint64 second = std::numeric_limits<qint64>::min();
        QString text;
    };
    thread_local SecondText cache;

    const qint64 msecs = timestamp.toMSecsSinceEpoch();
    qint64 second = msecs / 1000;
    if (msecs % 1000 < 0)
        --second; // moments before 1970 round down, too
    const int millis = static_cast<int>(msecs - second * 1000);
    if (cache.second != second) {
        cache.text = QDateTime::fromMSecsSinceEpoch(second * 1000, Qt::LocalTime)
                         .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        cache.second = second;
    }

    QString text;
    text.reserve(cache.text.size() + 4);
    text += cache.text;
    text += QLatin1Char('.');
    text += QLatin1Char(char('0' + millis / 100));
    text += QLatin1Char(char('0' + millis / 10 % 10));
    text += QLatin1Char(char('0' + millis % 10));
    return text;
}

} // namespace

PatternLayout::PatternLayout(const QString& pattern)
    : m_pattern(pattern)
{
    QString literal;
    auto flushLiteral = [&] {
        if (!literal.isEmpty()) {
            m_pieces.append(Piece{QChar(), literal, 0, false});
            literal.clear();
        }
    };
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c != QLatin1Char('%') || i + 1 >= pattern.size()) {
            literal += c;
            continue;
        }
        qsizetype j = i + 1;
        Piece piece;
        if (pattern.at(j) == QLatin1Char('-')) {
            piece.leftAlign = true;
            ++j;
        }
        while (j < pattern.size() && pattern.at(j).isDigit()) {
            piece.minWidth = qMin(piece.minWidth * 10 + pattern.at(j).digitValue(), 1000);
            ++j;
        }
        if (j >= pattern.size()) {
            literal += pattern.mid(i);
            break;
        }
        const QChar conversion = pattern.at(j);
        if (conversion == QLatin1Char('%')) {
            literal += conversion;
        } else if (QStringLiteral("dpcmn").contains(conversion)) {
            flushLiteral();
            piece.conversion = conversion;
            m_pieces.append(piece);
        } else {
            // Unknown conversions are kept as they stand, so a typo shows.
            literal += pattern.mid(i, j - i + 1);
        }
        i = j;
    }
    flushLiteral();
    for (const Piece& piece : std::as_const(m_pieces))
        m_literalSize += piece.literal.size();
}

QString PatternLayout::format(const LoggingEvent& event) const
{
    QString line;
    line.reserve(m_literalSize + event.message.size() + event.loggerName.size() + 48);
    for (const Piece& piece : m_pieces) {
        QString text;
        switch (piece.conversion.unicode()) {
        case 0: line += piece.literal; continue;
        case 'd': text = localTimestampText(event.timestamp); break;
        case 'p': text = logLevelName(event.level); break;
        // Logger names carry device ids from the settings file, messages carry
        // texts from registers and servers: neither may break the line.
        case 'c': text = LogText::escapeControls(event.loggerName); break;
        case 'm': text = LogText::escapeControls(event.message); break;
        case 'n': text = QStringLiteral("\n"); break;
        }
        if (text.size() < piece.minWidth)
            text = piece.leftAlign ? text.leftJustified(piece.minWidth) : text.rightJustified(piece.minWidth);
        line += text;
    }
    return line;
}
