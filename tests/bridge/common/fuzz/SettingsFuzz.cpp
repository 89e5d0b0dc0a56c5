// Fuzz case for the settings.xml reader: an arbitrary document is read; what
// the reader took from it, written out as a settings file of the same shape,
// must read back to the same settings. Texts that XML cannot carry (control
// characters, carriage returns, which readers turn into line feeds) are left
// out of that comparison.
#include "Settings.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QXmlStreamWriter>

#include <cstdio>
#include <cstdlib>

namespace {

// Aborting makes the fuzzer record the input as a crash, with the reason printed on stderr.
void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "settings fuzz: %s\n", what);
        std::abort();
    }
}

const QString& documentPath()
{
    // Built once per process and named after the process id, so fuzz processes running side by
    // side do not share a file.
    static const QString path =
        QDir::temp().filePath(QStringLiteral("ruvo-settings-fuzz-%1.xml").arg(QCoreApplication::applicationPid()));
    return path;
}

Settings readDocument(const QByteArray& document)
{
    QFile file(documentPath());
    // Truncate keeps a shorter document from carrying the tail of the previous input.
    require(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the document");
    file.write(document);
    file.close();
    return SettingsDetail::readSettingsFile(documentPath());
}

// Rejects control characters other than tab and line feed (carriage return among them), U+FFFE and
// U+FFFF. Surrogates are checked one code unit at a time, so any text containing one, even a valid
// pair, is left out.
bool writable(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0xFFFE || c == 0xFFFF || text.at(i).isSurrogate())
            return false;
    }
    return true;
}

// Covers every text field that writeDocument puts into the file. The && chain stops checking after
// the first failure.
bool writable(const Settings& settings)
{
    bool ok = writable(settings.logsDir);
    for (const DeviceEntry& device : settings.devices)
        ok = ok && writable(device.id) && writable(device.port);
    for (const ProxyDeviceEntry& proxy : settings.proxyDevices)
        ok = ok && writable(proxy.id) && writable(proxy.appPort) && writable(proxy.devPort);
    return ok;
}

// Port and baud rate are both always written, so an empty port becomes an empty element, which
// reads back as empty text.
void writeSide(QXmlStreamWriter& xml, const QString& name, const QString& port, int baudRate)
{
    xml.writeStartElement(name);
    xml.writeTextElement(QStringLiteral("port"), port);
    xml.writeTextElement(QStringLiteral("baudrate"), QString::number(baudRate));
    xml.writeEndElement();
}

QByteArray writeDocument(const Settings& settings)
{
    QByteArray document;
    QXmlStreamWriter xml(&document);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("settings"));
    // "no" stands for false because only the exact text "auto" sets the flag.
    xml.writeTextElement(QStringLiteral("hotplug"), settings.hotplug ? QStringLiteral("auto") : QStringLiteral("no"));
    for (const DeviceEntry& device : settings.devices) {
        xml.writeStartElement(QStringLiteral("device"));
        xml.writeTextElement(QStringLiteral("id"), device.id);
        xml.writeTextElement(QStringLiteral("port"), device.port);
        xml.writeEndElement();
    }
    for (const ProxyDeviceEntry& proxy : settings.proxyDevices) {
        xml.writeStartElement(QStringLiteral("device"));
        xml.writeAttribute(QStringLiteral("type"), QStringLiteral("ovy"));
        xml.writeTextElement(QStringLiteral("id"), proxy.id);
        xml.writeTextElement(QStringLiteral("protocol"), QString::number(proxy.protocol));
        writeSide(xml, QStringLiteral("app"), proxy.appPort, proxy.appBaudRate);
        writeSide(xml, QStringLiteral("dev"), proxy.devPort, proxy.devBaudRate);
        xml.writeEndElement();
    }
    // An empty folder is left out, since an empty <dir> also reads back as empty.
    if (!settings.logsDir.isEmpty()) {
        xml.writeStartElement(QStringLiteral("logs"));
        xml.writeTextElement(QStringLiteral("dir"), settings.logsDir);
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return document;
}

// Entries are compared index by index within each list, so order matters. The log size limit is
// neither written nor compared.
bool same(const Settings& a, const Settings& b)
{
    if (a.hotplug != b.hotplug || a.logsDir != b.logsDir || a.devices.size() != b.devices.size() ||
        a.proxyDevices.size() != b.proxyDevices.size())
        return false;
    for (qsizetype i = 0; i < a.devices.size(); ++i) {
        const DeviceEntry& x = a.devices.at(i);
        const DeviceEntry& y = b.devices.at(i);
        if (x.id != y.id || x.port != y.port || x.isHotplugged != y.isHotplugged || x.isSerial != y.isSerial)
            return false;
    }
    for (qsizetype i = 0; i < a.proxyDevices.size(); ++i) {
        const ProxyDeviceEntry& x = a.proxyDevices.at(i);
        const ProxyDeviceEntry& y = b.proxyDevices.at(i);
        if (x.id != y.id || x.appPort != y.appPort || x.appBaudRate != y.appBaudRate || x.devPort != y.devPort ||
            x.devBaudRate != y.devBaudRate || x.protocol != y.protocol)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Any byte sequence is taken as the document. The reader must not crash on it.
    const Settings settings = readDocument(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    // Entries read from a file must be serial and never marked as hot-plugged.
    for (const DeviceEntry& device : settings.devices)
        require(!device.isHotplugged && device.isSerial, "an entry from the file marked as hot-plugged");
    for (const ProxyDeviceEntry& proxy : settings.proxyDevices) {
        // These match the fallbacks seen in the tests: protocols other than 2 or 3 and
        // non-positive baud rates must have been replaced by the defaults.
        require(proxy.protocol == 2 || proxy.protocol == 3, "a proxy protocol other than 2 or 3");
        require(proxy.appBaudRate > 0 && proxy.devBaudRate > 0, "a baud rate a port cannot open with");
    }
    // Settings holding texts that XML cannot carry skip the round trip, and the input still counts
    // as passed.
    if (!writable(settings))
        return 0;
    // Writing the settings out and reading them back must give equal settings.
    require(same(readDocument(writeDocument(settings)), settings), "settings changed on the way through the file");
    return 0;
}
