// Register checks of the main form through the automation object.
#include "RegisterChecks.h"

#include "AppMessageBox.h"
#include "FormSet.h"
#include "HostPaths.h"
#include "PortDiscovery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

const QString RegisterChecks::PurposeNotSupported = QStringLiteral("ККМ (Не поддерживается драйвером)");
const QString RegisterChecks::PurposeUnknown = QStringLiteral(" KKM (Не определено)");
const QString RegisterChecks::ReferenceVersion = QStringLiteral("10.10.0.0");

namespace {

const QString waitCaption = QStringLiteral("Подождите...");
const QString checkComCaption = QStringLiteral("1. Определить порты");
const QString testOfdCaption = QStringLiteral("3. Настроить ККМ");
const QString lineBreaks = QStringLiteral("\r\n\r\n");

// A row counts as a register port when its sub-item 0 contains the register device mark.
bool isRegisterPort(const ReportItem& row)
{
    return row.subItem(0).contains(PortDiscovery::RegisterDeviceMark);
}

} // namespace

RegisterChecks::RegisterChecks(FormSet& form, PortDiscovery& ports, ManagerHost host, QObject* parent)
    : QObject(parent)
    , m_form(form)
    , m_ports(ports)
    , m_host(std::move(host))
{ }

RegisterChecks::WrapperPlace RegisterChecks::wrapperPlace() const
{
    // A 32-bit program on a 64-bit host uses the x86 Program Files folder. Only a 64-bit program
    // on a 64-bit host uses the x64 wrapper name; every other case uses the x86 name.
    const bool x86Folder = !m_form.is32os && m_form.is32prog;
    const QString programFiles =
        QString::fromStdString(x86Folder ? HostPaths::programFilesX86Dir() : HostPaths::programFilesDir());
    const QString kkt = QDir(programFiles).filePath(QStringLiteral("Ruvo/Drivers10/KKT"));
    const QString fileName = !m_form.is32os && !m_form.is32prog ? QStringLiteral("addin_zarn10_x64.so")
                                                                : QStringLiteral("addin_zarn10_x86.so");
    return {kkt + QStringLiteral("/bin"), kkt + QStringLiteral("/langs/com/") + fileName,
        QDir(m_form.managerDir()).filePath(QStringLiteral("Com/") + fileName)};
}

void RegisterChecks::CreateAutomationObject()
{
    // If the first attempt succeeds, no files are touched and nothing is registered.
    if (m_form.zarn.create()) {
        m_form.zarnOK = true;
        return;
    }
    const WrapperPlace place = wrapperPlace();
    // Without the driver's KKT folder nothing is copied or registered, and zarnOK is left as it
    // was.
    if (!QFileInfo(place.driverFolder).isDir())
        return;
    // The copy is made only when the wrapper is absent. The target folder is created first because
    // QFile::copy does not create folders.
    if (!QFileInfo::exists(place.wrapperPath)) {
        QDir().mkpath(QFileInfo(place.wrapperPath).absolutePath());
        QFile::remove(place.wrapperPath);
        QFile::copy(place.ownCopy, place.wrapperPath);
    }
    // regsvr32 runs with /s, so no dialogs are shown. When the host provides no shellOpen, no
    // registration is run, but the retries below still happen.
    if (m_host.shellOpen)
        m_host.shellOpen(
            m_form.toolProgram(QStringLiteral("regsvr32")), QStringLiteral("/s \"%1\"").arg(place.wrapperPath));
    m_form.zarnOK = false;
    // There are up to bindAttempts (4) tries, each after a pause of bindPauseMs (500 ms), about 2
    // s in all, with events processed between tries. zarnOK stays false if every try fails.
    for (int attempt = 0; attempt < bindAttempts; ++attempt) {
        m_host.sleep(bindPauseMs);
        m_host.processEvents();
        if (m_form.zarn.create()) {
            m_form.zarnOK = true;
            return;
        }
    }
}

void RegisterChecks::CloseAutomationObject()
{
    m_form.zarn.call("close");
    m_form.zarn.reset();
}

void RegisterChecks::OpenRegisterOnPort(const QString& portNumber)
{
    ZarnClient& zarn = m_form.zarn;
    std::string model;
    std::string port;
    // The model and port-type values are constants read from the driver. The three settings are
    // staged first and applied together before open.
    zarn.constant("LIBZARN_MODEL_RUVO_AUTO").toString(model);
    zarn.constant("LIBZARN_PORT_COM").toString(port);
    zarn.call(
        "setSingleSetting", {zarn.constant("LIBZARN_SETTING_MODEL"), ZarnClient::text(QString::fromStdString(model))});
    zarn.call(
        "setSingleSetting", {zarn.constant("LIBZARN_SETTING_PORT"), ZarnClient::text(QString::fromStdString(port))});
    zarn.call("setSingleSetting", {zarn.constant("LIBZARN_SETTING_COM_FILE"), ZarnClient::text(portNumber)});
    zarn.call("applySingleSettings");
    zarn.call("open");
}

QString RegisterChecks::ReadRegisterIdentity()
{
    ZarnClient& zarn = m_form.zarn;
    // Requests status data; the serial number and model name are read from that query.
    zarn.setParam("LIBZARN_PARAM_DATA_TYPE", zarn.constant("LIBZARN_DT_STATUS"));
    zarn.call("queryData");
    const QString serial = zarn.getParamString("LIBZARN_PARAM_SERIAL_NUMBER");
    const QString model = zarn.getParamString("LIBZARN_PARAM_MODEL_NAME");
    // An empty model means no identity, and callers then leave the purpose column unchanged.
    // Otherwise the result looks like "model (№ serial) ", with a trailing blank.
    if (model.isEmpty())
        return QString();
    return model + QStringLiteral(" (№ ") + serial + QStringLiteral(") ");
}

bool RegisterChecks::ProbePorts(ReportList& list)
{
    // Column 3 is cleared on every row and the form is redrawn before any port is opened, so old
    // results do not show during probing.
    for (int index = 0; index < list.count(); ++index)
        list.setSubItem(index, 3, QString());
    emit m_form.changed();
    m_host.processEvents();

    ZarnClient& zarn = m_form.zarn;
    for (int index = 0; index < list.count(); ++index) {
        const ReportItem row = list.item(index);
        if (!isRegisterPort(row))
            continue;
        // Ports with the "vyx" role are marked with the service purpose and are never opened.
        const QString role = m_ports.FindUsbPortRole(row.caption, QStringLiteral("RUVO USB"));
        if (role == QLatin1String("vyx")) {
            list.setSubItem(index, 3, FormSet::PurposeVyx);
            continue;
        }
        OpenRegisterOnPort(row.caption.mid(3, 3));
        // The error code is read right after the open. Here CompareVersions returns 2 when
        // ReferenceVersion is lower, so "refused" means error 11 from a driver newer than
        // 10.10.0.0.
        const bool refused = zarn.callInt("errorCode") == driverErrorNotSupported &&
            CompareVersions(ReferenceVersion, zarn.callString("version")) == 2;
        if (!zarn.callBool("isOpened")) {
            list.setSubItem(index, 3, refused ? PurposeNotSupported : PurposeUnknown);
        } else {
            const QString identity = ReadRegisterIdentity();
            if (!identity.isEmpty())
                list.setSubItem(index, 3, identity);
        }
        // Each port is closed before the next one is opened with new settings.
        zarn.call("close");
    }
    return true;
}

int RegisterChecks::CompareVersions(const QString& a, const QString& b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    const qsizetype count = std::max(left.size(), right.size());
    for (qsizetype position = 0; position < count; ++position) {
        const int x = left.value(position).toInt();
        const int y = right.value(position).toInt();
        if (x < y)
            return 2;
        if (x > y)
            return 1;
    }
    return 0;
}

QString RegisterChecks::forBitness(const QString& onOs32, const QString& program32, const QString& program64) const
{
    if (m_form.is32os)
        return m_form.is32prog ? onOs32 : QString();
    return m_form.is32prog ? program32 : program64;
}

QString RegisterChecks::noPortsMessage() const
{
    return forBitness(QStringLiteral("ККМ не подключены или не установлен драйвер."),
        QStringLiteral("ККМ не подключены или не установлена 32-битная версия драйвера."),
        QStringLiteral("ККМ не подключены или не установлена 64-битная версия драйвера."));
}

QString RegisterChecks::noDriverMessage() const
{
    return forBitness(QStringLiteral("Не удалось подключиться к драйверу ККМ, установите драйвер."),
        QStringLiteral("Не удалось подключиться к драйверу ККМ, установите 32-битную версия драйвера."),
        QStringLiteral("Не удалось подключиться к драйверу ККМ, установите 64-битную версия драйвера."));
}

void RegisterChecks::waitForHandleTool()
{
    // Waits at most waitRounds (201) rounds of waitRoundMs (50 ms), about 10 s, and stops early
    // once the handle tool has exited.
    for (int round = 0; round < waitRounds; ++round) {
        m_host.sleep(waitRoundMs);
        m_host.processEvents();
        if (!m_ports.isHandleToolRunning())
            break;
    }
}

void RegisterChecks::btnCheckComClick()
{
    const QList<ReportItem>& rows = m_form.lvPortsVyx.items();
    // The no-ports message stops the check only when it is not empty; otherwise the driver check
    // follows.
    if (std::none_of(rows.begin(), rows.end(), isRegisterPort)) {
        const QString message = noPortsMessage();
        if (!message.isEmpty()) {
            AppMessageBox::show(message);
            return;
        }
    }
    // Without an automation object the check always ends here, whether or not a message is shown.
    if (!m_form.zarnOK) {
        const QString message = noDriverMessage();
        if (!message.isEmpty())
            AppMessageBox::show(message);
        return;
    }

    // While this button is disabled, btnTestOFDClick also does nothing.
    m_form.btnCheckComCaption = waitCaption;
    m_form.btnCheckComEnabled = false;
    emit m_form.changed();

    bool restart = false;
    if (m_form.vyxStat == QLatin1String("running")) {
        m_form.ServiceStop(m_form.vyxName);
        // The stop is only requested; waiting for it frees the service's
        // ports for probing and lets the restart below find it stopped
        // (a start while it still runs would fail and leave it stopped).
        for (int round = 0; round < waitRounds && m_form.ServiceRunning(m_form.vyxName); ++round) {
            m_host.sleep(waitRoundMs);
            m_host.processEvents();
        }
        restart = true;
        // The timer handler runs at once, before the busy states below are read, and the timer is
        // started again afterwards.
        m_form.tmr.stop();
        m_form.tmrTimer();
    }
    bool busy = false;
    // busy is set when any register port shows the Busy state in column 2.
    for (const ReportItem& row : m_form.lvPortsVyx.items())
        busy = busy || (isRegisterPort(row) && row.subItem(2) == PortDiscovery::Busy);
    m_form.tmr.start();
    m_host.processEvents();

    ProbePorts(m_form.lvPortsVyx);

    // finish starts the service again only if this check stopped it, then restores the button.
    const auto finish = [this, restart] {
        if (restart)
            m_form.ServiceStart(m_form.vyxName);
        m_form.btnCheckComEnabled = true;
        m_form.btnCheckComCaption = checkComCaption;
        emit m_form.changed();
    };
    // When no register port was busy, the handle tool is not run.
    if (!busy) {
        finish();
        return;
    }

    m_ports.RunHandleTool();
    waitForHandleTool();
    QString report = QStringLiteral("Не удалось проверить все порты:") + lineBreaks;
    bool ownFound = false;
    for (const ReportItem& row : m_form.lvPortsVyx.items()) {
        // skipOwn is true, so lines of the manager's own process are left out of this report.
        if (isRegisterPort(row) && row.subItem(2) == PortDiscovery::Busy)
            report += m_ports.ownerReport(row, true, &ownFound);
    }
    // finish runs before the modal message, so the service and the button are restored while the
    // message is still open.
    finish();
    // The report is not shown when mmo1 holds a single line and that line was from the manager's
    // own process.
    if (!(ownFound && m_form.mmo1.size() == 1))
        AppMessageBox::show(report);
}

void RegisterChecks::btnTestOFDClick()
{
    // Does nothing while a port check is running.
    if (!m_form.btnCheckComEnabled)
        return;
    if (!m_form.zarnOK) {
        const QString message = noDriverMessage();
        if (!message.isEmpty())
            AppMessageBox::show(message);
        return;
    }
    const int selected = m_form.lvPortsVyx.selectedIndex();
    if (selected < 0) {
        AppMessageBox::show(QStringLiteral("Выберите порт"));
        return;
    }
    const ReportItem row = m_form.lvPortsVyx.item(selected);
    // Rows that are not register ports, and ports the service uses, are rejected.
    if (!isRegisterPort(row) || row.subItem(3) == FormSet::PurposeVyx) {
        AppMessageBox::show(QStringLiteral("Выбранный порт не является портом управления ККМ"));
        return;
    }

    OpenRegisterOnPort(row.caption.mid(3, 3));
    // On success the OFD form is shown with the identity; the register is not closed here.
    if (m_form.zarn.callBool("isOpened")) {
        const QString identity = ReadRegisterIdentity();
        if (showOfdForm)
            showOfdForm(identity);
        return;
    }
    // Only a port in the Busy state gets the owner report; any other failure gets a plain message.
    if (row.subItem(2) != PortDiscovery::Busy) {
        AppMessageBox::show(QStringLiteral("Не удалось подключиться к ККМ"));
        return;
    }

    m_form.btnTestOFDCaption = waitCaption;
    m_form.btnTestOFDEnabled = false;
    emit m_form.changed();
    m_ports.RunHandleTool();
    waitForHandleTool();
    bool ownFound = false;
    const QString report =
        QStringLiteral("Не удалось открыть порт:") + lineBreaks + m_ports.ownerReport(row, false, &ownFound);
    m_form.btnTestOFDCaption = testOfdCaption;
    m_form.btnTestOFDEnabled = true;
    emit m_form.changed();
    // As in btnCheckComClick, a single line from the manager's own process suppresses the message.
    if (!(ownFound && m_form.mmo1.size() == 1))
        AppMessageBox::show(report);
}
