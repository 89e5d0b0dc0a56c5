// Reading a service's command line into program and arguments.
#include "ServiceCommandLine.h"

#include <QFileInfo>

namespace {

// Only space and tab separate words; any other whitespace stays inside a word.
bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

} // namespace

ServiceCommandLine ServiceCommandLine::parse(const QString& commandLine)
{
    return parse(commandLine, [](const QString& path) { return QFileInfo(path).isFile(); });
}

ServiceCommandLine ServiceCommandLine::parse(const QString& commandLine, const FileTest& isFile)
{
    ServiceCommandLine result;
    // Trimming first means that a leading blank does not hide an opening quotation mark.
    const QString line = commandLine.trimmed();
    QString rest;
    if (line.startsWith(QLatin1Char('"'))) {
        // The program path ends at the next mark; no escape inside it is honoured.
        const qsizetype close = line.indexOf(QLatin1Char('"'), 1);
        if (close < 0) {
            result.m_error = QStringLiteral("The program path has no closing quotation mark.");
            return result;
        }
        result.m_program = line.mid(1, close - 1);
        rest = line.mid(close + 1);
        // "\"/bin/x\" -v" leaves rest " -v", while "\"/bin/x\"y" is refused.
        if (!rest.isEmpty() && !isBlank(rest.front())) {
            result.m_error = QStringLiteral("The program path is followed by text without a blank.");
            return result;
        }
    } else {
        // Longest candidate first, so that "/opt/My Programs/x" is never
        // taken for a program "/opt/My" that somebody placed there.
        qsizetype end = line.size();
        // For "/opt/My Programs/x -v", the test tries the whole line, then "/opt/My Programs/x",
        // then "/opt/My"; lastIndexOf then gives -1 and the loop ends.
        while (end > 0) {
            if (isFile(line.left(end)))
                break;
            end = line.lastIndexOf(QLatin1Char(' '), end - 1);
            // Steps back over a run of blanks, so "a  b" tests "a" rather than "a ".
            while (end > 0 && isBlank(line.at(end - 1)))
                --end;
        }
        // No candidate named a file (end is 0 or -1), so the program is the first word.
        if (end <= 0) {
            end = 0;
            while (end < line.size() && !isBlank(line.at(end)))
                ++end;
        }
        result.m_program = line.left(end);
        rest = line.mid(end);
    }
    if (result.m_program.isEmpty()) {
        result.m_error = QStringLiteral("The command line names no program.");
        return result;
    }
    // rest still starts with its separating blank, which the split skips; m_error is set only for
    // an open quotation mark.
    result.m_arguments = splitArguments(rest, &result.m_error);
    return result;
}

QStringList ServiceCommandLine::splitArguments(const QString& text, QString* error)
{
    QStringList arguments;
    QString current;
    // inWord keeps an empty quoted argument "" as an empty string while runs of blanks add
    // nothing.
    bool inWord = false;
    bool quoted = false;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\')) {
            qsizetype slashes = 0;
            while (i < text.size() && text.at(i) == QLatin1Char('\\')) {
                ++slashes;
                ++i;
            }
            inWord = true;
            // Three backslashes then a mark give one backslash and a literal mark; two give one
            // backslash, and the mark is left to the next pass, where it toggles quoting.
            if (i < text.size() && text.at(i) == QLatin1Char('"')) {
                // 2n backslashes and a mark: n backslashes, the mark delimits;
                // 2n+1: n backslashes and a literal mark.
                current += QString(slashes / 2, QLatin1Char('\\'));
                if (slashes % 2 == 1) {
                    current += QLatin1Char('"');
                    ++i;
                }
            } else {
                current += QString(slashes, QLatin1Char('\\'));
            }
            continue;
        }
        // Marks are never copied: a"b c"d yields the single argument "ab cd".
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            inWord = true;
        } else if (isBlank(c) && !quoted) {
            if (inWord)
                arguments << current;
            current.clear();
            inWord = false;
        } else {
            current += c;
            inWord = true;
        }
        ++i;
    }
    // The partial last argument is still returned beside the error.
    if (quoted && error != nullptr)
        *error = QStringLiteral("An argument has no closing quotation mark.");
    if (inWord)
        arguments << current;
    return arguments;
}
