// The main form's port discovery: the COM ports of the machine with their
// speed and availability every timer tick, the roles of the register's ports
// from their Plug and Play entities, and the owner of a busy port from the
// handle tool's output.
#pragma once

#include "ManagerHost.h"
#include "ReportList.h"

#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>

#include <functional>

class FormSet;

class PortDiscovery : public QObject
{
    Q_OBJECT
public:
    // One Plug and Play entity as the role lookup sees it; a null text is an
    // absent property.
    struct PnpEntity
    {
        QString caption;
        QString deviceId;
    };

    static const QString Available; // "Доступен"
    static const QString Busy;      // "Занят"
    // Marks of the register's ports.
    static const QString RegisterDeviceMark; // "ruvo-usbcom"
    static const QString HandleMark;         // "ruvo-usb"
    static constexpr int maxNameLength = 100;

    PortDiscovery(FormSet& form, ManagerHost host, QObject* parent = nullptr);
    ~PortDiscovery() override;

    // The host's Plug and Play entities, from the device map.
    std::function<QList<PnpEntity>()> pnpEntities;

    // The port part of the timer tick: rebuild lvPorts2 and, when the
    // pattern of states changed, copy it to lvPortsVyx keeping purposes.
    void tick();
    void EnumerateSerialPorts();
    static int DefaultBaudRate(const QString& portName);
    QString FindUsbPortRole(const QString& portName, const QString& deviceText);

    // The handle tool: `hs` in the manager's "Com" sub-folder.
    QString handleToolPath() const;
    void RunHandleTool();
    bool isHandleToolRunning() const;
    void DosCommand_handleNewLine(const QString& line, int kind);

    // The owner report for one row over the lines of mmo1. Lines of the
    // manager's own process are skipped when skipOwn; *ownFound is set when
    // one was seen either way.
    QString ownerReport(const ReportItem& row, bool skipOwn, bool* ownFound) const;
    static QString ProcessImagePath(qint64 pid);

private:
    void onHandleToolOutput();
    void onHandleToolFinished();

    FormSet& m_form;
    ManagerHost m_host;
    QProcess m_handleTool;
    QByteArray m_handleToolRest;
};
