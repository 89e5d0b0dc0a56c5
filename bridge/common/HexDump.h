// Text form of a byte array for the "read: ", "write: " and exchange-log lines.
#pragma once

#include <QByteArray>
#include <QString>

// Each byte as two upper-case hexadecimal digits, separated by one blank,
// followed by " (N bytes)": 0x0A 0x1B gives "0A 1B (2 bytes)"; an empty
// array gives " (0 bytes)".
QString hexDump(const QByteArray& bytes);
