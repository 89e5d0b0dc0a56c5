// The main form's state and handlers: the service's state every two
// seconds, its install, uninstall, start and stop, the list of configured
// ports with its editing and the writing of the service's settings.xml.
// The window (TFormSet) only shows this state and forwards the user's
// actions; tests drive this class without a display.
#pragma once

#include "FormPortSet.h"
#include "ManagerHost.h"
#include "ReportList.h"
#include "ZarnClient.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class FormSet : public QObject
{
    Q_OBJECT
public:
    // Service name used before a service "Vyx" is known.
    static const QString UnknownService; // "Неизвестно"
    static const QString ServiceName;    // "Vyx"
    static const QString BaseCaption;    // window caption before FormShow
    static const QString WebAddress;     // shown in the caption after " - x64"
    // Purpose of a port that probing found to belong to the service.
    static const QString PurposeVyx; // "Служба Vyx"

    // Layout of the window in pixels; the narrow width shows only the left
    // panel, the wide one also the log view mmo1.
    static constexpr int designedClientWidth = 1069;
    static constexpr int clientHeight = 649;
    static constexpr int groupBox3Left = 8;
    static constexpr int groupBox3Width = 541;
    static constexpr int mmo1Left = 568;
    static constexpr int mmo1Width = 488;
    static constexpr int narrowClientWidth = groupBox3Left * 2 + groupBox3Width + 4;
    static constexpr int wideClientWidth = mmo1Left + mmo1Width + 13;

    static constexpr int timerIntervalMs = 2000;

    enum class PortButton { btnAdd, btnDel, btnEdit };

    explicit FormSet(ManagerHost host = ManagerHost::production(), QObject* parent = nullptr);

    // State fields, read by every part of the manager.
    QString vyxName = UnknownService;
    QString vyxDirPathDest;
    QString vyxDirPathSrc;
    QString vyxStat; // "running", "stoped" or "notInst"
    QString colStatLast;
    QString vyxSetPath;
    QString procH;
    bool is32os = false;
    bool is32prog = false;
    bool zarnOK = false;
    // The driver's automation object, shared with the OFD form.
    ZarnClient zarn;

    // What the window's controls show.
    QString caption = BaseCaption;
    int clientWidth = designedClientWidth;
    QString lblName;
    QString lblVyxStat = QStringLiteral("Не установлена");
    QColor lblVyxStatColor = QColor(0, 0, 0);
    QString edtPath;
    QString btnInstallCaption = QStringLiteral("Установить");
    QString btnUninstallCaption = QStringLiteral("Удалить");
    bool chkAuto = true;
    bool chkOnlyRuvo = true;
    bool btnCheckComEnabled = true;
    QString btnCheckComCaption = QStringLiteral("1. Определить порты");
    QString btnTestOFDCaption = QStringLiteral("3. Настроить ККМ");
    bool btnTestOFDEnabled = true;
    bool mmo1Visible = false;
    QStringList mmo1;

    ReportList lvPortsVyx;
    ReportList lvVyxSet;
    ReportList lvPorts2;
    QTimer tmr;

    // The port dialog's state, which this form fills and shows.
    FormPortSet formPortSet;

    // Shows the port dialog modally; set by the window, by tests in its place.
    std::function<void()> showPortDialog;
    // Later parts of the manager: the port refresh of every timer tick, the
    // creation of the automation object at FormShow, and its closing at
    // FormClose (called only while zarnOK).
    std::function<void()> portRefresh;
    std::function<void()> createAutomationObject;
    std::function<void()> closeAutomationObject;
    // The handlers of "1. Определить порты" and "3. Настроить ККМ".
    std::function<void()> checkComHandler;
    std::function<void()> testOfdHandler;

    // Folder of the manager, where the service's files are packaged in
    // "Vyx/Brivane/" and `sc` is looked for first. The program's folder
    // unless set.
    QString managerDir() const;
    void setManagerDir(const QString& folder);
    // A tool (`sc`, `regsvr32`) beside the manager, else the one on the PATH.
    QString toolProgram(const QString& name) const;
    QString scProgram() const;
    // settings.xml of the service in the common application data folder.
    static QString settingsFilePath();

    // Service helpers (service control layer, synchronous).
    bool ServiceExists(const QString& name) const;
    bool ServiceRunning(const QString& name) const;
    bool ServiceStart(const QString& name) const;
    void ServiceStop(const QString& name) const;
    QString ServiceBinaryPath(const QString& name) const;
    bool KillProcessByName(const QString& imageName) const;
    bool EnablePrivilege(qint64 process, const QString& privilege, bool enable) const;

    // Form events.
    void FormCreate();
    void FormShow();
    // Ctrl+R and Ctrl+E; returns true when the key was one of them.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void FormClose();
    void tmrTimer();
    void RefreshServiceState();

    // Service commands.
    void btnInstallClick();
    void CopyServiceFiles(const QString& folder);
    void btnUninstallClick();
    void btnStartClick();
    void btnStopClick();

    // Configured ports and settings.xml.
    void LoadPortSettings();
    void btnEditClick(PortButton sender);
    void lvVyxSetDblClick();
    void btnSaveClick();
    void btnSetVyxPortsClick();

signals:
    // Anything shown outside the three lists changed.
    void changed();

private:
    void runSc(const QString& parameters);
    void showServiceState(const QString& name);

    ManagerHost m_host;
    QString m_managerDir;
};
