// The simulated driver library as a driver's user sees it: loaded by path,
// scenarios set up in its state file, effects and calls read back.
#include "TestHostEnvironment.h"
#include "libzarn10.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <dlfcn.h>

namespace {

// The copy lives until the end of the full expression, so a c_str() taken from it, as in open,
// stays valid only for the call it is passed to.
std::u16string u16(const QString& text)
{
    return text.toStdU16String();
}

// Holds the dlopen handle and one pointer per library entry. Each pointer's type comes from the
// declaration in libzarn10.h through decltype, so a call that does not match the header fails to
// compile.
struct Driver
{
    void* library = nullptr;
    template <class F>
    F get(const char* name) const
    {
        // dlsym gives null for a name the library does not export.
        return reinterpret_cast<F>(::dlsym(library, name));
    }
// Declares a member with the function's own name, typed as a pointer to that function and
// initialised to null.
#define SIM_ENTRY(name) decltype(&::name) name = nullptr;
    SIM_ENTRY(libzarn_create)
    SIM_ENTRY(libzarn_destroy)
    SIM_ENTRY(libzarn_set_single_setting)
    SIM_ENTRY(libzarn_apply_single_settings)
    SIM_ENTRY(libzarn_open)
    SIM_ENTRY(libzarn_close)
    SIM_ENTRY(libzarn_is_opened)
    SIM_ENTRY(libzarn_error_code)
    SIM_ENTRY(libzarn_set_param_int)
    SIM_ENTRY(libzarn_set_param_double)
    SIM_ENTRY(libzarn_set_param_str)
    SIM_ENTRY(libzarn_set_param_bytearray)
    SIM_ENTRY(libzarn_set_param_datetime)
    SIM_ENTRY(libzarn_get_param_str)
    SIM_ENTRY(libzarn_get_param_int)
    SIM_ENTRY(libzarn_get_param_bool)
    SIM_ENTRY(libzarn_get_param_bytearray)
    SIM_ENTRY(libzarn_get_param_datetime)
    SIM_ENTRY(libzarn_query_data)
    SIM_ENTRY(libzarn_fn_query_data)
    SIM_ENTRY(libzarn_read_device_setting)
    SIM_ENTRY(libzarn_write_device_setting)
    SIM_ENTRY(libzarn_beep)
    SIM_ENTRY(libzarn_report)
    SIM_ENTRY(libzarn_log_write)
#undef SIM_ENTRY

    bool load()
    {
        const QString path = TestHostEnvironment::libDir() + QStringLiteral("/zarn10sim/bin/libzarn10.so");
        // RTLD_NOW resolves every symbol at load time, so a library with missing dependencies
        // fails here, and initTestCase reports dlerror.
        library = ::dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return false;
// #name turns the member name into the symbol string, so each pointer is bound to the export with
// the same name.
#define SIM_BIND(name) name = get<decltype(name)>(#name);
        SIM_BIND(libzarn_create)
        SIM_BIND(libzarn_destroy)
        SIM_BIND(libzarn_set_single_setting)
        SIM_BIND(libzarn_apply_single_settings)
        SIM_BIND(libzarn_open)
        SIM_BIND(libzarn_close)
        SIM_BIND(libzarn_is_opened)
        SIM_BIND(libzarn_error_code)
        SIM_BIND(libzarn_set_param_int)
        SIM_BIND(libzarn_set_param_double)
        SIM_BIND(libzarn_set_param_str)
        SIM_BIND(libzarn_set_param_bytearray)
        SIM_BIND(libzarn_set_param_datetime)
        SIM_BIND(libzarn_get_param_str)
        SIM_BIND(libzarn_get_param_int)
        SIM_BIND(libzarn_get_param_bool)
        SIM_BIND(libzarn_get_param_bytearray)
        SIM_BIND(libzarn_get_param_datetime)
        SIM_BIND(libzarn_query_data)
        SIM_BIND(libzarn_fn_query_data)
        SIM_BIND(libzarn_read_device_setting)
        SIM_BIND(libzarn_write_device_setting)
        SIM_BIND(libzarn_beep)
        SIM_BIND(libzarn_report)
        SIM_BIND(libzarn_log_write)
#undef SIM_BIND
        return true;
    }

    // Opens the register on COM<number> the way the manager does.
    int open(libzarn_handle h, const char* comFile) const
    {
        // The settings are staged one by one and applied together before open. ComFile carries the
        // caller's text, either a bare number or a name like "COM1".
        libzarn_set_single_setting(h, u"Model", u"500");
        libzarn_set_single_setting(h, u"Port", u"0");
        libzarn_set_single_setting(h, u"ComFile", u16(QString::fromLatin1(comFile)).c_str());
        libzarn_apply_single_settings(h);
        // As the tests show, it returns 0 on success and -1 on failure, with libzarn_error_code
        // holding the reason.
        return libzarn_open(h);
    }

    QString stringParam(libzarn_handle h, int id) const
    {
        // A size query with a null buffer returns the length including the terminator, for example
        // 201 for a 200-character text. The second call then gets a buffer of exactly that size.
        const int needed = libzarn_get_param_str(h, id, nullptr, 0);
        std::u16string buffer(std::size_t(needed), u'\0');
        libzarn_get_param_str(h, id, buffer.data(), needed);
        // fromUtf16 on a c_str stops at the first terminator, so the trailing zero is not part of
        // the result.
        return QString::fromUtf16(buffer.c_str());
    }

    QString readSetting(libzarn_handle h, unsigned id) const
    {
        // 65650 and 65651 are the same ids as paramSettingId and paramSettingValue below. The
        // setting's id goes into one parameter, and read_device_setting puts its value into the
        // other.
        libzarn_set_param_int(h, 65650, id);
        libzarn_read_device_setting(h);
        return stringParam(h, 65651);
    }
};

constexpr int paramText = 65536;
constexpr int paramFrequency = 65550;
constexpr int paramDuration = 65551;
constexpr int paramSerialNumber = 65559;
constexpr int paramDataType = 65587;
constexpr int paramDateTime = 65590;
constexpr int paramPaperPresent = 65594;
constexpr int paramModelName = 65603;
constexpr int paramFnDataType = 65622;
constexpr int paramDocumentsCount = 65625;
constexpr int paramSettingId = 65650;
constexpr int paramSettingValue = 65651;
constexpr int paramReportType = 65546;

// A missing file or text that is not JSON gives an empty object, so later comparisons fail instead
// of crashing.
QJsonObject readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

class SimulatedDriverTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void defaultRegisterAndBufferRules();
    void scenarioFromStateFileAndItsRecords();
    void recordingModeLogsEveryCallWithItsArguments();

private:
    // One host environment serves every test, so all of them share the same root and the same
    // state.json path.
    TestHostEnvironment m_host;
    Driver m_driver;
};

void SimulatedDriverTest::initTestCase()
{
    QVERIFY(m_host.isValid());
    QVERIFY2(m_driver.load(), ::dlerror());
}

void SimulatedDriverTest::init()
{
    // init runs before each test. Clearing both variables means a test gets a state file or a
    // recording only if it sets one itself.
    qunsetenv("ZARN_SIM_STATE");
    qunsetenv("ZARN_SIM_RECORD");
}

void SimulatedDriverTest::defaultRegisterAndBufferRules()
{
    const Driver& d = m_driver;
    libzarn_handle h = nullptr;
    // A return of 0 means success, and the handle is written through the pointer.
    QCOMPARE(d.libzarn_create(&h), 0);
    QVERIFY(h);

    // Without a state file there is exactly one register, on COM1.
    QCOMPARE(d.open(h, "2"), -1);
    // This code is what opening a port with no register yields.
    QCOMPARE(d.libzarn_error_code(h), 2);
    QCOMPARE(d.open(h, "1"), 0);
    QCOMPARE(d.libzarn_is_opened(h), 1);
    // Data type 0 must be selected before query_data, which fills in the serial number, the model
    // name and the paper flag read below.
    d.libzarn_set_param_int(h, paramDataType, 0);
    QCOMPARE(d.libzarn_query_data(h), 0);
    QVERIFY(!d.stringParam(h, paramSerialNumber).isEmpty());
    QVERIFY(!d.stringParam(h, paramModelName).isEmpty());
    QCOMPARE(d.libzarn_get_param_bool(h, paramPaperPresent), 1);

    // Rule S: a 200-character text in a 128-character buffer is cut and
    // terminated, and the answer is the full need.
    const std::u16string longText(200, u'ж');
    d.libzarn_set_param_str(h, paramText, longText.c_str());
    std::u16string small(128, u'x');
    // Only 127 characters are copied, plus a terminator at index 127. The return value is the full
    // need of 200 + 1, not the amount copied.
    QCOMPARE(d.libzarn_get_param_str(h, paramText, small.data(), 128), 201);
    QCOMPARE(small[127], u'\0');
    // stringParam asks for the size first, so the text comes back whole.
    QCOMPARE(d.stringParam(h, paramText), QString::fromStdU16String(longText));

    // Rule B: 200 bytes with 128 of room give the length and what fits.
    std::vector<unsigned char> bytes(200);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i);
    // The byte array is stored under the same id that held the text.
    d.libzarn_set_param_bytearray(h, paramText, bytes.data(), 200);
    // The 0xEE filler would show any byte left unwritten. room[127] == 127 proves that all 128
    // bytes were copied, since byte i holds the value i. The return value is 200, the full length.
    std::vector<unsigned char> room(128, 0xEE);
    QCOMPARE(d.libzarn_get_param_bytearray(h, paramText, room.data(), 128), 200);
    QCOMPARE(room[127], 127);

    // destroy sets the handle to null. A second destroy through the null handle is rejected with
    // LIBZARN_RESULT_BAD_ARGUMENT.
    QCOMPARE(d.libzarn_destroy(&h), 0);
    QVERIFY(!h);
    QCOMPARE(d.libzarn_destroy(&h), LIBZARN_RESULT_BAD_ARGUMENT);
    // With no ZARN_SIM_STATE set, the run leaves no state file in the root.
    QVERIFY(!QFile::exists(m_host.root() + QStringLiteral("/state.json")));
}

void SimulatedDriverTest::scenarioFromStateFileAndItsRecords()
{
    const QString statePath = m_host.root() + QStringLiteral("/state.json");
    // COM5 carries counters, timestamps and settings, and refuses writes to setting 273. COM6
    // refuses open, and COM7 has no paper.
    QVERIFY(m_host.writeFile(QStringLiteral("state.json"), R"({
        "registers": [
            {"port": "COM5", "serialNumber": "0001", "unsentCount": 3, "firstUnsent": "2026-11-30T09:15:00",
             "lastSent": "2026-11-29T18:00:05", "refuseSettings": [273],
             "settings": {"273": "ofd.test", "274": "21101", "276": "1"}},
            {"port": "COM6", "refuse": ["open"]},
            {"port": "COM7", "paperPresent": false}
        ]})"));
    // Set before create, so this handle uses the scenario.
    qputenv("ZARN_SIM_STATE", statePath.toLocal8Bit());
    const Driver& d = m_driver;
    libzarn_handle h = nullptr;
    QCOMPARE(d.libzarn_create(&h), 0);

    QCOMPARE(d.open(h, "6"), -1);
    // A refused open gives 11, which differs from the 2 for a port that has no register.
    QCOMPARE(d.libzarn_error_code(h), 11);
    // The state file's register list replaces the default COM1 register, so COM1 is now absent.
    QCOMPARE(d.open(h, "COM1"), -1);
    QCOMPARE(d.libzarn_error_code(h), 2);

    QCOMPARE(d.open(h, "5"), 0);
    // FN data type 1 makes fn_query_data report COM5's unsentCount as the documents count and its
    // firstUnsent as the date and time.
    d.libzarn_set_param_int(h, paramFnDataType, 1);
    QCOMPARE(d.libzarn_fn_query_data(h), 0);
    QCOMPARE(d.libzarn_get_param_int(h, paramDocumentsCount), 3u);
    int parts[6] = {};
    // The six out-parameters are filled in the order year, month, day, hour, minute, second.
    d.libzarn_get_param_datetime(h, paramDateTime, &parts[0], &parts[1], &parts[2], &parts[3], &parts[4], &parts[5]);
    QCOMPARE(QList<int>(parts, parts + 6), (QList<int>{2026, 11, 30, 9, 15, 0}));
    // Data type 40 through query_data puts lastSent into the same date and time parameter.
    d.libzarn_set_param_int(h, paramDataType, 40);
    d.libzarn_query_data(h);
    d.libzarn_get_param_datetime(h, paramDateTime, &parts[0], &parts[1], &parts[2], &parts[3], &parts[4], &parts[5]);
    QCOMPARE(QList<int>(parts, parts + 6), (QList<int>{2026, 11, 29, 18, 0, 5}));

    QCOMPARE(d.readSetting(h, 274), QStringLiteral("21101"));
    d.libzarn_set_param_int(h, paramSettingId, 276);
    // The value is set as an integer but read back, and recorded, as the string "2".
    d.libzarn_set_param_int(h, paramSettingValue, 2);
    QCOMPARE(d.libzarn_write_device_setting(h), 0);
    QCOMPARE(d.readSetting(h, 276), QStringLiteral("2"));
    d.libzarn_set_param_int(h, paramSettingId, 273);
    d.libzarn_set_param_str(h, paramSettingValue, u"other.host");
    // 273 is in COM5's refuseSettings, so the write fails with the same code as a refused open and
    // the stored value stays unchanged.
    QCOMPARE(d.libzarn_write_device_setting(h), -1);
    QCOMPARE(d.libzarn_error_code(h), 11);
    QCOMPARE(d.readSetting(h, 273), QStringLiteral("ofd.test"));

    // beep takes its frequency and duration from these parameters, and the state file records
    // them.
    d.libzarn_set_param_double(h, paramFrequency, 523.251);
    d.libzarn_set_param_int(h, paramDuration, 200);
    QCOMPARE(d.libzarn_beep(h), 0);
    d.libzarn_set_param_int(h, paramReportType, 6);
    QCOMPARE(d.libzarn_report(h), 0);
    QCOMPARE(d.libzarn_close(h), 0);

    // The register without paper refuses the report.
    QCOMPARE(d.open(h, "7"), 0);
    // Opening COM7 on the same handle succeeded without a close in between.
    QCOMPARE(d.libzarn_report(h), -1);
    QCOMPARE(d.libzarn_error_code(h), 44);
    // The records are read back only after destroy.
    d.libzarn_destroy(&h);

    const QJsonObject state = readJson(statePath);
    // Only successful opens are recorded, in order, so COM6 and the COM1 attempt are absent.
    QCOMPARE(
        state.value("opened").toArray(), (QJsonArray{QJsonObject{{"port", "COM5"}}, QJsonObject{{"port", "COM7"}}}));
    // COM7 was destroyed without a close, so only COM5 appears.
    QCOMPARE(state.value("closed").toArray(), (QJsonArray{QJsonObject{{"port", "COM5"}}}));
    QCOMPARE(state.value("beeps").toArray(),
        (QJsonArray{QJsonObject{{"port", "COM5"}, {"frequency", 523.251}, {"duration", 200}}}));
    QCOMPARE(state.value("reports").toArray(), (QJsonArray{QJsonObject{{"port", "COM5"}, {"type", 6}}}));
    // The refused write to 273 leaves no record.
    QCOMPARE(state.value("writtenSettings").toArray(),
        (QJsonArray{QJsonObject{{"port", "COM5"}, {"id", 276}, {"value", "2"}}}));
    // The register list is written back with the accepted change to 276, while 273 keeps its old
    // value.
    const QJsonObject com5 = state.value("registers").toArray().at(0).toObject();
    QCOMPARE(com5.value("settings").toObject().value("276").toString(), QStringLiteral("2"));
    QCOMPARE(com5.value("settings").toObject().value("273").toString(), QStringLiteral("ofd.test"));

    // A damaged state file is read as the default state and left as it is.
    QVERIFY(m_host.writeFile(QStringLiteral("state.json"), "{ not json"));
    QCOMPARE(d.libzarn_create(&h), 0);
    // The default COM1 register opens, which shows that the damaged file was read as the default
    // state.
    QCOMPARE(d.open(h, "1"), 0);
    d.libzarn_destroy(&h);
    QFile damaged(statePath);
    QVERIFY(damaged.open(QIODevice::ReadOnly));
    // The simulator did not overwrite the damaged file.
    QCOMPARE(damaged.readAll(), QByteArray("{ not json"));
}

void SimulatedDriverTest::recordingModeLogsEveryCallWithItsArguments()
{
    const QString recordPath = m_host.root() + QStringLiteral("/calls.log");
    qputenv("ZARN_SIM_RECORD", recordPath.toLocal8Bit());
    const Driver& d = m_driver;
    libzarn_handle h = nullptr;
    d.libzarn_create(&h);
    // The largest unsigned value is logged as 4294967295, not as a negative number.
    d.libzarn_set_param_int(h, 65536, 4294967295u);
    d.libzarn_set_param_double(h, 65537, 523.251);
    // Inner quotes are logged backslash-escaped, and the non-ASCII text is logged as is.
    d.libzarn_set_param_str(h, 65538, u"a \"q\" ж");
    // A null string is logged as the bare word null, without quotes.
    d.libzarn_set_param_str(h, 65538, nullptr);
    const unsigned char bytes[] = {0x0A, 0xFF, 0x01};
    d.libzarn_set_param_bytearray(h, 65539, bytes, 3);
    // A null array is logged as null followed by its length, instead of the count and hex bytes.
    d.libzarn_set_param_bytearray(h, 65539, nullptr, 0);
    d.libzarn_set_param_datetime(h, 65590, 2024, 2, 29, 23, 59, 58);
    // log_write takes no handle, so its line has none.
    d.libzarn_log_write(u"COM-OBJECT", 0, u"текст");
    d.libzarn_beep(h);
    d.libzarn_destroy(&h);

    QFile file(recordPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // SkipEmptyParts drops the empty piece after the final newline.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The log has one line per call made above, eleven in all, in call order.
    QCOMPARE(lines.size(), 11);
    // The handle's textual form is the second space-separated field of the create line, and later
    // lines must repeat it exactly.
    const QString handle = lines.at(0).section(QLatin1Char(' '), 1, 1);
    QVERIFY(handle.startsWith(QLatin1Char('#')));
    // A double is written as 523.251 and a byte array as its length followed by uppercase hex
    // pairs.
    const QStringList expected = {
        QStringLiteral("libzarn_create %1"),
        QStringLiteral("libzarn_set_param_int %1 65536 4294967295"),
        QStringLiteral("libzarn_set_param_double %1 65537 523.251"),
        QStringLiteral("libzarn_set_param_str %1 65538 \"a \\\"q\\\" ж\""),
        QStringLiteral("libzarn_set_param_str %1 65538 null"),
        QStringLiteral("libzarn_set_param_bytearray %1 65539 3 0A FF 01"),
        QStringLiteral("libzarn_set_param_bytearray %1 65539 null 0"),
        QStringLiteral("libzarn_set_param_datetime %1 65590 2024 2 29 23 59 58"),
        QStringLiteral("libzarn_log_write \"COM-OBJECT\" 0 \"текст\""),
        QStringLiteral("libzarn_beep %1"),
        QStringLiteral("libzarn_destroy %1"),
    };
    for (int i = 0; i < expected.size(); ++i) {
        // Only lines containing %1 get the handle substituted.
        const QString line = expected.at(i).contains(QLatin1String("%1")) ? expected.at(i).arg(handle) : expected.at(i);
        QCOMPARE(lines.at(i), line);
    }
}

QTEST_GUILESS_MAIN(SimulatedDriverTest)
#include "SimulatedDriverTest.moc"
