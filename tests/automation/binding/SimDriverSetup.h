// Points the automation objects at a simulated driver for a test: the
// driver's INSTALL_DIR in the redirected registry store (set with the reg
// tool), the simulated driver's state file and its call log.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class TestHostEnvironment;

class SimDriverSetup
{
public:
    explicit SimDriverSetup(const TestHostEnvironment& host);
    ~SimDriverSetup();

    // Install folder of a build of the simulated driver: "zarn10sim" (every
    // entry point) or "zarn10sim-partial" (a few missing).
    static QString installDir(const QString& variant = QStringLiteral("zarn10sim"));

    // reg add / reg delete on HKLM\SOFTWARE\Ruvo\Drivers\10.0\KKT INSTALL_DIR.
    static bool setInstallDir(const QString& value);
    static bool removeInstallDir();

    QString statePath() const { return m_statePath; }
    QString recordPath() const { return m_recordPath; }
    bool writeState(const QByteArray& json) const;
    QByteArray readState() const;

    // The calls logged since the last take, one line each, and a fresh log.
    QStringList takeCalls() const;

private:
    QString m_statePath;
    QString m_recordPath;
};
