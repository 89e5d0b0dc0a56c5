// Layout from a conversion pattern such as "%d %-5p [%c] %m%n": %d local date
// and time (yyyy-MM-dd hh:mm:ss.zzz), %p level, %c logger name, %m message, %n
// line end, %% a percent sign; a width with an optional "-" (left-align)
// may stand between "%" and the letter. Control characters in logger names
// and messages are written out (LogText::escapeControls), so every event is
// exactly one line.
#pragma once

#include "Layout.h"

#include <QList>
#include <QString>

class PatternLayout : public Layout
{
public:
    explicit PatternLayout(const QString& pattern);

    QString pattern() const { return m_pattern; }
    QString format(const LoggingEvent& event) const override;

private:
    struct Piece
    {
        QChar conversion; // null for literal text
        QString literal;
        int minWidth = 0;
        bool leftAlign = false;
    };

    QString m_pattern;
    QList<Piece> m_pieces;
    qsizetype m_literalSize = 0;
};
