// The simulated registers and the record of what the driver was asked to do,
// kept in the JSON file named by ZARN_SIM_STATE so that tests can set up a
// scenario before a call and check its effects afterwards. Without that
// variable the state lives in memory only: one register on COM1 with default
// values, and nothing is written anywhere.
//
// The file (every member optional):
//   "version":       text libzarn_get_version_string returns ("10.10.2.0")
//   "createResult":  non-zero: what libzarn_create(_with_id) answer instead
//                    of making a handle (-2 is a bad argument)
//   "bufferClaims":  {"<param id>": n}: the string and byte getters of that
//                    parameter claim to need n, whatever they hold
//   "registers":     [ { "port": "COM5", "model": 57, "modelName": "...",
//                        "serialNumber": "...", "unitVersion": "...",
//                        "paperPresent": true, "unsentCount": 0,
//                        "firstUnsent": "2026-11-30T09:15:00",
//                        "lastSent": "1970-01-01T00:00:00",
//                        "settings": {"273": "host", "274": "7779", "276": "1"},
//                        "refuse": ["open", "beep", ...],   error 11 for these commands
//                        "refuseSettings": [276] },        error 11 when written
//                    ... ]   (missing fields take the defaults of withRegisterDefaults)
// Written by the driver (arrays appended in call order):
//   "opened", "closed": [{"port"}]; "beeps": [{"port", "frequency", "duration"}];
//   "reports": [{"port", "type"}]; "writtenSettings": [{"port", "id", "value"}];
//   and the register's "settings" take every written value.
// A file that is not a JSON object is read as the default state and left as
// it is.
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
