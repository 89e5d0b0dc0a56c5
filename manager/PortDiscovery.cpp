// Port discovery of the main form.
#include "PortDiscovery.h"

#include "ComPortPath.h"
#include "DeviceMap.h"
#include "FormSet.h"
#include "PortAvailability.h"
#include "RegistryStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <array>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

const QString PortDiscovery::Available = QStringLiteral("Доступен");
const QString PortDiscovery::Busy = QStringLiteral("Занят");
// While chkOnlyRuvo is set, only ports whose device name contains this text are listed.
const QString PortDiscovery::RegisterDeviceMark = QStringLiteral("ruvo-usbcom");
// Lines from the handle tool that contain this text are kept in mmo1.
const QString PortDiscovery::HandleMark = QStringLiteral("ruvo-usb");

namespace {

// One slot for each COM number from 0 to 255; the index is the number, so ports come out in
// numeric order.
constexpr int slotCount = 256;
const QString serialCommKey = QStringLiteral("HARDWARE\\DEVICEMAP\\SERIALCOMM");
const QString pidMark = QStringLiteral("pid:");

// An unknown speed code gives 0, the same result as B0.
int baudOf(speed_t speed)
{
    static const std::array<std::pair<speed_t, int>, 30> speeds = {{
        {B0, 0},
        {B50, 50},
        {B75, 75},
        {B110, 110},
        {B134, 134},
        {B150, 150},
        {B200, 200},
        {B300, 300},
        {B600, 600},
        {B1200, 1200},
        {B1800, 1800},
        {B2400, 2400},
        {B4800, 4800},
        {B9600, 9600},
        {B19200, 19200},
        {B38400, 38400},
        {B57600, 57600},
        {B115200, 115200},
        {B230400, 230400},
        {B460800, 460800},
        {B500000, 500000},
        {B576000, 576000},
        {B921600, 921600},
        {B1000000, 1000000},
        {B1152000, 1152000},
        {B1500000, 1500000},
        {B2000000, 2000000},
        {B2500000, 2500000},
        {B3000000, 3000000},
        {B4000000, 4000000},
    }};
    for (const auto& [code, baud] : speeds) {
        if (code == speed)
            return baud;
    }
    return 0;
}

// The port name in a caption, not as the start of a longer number: COM1
// must not take the role of "(COM12)".
bool namesPort(const QString& caption, const QString& portName)
{
    // With "USB (COM12)" and "COM1", the match is followed by the digit 2, so the search goes on
    // past it and finds nothing else, giving false; with "(COM1)", the next character is ")",
    // giving true.
    qsizetype at = 0;
    while ((at = caption.indexOf(portName, at)) >= 0) {
        const qsizetype end = at + portName.size();
        if (end >= caption.size() || !caption.at(end).isDigit())
            return true;
        at = end;
    }
    return false;
}

} // namespace

PortDiscovery::PortDiscovery(FormSet& form, ManagerHost host, QObject* parent)
    : QObject(parent)
    , m_form(form)
    , m_host(std::move(host))
{
    // The default reads the desktop's device list and converts its texts; the member can be
    // replaced with another source.
    pnpEntities = [] {
        QList<PnpEntity> entities;
        for (const DeviceMap::PnpEntity& entity : DeviceMap().pnpEntities())
            entities.append({QString::fromStdString(entity.caption), QString::fromStdString(entity.deviceId)});
        return entities;
    };
    m_handleTool.setObjectName(QStringLiteral("DosCommand_handle"));
    // Both signals arrive on this object's thread; the finished handler also flushes a last line
    // that has no line break.
    connect(&m_handleTool, &QProcess::readyReadStandardOutput, this, &PortDiscovery::onHandleToolOutput);
    connect(&m_handleTool, &QProcess::finished, this, &PortDiscovery::onHandleToolFinished);
}

PortDiscovery::~PortDiscovery()
{
    // The runner may end its child whenever it asks.
    if (m_handleTool.state() != QProcess::NotRunning) {
        // The child is killed and waited on for up to five seconds, so the QProcess is not
        // destroyed while it still runs.
        m_handleTool.kill();
        m_handleTool.waitForFinished(5000);
    }
}

void PortDiscovery::tick()
{
    // lvPorts2 is rebuilt on every tick; lvPortsVyx, the list on show, is replaced only when the
    // signature below changes.
    m_form.lvPorts2.clear();
    EnumerateSerialPorts();

    // The signature joins only the state column of every row; for two ports it is, for example,
    // "ДоступенЗанят".
    QString signature;
    for (const ReportItem& row : m_form.lvPorts2.items())
        signature += row.subItem(2);
    if (signature != m_form.colStatLast) {
        ReportList& visible = m_form.lvPortsVyx;
        const int selected = visible.selectedIndex();
        const QString selectedCaption = selected >= 0 ? visible.item(selected).caption : QString();
        // Purposes are saved as "COM3/Служба Vyx" before replaceAll wipes column 3; the first
        // slash splits them again, because a COM name has none.
        QStringList purposes;
        for (const ReportItem& row : visible.items()) {
            if (!row.subItem(3).isEmpty())
                purposes << row.caption + QLatin1Char('/') + row.subItem(3);
        }
        visible.replaceAll(m_form.lvPorts2.items());
        // The old selection is not restored; if its port is still listed, that row only receives
        // focus.
        visible.setSelectedIndex(-1);
        visible.setFocusedIndex(-1);
        for (int index = 0; index < visible.count(); ++index) {
            const QString caption = visible.item(index).caption;
            if (selected >= 0 && caption == selectedCaption)
                visible.setFocusedIndex(index);
            for (const QString& saved : purposes) {
                const qsizetype slash = saved.indexOf(QLatin1Char('/'));
                if (saved.left(slash) == caption)
                    visible.setSubItem(index, 3, saved.mid(slash + 1).left(maxNameLength));
            }
        }
    }
    // It is stored on every tick, changed or not.
    m_form.colStatLast = signature;
}

// Ports are numbered by their COM name, whose number may be 1 to 255; data
// that is not "COM" and a number in that range has no slot and is skipped.
void PortDiscovery::EnumerateSerialPorts()
{
    // Names ports that came or went since the last tick.
    DeviceMap().refresh();

    std::vector<std::pair<std::string, std::string>> values;
    // Any error reading the key leaves lvPorts2 empty for this tick.
    RegistryStore store;
    if (store.listValues(RegistryHive::LocalMachine, serialCommKey.toStdString(), values) != ERROR_SUCCESS)
        return;

    std::array<std::pair<QString, QString>, slotCount> table; // value name, port name
    for (const auto& [name, data] : values) {
        const QString valueName = QString::fromStdString(name);
        const QString portName = QString::fromStdString(data);
        // Value names of six characters or fewer, and data that does not start with "COM", are
        // skipped.
        if (valueName.size() <= 6 || !portName.startsWith(QLatin1String("COM")))
            continue;
        bool isNumber = false;
        // At most five characters are parsed, and comparing them with the number's own text
        // rejects leading zeros and trailing text: "COM5" takes slot 5, but "COM07" is skipped. A
        // later value with the same number overwrites an earlier one.
        const int number = portName.mid(3, 5).toInt(&isNumber);
        if (!isNumber || number < 0 || number >= slotCount || portName.mid(3) != QString::number(number))
            continue;
        table[number] = {valueName, portName};
    }

    for (const auto& [valueName, portName] : table) {
        if (portName.isEmpty())
            continue;
        // The device name starts at the ninth character of the value name, so
        // "\Device\ruvo-usbcom0" gives "ruvo-usbcom0".
        const QString deviceName = valueName.mid(8).left(maxNameLength);
        if (m_form.chkOnlyRuvo && !deviceName.contains(RegisterDeviceMark))
            continue;
        // Each listed port gets one trial open on every tick.
        const QString state = PortAvailability::isAvailable(portName) ? Available : Busy;
        // The columns are the device name, the baud rate, the state and an empty purpose.
        m_form.lvPorts2.append({portName, {deviceName, QString::number(DefaultBaudRate(portName)), state, QString()}});
    }
}

int PortDiscovery::DefaultBaudRate(const QString& portName)
{
    QString name = portName;
    // A trailing colon, as in "COM3:", is dropped before the lookup.
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    const ComPortPath::Lookup device = ComPortPath::resolve(name.toStdString());
    if (!device.found())
        return 0;
    // O_NONBLOCK keeps the open from waiting on the line and O_NOCTTY keeps the port from becoming
    // the controlling terminal; any failure gives 0.
    const int fd = ::open(device.devicePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    termios settings{};
    // The output speed is reported; a failed tcgetattr gives 0.
    const int baud = ::tcgetattr(fd, &settings) == 0 ? baudOf(::cfgetospeed(&settings)) : 0;
    ::close(fd);
    return baud;
}

QString PortDiscovery::FindUsbPortRole(const QString& portName, const QString& deviceText)
{
    // mmo1 is refilled with three lines per entity: its caption, its device id ("###" when the id
    // is null) and a blank line.
    m_form.mmo1.clear();
    QString role;
    const QList<PnpEntity> entities = pnpEntities ? pnpEntities() : QList<PnpEntity>();
    for (const PnpEntity& entity : entities) {
        if (entity.caption.isNull())
            continue;
        // With an empty portName every entity is logged and no role is found; otherwise only
        // captions containing deviceText are logged.
        if (!portName.isEmpty()) {
            if (!entity.caption.contains(deviceText))
                continue;
            if (namesPort(entity.caption, portName) && !entity.deviceId.isNull()) {
                // A device id ending in "00" gives "kkm" and one ending in "02" gives "vyx"; a
                // later matching entity overwrites an earlier role.
                if (entity.deviceId.endsWith(QLatin1String("00")))
                    role = QStringLiteral("kkm");
                else if (entity.deviceId.endsWith(QLatin1String("02")))
                    role = QStringLiteral("vyx");
            }
        }
        m_form.mmo1 << entity.caption << (entity.deviceId.isNull() ? QStringLiteral("###") : entity.deviceId)
                    << QString();
    }
    return role;
}

QString PortDiscovery::handleToolPath() const
{
    return QDir(m_form.managerDir()).filePath(QStringLiteral("Com/hs"));
}

// The tool runs directly (there is no command interpreter to go through);
// its lines reach DosCommand_handleNewLine on this thread as they come.
void PortDiscovery::RunHandleTool()
{
    m_form.mmo1.clear();
    // A run still going is killed first, so its output does not mix with the new run's, and any
    // partial line it left is dropped.
    if (m_handleTool.state() != QProcess::NotRunning) {
        m_handleTool.kill();
        m_handleTool.waitForFinished(5000);
    }
    m_handleToolRest.clear();
    // start returns at once; lines arrive later through onHandleToolOutput.
    m_handleTool.start(handleToolPath(), {QStringLiteral("-accepteula"), QStringLiteral("-a")});
}

bool PortDiscovery::isHandleToolRunning() const
{
    return m_handleTool.state() != QProcess::NotRunning;
}

void PortDiscovery::onHandleToolOutput()
{
    // Bytes accumulate until a line break, and only whole lines are passed on; a trailing CR is
    // stripped and the text is decoded in the local 8-bit encoding.
    m_handleToolRest += m_handleTool.readAllStandardOutput();
    qsizetype end;
    while ((end = m_handleToolRest.indexOf('\n')) >= 0) {
        QByteArray line = m_handleToolRest.left(end);
        m_handleToolRest.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        DosCommand_handleNewLine(QString::fromLocal8Bit(line), 0);
    }
}

void PortDiscovery::onHandleToolFinished()
{
    // Drains any output that arrived together with the finish.
    onHandleToolOutput();
    // A last line without its line break is still a whole line.
    if (!m_handleToolRest.isEmpty())
        DosCommand_handleNewLine(QString::fromLocal8Bit(m_handleToolRest), 0);
    m_handleToolRest.clear();
}

void PortDiscovery::DosCommand_handleNewLine(const QString& line, int kind)
{
    // Only kind 0 is handled; the callers in this class always pass 0.
    if (kind != 0)
        return;
    if (line.contains(pidMark))
        m_form.procH = line;
    if (line.contains(HandleMark)) {
        m_form.mmo1 << m_form.procH + QStringLiteral(" /\\ ") + line;
        // mmo1 is shown outside the three lists, so the form's changed signal is emitted.
        emit m_form.changed();
    }
}

// Image names here carry no "exe": the process name is the text before
// "pid:" (the tool writes "<image> pid: <pid> <user>").
QString PortDiscovery::ownerReport(const ReportItem& row, bool skipOwn, bool* ownFound) const
{
    // The manager's own process is recognised by its executable's file name, compared case-blind.
    const QString ownName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QString report;
    for (const QString& line : m_form.mmo1) {
        const qsizetype pidAt = line.indexOf(pidMark);
        if (pidAt < 0)
            continue;
        // A line is counted when the row's device name column contains the line's last six
        // characters.
        const QString key = line.right(6);
        const QString processName = line.left(pidAt).trimmed();
        // Every own line sets ownFound; with skipOwn set, those lines are also left out of the
        // report.
        if (processName.compare(ownName, Qt::CaseInsensitive) == 0) {
            if (ownFound)
                *ownFound = true;
            if (skipOwn)
                continue;
        }
        // The pid is read from one character after "pid:", over at most ten characters, up to the
        // first space: "app pid: 1234 user" gives "1234".
        const QString pidText = line.mid(pidAt + pidMark.size() + 1, 10).section(QLatin1Char(' '), 0, 0);
        const QString path = ProcessImagePath(pidText.toLongLong());
        if (!row.subItem(0).contains(key))
            continue;
        report += row.caption + QStringLiteral(" - используется ") + QStringLiteral("процессом ");
        // A known path is followed by a blank line; when no path is found, the process name is
        // followed by a single line break.
        report += path.isEmpty() ? processName + QStringLiteral("\r\n") : path + QStringLiteral("\r\n\r\n");
    }
    return report;
}

QString PortDiscovery::ProcessImagePath(qint64 pid)
{
    if (pid <= 0)
        return QString();
    // The target of /proc/<pid>/exe is the executable's path; it is empty when the link cannot be
    // read, for example when the process has ended.
    const QFileInfo exe(QStringLiteral("/proc/%1/exe").arg(pid));
    const QString target = exe.symLinkTarget();
    return target;
}
