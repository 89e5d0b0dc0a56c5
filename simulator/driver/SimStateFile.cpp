/*
 * Keeps the simulated state in m_memory when ZARN_SIM_STATE is unset, or else in the JSON file it
 * names, guarded by a lock file at that path plus ".lock". read and update both take that lock and
 * load through readUnlocked, which turns a missing, blank or non-object file into defaultState and
 * adds the default register list when "registers" is absent. update writes the changed state back
 * through QSaveFile unless the file was damaged, and record is an update that appends one entry to
 * a named array.
 */
#include "SimStateFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QSaveFile>

SimStateFile::SimStateFile()
    : m_memory(defaultState())
{ }

QJsonObject SimStateFile::defaultState()
{
    QJsonObject reg;
    reg.insert(QStringLiteral("port"), QStringLiteral("COM1"));
    QJsonObject state;
    state.insert(QStringLiteral("registers"), QJsonArray{withRegisterDefaults(reg)});
    return state;
}

// Present fields win whatever their type, so {"port": "COM5"} keeps COM5 and only gains the rest;
// settings are filled key by key, so {"273": "host"} keeps host and gains 274 and 276.
QJsonObject SimStateFile::withRegisterDefaults(QJsonObject reg)
{
    auto fill = [&reg](const char* key, const QJsonValue& value) {
        if (!reg.contains(QLatin1String(key)))
            reg.insert(QLatin1String(key), value);
    };
    fill("port", QStringLiteral("COM1"));
    fill("model", 57);
    fill("modelName", QStringLiteral("Ruvo-Sim 01"));
    fill("serialNumber", QStringLiteral("00106700000001"));
    fill("unitVersion", QStringLiteral("5.8.100"));
    fill("paperPresent", true);
    fill("unsentCount", 0);
    fill("firstUnsent", QStringLiteral("1970-01-01T00:00:00"));
    fill("lastSent", QStringLiteral("1970-01-01T00:00:00"));
    fill("refuse", QJsonArray());
    fill("refuseSettings", QJsonArray());
    // A missing or non-object "settings" reads as an empty object and ends up holding just the
    // three defaults.
    QJsonObject settings = reg.value(QLatin1String("settings")).toObject();
    auto fillSetting = [&settings](const char* key, const char* value) {
        if (!settings.contains(QLatin1String(key)))
            settings.insert(QLatin1String(key), QLatin1String(value));
    };
    fillSetting("273", "ofd.example.ru");
    fillSetting("274", "7779");
    fillSetting("276", "1");
    reg.insert(QStringLiteral("settings"), settings);
    return reg;
}

// A missing or blank file is not damaged, so the next update creates or fills it; only content
// that is not a JSON object sets damaged.
QJsonObject SimStateFile::readUnlocked(const QString& path, bool* damaged) const
{
    if (damaged)
        *damaged = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return defaultState();
    const QByteArray content = file.readAll();
    if (content.trimmed().isEmpty())
        return defaultState();
    const QJsonDocument document = QJsonDocument::fromJson(content);
    if (!document.isObject()) {
        if (damaged)
            *damaged = true;
        return defaultState();
    }
    QJsonObject state = document.object();
    if (!state.contains(QLatin1String("registers")))
        state.insert(QStringLiteral("registers"), defaultState().value(QLatin1String("registers")));
    return state;
}

QJsonObject SimStateFile::read() const
{
    const QString file = path();
    if (file.isEmpty())
        return m_memory;
    QLockFile lock(file + QStringLiteral(".lock"));
    lock.lock();
    return readUnlocked(file);
}

void SimStateFile::update(const std::function<void(QJsonObject&)>& change)
{
    const QString path = this->path();
    if (path.isEmpty()) {
        change(m_memory);
        return;
    }
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.lock();
    bool damaged = false;
    QJsonObject state = readUnlocked(path, &damaged);
    change(state);
    // The change has run but its result is dropped, leaving the damaged file as the tester wrote
    // it.
    if (damaged)
        return;
    // QSaveFile replaces the file only on commit, so a reader sees the old state or the new one,
    // not a partial write; if it cannot open, the change is lost without notice.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(state).toJson(QJsonDocument::Indented));
    file.commit();
}

void SimStateFile::record(const QString& name, const QJsonObject& entry)
{
    if (!isPersistent())
        return; // nothing is recorded without a state file
    update([&](QJsonObject& state) {
        // A member that is not an array reads as empty and is replaced by a one-element array.
        QJsonArray list = state.value(name).toArray();
        list.append(entry);
        state.insert(name, list);
    });
}
