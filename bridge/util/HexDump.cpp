/*
 * Formats bytes as uppercase space-separated hex followed by their count.
 */
#include "HexDump.h"

QString hexDump(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper())
        + QStringLiteral(" (%1 bytes)").arg(bytes.size());
}
