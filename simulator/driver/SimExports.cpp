// The simulated driver's C entry points: argument checks, the recording of
// each call, and the hand-over to the session behind the handle.
#define LIBZARN_BUILDING 1
#include "libzarn10.h"

#include "SimCallRecorder.h"
#include "SimCommands.h"
#include "SimDriver.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace {

// Every entry point reaches the sessions and the state file through this single instance.
SimDriver& driver()
{
    return SimDriver::instance();
}

SimSession* sessionOf(libzarn_handle handle)
{
    return driver().find(handle);
}

// An unknown or destroyed handle gives 0, which no session carries because serials start at 1, so
// the recorder logs 0 for a stale handle.
int serialOf(libzarn_handle handle)
{
    const SimSession* session = sessionOf(handle);
    return session ? session->serial() : 0;
}

// A null pointer gives no value rather than empty text, so the recorder can tell a null argument
// from an empty string. Otherwise the text is read up to its terminating zero.
std::optional<QString> textOf(const libzarn_char* text)
{
    if (!text)
        return std::nullopt;
    return QString::fromUtf16(text);
}

// The pointer lives only as long as the optional. Callers pass local optionals that outlast the
// recorder statement.
const QString* ptr(const std::optional<QString>& text)
{
    return text ? &*text : nullptr;
}

// A size the state file tells a getter to claim for this parameter, so tests
// can watch the caller cope with a greedy or absurd driver.
std::optional<int> claimedSize(int paramId)
{
    // Looks up the state's "bufferClaims" object by the decimal parameter id. For example,
    // {"65603": 100000} makes a getter for 65603 return 100000 whatever the real length is, while
    // a missing or non-numeric entry leaves the real size.
    const QJsonObject claims = driver().state().read().value(QLatin1String("bufferClaims")).toObject();
    const QJsonValue claim = claims.value(QString::number(paramId));
    if (!claim.isDouble())
        return std::nullopt;
    return claim.toInt();
}

// Copies what fits, always NUL-terminated, and returns the full need.
int writeText(const QString& text, libzarn_char* buffer, int size)
{
    // The need counts UTF-16 units plus the terminator. For "abc" and size 2, one unit is copied,
    // buffer[1] becomes 0 and 4 is returned, so the caller can retry with 4. A null buffer or a
    // size of 0 writes nothing and only reports the need.
    const int needed = int(text.size()) + 1;
    if (buffer && size > 0) {
        const int count = std::min(needed - 1, size - 1);
        std::memcpy(buffer, text.utf16(), std::size_t(count) * sizeof(libzarn_char));
        buffer[count] = 0;
    }
    return needed;
}

// Unlike writeText, no terminator is added and the result is the plain byte count. Copying stops
// at size, so a short buffer gets a prefix.
int writeBytes(const QByteArray& bytes, unsigned char* buffer, int size)
{
    if (buffer && size > 0)
        std::memcpy(buffer, bytes.constData(), std::size_t(std::min(int(bytes.size()), size)));
    return int(bytes.size());
}

// Shared body of the command entry points: it records the call under its entry point name, then
// hands the method name to the session. An unknown handle gives -1 and, having no session, sets no
// error code.
int runCommand(const char* entryPoint, const char* method, libzarn_handle handle)
{
    auto guard = driver().lock();
    SimCallRecorder(entryPoint).handle(serialOf(handle));
    SimSession* session = sessionOf(handle);
    return session ? session->command(QLatin1String(method)) : -1;
}

// The state file's "createResult" lets tests force a failure. A numeric nonzero value such as 5 is
// returned as is and the caller's handle is left untouched, while 0 or a non-number lets creation
// proceed.
int createSession(libzarn_handle* handle, const std::optional<QString>& id)
{
    if (!handle)
        return LIBZARN_RESULT_BAD_ARGUMENT;
    const QJsonValue forced = driver().state().read().value(QLatin1String("createResult"));
    if (forced.isDouble() && forced.toInt() != 0)
        return forced.toInt();
    *handle = driver().create(id.value_or(QString()));
    return LIBZARN_RESULT_OK;
}

template <class Value>
int setParam(libzarn_handle handle, int paramId, Value value)
{
    SimSession* session = sessionOf(handle);
    if (!session)
        return -1;
    session->params().set(paramId, std::move(value));
    return 0;
}

} // namespace

extern "C" {

LIBZARN_API const char* libzarn_get_version_string(void)
{
    // The version is read from the state's "version" string on each call and falls back to the
    // built-in text when it is absent or not a string. The static string keeps the returned
    // pointer valid after the function returns.
    auto guard = driver().lock();
    SimCallRecorder("libzarn_get_version_string");
    static std::string version;
    version =
        driver().state().read().value(QLatin1String("version")).toString(QStringLiteral("10.10.2.0")).toStdString();
    return version.c_str();
}

LIBZARN_API int libzarn_create(libzarn_handle* handle)
{
    auto guard = driver().lock();
    // Recording happens after creation so the new session's serial can be logged. A failed call,
    // or one with a null handle, logs 0.
    const int result = createSession(handle, QString());
    SimCallRecorder("libzarn_create").handle(handle && result == 0 ? serialOf(*handle) : 0);
    return result;
}

LIBZARN_API int libzarn_create_with_id(libzarn_handle* handle, const libzarn_char* id)
{
    auto guard = driver().lock();
    const std::optional<QString> text = textOf(id);
    // A register is named by its id, so a missing or empty one is a bad argument.
    const int result = !text || text->isEmpty() ? LIBZARN_RESULT_BAD_ARGUMENT : createSession(handle, text);
    // The id is logged even when creation is refused, and logged as null when the pointer was
    // null.
    SimCallRecorder("libzarn_create_with_id").handle(handle && result == 0 ? serialOf(*handle) : 0).text(ptr(text));
    return result;
}

LIBZARN_API int libzarn_destroy(libzarn_handle* handle)
{
    auto guard = driver().lock();
    // Recorded before destroying, while the serial can still be looked up.
    SimCallRecorder("libzarn_destroy").handle(handle ? serialOf(*handle) : 0);
    // After success the caller's handle is nulled, so a second destroy through the same variable
    // finds no session and gives LIBZARN_RESULT_BAD_ARGUMENT.
    if (!handle || !driver().destroy(*handle))
        return LIBZARN_RESULT_BAD_ARGUMENT;
    *handle = nullptr;
    return LIBZARN_RESULT_OK;
}

LIBZARN_API int libzarn_set_settings(libzarn_handle handle, const libzarn_char* settings)
{
    auto guard = driver().lock();
    const std::optional<QString> text = textOf(settings);
    SimCallRecorder("libzarn_set_settings").handle(serialOf(handle)).text(ptr(text));
    SimSession* session = sessionOf(handle);
    // A null settings pointer becomes empty text, which is not a JSON object, so the session fails
    // with its invalid-parameter error.
    return session ? session->setSettings(text.value_or(QString())) : -1;
}

LIBZARN_API int libzarn_set_single_setting(libzarn_handle handle, const libzarn_char* key, const libzarn_char* value)
{
    auto guard = driver().lock();
    const std::optional<QString> keyText = textOf(key);
    const std::optional<QString> valueText = textOf(value);
    SimCallRecorder("libzarn_set_single_setting").handle(serialOf(handle)).text(ptr(keyText)).text(ptr(valueText));
    SimSession* session = sessionOf(handle);
    // A null key or value is passed on as empty text.
    return session ? session->setSingleSetting(keyText.value_or(QString()), valueText.value_or(QString())) : -1;
}

LIBZARN_API int libzarn_get_settings(libzarn_handle handle, libzarn_char* buffer, int size)
{
    auto guard = driver().lock();
    SimCallRecorder("libzarn_get_settings").handle(serialOf(handle)).number(size);
    SimSession* session = sessionOf(handle);
    // An unknown handle yields empty text, so the call still returns 1, the space for the
    // terminator alone.
    return writeText(session ? session->settings() : QString(), buffer, size);
}

LIBZARN_API int libzarn_get_single_setting(
    libzarn_handle handle, const libzarn_char* key, libzarn_char* buffer, int size)
{
    auto guard = driver().lock();
    const std::optional<QString> keyText = textOf(key);
    SimCallRecorder("libzarn_get_single_setting").handle(serialOf(handle)).text(ptr(keyText)).number(size);
    SimSession* session = sessionOf(handle);
    // The session prefers a staged single setting and falls back to the applied one.
    return writeText(session ? session->singleSetting(keyText.value_or(QString())) : QString(), buffer, size);
}

LIBZARN_API int libzarn_error_code(libzarn_handle handle)
{
    auto guard = driver().lock();
    SimCallRecorder("libzarn_error_code").handle(serialOf(handle));
    SimSession* session = sessionOf(handle);
    // -1 doubles as the unknown-handle marker. A live session's codes come from SimIds.
    return session ? session->errorCode() : -1;
}

LIBZARN_API int libzarn_error_description(libzarn_handle handle, libzarn_char* buffer, int size)
{
    auto guard = driver().lock();
    SimCallRecorder("libzarn_error_description").handle(serialOf(handle)).number(size);
    SimSession* session = sessionOf(handle);
    // The text follows the session's current error code, so it describes the outcome of the last
    // session call that set it.
    return writeText(session ? session->errorDescription() : QString(), buffer, size);
}

LIBZARN_API int libzarn_error_recommendation(libzarn_handle handle, libzarn_char* buffer, int size)
{
    auto guard = driver().lock();
    SimCallRecorder("libzarn_error_recommendation").handle(serialOf(handle)).number(size);
    SimSession* session = sessionOf(handle);
    return writeText(session ? session->errorRecommendation() : QString(), buffer, size);
}

LIBZARN_API int libzarn_reset_error(libzarn_handle handle)
{
    auto guard = driver().lock();
    SimCallRecorder("libzarn_reset_error").handle(serialOf(handle));
    SimSession* session = sessionOf(handle);
    return session ? session->resetError() : -1;
}

// The three setter families differ only in their names: the simulated
// register keeps all their values in the same store.
#define SIM_SETTER_FAMILY(family)                                                                                      \
    LIBZARN_API int libzarn_set_##family##_bool(libzarn_handle handle, int paramId, int value)                         \
    {                                                                                                                  \
        auto guard = driver().lock();                                                                                  \
        SimCallRecorder("libzarn_set_" #family "_bool").handle(serialOf(handle)).number(paramId).number(value);        \
        return setParam(handle, paramId, value != 0);                                                                  \
    }                                                                                                                  \
    LIBZARN_API int libzarn_set_##family##_int(libzarn_handle handle, int paramId, unsigned int value)                 \
    {                                                                                                                  \
        auto guard = driver().lock();                                                                                  \
        SimCallRecorder("libzarn_set_" #family "_int").handle(serialOf(handle)).number(paramId).number(value);         \
        return setParam(handle, paramId, std::uint32_t(value));                                                        \
    }                                                                                                                  \
    LIBZARN_API int libzarn_set_##family##_double(libzarn_handle handle, int paramId, double value)                    \
    {                                                                                                                  \
        auto guard = driver().lock();                                                                                  \
        SimCallRecorder("libzarn_set_" #family "_double").handle(serialOf(handle)).number(paramId).real(value);        \
        return setParam(handle, paramId, value);                                                                       \
    }                                                                                                                  \
    LIBZARN_API int libzarn_set_##family##_str(libzarn_handle handle, int paramId, const libzarn_char* value)          \
    {                                                                                                                  \
        auto guard = driver().lock();                                                                                  \
        const std::optional<QString> text = textOf(value);                                                             \
        SimCallRecorder("libzarn_set_" #family "_str").handle(serialOf(handle)).number(paramId).text(ptr(text));       \
        return setParam(handle, paramId, text.value_or(QString()));                                                    \
    }                                                                                                                  \
    LIBZARN_API int libzarn_set_##family##_bytearray(                                                                  \
        libzarn_handle handle, int paramId, const unsigned char* bytes, int count)                                     \
    {                                                                                                                  \
        auto guard = driver().lock();                                                                                  \
        SimCallRecorder("libzarn_set_" #family "_bytearray")                                                           \
            .handle(serialOf(handle))                                                                                  \
            .number(paramId)                                                                                           \
            .bytes(bytes, count);                                                                                      \
        if (count < 0 || (!bytes && count != 0))                                                                       \
            return -1;                                                                                                 \
        return setParam(handle, paramId, QByteArray(reinterpret_cast<const char*>(bytes), count));                     \
    }                                                                                                                  \
    LIBZARN_API int libzarn_set_##family##_datetime(                                                                   \
        libzarn_handle handle, int paramId, int year, int month, int day, int hour, int minute, int second)            \
    {                                                                                                                  \
        auto guard = driver().lock();                                                                                  \
        SimCallRecorder("libzarn_set_" #family "_datetime")                                                            \
            .handle(serialOf(handle))                                                                                  \
            .number(paramId)                                                                                           \
            .number(year)                                                                                              \
            .number(month)                                                                                             \
            .number(day)                                                                                               \
            .number(hour)                                                                                              \
            .number(minute)                                                                                            \
            .number(second);                                                                                           \
        return setParam(handle, paramId, SimParameterStore::DateTime{year, month, day, hour, minute, second});         \
    }

// Each expansion defines six setters for one family, from libzarn_set_user_param_bool through
// libzarn_set_user_param_datetime, and all six write into the same store. The bool form stores any
// nonzero int as true, and the int form stores an unsigned 32-bit value. A null string is stored
// as empty text. The byte-array form records the call first, then returns -1 without storing when
// the count is negative or the pointer is null with a nonzero count.
SIM_SETTER_FAMILY(param)
SIM_SETTER_FAMILY(non_printable_param)
SIM_SETTER_FAMILY(user_param)

#undef SIM_SETTER_FAMILY

LIBZARN_API int libzarn_get_param_bool(libzarn_handle handle, int paramId)
{
    auto guard = driver().lock();
    SimCallRecorder("libzarn_get_param_bool").handle(serialOf(handle)).number(paramId);
    SimSession* session = sessionOf(handle);
    // Absent parameters, unknown handles and false values all read as 0. Other kinds are converted
    // by the store, so the text "false" also gives 0.
    return session && session->params().boolValue(paramId) ? 1 : 0;
}

LIBZARN_API unsigned int libzarn_get_param_int(libzarn_handle handle, int paramId)
{
    auto guard = driver().lock();
    SimCallRecorder("libzarn_get_param_int").handle(serialOf(handle)).number(paramId);
    SimSession* session = sessionOf(handle);
    // Values are converted by the store, so a stored double of -1.5 truncates to -1 and reads back
    // as 4294967295.
    return session ? session->params().intValue(paramId) : 0;
}

LIBZARN_API double libzarn_get_param_double(libzarn_handle handle, int paramId)
{
    auto guard = driver().lock();
    SimCallRecorder("libzarn_get_param_double").handle(serialOf(handle)).number(paramId);
    SimSession* session = sessionOf(handle);
    // Unknown handles read 0.0, the same as an absent parameter.
    return session ? session->params().doubleValue(paramId) : 0.0;
}

LIBZARN_API int libzarn_get_param_str(libzarn_handle handle, int paramId, libzarn_char* buffer, int size)
{
    auto guard = driver().lock();
    SimCallRecorder("libzarn_get_param_str").handle(serialOf(handle)).number(paramId).number(size);
    SimSession* session = sessionOf(handle);
    // The real text is written first. A claim from the state file replaces only the returned size,
    // so the buffer holds real data while the caller is told a different size.
    const int needed = writeText(session ? session->params().stringValue(paramId) : QString(), buffer, size);
    return claimedSize(paramId).value_or(needed);
}

LIBZARN_API int libzarn_get_param_bytearray(libzarn_handle handle, int paramId, unsigned char* buffer, int size)
{
    auto guard = driver().lock();
    SimCallRecorder("libzarn_get_param_bytearray").handle(serialOf(handle)).number(paramId).number(size);
    SimSession* session = sessionOf(handle);
    // Bytes come from stored bytes or from UTF-8 of stored text. Any other kind gives an empty
    // array and a length of 0.
    const int length = writeBytes(session ? session->params().bytesValue(paramId) : QByteArray(), buffer, size);
    return claimedSize(paramId).value_or(length);
}

LIBZARN_API int libzarn_get_param_datetime(
    libzarn_handle handle, int paramId, int* year, int* month, int* day, int* hour, int* minute, int* second)
{
    auto guard = driver().lock();
    SimCallRecorder("libzarn_get_param_datetime").handle(serialOf(handle)).number(paramId);
    SimSession* session = sessionOf(handle);
    const SimParameterStore::DateTime parts =
        session ? session->params().dateTimeValue(paramId) : SimParameterStore::DateTime{0, 0, 0, 0, 0, 0};
    // Null output pointers are skipped, so a caller may ask for only some parts. An unknown handle
    // still writes zeros to the given pointers and returns -1.
    int* outs[] = {year, month, day, hour, minute, second};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (outs[i])
            *outs[i] = parts[i];
    }
    return session ? 0 : -1;
}

LIBZARN_API int libzarn_is_param_available(libzarn_handle handle, int paramId)
{
    auto guard = driver().lock();
    SimCallRecorder("libzarn_is_param_available").handle(serialOf(handle)).number(paramId);
    SimSession* session = sessionOf(handle);
    // True for any parameter set by a setter or by a command, whatever its kind, until resetParams
    // clears the store.
    return session && session->params().contains(paramId) ? 1 : 0;
}

LIBZARN_API int libzarn_is_opened(libzarn_handle handle)
{
    auto guard = driver().lock();
    SimCallRecorder("libzarn_is_opened").handle(serialOf(handle));
    SimSession* session = sessionOf(handle);
    return session && session->isOpened() ? 1 : 0;
}

LIBZARN_API int libzarn_log_write(const libzarn_char* tag, int level, const libzarn_char* message)
{
    // Needs no handle and always reports success; the call exists only as a recorded event.
    auto guard = driver().lock();
    const std::optional<QString> tagText = textOf(tag);
    const std::optional<QString> messageText = textOf(message);
    SimCallRecorder("libzarn_log_write").text(ptr(tagText)).number(level).text(ptr(messageText));
    return 0;
}

LIBZARN_API int libzarn_log_write_ex(
    libzarn_handle handle, const libzarn_char* tag, int level, const libzarn_char* message)
{
    auto guard = driver().lock();
    const std::optional<QString> tagText = textOf(tag);
    const std::optional<QString> messageText = textOf(message);
    SimCallRecorder("libzarn_log_write_ex")
        .handle(serialOf(handle))
        .text(ptr(tagText))
        .number(level)
        .text(ptr(messageText));
    // Unlike libzarn_log_write, an unknown handle gives -1. Nothing is stored in the session.
    return sessionOf(handle) ? 0 : -1;
}

LIBZARN_API int libzarn_change_label(libzarn_handle handle, const libzarn_char* label)
{
    auto guard = driver().lock();
    const std::optional<QString> text = textOf(label);
    SimCallRecorder("libzarn_change_label").handle(serialOf(handle)).text(ptr(text));
    SimSession* session = sessionOf(handle);
    // A null label becomes empty text.
    return session ? session->changeLabel(text.value_or(QString())) : -1;
}

LIBZARN_API int libzarn_show_properties(libzarn_handle handle, int parentType, void* parent)
{
    auto guard = driver().lock();
    // The parent pointer is recorded as an integer value.
    SimCallRecorder("libzarn_show_properties")
        .handle(serialOf(handle))
        .number(parentType)
        .number(reinterpret_cast<long long>(parent));
    // The simulated register has no settings dialog; the call just succeeds.
    return sessionOf(handle) ? 0 : -1;
}

// Turns each (method, entryPoint) pair into an exported function that takes only a handle. Both
// names are stringized: the entry point's for the recorder, the method's for SimSession::command.
#define SIM_COMMAND_ENTRY(method, entryPoint)                                                                          \
    LIBZARN_API int entryPoint(libzarn_handle handle)                                                                  \
    {                                                                                                                  \
        return runCommand(#entryPoint, #method, handle);                                                               \
    }
// SIM_DRIVER_COMMANDS applies the macro to every pair it lists, so each listed pair gets an entry
// point here. The session succeeds for names it has no handler for.
SIM_DRIVER_COMMANDS(SIM_COMMAND_ENTRY)
#undef SIM_COMMAND_ENTRY

} // extern "C"
