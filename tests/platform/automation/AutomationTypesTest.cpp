// Value types of the automation runtime: BSTR layout, automation dates and
// currency, VARIANT coercion and byte SAFEARRAYs.
#include "Bstr.h"
#include "DateCurrency.h"
#include "SafeArray.h"
#include "Variant.h"

#include <QTest>

#include <cstring>

// Lets VARTYPE be the type of a QTest data column, as the "target" column of coercion_data needs.
Q_DECLARE_METATYPE(VARTYPE)

class AutomationTypesTest : public QObject
{
    Q_OBJECT

private slots:
    void bstrKeepsLengthPrefixAndEmbeddedNul();
    void datesConvertBothWays_data();
    void datesConvertBothWays();
    void timesRoundToTheNextMidnight_data();
    void timesRoundToTheNextMidnight();
    void invalidDatesAreRefused();
    void currencyRoundsAtFourDecimals();
    void coercion_data();
    void coercion();
    void coercionFollowsReferences();
    void lockedArrayCannotBeResizedOrDestroyed();
};

void AutomationTypesTest::bstrKeepsLengthPrefixAndEmbeddedNul()
{
    const char16_t text[] = {u'a', 0, u'b'};
    // Three UTF-16 units with a NUL in the middle, so any length that stopped at the first NUL
    // would come out as 1 instead of 3.
    BSTR s = SysAllocStringLen(text, 3);
    QVERIFY(s != nullptr);
    QCOMPARE(SysStringLen(s), 3u);
    QCOMPARE(SysStringByteLen(s), 6u);
    std::uint32_t prefix = 0;
    // The four bytes just before the returned pointer hold the length in bytes, not in characters:
    // 3 units × 2 bytes = 6.
    std::memcpy(&prefix, reinterpret_cast<char*>(s) - 4, 4);
    QCOMPARE(prefix, 6u);
    QCOMPARE(s[3], u'\0');
    // The expected string is built with an explicit length of 3, so the embedded NUL must survive
    // the UTF-8 conversion.
    QCOMPARE(Bstr::toUtf8(s), std::string("a\0b", 3));
    SysFreeString(s);

    // Seventeen characters, each one UTF-16 unit, though the UTF-8 text is longer, so SysStringLen
    // counts units and not UTF-8 bytes.
    BSTR cyrillic = Bstr::fromUtf8("Не поддерживается");
    QCOMPARE(SysStringLen(cyrillic), 17u);
    QCOMPARE(Bstr::toUtf8(cyrillic), std::string("Не поддерживается"));
    SysFreeString(cyrillic);

    // A null BSTR acts as the empty string: length 0, empty UTF-8, and freeing it is accepted.
    QCOMPARE(SysStringLen(nullptr), 0u);
    QCOMPARE(Bstr::toUtf8(nullptr), std::string());
    SysFreeString(nullptr);
}

void AutomationTypesTest::datesConvertBothWays_data()
{
    // A date counts days from 1899-12-30, and its fraction is the time of day: 2.5 is two days on,
    // plus half a day, giving 1900-01-01 12:00.
    QTest::addColumn<double>("date");
    QTest::addColumn<QString>("iso");
    QTest::newRow("epoch") << 0.0 << "1899-12-30T00:00:00";
    QTest::newRow("noon next day but one") << 2.5 << "1900-01-01T12:00:00";
    // Below zero, the whole part counts days backwards but the fraction still runs forwards: -1.25
    // is 1899-12-29 plus a quarter day, 06:00.
    QTest::newRow("before epoch keeps time forwards") << -1.25 << "1899-12-29T06:00:00";
    QTest::newRow("leap day") << 43890.75 << "2020-02-29T18:00:00";
    QTest::newRow("modern") << 45000.0 << "2023-03-15T00:00:00";
    // Year 100 and year 9999 are the ends of the range that invalidDatesAreRefused relies on.
    QTest::newRow("year 100") << -657434.0 << "0100-01-01T00:00:00";
    QTest::newRow("year 9999") << 2958465.0 << "9999-12-31T00:00:00";
}

void AutomationTypesTest::datesConvertBothWays()
{
    QFETCH(double, date);
    QFETCH(QString, iso);
    QCOMPARE(QString::fromStdString(DateCurrency::dateToIso(date)), iso);
    DATE back = 0;
    // The ISO text must parse back to exactly the same double, and the SYSTEMTIME round trip must
    // too, so neither path may lose or add a fraction.
    QVERIFY(DateCurrency::dateFromIso(iso.toStdString(), back));
    QCOMPARE(back, date);

    SYSTEMTIME parts{};
    QVERIFY(VariantTimeToSystemTime(date, &parts));
    DATE rebuilt = 0;
    QVERIFY(SystemTimeToVariantTime(&parts, &rebuilt));
    QCOMPARE(rebuilt, date);
}

void AutomationTypesTest::timesRoundToTheNextMidnight_data()
{
    QTest::addColumn<double>("date");
    QTest::addColumn<QString>("iso");
    // The fraction 0.9999999 is 86399.991 seconds, which rounds to 86400, so day 1 becomes day 2:
    // 1900-01-01 at midnight.
    QTest::newRow("after the epoch") << 1.9999999 << "1900-01-01T00:00:00";
    QTest::newRow("day before the epoch") << -1.9999999 << "1899-12-30T00:00:00";
    // The whole part is -0, so this is the epoch day itself, 1899-12-30, plus almost a full day,
    // which carries into 1899-12-31.
    QTest::newRow("epoch day, negative zero days") << -0.9999999 << "1899-12-31T00:00:00";
}

// 23:59:59.99 rounds to the second at the start of the following day, on
// either side of the epoch.
void AutomationTypesTest::timesRoundToTheNextMidnight()
{
    QFETCH(double, date);
    QFETCH(QString, iso);
    QCOMPARE(QString::fromStdString(DateCurrency::dateToIso(date)), iso);
}

void AutomationTypesTest::invalidDatesAreRefused()
{
    SYSTEMTIME parts{};
    parts.wYear = 2023;
    parts.wMonth = 2;
    parts.wDay = 29;
    DATE date = 0;
    // 2023 is not a leap year, so February 29 is refused.
    QVERIFY(!SystemTimeToVariantTime(&parts, &date));
    // The day is reset to 1, leaving the year below the year-100 limit as the only fault.
    parts.wYear = 99;
    parts.wDay = 1;
    QVERIFY(!SystemTimeToVariantTime(&parts, &date));
    // 3e6 lies past 2958465, which is 9999-12-31.
    QVERIFY(!VariantTimeToSystemTime(3e6, &parts));
    QVERIFY(!DateCurrency::dateFromIso("2024-13-01", date));
    // A time-zone suffix is refused, not ignored.
    QVERIFY(!DateCurrency::dateFromIso("2024-01-01T10:20:30Z", date));
}

void AutomationTypesTest::currencyRoundsAtFourDecimals()
{
    CY cy{};
    QCOMPARE(VarCyFromR8(1234.56785, &cy), S_OK);
    // Currency is an int64 scaled by 10000: 1234.56785 gives 12345678.5, stored as 12345678.
    QCOMPARE(cy.int64, 12345678LL);
    QCOMPARE(QString::fromStdString(DateCurrency::currencyToText(cy)), QStringLiteral("1234.5678"));
    QCOMPARE(VarCyFromR8(-0.5, &cy), S_OK);
    // -5000 prints as "-0.5", so trailing zeros are dropped.
    QCOMPARE(QString::fromStdString(DateCurrency::currencyToText(cy)), QStringLiteral("-0.5"));
    // 1e300 × 10000 cannot fit in an int64.
    QCOMPARE(VarCyFromR8(1e300, &cy), DISP_E_OVERFLOW);
    QVERIFY(DateCurrency::currencyFromText("440.125", cy));
    QCOMPARE(cy.int64, 4401250LL);
    // A fifth decimal is refused rather than rounded.
    QVERIFY(!DateCurrency::currencyFromText("1.23456", cy));
    QVERIFY(!DateCurrency::currencyFromText("abc", cy));
    double d = 0;
    QCOMPARE(VarR8FromCy(cy, &d), S_OK);
    // 4401250 / 10000 is exactly 440.125, so the comparison can be exact.
    QCOMPARE(d, 440.125);
}

void AutomationTypesTest::coercion_data()
{
    QTest::addColumn<QString>("source"); // TYPE:VALUE
    QTest::addColumn<VARTYPE>("target");
    QTest::addColumn<int>("expectedHr");
    QTest::addColumn<QString>("expected"); // text of the converted value

    const VARTYPE i4 = VT_I4;
    // Spaces around the number are accepted.
    QTest::newRow("text to int") << "bstr: 42 " << i4 << int(S_OK) << "42";
    QTest::newRow("text not a number") << "bstr:4x" << i4 << int(DISP_E_TYPEMISMATCH) << "";
    // Halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
    QTest::newRow("real rounds half to even") << "r8:2.5" << i4 << int(S_OK) << "2";
    QTest::newRow("real rounds half to even up") << "r8:3.5" << i4 << int(S_OK) << "4";
    QTest::newRow("int overflow") << "r8:3e9" << i4 << int(DISP_E_OVERFLOW) << "";
    // 4294967295 has the same bits as -1, but it is checked as a value and overflows.
    QTest::newRow("ui4 max to i4") << "ui4:4294967295" << i4 << int(DISP_E_OVERFLOW) << "";
    QTest::newRow("negative to ui4") << "i4:-1" << VARTYPE(VT_UI4) << int(DISP_E_OVERFLOW) << "";
    // VARIANT_TRUE is -1, so true becomes -1 both as a number and as text.
    QTest::newRow("bool to int") << "bool:1" << i4 << int(S_OK) << "-1";
    QTest::newRow("int to text") << "i4:-7" << VARTYPE(VT_BSTR) << int(S_OK) << "-7";
    QTest::newRow("bool to text") << "bool:1" << VARTYPE(VT_BSTR) << int(S_OK) << "-1";
    QTest::newRow("text to bool") << "bstr:False" << VARTYPE(VT_BOOL) << int(S_OK) << "0";
    QTest::newRow("currency to real") << "cy:12.5" << VARTYPE(VT_R8) << int(S_OK) << "12.5";
    QTest::newRow("text to currency") << "bstr:0.1234" << VARTYPE(VT_CY) << int(S_OK) << "0.1234";
    QTest::newRow("text to date") << "bstr:2024-01-31T10:20:30" << VARTYPE(VT_DATE) << int(S_OK)
                                  << "2024-01-31T10:20:30";
    // VT_EMPTY converts to 0 or to the empty string, while VT_NULL is refused.
    QTest::newRow("empty to int") << "empty:" << i4 << int(S_OK) << "0";
    QTest::newRow("empty to text") << "empty:" << VARTYPE(VT_BSTR) << int(S_OK) << "";
    QTest::newRow("null to int") << "null:" << i4 << int(DISP_E_TYPEMISMATCH) << "";
    QTest::newRow("text to array") << "bstr:x" << VARTYPE(VT_ARRAY | VT_UI1) << int(DISP_E_TYPEMISMATCH) << "";
    // 99 is not a known type, so the call fails before any conversion.
    QTest::newRow("unknown target") << "i4:1" << VARTYPE(99) << int(DISP_E_BADVARTYPE) << "";
}

namespace {

// Builds a source VARIANT from "type:value". Any unlisted type, such as "empty", keeps the
// VT_EMPTY that VariantInit sets.
VARIANT makeVariant(const QString& typedValue)
{
    VARIANT v;
    VariantInit(&v);
    const QString type = typedValue.section(QLatin1Char(':'), 0, 0);
    // section(':', 1) keeps everything after the first colon, so the date "2024-01-31T10:20:30"
    // stays whole.
    const QString value = typedValue.section(QLatin1Char(':'), 1);
    if (type == QLatin1String("bstr")) {
        v.vt = VT_BSTR;
        v.bstrVal = Bstr::fromUtf8(value.toStdString());
    } else if (type == QLatin1String("r8")) {
        v.vt = VT_R8;
        v.dblVal = value.toDouble();
    } else if (type == QLatin1String("ui4")) {
        v.vt = VT_UI4;
        v.ulVal = value.toUInt();
    } else if (type == QLatin1String("i4")) {
        v.vt = VT_I4;
        v.lVal = value.toInt();
    } else if (type == QLatin1String("bool")) {
        v.vt = VT_BOOL;
        v.boolVal = value == QLatin1String("1") ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (type == QLatin1String("cy")) {
        v.vt = VT_CY;
        DateCurrency::currencyFromText(value.toStdString(), v.cyVal);
    } else if (type == QLatin1String("null")) {
        v.vt = VT_NULL;
    }
    return v;
}

} // namespace

void AutomationTypesTest::coercion()
{
    QFETCH(QString, source);
    QFETCH(VARTYPE, target);
    QFETCH(int, expectedHr);
    QFETCH(QString, expected);

    VARIANT in = makeVariant(source);
    VARIANT out;
    VariantInit(&out);
    // The result is converted to int because the data column stores the HRESULT as an int.
    QCOMPARE(int(VariantChangeType(&out, &in, 0, target)), expectedHr);
    if (expectedHr == S_OK) {
        QCOMPARE(out.vt, target);
        VARIANT text;
        VariantInit(&text);
        // The converted value is checked through a second conversion to text, so one expected
        // string covers every target type.
        QCOMPARE(VariantChangeType(&text, &out, 0, VT_BSTR), S_OK);
        QCOMPARE(QString::fromStdString(Bstr::toUtf8(text.bstrVal)), expected);
        VariantClear(&text);
    } else {
        // A failed conversion must leave the destination empty.
        QCOMPARE(out.vt, VARTYPE(VT_EMPTY));
    }
    VariantClear(&out);
    VariantClear(&in);
}

void AutomationTypesTest::coercionFollowsReferences()
{
    BSTR storage = Bstr::fromUtf8("123");
    VARIANT inner;
    VariantInit(&inner);
    // Two levels of reference: outer points at a VARIANT that points at the BSTR, and the
    // conversion must follow both to reach 123.
    inner.vt = VT_BYREF | VT_BSTR;
    inner.pbstrVal = &storage;
    VARIANT outer;
    VariantInit(&outer);
    outer.vt = VT_BYREF | VT_VARIANT;
    outer.pvarVal = &inner;

    VARIANT out;
    VariantInit(&out);
    QCOMPARE(VariantChangeType(&out, &outer, 0, VT_I4), S_OK);
    QCOMPARE(out.lVal, 123);
    // Clearing a reference frees nothing it points at.
    QCOMPARE(VariantClear(&outer), S_OK);
    QCOMPARE(Bstr::toUtf8(storage), std::string("123"));
    // The test still owns storage and frees it here.
    SysFreeString(storage);

    // Changing a value in place keeps it valid.
    VARIANT same;
    VariantInit(&same);
    same.vt = VT_BSTR;
    same.bstrVal = Bstr::fromUtf8("7");
    // Source and destination are the same VARIANT, so "7" must be read before it is replaced by
    // the I4.
    QCOMPARE(VariantChangeType(&same, &same, 0, VT_I4), S_OK);
    QCOMPARE(same.vt, VARTYPE(VT_I4));
    QCOMPARE(same.lVal, 7);
}

void AutomationTypesTest::lockedArrayCannotBeResizedOrDestroyed()
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 128);
    QVERIFY(array != nullptr);
    LONG lower = -1;
    LONG upper = -1;
    // A 128-element vector from 0 has bounds 0..127, and asking for dimension 2 of a
    // one-dimensional array gives DISP_E_BADINDEX.
    QCOMPARE(SafeArrayGetLBound(array, 1, &lower), S_OK);
    QCOMPARE(SafeArrayGetUBound(array, 1, &upper), S_OK);
    QCOMPARE(lower, 0);
    QCOMPARE(upper, 127);
    QCOMPARE(SafeArrayGetUBound(array, 2, &upper), DISP_E_BADINDEX);

    QCOMPARE(SafeArrayLock(array), S_OK);
    SAFEARRAYBOUND bound{200, 0};
    QCOMPARE(SafeArrayRedim(array, &bound), DISP_E_ARRAYISLOCKED);
    QCOMPARE(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
    QCOMPARE(SafeArrayUnlock(array), S_OK);
    // The second unlock has no lock left to match.
    QCOMPARE(SafeArrayUnlock(array), E_UNEXPECTED);

    static_cast<BYTE*>(array->pvData)[127] = 0xAB;
    // Growing to 200 keeps byte 127 and fills the new elements 128..199 with zero.
    QCOMPARE(SafeArrayRedim(array, &bound), S_OK);
    QCOMPARE(array->rgsabound[0].cElements, 200u);
    QCOMPARE(static_cast<BYTE*>(array->pvData)[127], BYTE(0xAB));
    QCOMPARE(static_cast<BYTE*>(array->pvData)[199], BYTE(0));
    bound.cElements = 5;
    // Shrinking to 5 leaves an upper bound of 4.
    QCOMPARE(SafeArrayRedim(array, &bound), S_OK);
    QCOMPARE(SafeArrayGetUBound(array, 1, &upper), S_OK);
    QCOMPARE(upper, 4);
    QCOMPARE(SafeArrayDestroy(array), S_OK);
    // A VT_VARIANT vector is refused: creation returns null.
    QVERIFY(SafeArrayCreateVector(VT_VARIANT, 0, 1) == nullptr);
}

QTEST_GUILESS_MAIN(AutomationTypesTest)
#include "AutomationTypesTest.moc"
