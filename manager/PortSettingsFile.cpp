// Reading and writing the manager's part of settings.xml.
#include "PortSettingsFile.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>

namespace {

// The tags are matched as substrings anywhere in a line, so a tag inside an XML comment or next to
// other text counts as well.
const QString deviceStart = QStringLiteral("<device>");
const QString deviceEnd = QStringLiteral("</device>");
const QString idStart = QStringLiteral("<id>");
const QString portStart = QStringLiteral("<port>");

// Each scan of a device block covers its "<device>" line and the 50 after it.
constexpr int deviceScanLines = 51;

// Unicode characters that windows-1251 holds, with their bytes.
const QHash<char32_t, char>& windows1251Bytes()
{
    // Built once, on first use. Each of the 256 byte values is decoded on its own, and a byte is
    // kept only when it gives exactly one character other than the replacement character.
    // Unassigned bytes therefore drop out, so encode writes '?' for such characters and escapeText
    // writes a reference.
    static const QHash<char32_t, char> table = [] {
        QHash<char32_t, char> bytes;
        QStringDecoder decoder("windows-1251");
        for (int value = 0; value < 256; ++value) {
            const char byte = static_cast<char>(value);
            const QString decoded = decoder.decode(QByteArrayView(&byte, 1));
            if (decoded.size() == 1 && decoded.at(0) != QChar::ReplacementCharacter)
                bytes.insert(decoded.at(0).unicode(), byte);
        }
        return bytes;
    }();
    return table;
}

// A name the decoder does not know falls back to UTF-8 instead of failing, so decode always
// returns text.
QString decodeWith(const char* encoding, QByteArrayView bytes)
{
    QStringDecoder decoder(encoding);
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    return decoder.decode(bytes);
}

} // namespace

QString PortSettingsFile::decode(const QByteArray& bytes)
{
    // The byte-order mark is cut off before decoding so that it does not become the first
    // character of the first line.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(QByteArrayView(bytes).sliced(3));
    if (bytes.startsWith("\xFF\xFE"))
        return decodeWith("UTF-16LE", QByteArrayView(bytes).sliced(2));
    if (bytes.startsWith("\xFE\xFF"))
        return decodeWith("UTF-16BE", QByteArrayView(bytes).sliced(2));

    // The declaration is ASCII in every encoding a settings file may use.
    static const QRegularExpression declaration(
        QStringLiteral(R"(^\s*<\?xml[^>]*?\bencoding\s*=\s*["']([A-Za-z0-9._:\-]{1,40})["'])"));
    // Only the first 256 bytes are searched. Latin-1 maps each byte to one character, so the ASCII
    // declaration reads the same whatever encoding the rest of the file uses.
    const QString head = QString::fromLatin1(bytes.left(256));
    const QRegularExpressionMatch match = declaration.match(head);
    if (match.hasMatch())
        return decodeWith(match.captured(1).toLatin1().constData(), bytes);
    return QString::fromUtf8(bytes);
}

QStringList PortSettingsFile::splitLines(const QString& text)
{
    QStringList lines;
    // For example, "a\r\nb\n" gives "a" and "b", while "a\n\nb" gives "a", "" and "b".
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        lines.append(text.mid(start, i - start));
        // Stepping over the LF of a CR LF pair keeps it from ending a second, empty line.
        if (c == QLatin1Char('\r') && i + 1 < size && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    // Text after the last break becomes the last line; an empty text gives no lines at all.
    if (start < size)
        lines.append(text.mid(start));
    return lines;
}

bool PortSettingsFile::readLines(const QString& path, QStringList* lines)
{
    // Cleared first, so a file that cannot be opened leaves the list empty.
    lines->clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *lines = splitLines(decode(file.read(maxReadBytes)));
    return true;
}

QList<ReportItem> PortSettingsFile::portRows(const QStringList& lines)
{
    QList<ReportItem> rows;
    const int lineCount = static_cast<int>(lines.size());
    // Every line holding "<device>" starts its own scan, even one inside the window of an earlier
    // scan. Both loops stop once maxRows rows exist.
    for (int first = 0; first < lineCount && rows.size() < maxRows; ++first) {
        if (!lines.at(first).contains(deviceStart))
            continue;
        // The row of this scan's id line; a port seen before it waits for it.
        int row = -1;
        QString pendingPort;
        bool hasPendingPort = false;
        const int last = qMin(first + deviceScanLines - 1, lineCount - 1);
        for (int index = first; index <= last && rows.size() < maxRows; ++index) {
            const QString& line = lines.at(index);
            if (line.contains(idStart)) {
                // Each id line appends a new row with an empty caption. A second id line in the
                // same block starts another row, and later port lines go to that newest row.
                rows.append({QString(), {elementText(line, idStart)}});
                row = static_cast<int>(rows.size()) - 1;
                // A port line seen before the block's first id becomes that id's caption.
                if (hasPendingPort) {
                    rows[row].caption = QStringLiteral("COM") + pendingPort;
                    hasPendingPort = false;
                }
            }
            if (line.contains(portStart)) {
                const QString port = elementText(line, portStart);
                if (row >= 0) {
                    // A port line after an id overwrites the latest row's caption, so the last
                    // port line before the next id wins.
                    rows[row].caption = QStringLiteral("COM") + port;
                } else {
                    pendingPort = port;
                    hasPendingPort = true;
                }
            }
            // The end line is still checked for an id and a port before the scan stops.
            if (line.contains(deviceEnd))
                break;
        }
        // A port never claimed by an id gives a row whose id sub-item is empty. When several port
        // lines come before any id, only the last one is kept.
        if (hasPendingPort && rows.size() < maxRows)
            rows.append({QStringLiteral("COM") + pendingPort, {QString()}});
    }
    return rows;
}

bool PortSettingsFile::containsHotplugText(const QStringList& lines)
{
    const QString hotplug = QString::fromUtf16(hotplugText);
    for (const QString& line : lines) {
        if (line.contains(hotplug))
            return true;
    }
    return false;
}

bool PortSettingsFile::hasActiveHotplugLine(const QStringList& lines)
{
    const QString hotplug = QString::fromUtf16(hotplugText);
    for (const QString& line : lines) {
        // All outer whitespace and every inner space are removed before comparing, so "<hotplug>
        // auto </hotplug>" counts. The commented line composeLines writes does not count, because
        // its comment marks remain.
        if (line.trimmed().remove(QLatin1Char(' ')) == hotplug)
            return true;
    }
    return false;
}

QStringList PortSettingsFile::composeLines(const QList<ReportItem>& rows, bool withHotplugComment)
{
    QStringList lines;
    // The declaration names windows-1251 to match encode, so decode reads a written file back in
    // that code page.
    lines << QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>") << QStringLiteral("<settings>");
    if (withHotplugComment)
        lines << QStringLiteral("<!-- <hotplug>auto</hotplug>  -->");
    for (const ReportItem& row : rows) {
        // mid(3, 3) takes at most three characters after "COM": "COM12" gives "12" and "COM1234"
        // gives "123". The id comes from sub-item 0.
        lines << QStringLiteral("\t<device>") << QStringLiteral("\t\t<id>%1</id>").arg(escapeText(row.subItem(0)))
              << QStringLiteral("\t\t<port>%1</port>").arg(escapeText(row.caption.mid(3, 3)))
              << QStringLiteral("\t</device>");
    }
    lines << QStringLiteral("</settings>");
    return lines;
}

QByteArray PortSettingsFile::encode(const QStringList& lines)
{
    const QHash<char32_t, char>& bytes = windows1251Bytes();
    QByteArray out;
    for (const QString& line : lines) {
        // The line is converted to UCS-4, so a character outside the BMP is looked up as one code
        // point rather than two surrogates. Any code point missing from the table becomes '?'.
        for (const char32_t codePoint : line.toUcs4())
            out.append(bytes.value(codePoint, '?'));
        // Every line gets CR LF, the last one included.
        out.append("\r\n");
    }
    return out;
}

QString PortSettingsFile::escapeText(const QString& text)
{
    const QHash<char32_t, char>& bytes = windows1251Bytes();
    QString out;
    out.reserve(text.size());
    // The checks run in order: reserved characters first, then control characters, then characters
    // the code page holds (kept as they are), then non-characters ('?'), and finally a hex
    // reference. For example, U+4E2D becomes "&#x4E2D;".
    for (const char32_t codePoint : text.toUcs4()) {
        if (codePoint == U'&')
            out += QStringLiteral("&amp;");
        else if (codePoint == U'<')
            out += QStringLiteral("&lt;");
        else if (codePoint == U'>')
            out += QStringLiteral("&gt;");
        else if (codePoint < 0x20 || codePoint == 0x7F)
            out += QLatin1Char(' ');
        else if (bytes.contains(codePoint))
            out += QString::fromUcs4(&codePoint, 1);
        else if (codePoint == 0xFFFE || codePoint == 0xFFFF || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            out += QLatin1Char('?'); // not a character XML can carry
        else
            out +=
                QStringLiteral("&#x") + QString::number(static_cast<uint>(codePoint), 16).toUpper() + QLatin1Char(';');
    }
    return out;
}

QString PortSettingsFile::unescapeText(const QString& text)
{
    // Without an ampersand there is nothing to resolve, and the text is returned as it is.
    if (!text.contains(QLatin1Char('&')))
        return text;
    // Decimal references of up to seven digits and hex references of up to six digits match;
    // longer ones stay as literal text.
    static const QRegularExpression reference(QStringLiteral("&(lt|gt|amp|quot|apos|#[0-9]{1,7}|#x[0-9A-Fa-f]{1,6});"));
    QString out;
    qsizetype position = 0;
    QRegularExpressionMatchIterator it = reference.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // Copies the text between the previous match and this one.
        out += QStringView(text).mid(position, match.capturedStart() - position);
        const QString name = match.captured(1);
        QString replacement;
        if (name == QLatin1String("lt"))
            replacement = QStringLiteral("<");
        else if (name == QLatin1String("gt"))
            replacement = QStringLiteral(">");
        else if (name == QLatin1String("amp"))
            replacement = QStringLiteral("&");
        else if (name == QLatin1String("quot"))
            replacement = QStringLiteral("\"");
        else if (name == QLatin1String("apos"))
            replacement = QStringLiteral("'");
        else {
            bool ok = false;
            const uint value =
                name.startsWith(QLatin1String("#x")) ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
            // Zero, values above 0x10FFFF and surrogate values are not characters, so such a
            // reference is kept as written; for example, "&#xD800;" stays.
            const bool isCharacter = ok && value > 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
            if (isCharacter) {
                const char32_t codePoint = value;
                replacement = QString::fromUcs4(&codePoint, 1);
            } else {
                replacement = match.captured(0);
            }
        }
        out += replacement;
        position = match.capturedEnd();
    }
    // Appends whatever follows the last match.
    out += QStringView(text).mid(position);
    return out;
}

QString PortSettingsFile::elementText(const QString& line, const QString& startTag)
{
    // Callers pass only lines that contain startTag. The text runs up to the next '<', normally
    // the closing tag, or to the end of the line when there is none: "<port>12</port>" gives "12".
    const qsizetype start = line.indexOf(startTag) + startTag.size();
    const qsizetype end = line.indexOf(QLatin1Char('<'), start);
    return unescapeText(end < 0 ? line.mid(start) : line.mid(start, end - start));
}
