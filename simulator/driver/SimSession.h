// One handle of the simulated driver: its connection settings, staged and
// returned parameters, last error and the register it has opened.
#pragma once

#include "SimParameterStore.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

class SimStateFile;

class SimSession
{
public:
    SimSession(SimStateFile& state, int serial, QString id);

    int serial() const { return m_serial; }
    QString id() const { return m_id; }

    int setSettings(const QString& json);
    QString settings() const;
    int setSingleSetting(const QString& key, const QString& value);
    QString singleSetting(const QString& key) const;

    int errorCode() const { return m_errorCode; }
    QString errorDescription() const;
    QString errorRecommendation() const;
    int resetError();

    bool isOpened() const { return !m_openPort.isEmpty(); }
    int changeLabel(const QString& label);

    SimParameterStore& params() { return m_params; }

    // Runs the command method of that name (open, beep, queryData, ...);
    // commands the register does not simulate succeed without effect once a
    // register is open. Returns 0 or -1, the error being kept for errorCode.
    int command(const QString& name);

private:
    int fail(int code);
    int succeed();
    QJsonObject openRegister() const; // the state entry of the open register, empty if gone
    bool refuses(const QJsonObject& reg, const QString& command) const;

    int open();
    int close();
    int queryData();
    int fnQueryData();
    int readDeviceSetting();
    int writeDeviceSetting();
    int report();
    int beep();

    SimStateFile& m_state;
    int m_serial;
    QString m_id;
    QString m_label;
    QMap<QString, QString> m_singleSettings;
    QMap<QString, QString> m_settings;
    SimParameterStore m_params;
    int m_errorCode = 0;
    QString m_openPort;
};
