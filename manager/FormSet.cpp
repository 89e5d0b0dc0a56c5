// Handlers of the main form: service control and the configured ports.
#include "FormSet.h"

#include "AppMessageBox.h"
#include "HostPaths.h"
#include "PortSettingsFile.h"
#include "Privileges.h"
#include "ServiceControl.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

const QString FormSet::UnknownService = QStringLiteral("Неизвестно");
const QString FormSet::ServiceName = QStringLiteral("Vyx");
const QString FormSet::BaseCaption = QStringLiteral("QJ РУВО Vyx менеджер 1.6");
const QString FormSet::WebAddress = QStringLiteral("https://ruvo.example");
const QString FormSet::PurposeVyx = QStringLiteral("Служба Vyx");

namespace {

const QString testProgramName = QStringLiteral("BrivaneTest");
const QString serviceProgramName = QStringLiteral("Brivane");
const QString waitCaption = QStringLiteral("Подождите...");
const QString installCaption = QStringLiteral("Установить");
const QString uninstallCaption = QStringLiteral("Удалить");

// Label colours for the service state: green when running, red when stopped or missing.
const QColor running(0, 128, 0);
const QColor notRunning(255, 0, 0);

// Appends a slash only when one is missing, so joining with a file name never doubles it.
QString withSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

} // namespace

// formPortSet keeps a reference to lvVyxSet. The refresh timer starts here, so tmrTimer can run
// before FormShow.
FormSet::FormSet(ManagerHost host, QObject* parent)
    : QObject(parent)
    , lvPortsVyx(QStringLiteral("lvPortsVyx"))
    , lvVyxSet(QStringLiteral("lvVyxSet"))
    , lvPorts2(QStringLiteral("lvPorts2"))
    , formPortSet(lvVyxSet)
    , m_host(std::move(host))
{
    setObjectName(QStringLiteral("FormSet"));
    tmr.setObjectName(QStringLiteral("tmr"));
    tmr.setInterval(timerIntervalMs);
    connect(&tmr, &QTimer::timeout, this, &FormSet::tmrTimer);
    tmr.start();
}

QString FormSet::managerDir() const
{
    // An empty override falls back to the executable's folder, so setManagerDir(QString())
    // restores the default.
    return m_managerDir.isEmpty() ? QCoreApplication::applicationDirPath() : m_managerDir;
}

void FormSet::setManagerDir(const QString& folder)
{
    m_managerDir = folder;
}

// Looks first beside the manager, then on PATH. When neither has the program, the bare name is
// returned.
QString FormSet::toolProgram(const QString& name) const
{
    const QFileInfo beside(QDir(managerDir()).filePath(name));
    if (beside.isFile() && beside.isExecutable())
        return beside.absoluteFilePath();
    const QString onPath = QStandardPaths::findExecutable(name);
    return onPath.isEmpty() ? name : onPath;
}

QString FormSet::scProgram() const
{
    return toolProgram(QStringLiteral("sc"));
}

QString FormSet::settingsFilePath()
{
    // The shared settings file under the common application data folder. The same path is used for
    // loading and saving.
    return QString::fromStdString(HostPaths::commonAppDataDir()) + QStringLiteral("/Ruvo/Vyx/settings.xml");
}

bool FormSet::ServiceExists(const QString& name) const
{
    return ServiceControl::exists(name);
}

bool FormSet::ServiceRunning(const QString& name) const
{
    // Checks existence first, so a missing service counts as not running without a state query.
    return ServiceControl::exists(name) && ServiceControl::query(name) == ServiceControl::State::Running;
}

bool FormSet::ServiceStart(const QString& name) const
{
    return ServiceControl::start(name);
}

void FormSet::ServiceStop(const QString& name) const
{
    // Sends the stop request and returns; callers poll for the stop.
    if (ServiceControl::exists(name) && ServiceControl::query(name) != ServiceControl::State::Stopped)
        ServiceControl::stop(name, nullptr, 0);
}

QString FormSet::ServiceBinaryPath(const QString& name) const
{
    return ServiceControl::binaryPath(name);
}

bool FormSet::KillProcessByName(const QString& imageName) const
{
    // Without a host kill function the call does nothing and returns false.
    return m_host.killProcessByName && m_host.killProcessByName(imageName);
}

bool FormSet::EnablePrivilege(qint64 process, const QString& privilege, bool enable) const
{
    return Privileges::enablePrivilege(process, privilege, enable);
}

void FormSet::FormCreate()
{
    // Lets the port discovery read the program paths of other users'
    // processes where the host has such a privilege.
    EnablePrivilege(0, QStringLiteral("SeDebugPrivilege"), true);
}

void FormSet::FormShow()
{
    // Starts in the narrow layout; Ctrl+R toggles the wide one.
    clientWidth = narrowClientWidth;
    KillProcessByName(testProgramName);

    // vyxName stays UnknownService when no service exists, and later handlers take that text as
    // not installed.
    vyxName = UnknownService;
    colStatLast.clear();
    if (ServiceExists(ServiceName))
        vyxName = ServiceName;
    edtPath = ServiceBinaryPath(vyxName);
    lblName = vyxName;
    emit changed();

    // Shows the service state at once rather than after the first interval. It then loads the
    // configured ports and copies lvPorts2's rows into lvPortsVyx.
    tmrTimer();
    LoadPortSettings();
    lvPortsVyx.replaceAll(lvPorts2.items());

    is32prog = false;
    caption += QStringLiteral(" - x64  (") + WebAddress + QLatin1Char(')');
    // A missing Program Files (x86) folder is taken as a 32-bit system.
    is32os = !QDir(QString::fromStdString(HostPaths::programFilesX86Dir())).exists();
    emit changed();

    // The automation object is created last, after the service state and ports are in place.
    if (createAutomationObject)
        createAutomationObject();
}

bool FormSet::FormKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    // Only Ctrl shortcuts are handled; false tells the caller the key was not taken.
    if (!(modifiers & Qt::ControlModifier))
        return false;
    if (key == Qt::Key_R) {
        mmo1Visible = !mmo1Visible;
        clientWidth = mmo1Visible ? wideClientWidth : narrowClientWidth;
        emit changed();
        return true;
    }
    if (key == Qt::Key_E) {
        if (m_host.openFolder)
            m_host.openFolder(QString::fromStdString(HostPaths::commonAppDataDir()) + QStringLiteral("/Ruvo/Vyx/"));
        return true;
    }
    return false;
}

void FormSet::FormClose()
{
    tmr.stop();
    KillProcessByName(testProgramName);
    // The automation object is closed only when zarnOK is set.
    if (zarnOK && closeAutomationObject)
        closeAutomationObject();
}

void FormSet::tmrTimer()
{
    RefreshServiceState();
    if (portRefresh)
        portRefresh();
}

void FormSet::RefreshServiceState()
{
    if (!ServiceExists(vyxName) && ServiceExists(ServiceName)) {
        // A service installed while the manager runs is taken up here, and
        // shown with its own state at once rather than as missing.
        vyxName = ServiceName;
        lblName = vyxName;
        edtPath = ServiceBinaryPath(vyxName);
    }
    showServiceState(vyxName);
    emit changed();
}

void FormSet::showServiceState(const QString& name)
{
    // vyxStat holds a fixed code beside the label, and btnSaveClick restarts the service only when
    // it is "running".
    if (ServiceExists(name)) {
        if (ServiceRunning(name)) {
            lblVyxStat = QStringLiteral("Запущена");
            lblVyxStatColor = running;
            vyxStat = QStringLiteral("running");
        } else {
            lblVyxStat = QStringLiteral("Остановлена");
            lblVyxStatColor = notRunning;
            vyxStat = QStringLiteral("stoped");
        }
    } else {
        lblVyxStat = QStringLiteral("Не установлена");
        lblVyxStatColor = notRunning;
        vyxStat = QStringLiteral("notInst");
    }
}

void FormSet::runSc(const QString& parameters)
{
    // Without a host shellOpen the sc command is skipped, and the polling that follows only runs
    // out.
    if (m_host.shellOpen)
        m_host.shellOpen(scProgram(), parameters);
}

void FormSet::btnInstallClick()
{
    // The source is the Vyx/Brivane folder beside the manager. The target is under Program Files
    // (x86) when that exists, else Program Files.
    vyxDirPathSrc = withSlash(managerDir()) + QStringLiteral("Vyx/Brivane/");
    const QString programFilesX86 = QString::fromStdString(HostPaths::programFilesX86Dir());
    const QString programFiles = QString::fromStdString(HostPaths::programFilesDir());
    vyxDirPathDest =
        withSlash(QDir(programFilesX86).exists() ? programFilesX86 : programFiles) + QStringLiteral("Ruvo/Brivane/");
    const QString programPath = vyxDirPathDest + serviceProgramName;

    // The service is looked up again, so installing is refused when one already exists under
    // ServiceName.
    vyxName = UnknownService;
    if (ServiceExists(ServiceName))
        vyxName = ServiceName;
    if (vyxName != UnknownService) {
        AppMessageBox::show(QStringLiteral("Служба установлена"));
        return;
    }

    btnInstallCaption = waitCaption;
    emit changed();
    QDir().mkpath(vyxDirPathDest);
    // Files are copied before sc create, so binPath names a program that is already in place.
    CopyServiceFiles(vyxDirPathSrc);

    // chkAuto chooses between automatic start and start on demand.
    const QString startType = chkAuto ? QStringLiteral("auto") : QStringLiteral("demand");
    runSc(QStringLiteral("create Vyx start= %1 binPath= \"%2\"").arg(startType, programPath));

    bool created = false;
    // Existence is polled up to five times, a second apart, before giving up.
    for (int attempt = 0; attempt < 5 && !created; ++attempt) {
        m_host.sleep(1000);
        created = ServiceExists(ServiceName);
    }
    if (!created) {
        AppMessageBox::show(QStringLiteral("Не удалось установить службу"));
        btnInstallCaption = installCaption;
        emit changed();
        return;
    }

    // The new service is started and given a second before the port list is reloaded.
    runSc(QStringLiteral("start Vyx"));
    m_host.sleep(1000);
    LoadPortSettings();
    btnInstallCaption = installCaption;
    emit changed();
}

void FormSet::CopyServiceFiles(const QString& folder)
{
    const QDir source(folder);
    // Hidden and system files are included; only . and .. are left out.
    const QFileInfoList entries =
        source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir()) {
            // A linked folder could lead back to itself; only real ones are walked.
            if (!entry.isSymLink())
                CopyServiceFiles(entry.absoluteFilePath());
            continue;
        }
        const QString name = entry.fileName();
        // The installed service must read the shared settings, so neither a
        // packaged settings file nor a local-configuration marker goes along.
        if (name.compare(QLatin1String("settings.xml"), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String("USE_LOCAL_CONFIGS"), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String("USE_LOCAL_CONFIGS.txt"), Qt::CaseInsensitive) == 0)
            continue;
        // A file named like testProgramName, in any letter case, is installed as
        // serviceProgramName, the program that sc create points at.
        const QString targetName = name.compare(testProgramName, Qt::CaseInsensitive) == 0 ? serviceProgramName : name;
        const QString target = vyxDirPathDest + targetName;
        // An existing target, or a dangling link, is removed first because QFile::copy does not
        // overwrite.
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            QFile::remove(target);
        // A failed copy warns, and the remaining files are still copied.
        if (!QFile::copy(entry.absoluteFilePath(), target))
            AppMessageBox::show(QStringLiteral("Не удалось записать файл ") + vyxDirPathDest + targetName,
                AppMessageBox::Icon::Warning);
    }
}

void FormSet::btnUninstallClick()
{
    if (vyxName == UnknownService) {
        AppMessageBox::show(QStringLiteral("Служба не установлена"));
        return;
    }
    btnUninstallCaption = waitCaption;
    emit changed();
    runSc(QStringLiteral("stop ") + vyxName);

    // Six tests a second apart; the stop request goes out once more before
    // the fourth.
    bool stopped = !ServiceRunning(vyxName);
    // The check before the loop is the first test. Tests 2 to 6 each wait a second first, so the
    // wait is at most five seconds.
    for (int test = 2; test <= 6 && !stopped; ++test) {
        m_host.sleep(1000);
        if (test == 4)
            runSc(QStringLiteral("stop ") + vyxName);
        stopped = !ServiceRunning(vyxName);
    }
    if (!stopped) {
        AppMessageBox::show(QStringLiteral("Не удалось остановить службу"));
        btnUninstallCaption = uninstallCaption;
        emit changed();
        return;
    }

    // Deletion runs only after a confirmed stop.
    runSc(QStringLiteral("delete ") + vyxName);
    m_host.sleep(1000);
    LoadPortSettings();
    btnUninstallCaption = uninstallCaption;
    emit changed();
}

void FormSet::btnStartClick()
{
    if (vyxName == UnknownService)
        return;
    // With configured ports the service is started without further checks.
    if (!lvVyxSet.isEmpty()) {
        ServiceStart(vyxName);
        return;
    }
    const QString noPorts = QStringLiteral("В настройках Vyx нет подключенных портов, запуск службы невозможен.");
    if (vyxSetPath.isEmpty() || !QFileInfo::exists(vyxSetPath)) {
        AppMessageBox::show(noPorts);
        return;
    }
    // The file is read again into the memo, so the hot-plug test sees the file rather than the
    // list.
    PortSettingsFile::readLines(vyxSetPath, &mmo1);
    emit changed();
    // Without configured ports only hot-plug mode gives the service work.
    if (PortSettingsFile::hasActiveHotplugLine(mmo1))
        ServiceStart(vyxName);
    else
        AppMessageBox::show(noPorts);
}

void FormSet::btnStopClick()
{
    if (vyxName != UnknownService)
        ServiceStop(vyxName);
}

void FormSet::LoadPortSettings()
{
    // The list is cleared first, so a missing or unreadable file leaves it empty while vyxSetPath
    // stays set.
    lvVyxSet.clear();
    vyxSetPath = settingsFilePath();
    QStringList lines;
    if (!PortSettingsFile::readLines(vyxSetPath, &lines))
        return;
    lvVyxSet.replaceAll(PortSettingsFile::portRows(lines));
}

void FormSet::btnEditClick(PortButton sender)
{
    const int selected = lvVyxSet.selectedIndex();
    // Add needs no selection; edit and delete do.
    if (selected < 0 && sender != PortButton::btnAdd) {
        AppMessageBox::show(QStringLiteral("Выберите порт"));
        return;
    }
    switch (sender) {
    case PortButton::btnEdit: {
        const ReportItem row = lvVyxSet.item(selected);
        // Takes the three characters after "COM" as the port, so COM12 gives 12 and COM123X gives
        // 123. The name is cut to 100 characters.
        formPortSet.prepare(FormPortSet::CaptionEdit, row.caption.mid(3, 3), row.subItem(0).left(100));
        break;
    }
    // Deleting changes only the list; the file follows only when the user saves.
    case PortButton::btnDel: lvVyxSet.remove(selected); return;
    case PortButton::btnAdd: formPortSet.prepare(FormPortSet::CaptionAdd, QString(), QString()); break;
    }
    if (showPortDialog)
        showPortDialog();
}

void FormSet::lvVyxSetDblClick()
{
    if (lvVyxSet.selectedIndex() >= 0)
        btnEditClick(PortButton::btnEdit);
}

void FormSet::btnSaveClick()
{
    mmo1.clear();
    if (vyxSetPath.isEmpty())
        vyxSetPath = settingsFilePath();

    QStringList oldLines;
    // The old file is read before it is overwritten, so its hot-plug setting is carried into the
    // new content.
    const bool hadHotplug =
        PortSettingsFile::readLines(vyxSetPath, &oldLines) && PortSettingsFile::containsHotplugText(oldLines);

    mmo1 = PortSettingsFile::composeLines(lvVyxSet.items(), hadHotplug);
    emit changed();
    const QByteArray content = PortSettingsFile::encode(mmo1);

    // Written beside and renamed over the old file, so a failed write never
    // leaves the service a cut-off file.
    QSaveFile file(vyxSetPath);
    // When no temporary file can be made beside the target, QSaveFile writes the target directly
    // instead.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) {
        AppMessageBox::show(QStringLiteral("Не удалось записать файл \"%1\".\n%2")
                                .arg(QDir::toNativeSeparators(vyxSetPath), file.errorString()),
            AppMessageBox::Icon::Error);
        return;
    }
    file.write(content);
    bool saved = file.commit();
    if (saved) {
        // The file is read back and compared byte for byte, so a commit that reported success but
        // left other content is still caught.
        QFile check(vyxSetPath);
        saved = check.open(QIODevice::ReadOnly) && check.readAll() == content;
    }
    if (!saved) {
        AppMessageBox::show(QStringLiteral("Не удалось сохранить настройки."), AppMessageBox::Icon::Warning);
        return;
    }

    // A service that is not running only needs the file; a running one is restarted.
    if (vyxStat != QLatin1String("running")) {
        AppMessageBox::show(QStringLiteral("Конфигурация сохранена."));
        return;
    }

    ServiceStop(vyxName);
    // Up to 201 rounds of 50 ms, about ten seconds, with events processed between them. After the
    // stop is seen, another 500 ms pass before the start.
    for (int round = 0; round < 201; ++round) {
        m_host.sleep(50);
        m_host.processEvents();
        if (!ServiceRunning(vyxName)) {
            m_host.sleep(500);
            break;
        }
    }
    ServiceStart(vyxName);
    LoadPortSettings();
    // The restart message is shown only when the reloaded list has ports.
    if (lvVyxSet.isEmpty())
        AppMessageBox::show(QStringLiteral("Конфигурация сохранена"));
    else
        AppMessageBox::show(QStringLiteral("Конфигурация сохранена, служба Vyx перезапущена."));
}

void FormSet::btnSetVyxPortsClick()
{
    // Does nothing while the port check button is disabled.
    if (!btnCheckComEnabled)
        return;
    QList<ReportItem> servicePorts;
    for (const ReportItem& row : lvPortsVyx.items()) {
        // Only discovered ports whose subitem 3 equals PurposeVyx are taken, each as its trimmed
        // caption and name.
        if (row.subItem(3) == PurposeVyx)
            servicePorts.append({row.caption.trimmed(), {row.subItem(0).trimmed()}});
    }
    if (servicePorts.isEmpty()) {
        AppMessageBox::show(QStringLiteral("Порты не определены"));
        return;
    }
    // The list is replaced and saved at once, which restarts the service when it is running.
    lvVyxSet.clear();
    lvVyxSet.replaceAll(servicePorts);
    btnSaveClick();
}
