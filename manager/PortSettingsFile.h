// The part of the service's settings.xml that the manager reads and writes:
// the hot-plug element and device entries made of an id and a port. The
// file is read line by line, not parsed as XML, and written in the fixed
// layout the service's reader and older manager versions expect.
#pragma once

#include "ReportList.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class PortSettingsFile
{
public:
    // Reading stops here; a settings file is a few kilobytes, and anything
    // beyond this is not one.
    static constexpr qint64 maxReadBytes = 4 * 1024 * 1024;
    // More rows than three-digit port numbers cannot be meant; a file that
    // yields more gives its first rows only.
    static constexpr int maxRows = 1000;

    static constexpr char16_t hotplugText[] = u"<hotplug>auto</hotplug>";

    // Text of the file's bytes: in the encoding of a byte-order mark if there
    // is one, else in the one the XML declaration names, else UTF-8 (the
    // host's code page). An unknown encoding name also gives UTF-8.
    static QString decode(const QByteArray& bytes);

    // Splits at CR LF, CR or LF; a final line break ends the last line
    // without adding an empty one.
    static QStringList splitLines(const QString& text);

    // The file's lines; false (and no lines) when it cannot be opened.
    static bool readLines(const QString& path, QStringList* lines);

    // One row per "<id>" line inside a device block: caption "COM" + port,
    // one sub-item with the id. A device's port line may come before or
    // after its id line; a device with a port and no id gives a row with an
    // empty name.
    static QList<ReportItem> portRows(const QStringList& lines);

    // True when a line contains the hot-plug text, commented out or not.
    static bool containsHotplugText(const QStringList& lines);
    // True when a line is the active hot-plug element, blanks aside.
    static bool hasActiveHotplugLine(const QStringList& lines);

    // The lines of the file for these rows, without line ends. The port is
    // the three characters after "COM" of the caption.
    static QStringList composeLines(const QList<ReportItem>& rows, bool withHotplugComment);
    // windows-1251, no byte-order mark, CR LF after every line. Characters
    // the code page lacks must have been escaped (escapeText does).
    static QByteArray encode(const QStringList& lines);

    // Element text for the file: the characters XML reserves and those that
    // windows-1251 cannot hold become references; control characters, which
    // XML does not allow, become blanks.
    static QString escapeText(const QString& text);
    // Resolves the references escapeText writes (and the other predefined
    // entities); anything unknown stays as it is.
    static QString unescapeText(const QString& text);

private:
    static QString elementText(const QString& line, const QString& startTag);
};
