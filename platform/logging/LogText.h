// Makes text from outside safe to put into one log line.
#pragma once

#include <QString>

namespace LogText {

// `text` with every control character written out, so that a line break or a
// terminal escape in a host name, a device id or a peer's message can never
// start a line of its own or drive a console: line feed, carriage return and
// tab become \n, \r and \t, other characters below U+0020, DEL and the C1
// controls \xHH, and the Unicode line and paragraph separators \u2028 and
// \u2029. Everything else, the backslash included, is kept as it is. Text
// without control characters is returned as it is, without a copy.
QString escapeControls(const QString& text);

} // namespace LogText
