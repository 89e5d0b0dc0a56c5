// The simulated registers and the record of what the driver was asked to do,
// kept in the JSON file named by ZARN_SIM_STATE so that tests can set up a
// scenario before a call and check its effects afterwards. Without that
// variable the state lives in memory only: one register on COM1 with default
// values, and nothing is written anywhere.
#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

class SimStateFile
{
public:
    SimStateFile();

    // The variable is read at every call, so a process may switch scenarios.
    bool isPersistent() const { return !path().isEmpty(); }
    QString path() const { return qEnvironmentVariable("ZARN_SIM_STATE"); }

    // The current state; a missing or unreadable file gives the default one.
    QJsonObject read() const;

    // Runs change on the current state under the file's lock and stores the
    // result, so concurrent processes never lose each other's records.
    void update(const std::function<void(QJsonObject&)>& change);

    // Appends entry to the top-level array name (opened, closed, beeps,
    // reports, writtenSettings).
    void record(const QString& name, const QJsonObject& entry);

    static QJsonObject defaultState();

    // One register entry with every missing field filled with its default.
    static QJsonObject withRegisterDefaults(QJsonObject reg);

private:
    // damaged is set when the file exists but holds no JSON object; such a
    // file is read as the default state and never overwritten.
    QJsonObject readUnlocked(const QString& path, bool* damaged = nullptr) const;

    QJsonObject m_memory; // used when not persistent
};
