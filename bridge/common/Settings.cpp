// Reading settings.xml with a streaming reader that reacts to start tags by
// name, and the two folders the service derives from the host.
#include "Settings.h"

#include "HostPaths.h"
#include "LogFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <climits>

namespace {

const QString settingsFileName = QStringLiteral("settings.xml");
const QString localConfigMarker = QStringLiteral("USE_LOCAL_CONFIGS");
const QString localConfigMarkerTxt = QStringLiteral("USE_LOCAL_CONFIGS.txt");

// The character data right after a start tag, verbatim; empty when the start
// tag is followed by its end tag, by a child element or by a read error.
QString takeText(QXmlStreamReader& xml)
{
    xml.readNext();
    if (xml.hasError() || !xml.isCharacters())
        return {};
    return xml.text().toString();
}

// Reads tokens until the end tag of `name` and hands every start tag to
// onStart. True when that end tag was reached, false at the end of the
// document or at an XML error.
template <typename OnStart>
bool readSection(QXmlStreamReader& xml, QStringView name, OnStart onStart)
{
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.hasError())
            return false;
        if (xml.isEndElement() && xml.name() == name)
            return true;
        if (xml.isStartElement())
            onStart(xml.name());
    }
    return false;
}

// A baud rate that a port can be opened with: a positive decimal number
// that fits the integer field. Zero or an overflow keeps the default.
bool parseBaudRate(const QString& text, int* out)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    if (!ok || value == 0 || value > static_cast<uint>(INT_MAX))
        return false;
    *out = static_cast<int>(value);
    return true;
}

// <maxfilesize> in MiB: a positive decimal number up to a TiB; anything
// else keeps the default.
bool parseLogMaxFileSize(const QString& text, qint64* out)
{
    constexpr uint maxMiB = 1024 * 1024;
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    if (!ok || value == 0 || value > maxMiB)
        return false;
    *out = qint64(value) * 1024 * 1024;
    return true;
}

struct PortSide
{
    QString port;
    int baudRate = ProxyDeviceEntry::defaultBaudRate;
};

bool readPortSection(QXmlStreamReader& xml, QStringView endName, PortSide* side)
{
    return readSection(xml, endName, [&](QStringView tag) {
        if (tag == u"port")
            side->port = takeText(xml);
        else if (tag == u"baudrate")
            parseBaudRate(takeText(xml), &side->baudRate);
    });
}

bool readBridgeDevice(QXmlStreamReader& xml, DeviceEntry* entry)
{
    return readSection(xml, u"device", [&](QStringView tag) {
        if (tag == u"id")
            entry->id = takeText(xml);
        else if (tag == u"port")
            entry->port = takeText(xml);
    });
}

bool readProxyDevice(QXmlStreamReader& xml, ProxyDeviceEntry* entry)
{
    bool sidesComplete = true;
    const bool complete = readSection(xml, u"device", [&](QStringView tag) {
        if (tag == u"id") {
            entry->id = takeText(xml);
        } else if (tag == u"protocol") {
            bool ok = false;
            const uint protocol = takeText(xml).toUInt(&ok, 10);
            if (ok && (protocol == 2 || protocol == 3))
                entry->protocol = static_cast<int>(protocol);
        } else if (tag == u"app" || tag == u"dev") {
            const bool isApp = tag == u"app";
            PortSide side;
            sidesComplete = readPortSection(xml, isApp ? u"app" : u"dev", &side) && sidesComplete;
            if (isApp) {
                entry->appPort = side.port;
                entry->appBaudRate = side.baudRate;
            } else {
                entry->devPort = side.port;
                entry->devBaudRate = side.baudRate;
            }
        }
    });
    return complete && sidesComplete;
}

} // namespace

namespace SettingsDetail {

Settings readSettingsFile(const QString& path)
{
    Settings settings;
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return settings;

    // The reader takes the encoding from the XML declaration (UTF-8 when it
    // names none); an encoding it does not know is an XML error.
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.hasError())
            break;
        if (!xml.isStartElement())
            continue;
        const QStringView tag = xml.name();
        if (tag == u"hotplug") {
            settings.hotplug = takeText(xml) == QLatin1String("auto");
        } else if (tag == u"device") {
            // An entry cut off by an XML error or the end of the document
            // is dropped: a worker pair is never started on half an entry.
            if (xml.attributes().value(QLatin1String("type")) == QLatin1String("ovy")) {
                ProxyDeviceEntry entry;
                if (readProxyDevice(xml, &entry))
                    settings.proxyDevices.append(entry);
            } else {
                DeviceEntry entry;
                if (readBridgeDevice(xml, &entry))
                    settings.devices.append(entry);
            }
        } else if (tag == u"logs") {
            QString dir;
            qint64 maxFileSize = Settings::defaultLogMaxFileSize;
            const bool complete = readSection(xml, u"logs", [&](QStringView child) {
                if (child == u"dir")
                    dir = takeText(xml);
                else if (child == u"maxfilesize")
                    parseLogMaxFileSize(takeText(xml), &maxFileSize);
            });
            if (complete) {
                settings.logsDir = dir;
                settings.logMaxFileSize = maxFileSize;
            }
        }
    }
    // The service may run with / as its working folder: a relative folder
    // means the one beside settings.xml.
    if (!settings.logsDir.isEmpty() && QDir::isRelativePath(settings.logsDir))
        settings.logsDir = QDir::cleanPath(QFileInfo(path).absoluteDir().filePath(settings.logsDir));
    return settings;
}

QString configFilePathFor(const QString& programDir, const QString& commonAppDataDir)
{
    QString folder;
    const QDir program(programDir);
    if (QFileInfo::exists(program.filePath(localConfigMarker)) ||
        QFileInfo::exists(program.filePath(localConfigMarkerTxt))) {
        folder = programDir;
    } else if (!commonAppDataDir.isEmpty()) {
        const QString vyxDir = commonAppDataDir + QStringLiteral("/Ruvo/Vyx");
        if (QFileInfo(vyxDir).isDir())
            folder = vyxDir;
    }
    // With no folder this is settings.xml in the root folder.
    return folder + QLatin1Char('/') + settingsFileName;
}

QString defaultLogsDirFor(const QString& commonAppDataDir, const QString& programDir)
{
    if (!commonAppDataDir.isEmpty()) {
        const QString dir = commonAppDataDir + QStringLiteral("/Ruvo/Vyx/logs");
        LogFiles::makeFolder(dir); // a failure shows later, when the log file cannot be opened
        return dir;
    }
    return programDir + QStringLiteral("/logs");
}

} // namespace SettingsDetail

QString configFilePath()
{
    static const QString path =
        SettingsDetail::configFilePathFor(QFile::decodeName(QByteArray::fromStdString(HostPaths::programDir())),
            QFile::decodeName(QByteArray::fromStdString(HostPaths::commonAppDataDir())));
    return path;
}

QString defaultLogsDir()
{
    return SettingsDetail::defaultLogsDirFor(
        QFile::decodeName(QByteArray::fromStdString(HostPaths::commonAppDataDir())),
        QFile::decodeName(QByteArray::fromStdString(HostPaths::programDir())));
}

Settings loadSettings()
{
    Settings settings = SettingsDetail::readSettingsFile(configFilePath());
    if (settings.logsDir.isEmpty())
        settings.logsDir = defaultLogsDir();
    return settings;
}
