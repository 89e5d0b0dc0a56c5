/*
 * Writes out control characters in one pass: a scan finds the first control character, and only
 * from there on is a new string built. Text without one is handed back as it is.
 */
#include "LogText.h"

namespace {

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

} // namespace

namespace LogText {

QString escapeControls(const QString& text)
{
    // Works on UTF-16 code units. Surrogate halves are never controls, so pairs pass through
    // unchanged.
    const char16_t* const begin = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* const end = begin + text.size();
    const char16_t* first = begin;
    while (first != end && !isControl(*first))
        ++first;
    if (first == end)
        return text;

    static constexpr char hexDigits[] = "0123456789ABCDEF";
    QString escaped;
    // Leaves room for a few escapes beyond the text's own length; more escapes just grow the
    // string.
    escaped.reserve(text.size() + 16);
    // The clean prefix found by the scan is copied in one piece.
    escaped.append(QStringView(begin, first));
    for (const char16_t* p = first; p != end; ++p) {
        const char16_t c = *p;
        if (!isControl(c)) {
            escaped.append(QChar(c));
            continue;
        }
        switch (c) {
        case u'\n': escaped.append(QLatin1String("\\n")); break;
        case u'\r': escaped.append(QLatin1String("\\r")); break;
        case u'\t': escaped.append(QLatin1String("\\t")); break;
        case 0x2028: escaped.append(QLatin1String("\\u2028")); break;
        case 0x2029: escaped.append(QLatin1String("\\u2029")); break;
        default:
            escaped.append(QLatin1String("\\x"));
            // Only C0 controls and DEL through U+009F reach this point, so two hex digits suffice:
            // 0x1B becomes \x1B.
            escaped.append(QLatin1Char(hexDigits[(c >> 4) & 0xF]));
            escaped.append(QLatin1Char(hexDigits[c & 0xF]));
            break;
        }
    }
    return escaped;
}

} // namespace LogText
