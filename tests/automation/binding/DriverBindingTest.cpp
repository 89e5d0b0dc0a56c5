// The automation objects' binding to the driver, called in-process against
// the simulated driver in recording mode: finding and loading the library,
// the handle's life and the named class's gate, and the exact arguments each
// conversion hands to the library.
#include "DriverBinding.h"
#include "DriverLocator.h"
#include "DriverMethods.h"
#include "SimDriverSetup.h"
#include "TestHostEnvironment.h"
#include "ZarnMethodTable.h"

#include "Bstr.h"
#include "DateCurrency.h"
#include "SafeArray.h"
#include "Variant.h"

#include <QTest>

#include <dlfcn.h>

#include <functional>
#include <memory>

namespace {

// The parameter number most cases use; recorded calls show it as "65536", and neighbours such as
// paramText + 1 serve as other parameters.
constexpr LONG paramText = 65536;

// Owns a BSTR for the length of a test step.
struct Text
{
    explicit Text(const char* utf8)
        : value(Bstr::fromUtf8(utf8))
    { }
    ~Text() { SysFreeString(value); }
    // Copying is deleted because two copies would free the same BSTR twice.
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    BSTR value;
};

QString fromBstr(BSTR text)
{
    // Goes through UTF-8 so Cyrillic text compares as a QString.
    return QString::fromStdString(Bstr::toUtf8(text));
}

QString hr(HRESULT value)
{
    // Zero-padded eight hex digits, so a failed comparison prints e.g. E_FAIL as 0x80004005
    // instead of a negative decimal.
    return QStringLiteral("0x%1").arg(quint32(value), 8, 16, QLatin1Char('0'));
}

// A VARIANT built for one case, with whatever it refers to kept alive.
struct VariantCase
{
    const char* name;
    // build may point the VARIANT at inner or array, which the loop owns and keeps alive until
    // setParam has returned.
    std::function<void(VARIANT&, VARIANT& inner, SAFEARRAY*& array)> build;
    // calls lists the exact recorded calls in order; it is empty when the binding must refuse
    // before calling the library.
    HRESULT expected;
    QStringList calls; // with %1 for the handle
};

void fillArray(SAFEARRAY*& array, std::initializer_list<unsigned char> bytes)
{
    // Lower bound 0; an empty list still yields a zero-element array, which the binding must pass
    // as "null 0".
    array = SafeArrayCreateVector(VT_UI1, 0, ULONG(bytes.size()));
    if (bytes.size() == 0)
        return;
    void* data = nullptr;
    SafeArrayAccessData(array, &data);
    std::copy(bytes.begin(), bytes.end(), static_cast<unsigned char*>(data));
    SafeArrayUnaccessData(array);
}

DATE dateOf(const char* iso)
{
    DATE date = 0;
    // The conversion's result is ignored; a string it rejects leaves the zero date.
    DateCurrency::dateFromIso(iso, date);
    return date;
}

// Position of a command method in the command list.
std::size_t commandIndex(const char* name)
{
    const auto list = zarnCommands();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (qstrcmp(list[i].name, name) == 0)
            return i;
    }
    // A missing name gives list.size(), one past the last index, which command refuses with
    // E_INVALIDARG.
    return list.size();
}

// The log line the binding writes for a refused VARIANT type, %1 being the VARTYPE in decimal; a
// plain object writes it through libzarn_log_write with no handle.
const QString refusedType =
    QStringLiteral("libzarn_log_write \"COM-OBJECT\" 0 \"Неподдерживаемый тип параметра в COM-обертке: %1\"");

} // namespace

class DriverBindingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void installDirFindsTheLibrary_data();
    void installDirFindsTheLibrary();
    void plainObjectCreatesItsHandleAtConstruction();
    void namedObjectCreatesItsHandleWithAnId();
    void setterDispatchHandsTheLibraryExactValues();
    void namedSetterLogsRefusalsOnItsHandle();
    void missingEntryPointsFailOnlyTheirMethods();
    void libraryWithoutEntryPointsFailsEveryMethod();
    void hexTextBothWays();
    void bufferRulesAndAbsurdSizes();
    void resultsComeBackUnchanged();
    void everyCommandReachesItsEntryPoint();

private:
    // A plain object on the full simulated driver, its handle as "#n".
    std::unique_ptr<DriverBinding> plainObject(QString& handle);

    TestHostEnvironment m_host;
    // Built once in initTestCase; init resets its state and call log before each test.
    std::unique_ptr<SimDriverSetup> m_sim;
};

void DriverBindingTest::initTestCase()
{
    // A failed QVERIFY here stops QtTest from running the test functions, so m_sim is never used
    // null.
    QVERIFY(m_host.isValid());
    m_sim = std::make_unique<SimDriverSetup>(m_host);
}

void DriverBindingTest::init()
{
    // Each test starts from the full simulated driver's folder, an empty state and an empty call
    // log; the install-dir rows and the partial driver would otherwise carry over into the next
    // test.
    QVERIFY(SimDriverSetup::setInstallDir(SimDriverSetup::installDir()));
    QVERIFY(m_sim->writeState("{}"));
    m_sim->takeCalls();
}

std::unique_ptr<DriverBinding> DriverBindingTest::plainObject(QString& handle)
{
    // Null unless load and create succeed and exactly one call, "libzarn_create #n", was recorded;
    // handle receives its second word, e.g. "#3".
    auto object = std::make_unique<DriverBinding>(DriverBinding::Kind::Plain);
    if (object->load() != S_OK || object->create() != S_OK)
        return nullptr;
    const QStringList calls = m_sim->takeCalls();
    if (calls.size() != 1 || !calls.at(0).startsWith(QLatin1String("libzarn_create #")))
        return nullptr;
    handle = calls.at(0).section(QLatin1Char(' '), 1, 1);
    return object;
}

void DriverBindingTest::installDirFindsTheLibrary_data()
{
    QTest::addColumn<QString>("installDir");
    QTest::addColumn<bool>("setValue");
    QTest::addColumn<HRESULT>("expected");

    const QString dir = SimDriverSetup::installDir();
    QTest::newRow("folder") << dir << true << S_OK;
    QTest::newRow("folder with separator") << dir + QLatin1Char('/') << true << S_OK;
    // "no value" relies on removeInstallDir below; "empty value" sets the setting to an empty
    // string.
    QTest::newRow("no value") << QString() << false << E_FAIL;
    QTest::newRow("empty value") << QString() << true << E_FAIL;
    QTest::newRow("folder without the library") << m_host.root() << true << E_FAIL;
    // 1024 extra separators make the value longer than the buffer the binding reads it into.
    QTest::newRow("longer than the value buffer") << dir + QString(1024, QLatin1Char('/')) << true << E_FAIL;
}

void DriverBindingTest::installDirFindsTheLibrary()
{
    QFETCH(QString, installDir);
    QFETCH(bool, setValue);
    QFETCH(HRESULT, expected);
    // Removed first so that the "no value" row really has none.
    QVERIFY(SimDriverSetup::removeInstallDir());
    if (setValue)
        QVERIFY(SimDriverSetup::setInstallDir(installDir));

    DriverBinding object(DriverBinding::Kind::Plain);
    QCOMPARE(hr(object.load()), hr(expected));
    if (expected == S_OK) {
        // Also holds for the row with a trailing separator, so the path must come out without a
        // doubled slash.
        QCOMPARE(QString::fromStdString(DriverLocator::libraryPath(installDir.toStdString())),
            SimDriverSetup::installDir() + QStringLiteral("/bin/libzarn10.so"));
    }
}

void DriverBindingTest::plainObjectCreatesItsHandleAtConstruction()
{
    QString handle;
    auto object = plainObject(handle);
    QVERIFY(object);

    // destroy and create again on a live object, then the last release.
    QCOMPARE(object->destroy(), S_OK);
    QCOMPARE(object->create(), S_OK);
    QCOMPARE(object->destroy(), S_OK);
    // The simulator numbers handles in sequence: after "#3" is destroyed, the next create yields
    // "#4".
    QCOMPARE(m_sim->takeCalls(),
        (QStringList{QStringLiteral("libzarn_destroy %1").arg(handle),
            QStringLiteral("libzarn_create #%1").arg(handle.mid(1).toInt() + 1),
            QStringLiteral("libzarn_destroy #%1").arg(handle.mid(1).toInt() + 1)}));

    // The library's create result decides the construction's.
    const struct
    {
        const char* state;
        HRESULT expected;
    } cases[] = {
        {R"({"createResult": -2})", E_INVALIDARG},
        {R"({"createResult": 5})", E_FAIL},
        {R"({"createResult": -1})", E_FAIL},
    };
    for (const auto& c : cases) {
        QVERIFY(m_sim->writeState(c.state));
        DriverBinding failing(DriverBinding::Kind::Plain);
        QCOMPARE(failing.load(), S_OK);
        // A create result of -2 becomes E_INVALIDARG; any other nonzero one, 5 or -1 here, becomes
        // E_FAIL.
        QCOMPARE(hr(failing.create()), hr(c.expected));
    }
}

void DriverBindingTest::namedObjectCreatesItsHandleWithAnId()
{
    DriverBinding named(DriverBinding::Kind::Named);
    QCOMPARE(named.load(), S_OK);
    // No handle yet: destroy hands the library nothing.
    QCOMPARE(named.destroy(), S_OK);
    QCOMPARE(m_sim->takeCalls(), QStringList());

    Text empty("");
    // Both ids still reach the library, which rejects them; calls 0 and 1 show "null" where a
    // handle would stand.
    QCOMPARE(hr(named.create(empty.value)), hr(E_INVALIDARG));
    QCOMPARE(hr(named.create(nullptr)), hr(E_INVALIDARG));
    Text id("register-1");
    QCOMPARE(named.create(id.value), S_OK);
    DriverMethods methods(named);
    LONG result = -1;
    QCOMPARE(methods.command(commandIndex("open"), &result), S_OK);
    QCOMPARE(result, 0); // the default register is on COM1
    QCOMPARE(named.destroy(), S_OK);
    // The second destroy finds no handle and records nothing, hence five calls in all.
    QCOMPARE(named.destroy(), S_OK);

    const QStringList calls = m_sim->takeCalls();
    QCOMPARE(calls.size(), 5);
    // Empty and null ids stay distinct in the log: "\"\"" versus null.
    QCOMPARE(calls.at(0), QStringLiteral("libzarn_create_with_id null \"\""));
    QCOMPARE(calls.at(1), QStringLiteral("libzarn_create_with_id null null"));
    QVERIFY(calls.at(2).startsWith(QLatin1String("libzarn_create_with_id #")));
    QVERIFY(calls.at(2).endsWith(QLatin1String(" \"register-1\"")));
    const QString handle = calls.at(2).section(QLatin1Char(' '), 1, 1);
    QCOMPARE(calls.at(3), QStringLiteral("libzarn_open %1").arg(handle));
    QCOMPARE(calls.at(4), QStringLiteral("libzarn_destroy %1").arg(handle));
}

void DriverBindingTest::setterDispatchHandsTheLibraryExactValues()
{
    QString handle;
    auto object = plainObject(handle);
    QVERIFY(object);
    DriverMethods methods(*object);

    // arg("%1", value) keeps "%1" in place of the handle and fills %2, so the loop can insert the
    // handle later.
    const QString intCall = QStringLiteral("libzarn_set_param_int %1 65536 %2");
    const QString doubleCall = QStringLiteral("libzarn_set_param_double %1 65536 %2");
    const QString strCall = QStringLiteral("libzarn_set_param_str %1 65536 %2");
    // Static so the capture-less lambdas can reach it; it outlives every case.
    static const Text text("строка");

    const std::vector<VariantCase> cases = {
        {"I4 -1",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_I4;
                // Negative signed values of any width are refused before the library is called.
                v.lVal = -1;
            },
            E_INVALIDARG, {}},
        {"I4 max",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_I4;
                v.lVal = 0x7FFFFFFF;
            },
            S_OK, {intCall.arg("%1", "2147483647")}},
        {"UI4 4294967295",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_UI4;
                // Unsigned values up to 4294967295 pass through unchanged.
                v.ulVal = 0xFFFFFFFFu;
            },
            S_OK, {intCall.arg("%1", "4294967295")}},
        {"I2 -5",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_I2;
                v.iVal = -5;
            },
            E_INVALIDARG, {}},
        {"I2 7",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_I2;
                v.iVal = 7;
            },
            S_OK, {intCall.arg("%1", "7")}},
        {"INT -1",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_INT;
                v.intVal = -1;
            },
            E_INVALIDARG, {}},
        {"UI1 255",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_UI1;
                v.bVal = 255;
            },
            S_OK, {intCall.arg("%1", "255")}},
        {"UI2 65535",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_UI2;
                v.uiVal = 65535;
            },
            S_OK, {intCall.arg("%1", "65535")}},
        {"UINT",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_UINT;
                v.uintVal = 3000000000u;
            },
            S_OK, {intCall.arg("%1", "3000000000")}},
        {"I8 2^32",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_I8;
                // A 64-bit value passes only within 0 to 2^32-1; 2^32 and -1 are refused.
                v.llVal = 0x100000000LL;
            },
            E_INVALIDARG, {}},
        {"I8 2^32-1",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_I8;
                v.llVal = 0xFFFFFFFFLL;
            },
            S_OK, {intCall.arg("%1", "4294967295")}},
        {"I8 -1",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_I8;
                v.llVal = -1;
            },
            E_INVALIDARG, {}},
        {"UI8 2^32",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_UI8;
                v.ullVal = 0x100000000ULL;
            },
            E_INVALIDARG, {}},
        {"BOOL true",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_BOOL;
                v.boolVal = VARIANT_TRUE;
            },
            S_OK, {QStringLiteral("libzarn_set_param_bool %1 65536 1")}},
        {"BOOL 2",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_BOOL;
                // Any nonzero VARIANT_BOOL, 2 included, reaches the library as 1.
                v.boolVal = 2;
            },
            S_OK, {QStringLiteral("libzarn_set_param_bool %1 65536 1")}},
        {"BOOL false",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_BOOL;
                v.boolVal = VARIANT_FALSE;
            },
            S_OK, {QStringLiteral("libzarn_set_param_bool %1 65536 0")}},
        {"R4 1.5",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_R4;
                v.fltVal = 1.5f;
            },
            S_OK, {doubleCall.arg("%1", "1.5")}},
        {"R8 0.1",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_R8;
                v.dblVal = 0.1;
            },
            S_OK, {doubleCall.arg("%1", "0.1")}},
        {"CY 523.251",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_CY;
                // Currency is scaled by 10000: 5232510 / 10000 = 523.251, handed over as a double.
                v.cyVal.int64 = 5232510;
            },
            S_OK, {doubleCall.arg("%1", "523.251")}},
        {"DATE",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_DATE;
                v.date = dateOf("2024-05-06T07:08:09");
            },
            S_OK, {QStringLiteral("libzarn_set_param_datetime %1 65536 2024 5 6 7 8 9")}},
        {"DATE out of range",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_DATE;
                // A date far outside the calendar's range is not refused; each of its six parts is
                // sent as -1.
                v.date = 1e9;
            },
            S_OK, {QStringLiteral("libzarn_set_param_datetime %1 65536 -1 -1 -1 -1 -1 -1")}},
        {"BSTR",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_BSTR;
                v.bstrVal = text.value;
            },
            S_OK, {strCall.arg("%1", "\"строка\"")}},
        {"null BSTR",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_BSTR;
                // A null BSTR is passed as null, not as an empty string.
                v.bstrVal = nullptr;
            },
            S_OK, {strCall.arg("%1", "null")}},
        {"BYREF BSTR",
            [](VARIANT& v, VARIANT& inner, SAFEARRAY*&) {
                inner.vt = VT_BSTR;
                inner.bstrVal = text.value;
                v.vt = VT_BYREF | VT_BSTR;
                // A BYREF value is followed one level and treated like the value it points to.
                v.pbstrVal = &inner.bstrVal;
            },
            S_OK, {strCall.arg("%1", "\"строка\"")}},
        {"BYREF VARIANT holding a BSTR",
            [](VARIANT& v, VARIANT& inner, SAFEARRAY*&) {
                inner.vt = VT_BSTR;
                inner.bstrVal = text.value;
                v.vt = VT_BYREF | VT_VARIANT;
                v.pvarVal = &inner;
            },
            S_OK, {strCall.arg("%1", "\"строка\"")}},
        {"BYREF I4 -1",
            [](VARIANT& v, VARIANT& inner, SAFEARRAY*&) {
                inner.lVal = -1;
                v.vt = VT_BYREF | VT_I4;
                v.plVal = &inner.lVal;
            },
            E_INVALIDARG, {}},
        {"BYREF CY",
            [](VARIANT& v, VARIANT& inner, SAFEARRAY*&) {
                inner.cyVal.int64 = 4400000;
                v.vt = VT_BYREF | VT_CY;
                v.pcyVal = &inner.cyVal;
            },
            S_OK, {doubleCall.arg("%1", "440")}},
        {"BYREF to nothing",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_BYREF | VT_I4;
                // A BYREF with a null pointer is refused without a call and without a log line.
                v.plVal = nullptr;
            },
            E_INVALIDARG, {}},
        {"BYREF VARIANT to itself",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_BYREF | VT_VARIANT;
                // A VARIANT referring to itself is refused without a log line.
                v.pvarVal = &v;
            },
            E_INVALIDARG, {}},
        {"byte array",
            [](VARIANT& v, VARIANT&, SAFEARRAY*& a) {
                fillArray(a, {0x0A, 0xFF, 0x01});
                v.vt = VT_ARRAY | VT_UI1;
                // The recorded call gives the count, then each byte in hex: "3 0A FF 01".
                v.parray = a;
            },
            S_OK, {QStringLiteral("libzarn_set_param_bytearray %1 65536 3 0A FF 01")}},
        {"empty byte array",
            [](VARIANT& v, VARIANT&, SAFEARRAY*& a) {
                fillArray(a, {});
                v.vt = VT_ARRAY | VT_UI1;
                v.parray = a;
            },
            S_OK, {QStringLiteral("libzarn_set_param_bytearray %1 65536 null 0")}},
        {"byte array without array",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_ARRAY | VT_UI1;
                v.parray = nullptr;
            },
            E_INVALIDARG, {}},
        {"EMPTY", [](VARIANT& v, VARIANT&, SAFEARRAY*&) { v.vt = VT_EMPTY; }, E_INVALIDARG, {refusedType.arg("0")}},
        {"NULL", [](VARIANT& v, VARIANT&, SAFEARRAY*&) { v.vt = VT_NULL; }, E_INVALIDARG, {refusedType.arg("1")}},
        {"I1",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_I1;
                v.cVal = 1;
            },
            E_INVALIDARG, {refusedType.arg("16")}},
        {"ERROR",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_ERROR;
                v.scode = 0;
            },
            E_INVALIDARG, {refusedType.arg("10")}},
        {"DISPATCH",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                v.vt = VT_DISPATCH;
                v.pdispVal = nullptr;
            },
            E_INVALIDARG, {refusedType.arg("9")}},
        {"DECIMAL", [](VARIANT& v, VARIANT&, SAFEARRAY*&) { v.vt = VT_DECIMAL; }, E_INVALIDARG,
            {refusedType.arg("14")}},
        {"array of I4",
            [](VARIANT& v, VARIANT&, SAFEARRAY*&) {
                // 8195 is VT_ARRAY (8192) plus VT_I4 (3); only arrays of bytes are accepted.
                v.vt = VT_ARRAY | VT_I4;
                v.parray = nullptr;
            },
            E_INVALIDARG, {refusedType.arg("8195")}},
        {"BYREF byte array",
            [](VARIANT& v, VARIANT&, SAFEARRAY*& a) {
                fillArray(a, {1});
                v.vt = VT_BYREF | VT_ARRAY | VT_UI1;
                // 24593 is VT_BYREF (16384) plus VT_ARRAY (8192) plus VT_UI1 (17): a byte array by
                // reference is refused.
                v.pparray = &a;
            },
            E_INVALIDARG, {refusedType.arg("24593")}},
        {"BYREF VARIANT holding EMPTY",
            [](VARIANT& v, VARIANT& inner, SAFEARRAY*&) {
                inner.vt = VT_EMPTY;
                v.vt = VT_BYREF | VT_VARIANT;
                // The refusal reports the type reached through the reference, 0 for EMPTY, not the
                // outer type.
                v.pvarVal = &inner;
            },
            E_INVALIDARG, {refusedType.arg("0")}},
    };

    for (const VariantCase& c : cases) {
        VARIANT value;
        VARIANT inner;
        // Both start as VT_EMPTY; they are not cleared afterwards, since their strings belong to
        // the static Text and any array is destroyed here.
        VariantInit(&value);
        VariantInit(&inner);
        SAFEARRAY* array = nullptr;
        c.build(value, inner, array);
        const HRESULT result = methods.setParam(DriverParamFamily::Plain, paramText, value);
        if (array)
            SafeArrayDestroy(array);
        QStringList expected;
        for (const QString& call : c.calls)
            expected << (call.contains(QLatin1String("%1")) ? call.arg(handle) : call);
        QVERIFY2(result == c.expected, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.name), hr(result))));
        // takeCalls also drains the log, so one case's calls never show up in the next.
        QVERIFY2(m_sim->takeCalls() == expected, c.name);
    }

    // The other two families end in their own setters.
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = 12;
    // Same value, other families: each reaches its own setter with the same handle.
    QCOMPARE(methods.setParam(DriverParamFamily::NonPrintable, 70000, value), S_OK);
    QCOMPARE(methods.setParam(DriverParamFamily::User, 70001, value), S_OK);
    QCOMPARE(m_sim->takeCalls(),
        (QStringList{QStringLiteral("libzarn_set_non_printable_param_int %1 70000 12").arg(handle),
            QStringLiteral("libzarn_set_user_param_int %1 70001 12").arg(handle)}));
}

void DriverBindingTest::namedSetterLogsRefusalsOnItsHandle()
{
    DriverBinding named(DriverBinding::Kind::Named);
    QCOMPARE(named.load(), S_OK);
    Text id("named");
    QCOMPARE(named.create(id.value), S_OK);
    DriverMethods methods(named);
    VARIANT empty;
    VariantInit(&empty);
    QCOMPARE(hr(methods.setParam(DriverParamFamily::User, paramText, empty)), hr(E_INVALIDARG));
    // Call 0 is create_with_id, whose second word is the handle; call 1 is the refusal logged
    // through libzarn_log_write_ex on that handle.
    const QStringList calls = m_sim->takeCalls();
    QCOMPARE(calls.size(), 2);
    const QString handle = calls.at(0).section(QLatin1Char(' '), 1, 1);
    QCOMPARE(calls.at(1),
        QStringLiteral("libzarn_log_write_ex %1 \"COM-OBJECT\" 0 \"Неподдерживаемый тип параметра в COM-обертке: 0\"")
            .arg(handle));
    named.destroy();
}

void DriverBindingTest::missingEntryPointsFailOnlyTheirMethods()
{
    // The partial library lacks some entry points: here beep, version, errorRecommendation and the
    // user-family int setter.
    QVERIFY(SimDriverSetup::setInstallDir(SimDriverSetup::installDir(QStringLiteral("zarn10sim-partial"))));
    DriverBinding object(DriverBinding::Kind::Plain);
    QCOMPARE(object.load(), S_OK);
    QCOMPARE(object.create(), S_OK);
    DriverMethods methods(object);
    LONG result = -7;

    QCOMPARE(hr(methods.command(commandIndex("beep"), &result)), hr(E_FAIL));
    // A method that fails for a missing entry point leaves its out value untouched.
    QCOMPARE(result, -7);
    BSTR text = nullptr;
    QCOMPARE(hr(object.version(&text)), hr(E_FAIL));
    QCOMPARE(hr(methods.errorRecommendation(&text)), hr(E_FAIL));
    QVERIFY(!text);

    // The range check comes before the entry-point check.
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = -1;
    QCOMPARE(hr(methods.setParam(DriverParamFamily::User, paramText, value)), hr(E_INVALIDARG));
    value.lVal = 1;
    // Value 1 passes the range check, so the missing user setter now yields E_FAIL, while the
    // plain family's setter exists.
    QCOMPARE(hr(methods.setParam(DriverParamFamily::User, paramText, value)), hr(E_FAIL));
    QCOMPARE(methods.setParam(DriverParamFamily::Plain, paramText, value), S_OK);

    QCOMPARE(methods.command(commandIndex("open"), &result), S_OK);
    QCOMPARE(result, 0);
    object.destroy();
}

void DriverBindingTest::libraryWithoutEntryPointsFailsEveryMethod()
{
    // The test program itself exports none of the driver's names.
    void* program = ::dlopen(nullptr, RTLD_NOW);
    QVERIFY(program);
    DriverBinding object(DriverBinding::Kind::Plain);
    // bind takes the handle directly, bypassing load and the install folder; every name lookup
    // then fails.
    object.bind(program);
    DriverMethods methods(object);
    Text text("x");
    BSTR out = nullptr;
    LONG number = 0;
    VARIANT_BOOL flag = 0;
    DOUBLE real = 0;
    DATE date = 0;
    SAFEARRAY* array = nullptr;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = 1;

    const QList<std::pair<const char*, std::function<HRESULT()>>> calls = {
        {"create", [&] { return object.create(); }},
        {"create(id)", [&] { return object.create(text.value); }},
        {"version", [&] { return object.version(&out); }},
        {"setSettings", [&] { return methods.setSettings(text.value, &number); }},
        {"getSettings", [&] { return methods.getSettings(&out); }},
        {"setSingleSetting", [&] { return methods.setSingleSetting(text.value, text.value); }},
        {"getSingleSetting", [&] { return methods.getSingleSetting(text.value, &out); }},
        {"isOpened", [&] { return methods.isOpened(&flag); }},
        {"errorCode", [&] { return methods.errorCode(&number); }},
        {"errorDescription", [&] { return methods.errorDescription(&out); }},
        {"errorRecommendation", [&] { return methods.errorRecommendation(&out); }},
        {"resetError", [&] { return methods.resetError(); }},
        {"setParam", [&] { return methods.setParam(DriverParamFamily::Plain, 1, value); }},
        {"setNonPrintableParam", [&] { return methods.setParam(DriverParamFamily::NonPrintable, 1, value); }},
        {"setParamStrHex", [&] { return methods.setParamStrHex(DriverParamFamily::Plain, 1, text.value); }},
        {"getParamBool", [&] { return methods.getParamBool(1, &flag); }},
        {"getParamInt", [&] { return methods.getParamInt(1, &number); }},
        {"getParamDouble", [&] { return methods.getParamDouble(1, &real); }},
        {"getParamStr", [&] { return methods.getParamStr(1, &out); }},
        {"getParamDateTime", [&] { return methods.getParamDateTime(1, &date); }},
        {"getParamByteArray", [&] { return methods.getParamByteArray(1, &array); }},
        {"getParamStringHex", [&] { return methods.getParamStringHex(1, &out); }},
        {"isParamAvailable", [&] { return methods.isParamAvailable(1, &flag); }},
        {"writeLog", [&] { return methods.writeLog(text.value, 0, text.value, &number); }},
        {"showProperties", [&] { return methods.showProperties(0, 0, &number); }},
        {"changeLabel", [&] { return methods.changeLabel(text.value, &number); }},
        {"a command", [&] { return methods.command(commandIndex("processJson"), &number); }},
    };
    for (const auto& [name, call] : calls)
        QVERIFY2(call() == E_FAIL, name);
    // No failing method wrote an out pointer.
    QVERIFY(!out);
    QVERIFY(!array);
    // With no handle created, destroy has nothing to hand the library and succeeds.
    QCOMPARE(object.destroy(), S_OK);

    // Refused values and types are still refused as such.
    value.lVal = -1;
    QCOMPARE(hr(methods.setParam(DriverParamFamily::User, 1, value)), hr(E_INVALIDARG));
    value.vt = VT_EMPTY;
    QCOMPARE(hr(methods.setParam(DriverParamFamily::User, 1, value)), hr(E_INVALIDARG));
    // An index equal to the list size is past the end and refused as an argument, not as a missing
    // entry point.
    QCOMPARE(hr(methods.command(zarnCommands().size(), &number)), hr(E_INVALIDARG));
    ::dlclose(program);
}

void DriverBindingTest::hexTextBothWays()
{
    QString handle;
    auto object = plainObject(handle);
    QVERIFY(object);
    DriverMethods methods(*object);

    const struct
    {
        const char* text;
        const char* bytes;
    } cases[] = {
        {" 0a  ff 1 ", "3 0A FF 01"},
        {"", "null 0"},
        {"    ", "null 0"},
        {"zz 1FF 0x20 7g", "4 00 FF 00 07"},
        {"123456789abcdef0123", "1 23"},
    };
    // Each blank-separated token gives one byte and blanks alone give "null 0"; the expected bytes
    // match reading hex digits up to the first other character and keeping the low eight bits, so
    // "1FF" gives FF, "0x20" stops at x and gives 00, "7g" gives 07.
    for (const auto& c : cases) {
        Text text(c.text);
        QCOMPARE(methods.setParamStrHex(DriverParamFamily::Plain, paramText, text.value), S_OK);
        QCOMPARE(m_sim->takeCalls(),
            QStringList{QStringLiteral("libzarn_set_param_bytearray %1 65536 %2").arg(handle, QLatin1String(c.bytes))});
    }
    // A null BSTR is handled like empty text, here for the non-printable family.
    QCOMPARE(methods.setParamStrHex(DriverParamFamily::NonPrintable, paramText, nullptr), S_OK);
    QCOMPARE(m_sim->takeCalls(),
        QStringList{QStringLiteral("libzarn_set_non_printable_param_bytearray %1 65536 null 0").arg(handle)});

    Text threeBytes(" 0a  ff 1 ");
    // Its result is not checked; the getter reads the bytes back as uppercase pairs joined by
    // single blanks.
    methods.setParamStrHex(DriverParamFamily::Plain, paramText, threeBytes.value);
    BSTR hex = nullptr;
    QCOMPARE(methods.getParamStringHex(paramText, &hex), S_OK);
    QCOMPARE(fromBstr(hex), QStringLiteral("0A FF 01"));
    SysFreeString(hex);
    // A parameter that was never set still gives a non-null, empty BSTR.
    QCOMPARE(methods.getParamStringHex(paramText + 1, &hex), S_OK);
    QVERIFY(hex);
    QCOMPARE(fromBstr(hex), QString());
    SysFreeString(hex);
}

void DriverBindingTest::bufferRulesAndAbsurdSizes()
{
    QString handle;
    auto object = plainObject(handle);
    QVERIFY(object);
    DriverMethods methods(*object);

    // Rule S: a text of 200 characters comes back whole after a second call.
    const QString longText = QString(150, QChar(u'ж')) + QString(50, QLatin1Char('z'));
    const Text text(longText.toUtf8().constData());
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = text.value;
    QCOMPARE(methods.setParam(DriverParamFamily::Plain, paramText, value), S_OK);
    m_sim->takeCalls();
    BSTR back = nullptr;
    QCOMPARE(methods.getParamStr(paramText, &back), S_OK);
    QCOMPARE(fromBstr(back), longText);
    SysFreeString(back);
    // The first call offers 128, too little, so the binding asks again with 201, the 200
    // characters plus one; the sizes count characters, since the 150 Cyrillic letters alone take
    // 300 bytes in UTF-8.
    QCOMPARE(m_sim->takeCalls(),
        (QStringList{QStringLiteral("libzarn_get_param_str %1 65536 128").arg(handle),
            QStringLiteral("libzarn_get_param_str %1 65536 201").arg(handle)}));

    // Rule B: 200 bytes in 200 elements, 5 bytes in 5.
    for (int count : {200, 5, 128, 0}) {
        QByteArray hexText;
        // Tokens like "c7 "; byte i ends up at index i, so the last element must be (count - 1) %
        // 256.
        for (int i = 0; i < count; ++i)
            hexText += QByteArray::number(i % 256, 16) + ' ';
        Text hexValue(hexText.constData());
        methods.setParamStrHex(DriverParamFamily::Plain, paramText, hexValue.value);
        SAFEARRAY* array = nullptr;
        QCOMPARE(methods.getParamByteArray(paramText, &array), S_OK);
        QVERIFY(array);
        LONG lower = -1, upper = -2;
        SafeArrayGetLBound(array, 1, &lower);
        SafeArrayGetUBound(array, 1, &upper);
        QCOMPARE(lower, 0);
        // The array holds exactly the bytes returned, not the buffer's size.
        QCOMPARE(upper - lower + 1, count);
        if (count > 0) {
            const auto* data = static_cast<const unsigned char*>(array->pvData);
            QCOMPARE(int(data[count - 1]), (count - 1) % 256);
        }
        QCOMPARE(SafeArrayDestroy(array), S_OK);
        const QStringList calls = m_sim->takeCalls();
        // The set plus one get; above 128 a second get with the exact count follows, so 200 gives
        // set, get 128, get 200, while 128 still fits the first buffer.
        QCOMPARE(calls.size(), count > 128 ? 3 : 2);
        if (count > 128)
            QCOMPARE(calls.at(2), QStringLiteral("libzarn_get_param_bytearray %1 65536 %2").arg(handle).arg(count));
    }

    // A driver that asks for an absurd room gets E_OUTOFMEMORY, not a crash.
    QVERIFY(m_sim->writeState(R"({"bufferClaims": {"65536": 2147483647, "65537": -5}})"));
    QCOMPARE(hr(methods.getParamStr(paramText, &back)), hr(E_OUTOFMEMORY));
    SAFEARRAY* array = nullptr;
    QCOMPARE(hr(methods.getParamByteArray(paramText, &array)), hr(E_OUTOFMEMORY));
    QCOMPARE(hr(methods.getParamStringHex(paramText, &back)), hr(E_OUTOFMEMORY));
    // A negative answer counts as nothing.
    QCOMPARE(methods.getParamByteArray(paramText + 1, &array), S_OK);
    QCOMPARE(array->rgsabound[0].cElements, 0u);
    SafeArrayDestroy(array);
    QCOMPARE(methods.getParamStr(paramText + 1, &back), S_OK);
    QCOMPARE(fromBstr(back), QString());
    SysFreeString(back);

    // Missing out pointers are refused before anything is written.
    QCOMPARE(hr(methods.getParamStr(paramText, nullptr)), hr(E_POINTER));
    QCOMPARE(hr(methods.getParamByteArray(paramText, nullptr)), hr(E_POINTER));
}

void DriverBindingTest::resultsComeBackUnchanged()
{
    QString handle;
    auto object = plainObject(handle);
    QVERIFY(object);
    DriverMethods methods(*object);
    LONG result = 0;

    // Unknown port: the library's -1 and error code 2 come through as they are.
    Text comFile("ComFile");
    Text nine("9");
    QCOMPARE(methods.setSingleSetting(comFile.value, nine.value), S_OK);
    // The changed setting is applied before open, which then fails on port 9.
    QCOMPARE(methods.command(commandIndex("applySingleSettings"), &result), S_OK);
    QCOMPARE(methods.command(commandIndex("open"), &result), S_OK);
    QCOMPARE(result, -1);
    QCOMPARE(methods.errorCode(&result), S_OK);
    QCOMPARE(result, 2);
    BSTR text = nullptr;
    QCOMPARE(methods.errorDescription(&text), S_OK);
    QCOMPARE(fromBstr(text), QStringLiteral("Нет связи"));
    SysFreeString(text);
    QCOMPARE(methods.getSingleSetting(comFile.value, &text), S_OK);
    QCOMPARE(fromBstr(text), QStringLiteral("9"));
    SysFreeString(text);
    VARIANT_BOOL opened = VARIANT_TRUE;
    QCOMPARE(methods.isOpened(&opened), S_OK);
    // Starting from VARIANT_TRUE shows that the getter really wrote false.
    QCOMPARE(opened, VARIANT_FALSE);

    // The int getter hands back all 32 bits; booleans become VARIANT_TRUE.
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_UI4;
    value.ulVal = 0xFFFFFFFEu;
    methods.setParam(DriverParamFamily::Plain, paramText, value);
    QCOMPARE(methods.getParamInt(paramText, &result), S_OK);
    // 0xFFFFFFFE read into a signed LONG is -2: all 32 bits arrive, none are clamped.
    QCOMPARE(result, -2);
    VARIANT_BOOL flag = 0;
    QCOMPARE(methods.getParamBool(paramText, &flag), S_OK);
    QCOMPARE(flag, VARIANT_TRUE);
    QCOMPARE(methods.isParamAvailable(paramText + 5, &flag), S_OK);
    // Parameter paramText + 5 was never set, so it is not available.
    QCOMPARE(flag, VARIANT_FALSE);

    // Dates: six parts into a DATE; parts that make no date give the zero date.
    value.vt = VT_DATE;
    value.date = dateOf("2026-11-30T09:15:00");
    methods.setParam(DriverParamFamily::Plain, paramText, value);
    DATE date = -1;
    QCOMPARE(methods.getParamDateTime(paramText, &date), S_OK);
    QCOMPARE(QString::fromStdString(DateCurrency::dateToIso(date)), QStringLiteral("2026-11-30T09:15:00"));
    QCOMPARE(methods.getParamDateTime(paramText + 9, &date), S_OK);
    // paramText + 9 was never set; its parts make no date, so the result is the zero date.
    QCOMPARE(date, 0.0);

    // writeLog on a plain object goes to the library's log without a handle.
    Text tag("tag");
    Text message("сообщение");
    QCOMPARE(methods.writeLog(tag.value, 2, message.value, &result), S_OK);
    QCOMPARE(methods.showProperties(1, 77, &result), S_OK);
    Text label("касса 1");
    QCOMPARE(methods.changeLabel(label.value, &result), S_OK);
    QCOMPARE(methods.resetError(), S_OK);
    // Compared by contains, not by order; the log call of a plain object carries no handle.
    const QStringList calls = m_sim->takeCalls();
    QVERIFY(calls.contains(QStringLiteral("libzarn_log_write \"tag\" 2 \"сообщение\"")));
    QVERIFY(calls.contains(QStringLiteral("libzarn_show_properties %1 1 77").arg(handle)));
    QVERIFY(calls.contains(QStringLiteral("libzarn_change_label %1 \"касса 1\"").arg(handle)));
    QVERIFY(calls.contains(QStringLiteral("libzarn_reset_error %1").arg(handle)));
}

void DriverBindingTest::everyCommandReachesItsEntryPoint()
{
    QString handle;
    auto object = plainObject(handle);
    QVERIFY(object);
    DriverMethods methods(*object);

    // Each command reaches exactly one entry point of the library, all of them
    // different; a few names are spelled out to pin the naming rule.
    QSet<QString> reached;
    QHash<QString, QString> byMethod;
    const auto list = zarnCommands();
    // The command list has 109 entries; a change to it must change this count.
    QCOMPARE(list.size(), std::size_t(109));
    for (std::size_t i = 0; i < list.size(); ++i) {
        LONG result = 99;
        const HRESULT outcome = methods.command(i, &result);
        QVERIFY2(outcome == S_OK, list[i].name);
        const QStringList calls = m_sim->takeCalls();
        QCOMPARE(calls.size(), 1);
        // section(' ', 1) takes everything after the first word, so the handle must be the call's
        // only argument.
        QCOMPARE(calls.at(0).section(QLatin1Char(' '), 1), handle);
        const QString entryPoint = calls.at(0).section(QLatin1Char(' '), 0, 0);
        reached.insert(entryPoint);
        byMethod.insert(QLatin1String(list[i].name), entryPoint);
    }
    // 109 distinct names from 109 commands means no two commands share an entry point.
    QCOMPARE(reached.size(), 109);
    // Each capital letter in the method name becomes an underscore and a lower-case letter after
    // the libzarn_ prefix, as fnQueryData gives libzarn_fn_query_data.
    QCOMPARE(byMethod.value("processJson"), QStringLiteral("libzarn_process_json"));
    QCOMPARE(byMethod.value("devicePoweroff"), QStringLiteral("libzarn_device_poweroff"));
    QCOMPARE(byMethod.value("execDriverScriptById"), QStringLiteral("libzarn_exec_driver_script_by_id"));
    QCOMPARE(byMethod.value("fnQueryData"), QStringLiteral("libzarn_fn_query_data"));
    QCOMPARE(byMethod.value("utilFormTlv"), QStringLiteral("libzarn_util_form_tlv"));
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(DriverBindingTest)
#include "DriverBindingTest.moc"
