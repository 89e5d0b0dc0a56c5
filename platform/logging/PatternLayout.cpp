#include "PatternLayout.h"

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
}

QString PatternLayout::format(const LoggingEvent& event) const
{
    QString line;
    for (const Piece& piece : m_pieces) {
        QString text;
        switch (piece.conversion.unicode()) {
        case 0: line += piece.literal; continue;
        case 'd': text = event.timestamp.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")); break;
        case 'p': text = logLevelName(event.level); break;
        case 'c': text = event.loggerName; break;
        case 'm': text = event.message; break;
        case 'n': text = QStringLiteral("\n"); break;
        }
        if (text.size() < piece.minWidth)
            text = piece.leftAlign ? text.leftJustified(piece.minWidth) : text.rightJustified(piece.minWidth);
        line += text;
    }
    return line;
}
