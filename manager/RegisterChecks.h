// The main form's checks of the register through the driver's automation
// object: the object's creation at FormShow (registering the wrapper when
// it is missing), opening a register on a COM port, the probing of all
// register ports ("1. Определить порты") and opening the register for the
// OFD form ("3. Настроить ККМ").
#pragma once

#include "ManagerHost.h"
#include "ReportList.h"

#include <QObject>
#include <QString>

#include <functional>

class FormSet;
class PortDiscovery;

class RegisterChecks : public QObject
{
    Q_OBJECT
public:
    static const QString PurposeNotSupported; // "ККМ (Не поддерживается драйвером)"
    static const QString PurposeUnknown;      // " KKM (Не определено)"
    static const QString ReferenceVersion;    // "10.10.0.0"
    static constexpr int driverErrorNotSupported = 11;
    static constexpr int bindAttempts = 4;
    static constexpr int bindPauseMs = 500;
    static constexpr int waitRounds = 201;
    static constexpr int waitRoundMs = 50;

    RegisterChecks(FormSet& form, PortDiscovery& ports, ManagerHost host, QObject* parent = nullptr);

    // Shows the OFD form modally on the open register, its lblKKM set to
    // the identity; set by the window, by tests in its place.
    std::function<void(const QString& identity)> showOfdForm;

    // The driver folder, wrapper file and manager's own copy of the
    // wrapper for the current is32os / is32prog.
    struct WrapperPlace
    {
        QString driverFolder;
        QString wrapperPath;
        QString ownCopy;
    };
    WrapperPlace wrapperPlace() const;

    void CreateAutomationObject();
    void CloseAutomationObject();
    void OpenRegisterOnPort(const QString& portNumber);
    QString ReadRegisterIdentity();
    bool ProbePorts(ReportList& list);
    static int CompareVersions(const QString& a, const QString& b);

    void btnCheckComClick();
    void btnTestOFDClick();

    // Messages when no register port is listed and when there is no
    // automation object; empty where none is shown.
    QString noPortsMessage() const;
    QString noDriverMessage() const;

private:
    // The text for a 32-bit host, a 32-bit program on a 64-bit host, or a
    // 64-bit program; none for a 64-bit program on a 32-bit host.
    QString forBitness(const QString& onOs32, const QString& program32, const QString& program64) const;
    void waitForHandleTool();

    FormSet& m_form;
    PortDiscovery& m_ports;
    ManagerHost m_host;
};
