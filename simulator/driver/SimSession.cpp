/*
 * Simulates one driver handle: its settings, error state, label, open port and parameter store.
 * Callers stage settings, then command("open") picks a register from the state file's "registers"
 * array by the port derived from those settings. Later commands look that register up again by the
 * open port, write their results into the parameter store for the getters, and log events through
 * the state file's record. Every setter and every command path ends in fail or succeed, so the
 * error code tracks the last such call.
 */
#include "SimSession.h"

#include "SimIds.h"
#include "SimStateFile.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

SimParameterStore::DateTime dateTimeParts(const QString& isoText)
{
    const QDateTime value = QDateTime::fromString(isoText, Qt::ISODate);
    if (!value.isValid())
        return {1970, 1, 1, 0, 0, 0};
    const QDate d = value.date();
    const QTime t = value.time();
    return {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()};
}

SimParameterStore::DateTime nowParts()
{
    // Formats local time as ISO text and parses it back through dateTimeParts, which drops
    // sub-second parts.
    return dateTimeParts(QDateTime::currentDateTime().toString(Qt::ISODate));
}

// COM file setting "5" (or "5" followed by anything that is not a digit) or
// "COM5" names the port COM5; anything else is taken as the port's name.
QString portName(const QString& comFile)
{
    const QString text = comFile.trimmed();
    qsizetype digits = 0;
    while (digits < text.size() && text.at(digits).isDigit())
        ++digits;
    // For example, "12abc" gives "COM12", while "com5" keeps its own spelling, which open compares
    // case-insensitively.
    return digits > 0 ? QStringLiteral("COM") + text.left(digits) : text;
}

} // namespace

SimSession::SimSession(SimStateFile& state, int serial, QString id)
    : m_state(state)
    , m_serial(serial)
    , m_id(std::move(id))
{ }

// Stores the code for libzarn_error_code and the description getters, and returns the driver's -1
// failure result.
int SimSession::fail(int code)
{
    m_errorCode = code;
    return -1;
}

int SimSession::succeed()
{
    m_errorCode = SimIds::errorOk;
    return 0;
}

int SimSession::setSettings(const QString& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    if (!document.isObject())
        return fail(SimIds::errorInvalidParam);
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString value = it.value().isString() ? it.value().toString() : QString::number(it.value().toDouble());
        m_settings.insert(it.key(), value);
        // Also staged as a single setting, so singleSetting returns the new value even when an
        // older staged one existed.
        m_singleSettings.insert(it.key(), value);
    }
    return succeed();
}

QString SimSession::settings() const
{
    QJsonObject object;
    for (auto it = m_settings.begin(); it != m_settings.end(); ++it)
        object.insert(it.key(), it.value());
    // Only applied settings appear; staged single settings show up here only after
    // applySingleSettings.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

int SimSession::setSingleSetting(const QString& key, const QString& value)
{
    m_singleSettings.insert(key, value);
    return succeed();
}

QString SimSession::singleSetting(const QString& key) const
{
    // A staged value wins over an applied one, and a key found in neither gives empty text.
    return m_singleSettings.value(key, m_settings.value(key));
}

QString SimSession::errorDescription() const
{
    switch (m_errorCode) {
    case SimIds::errorOk: return QStringLiteral("Ошибок нет");
    case SimIds::errorNoConnection: return QStringLiteral("Нет связи");
    case SimIds::errorNotSupported: return QStringLiteral("Не поддерживается в данной версии");
    case SimIds::errorInvalidParam: return QStringLiteral("Неверное значение параметра");
    case SimIds::errorNoPaper: return QStringLiteral("Нет бумаги");
    case SimIds::errorInvalidSettingValue: return QStringLiteral("Неверное значение настройки");
    // Codes without their own text still get a description that carries the number.
    default: return QStringLiteral("Ошибка %1").arg(m_errorCode);
    }
}

QString SimSession::errorRecommendation() const
{
    switch (m_errorCode) {
    case SimIds::errorOk: return QString();
    case SimIds::errorNoConnection: return QStringLiteral("Проверьте подключение ККТ и настройки связи");
    case SimIds::errorNoPaper: return QStringLiteral("Вставьте бумагу");
    // Every other nonzero code gets the same generic advice.
    default: return QStringLiteral("Обратитесь в сервисный центр");
    }
}

int SimSession::resetError()
{
    return succeed();
}

int SimSession::changeLabel(const QString& label)
{
    m_label = label;
    return succeed();
}

QJsonObject SimSession::openRegister() const
{
    // No open port means no register, which command turns into the no-connection error.
    if (m_openPort.isEmpty())
        return QJsonObject();
    // The register is looked up again on each call rather than kept from open, so a register
    // removed from the state later makes commands fail with no connection. The first entry whose
    // port matches case-insensitively wins.
    const QJsonArray registers = m_state.read().value(QLatin1String("registers")).toArray();
    for (const QJsonValue& value : registers) {
        const QJsonObject reg = SimStateFile::withRegisterDefaults(value.toObject());
        if (reg.value(QLatin1String("port")).toString().compare(m_openPort, Qt::CaseInsensitive) == 0)
            return reg;
    }
    return QJsonObject();
}

bool SimSession::refuses(const QJsonObject& reg, const QString& command) const
{
    // A register's "refuse" array lists command names it fails with the not-supported error, for
    // example ["beep"].
    return reg.value(QLatin1String("refuse")).toArray().contains(command);
}

int SimSession::command(const QString& name)
{
    // The commands handled before the openRegister call work on the session alone and succeed
    // without an open register. open applies its own refusal check.
    if (name == QLatin1String("applySingleSettings")) {
        // Copies staged single settings into the applied ones, so a later open sees a Port or
        // ComFile that was set one key at a time.
        for (auto it = m_singleSettings.begin(); it != m_singleSettings.end(); ++it)
            m_settings.insert(it.key(), it.value());
        return succeed();
    }
    if (name == QLatin1String("resetParams")) {
        m_params.clear();
        return succeed();
    }
    if (name == QLatin1String("open"))
        return open();
    if (name == QLatin1String("close"))
        return close();
    // Any name starting with "util" succeeds without effect.
    if (name.startsWith(QLatin1String("util")) || name == QLatin1String("validateJson"))
        return succeed();

    // From here on a register must be open and must not refuse the name. A name with no handler
    // below then simply succeeds.
    const QJsonObject reg = openRegister();
    if (reg.isEmpty())
        return fail(SimIds::errorNoConnection);
    if (refuses(reg, name))
        return fail(SimIds::errorNotSupported);
    if (name == QLatin1String("queryData"))
        return queryData();
    if (name == QLatin1String("fnQueryData"))
        return fnQueryData();
    if (name == QLatin1String("readDeviceSetting"))
        return readDeviceSetting();
    if (name == QLatin1String("writeDeviceSetting"))
        return writeDeviceSetting();
    if (name == QLatin1String("report"))
        return report();
    if (name == QLatin1String("beep"))
        return beep();
    return succeed();
}

int SimSession::open()
{
    // An absent Port counts as the COM kind. Any other value fails with no connection before any
    // register is searched.
    const QString portKind = m_settings.value(QStringLiteral("Port"), QString::number(SimIds::portCom));
    if (portKind.trimmed() != QString::number(SimIds::portCom))
        return fail(SimIds::errorNoConnection);
    // ComFile defaults to "1", which portName turns into COM1.
    const QString port = portName(m_settings.value(QStringLiteral("ComFile"), QStringLiteral("1")));
    const QJsonArray registers = m_state.read().value(QLatin1String("registers")).toArray();
    for (const QJsonValue& value : registers) {
        const QJsonObject reg = SimStateFile::withRegisterDefaults(value.toObject());
        if (reg.value(QLatin1String("port")).toString().compare(port, Qt::CaseInsensitive) != 0)
            continue;
        if (refuses(reg, QStringLiteral("open")))
            return fail(SimIds::errorNotSupported);
        // The register's own spelling of the port is kept, and later lookups and records use it.
        // Reopening replaces it without a "closed" record.
        m_openPort = reg.value(QLatin1String("port")).toString();
        m_state.record(QStringLiteral("opened"), QJsonObject{{QStringLiteral("port"), m_openPort}});
        return succeed();
    }
    return fail(SimIds::errorNoConnection);
}

int SimSession::close()
{
    // Closing a session that was never opened records nothing but still succeeds.
    if (!m_openPort.isEmpty())
        m_state.record(QStringLiteral("closed"), QJsonObject{{QStringLiteral("port"), m_openPort}});
    m_openPort.clear();
    return succeed();
}

int SimSession::queryData()
{
    const QJsonObject reg = openRegister();
    // paramDataType is read as a number. Unknown types succeed and leave the store as it was.
    switch (int(m_params.intValue(SimIds::paramDataType))) {
    case SimIds::dataStatus:
        m_params.set(SimIds::paramSerialNumber, reg.value(QLatin1String("serialNumber")).toString());
        m_params.set(SimIds::paramModel, std::uint32_t(reg.value(QLatin1String("model")).toInt()));
        m_params.set(SimIds::paramModelName, reg.value(QLatin1String("modelName")).toString());
        m_params.set(SimIds::paramReceiptPaperPresent, reg.value(QLatin1String("paperPresent")).toBool());
        m_params.set(SimIds::paramCoverOpened, false);
        // Cover and shift state are fixed values, not taken from the register.
        m_params.set(SimIds::paramShiftState, std::uint32_t(0));
        m_params.set(SimIds::paramDateTime, nowParts());
        break;
    case SimIds::dataUnitVersion:
        m_params.set(SimIds::paramUnitVersion, reg.value(QLatin1String("unitVersion")).toString());
        break;
    case SimIds::dataDateTime: m_params.set(SimIds::paramDateTime, nowParts()); break;
    case SimIds::dataSerialNumber:
        m_params.set(SimIds::paramSerialNumber, reg.value(QLatin1String("serialNumber")).toString());
        break;
    case SimIds::dataModelInfo:
        m_params.set(SimIds::paramModel, std::uint32_t(reg.value(QLatin1String("model")).toInt()));
        m_params.set(SimIds::paramModelName, reg.value(QLatin1String("modelName")).toString());
        break;
    case SimIds::dataLastSentOfdDocumentDateTime:
        m_params.set(SimIds::paramDateTime, dateTimeParts(reg.value(QLatin1String("lastSent")).toString()));
        break;
    default: break;
    }
    return succeed();
}

int SimSession::fnQueryData()
{
    const QJsonObject reg = openRegister();
    // Only the exchange-status query is simulated; other types succeed without writing anything.
    if (int(m_params.intValue(SimIds::paramFnDataType)) == SimIds::fnDataOfdExchangeStatus) {
        m_params.set(SimIds::paramDocumentsCount, std::uint32_t(reg.value(QLatin1String("unsentCount")).toInt()));
        m_params.set(SimIds::paramDateTime, dateTimeParts(reg.value(QLatin1String("firstUnsent")).toString()));
    }
    return succeed();
}

int SimSession::readDeviceSetting()
{
    const QJsonObject settings = openRegister().value(QLatin1String("settings")).toObject();
    // Setting ids are looked up as decimal keys of the register's "settings", so id 7 looks up
    // "7". A missing key fails with the invalid-parameter error.
    const QString key = QString::number(m_params.intValue(SimIds::paramSettingId));
    if (!settings.contains(key))
        return fail(SimIds::errorInvalidParam);
    m_params.set(SimIds::paramSettingValue, settings.value(key).toString());
    return succeed();
}

int SimSession::writeDeviceSetting()
{
    const QJsonObject reg = openRegister();
    const int settingId = int(m_params.intValue(SimIds::paramSettingId));
    // "refuseSettings" holds the numeric setting ids the register rejects.
    if (reg.value(QLatin1String("refuseSettings")).toArray().contains(settingId))
        return fail(SimIds::errorNotSupported);
    // Read through the store's conversion, so a value set as the int 7 is written as "7".
    const QString value = m_params.stringValue(SimIds::paramSettingValue);
    const QString port = m_openPort;
    // Every register entry on the open port is updated, not just the first, and an entry without a
    // "port" is compared as COM1.
    m_state.update([&](QJsonObject& state) {
        QJsonArray registers = state.value(QLatin1String("registers")).toArray();
        for (qsizetype i = 0; i < registers.size(); ++i) {
            QJsonObject entry = registers.at(i).toObject();
            if (entry.value(QLatin1String("port"))
                    .toString(QStringLiteral("COM1"))
                    .compare(port, Qt::CaseInsensitive) != 0)
                continue;
            entry = SimStateFile::withRegisterDefaults(entry);
            QJsonObject settings = entry.value(QLatin1String("settings")).toObject();
            settings.insert(QString::number(settingId), value);
            entry.insert(QStringLiteral("settings"), settings);
            registers.replace(i, entry);
        }
        state.insert(QStringLiteral("registers"), registers);
    });
    m_state.record(QStringLiteral("writtenSettings"),
        QJsonObject{
            {QStringLiteral("port"), port}, {QStringLiteral("id"), settingId}, {QStringLiteral("value"), value}});
    return succeed();
}

int SimSession::report()
{
    const QJsonObject reg = openRegister();
    // A register whose "paperPresent" is not true refuses reports with the no-paper error.
    if (!reg.value(QLatin1String("paperPresent")).toBool())
        return fail(SimIds::errorNoPaper);
    m_state.record(QStringLiteral("reports"),
        QJsonObject{{QStringLiteral("port"), m_openPort},
            {QStringLiteral("type"), qint64(m_params.intValue(SimIds::paramReportType))}});
    return succeed();
}

int SimSession::beep()
{
    // Presence, not the value, decides whether the default applies, so an explicit frequency or
    // duration of 0 is recorded as 0 instead of being replaced by 2000 or 100.
    const double frequency =
        m_params.contains(SimIds::paramFrequency) ? m_params.doubleValue(SimIds::paramFrequency) : 2000.0;
    const qint64 duration =
        m_params.contains(SimIds::paramDuration) ? qint64(m_params.intValue(SimIds::paramDuration)) : 100;
    m_state.record(QStringLiteral("beeps"),
        QJsonObject{{QStringLiteral("port"), m_openPort}, {QStringLiteral("frequency"), frequency},
            {QStringLiteral("duration"), duration}});
    return succeed();
}
