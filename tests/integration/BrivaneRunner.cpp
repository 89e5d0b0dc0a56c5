// Runs Brivane for the end-to-end tests.
#include "BrivaneRunner.h"

#include "TestHostEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

BrivaneRunner::BrivaneRunner(const TestHostEnvironment& environment, QObject* parent)
    : QObject(parent)
    , m_environment(environment)
{
    // Only standard output is collected into m_output; standard error is not read.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // Output is appended as it arrives whenever events are processed, as during the qWait loops
    // below.
    connect(&m_process, &QProcess::readyReadStandardOutput, this,
        [this] { m_output += QString::fromUtf8(m_process.readAllStandardOutput()); });
}

BrivaneRunner::~BrivaneRunner()
{
    // Kills the program, then waits up to 5 s so the QProcess is not destroyed while its program
    // still runs.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool BrivaneRunner::writeSettings(const QList<Device>& devices) const
{
    // No proxy entries and no hotplug element.
    return writeSettings(devices, {}, false);
}

bool BrivaneRunner::writeSettings(const QList<Device>& devices, const QList<ProxyDevice>& proxies, bool hotplug) const
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<settings>\n";
    if (hotplug)
        xml += "  <hotplug>auto</hotplug>\n";
    for (const Device& device : devices)
        xml += "  <device>\n    <id>" + device.id.toUtf8() + "</id>\n    <port>" + device.port.toUtf8() +
            "</port>\n  </device>\n";
    for (const ProxyDevice& proxy : proxies)
        xml += "  <device type=\"ovy\">\n    <id>" + proxy.id.toUtf8() + "</id>\n    <protocol>" +
            QByteArray::number(proxy.protocol) + "</protocol>\n    <app><port>" + proxy.appPort.toUtf8() +
            "</port><baudrate>115200</baudrate></app>\n    <dev><port>" + proxy.devPort.toUtf8() +
            "</port><baudrate>115200</baudrate></dev>\n  </device>\n";
    xml += "</settings>\n";
    QDir().mkpath(m_environment.vyxDir());
    QFile file(m_environment.vyxDir() + QStringLiteral("/settings.xml"));
    // The file is rewritten whole on each call; true only when every byte was written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(xml) == xml.size();
}

bool BrivaneRunner::start()
{
    const QString program = TestHostEnvironment::binDir() + QStringLiteral("/Brivane");
    if (!QFile::exists(program)) {
        m_errorString = QStringLiteral("%1 is not built").arg(program);
        return false;
    }
    // The redirected host folders are in this process's environment already.
    m_process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    // The program gets up to 10 s to start, otherwise the QProcess error becomes the error string.
    m_process.start(program, {QStringLiteral("-e")});
    if (!m_process.waitForStarted(10000)) {
        m_errorString = m_process.errorString();
        return false;
    }
    return true;
}

QString BrivaneRunner::output()
{
    // Also takes output that is buffered but not yet signalled, so the result is current even when
    // no events ran since.
    m_output += QString::fromUtf8(m_process.readAllStandardOutput());
    return m_output;
}

QString BrivaneRunner::logsDir() const
{
    return m_environment.vyxDir() + QStringLiteral("/logs");
}

QString BrivaneRunner::vyxLog() const
{
    return readFile(logsDir() + QStringLiteral("/Vyx.log"));
}

QString BrivaneRunner::debugLog() const
{
    return readFile(logsDir() + QStringLiteral("/Debug.log"));
}

QString BrivaneRunner::readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

bool BrivaneRunner::waitForVyxLog(const QString& text, int timeoutMs) const
{
    return waitForVyxLogCount(text, 1, timeoutMs);
}

bool BrivaneRunner::waitForVyxLogCount(const QString& text, int count, int timeoutMs) const
{
    // Rereads the whole log every 20 ms; qWait processes events meanwhile, so output keeps being
    // collected.
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (vyxLog().count(text) >= count)
            return true;
        if (deadline.hasExpired()) {
            // The end of the log says where the program got stuck; when the
            // text names a pair's logger, the lines of that pair.
            QStringList lines = vyxLog().split(QLatin1Char('\n'));
            // Example: text "[Pair-A1]" captures "A1", and only lines containing "-A1]" are kept;
            // at most the last 40 lines and 8000 characters are printed.
            static const QRegularExpression pairLogger(QStringLiteral("\\[\\w+-(\\w+)\\]"));
            const QString id = pairLogger.match(text).captured(1);
            if (!id.isEmpty())
                lines = lines.filter(QStringLiteral("-%1]").arg(id));
            qWarning("'%s' not logged %d times; the log ends with:\n%s", qPrintable(text), count,
                qPrintable(lines.mid(qMax(0, int(lines.size()) - 40)).join(QLatin1Char('\n')).left(8000)));
            return false;
        }
        QTest::qWait(20);
    }
}

int BrivaneRunner::threadCount() const
{
    if (m_process.state() == QProcess::NotRunning)
        return -1;
    // Each thread is a folder under /proc/<pid>/task, so this works only where /proc exists.
    return int(QDir(QStringLiteral("/proc/%1/task").arg(m_process.processId()))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

bool BrivaneRunner::terminate(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return true;
    ::kill(pid_t(m_process.processId()), SIGTERM);
    QDeadlineTimer deadline(timeoutMs);
    while (m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(20);
    // Collects the standard output written before the end.
    output();
    return m_process.state() == QProcess::NotRunning;
}

QStringList BrivaneRunner::linesWith(const QString& text, const QString& fragment)
{
    QStringList found;
    // Splits only at '\n', so a '\r' before it stays part of the line.
    const auto lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines)
        if (line.contains(fragment))
            found.append(line);
    return found;
}
