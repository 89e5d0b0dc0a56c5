/*
 * Converts calendar times to and from automation DATE values, and CY currency to and from doubles
 * or decimal text. Dates go through a day count from 1970-01-01, worked out by the civil calendar
 * algorithms and shifted by the offset of the 1899-12-30 epoch. The ISO helpers build on
 * SystemTimeToVariantTime and VariantTimeToSystemTime, so they share those range checks. Currency
 * text is handled as whole ten-thousandths, with no floating point.
 */
#include "DateCurrency.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (civil calendar algorithm).
long long daysFromCivil(long long y, unsigned m, unsigned d)
{
    // Treats January and February as months of the previous year, so each leap day falls at the
    // end of a March-based year.
    y -= m <= 2 ? 1 : 0;
    // Floors the 400-year era for negative years, so the year within the era is never negative.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civilFromDays(long long z, long long& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2 ? 1 : 0;
}

// 1899-12-30 relative to 1970-01-01.
const long long kEpochOffset = daysFromCivil(1899, 12, 30);

unsigned daysInMonth(long long y, unsigned m)
{
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule: 1900 gets 28 February days, 2000 gets 29.
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0))
        return 29;
    return days[m - 1];
}

constexpr double kMinDate = -657434.0;        // 0100-01-01
constexpr double kMaxDate = 2958465.99999999; // 9999-12-31 23:59:59

} // namespace

BOOL SystemTimeToVariantTime(const SYSTEMTIME* time, DATE* date)
{
    if (time == nullptr || date == nullptr)
        return FALSE;
    // Every field is checked here, including the day against its month's length, so dateFromIso
    // gets all its validation from this call.
    if (time->wYear < 100 || time->wYear > 9999 || time->wMonth < 1 || time->wMonth > 12 || time->wDay < 1 ||
        time->wDay > daysInMonth(time->wYear, time->wMonth) || time->wHour > 23 || time->wMinute > 59 ||
        time->wSecond > 59 || time->wMilliseconds > 999)
        return FALSE;
    const long long days = daysFromCivil(time->wYear, time->wMonth, time->wDay) - kEpochOffset;
    const double fraction =
        (time->wHour * 3600.0 + time->wMinute * 60.0 + time->wSecond + time->wMilliseconds / 1000.0) / 86400.0;
    // Before the epoch the whole part counts backwards while the time still runs forwards.
    *date = days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
    return TRUE;
}

BOOL VariantTimeToSystemTime(DATE date, SYSTEMTIME* time)
{
    if (time == nullptr || std::isnan(date) || date < kMinDate || date > kMaxDate)
        return FALSE;
    double whole = std::trunc(date);
    double fraction = std::fabs(date - whole);
    // Rounds to the nearest second; milliseconds are always reported as 0.
    long long seconds = std::llround(fraction * 86400.0);
    if (seconds >= 86400) {
        // The time runs forwards on both sides of the epoch, so a time that
        // rounds to midnight is the start of the next day.
        seconds -= 86400;
        whole += 1;
    }
    long long y = 0;
    unsigned m = 0;
    unsigned d = 0;
    const long long days = static_cast<long long>(whole) + kEpochOffset;
    civilFromDays(days, y, m, d);
    // A value near kMaxDate whose time rounds up to midnight moves to the next day and past year
    // 9999, so it is rejected here.
    if (y < 100 || y > 9999)
        return FALSE;
    time->wYear = static_cast<WORD>(y);
    time->wMonth = static_cast<WORD>(m);
    time->wDay = static_cast<WORD>(d);
    // 1970-01-01 was a Thursday.
    time->wDayOfWeek = static_cast<WORD>(((days % 7) + 7 + 4) % 7);
    // Example: -1.25 gives whole -1 and fraction 0.25, so 21600 seconds: 06:00 on the day before
    // the epoch.
    time->wHour = static_cast<WORD>(seconds / 3600);
    time->wMinute = static_cast<WORD>((seconds / 60) % 60);
    time->wSecond = static_cast<WORD>(seconds % 60);
    time->wMilliseconds = 0;
    return TRUE;
}

HRESULT VarCyFromR8(DOUBLE value, CY* result)
{
    if (result == nullptr)
        return E_INVALIDARG;
    const double scaled = value * 10000.0;
    // 9223372036854775807.0 becomes 2^63 as a double, which does not fit, so the upper bound is
    // exclusive and the lower one inclusive.
    if (std::isnan(scaled) || scaled >= 9223372036854775807.0 || scaled < -9223372036854775808.0)
        return DISP_E_OVERFLOW;
    // nearbyint follows the current rounding mode, which is round-to-nearest with ties to even by
    // default; 1.25 scales exactly to 12500.
    result->int64 = static_cast<LONGLONG>(std::nearbyint(scaled));
    return S_OK;
}

HRESULT VarR8FromCy(CY value, DOUBLE* result)
{
    if (result == nullptr)
        return E_INVALIDARG;
    *result = static_cast<double>(value.int64) / 10000.0;
    return S_OK;
}

namespace DateCurrency {

std::string dateToIso(DATE date)
{
    SYSTEMTIME t{};
    // A NaN or out-of-range date gives an empty string.
    if (!VariantTimeToSystemTime(date, &t))
        return {};
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%04u-%02u-%02uT%02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
        t.wMinute, t.wSecond);
    return buffer;
}

bool dateFromIso(const std::string& text, DATE& date)
{
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char sep = 0;
    int consumed = 0;
    SYSTEMTIME t{};
    // Accepts three shapes, told apart by exact length: a date alone (10 characters), a date and
    // time with seconds (19), or a date and time without seconds (16), with 'T' or a space between
    // them. %n counts the characters read, so any trailing text is rejected.
    if (std::sscanf(text.c_str(), "%4u-%2u-%2u%n", &y, &mo, &d, &consumed) == 3 && consumed == 10 &&
        text.size() == 10) {
    } else if (std::sscanf(text.c_str(), "%4u-%2u-%2u%c%2u:%2u:%2u%n", &y, &mo, &d, &sep, &h, &mi, &s, &consumed) ==
            7 &&
        (sep == 'T' || sep == ' ') && static_cast<size_t>(consumed) == text.size() && consumed == 19) {
    } else if (std::sscanf(text.c_str(), "%4u-%2u-%2u%c%2u:%2u%n", &y, &mo, &d, &sep, &h, &mi, &consumed) == 6 &&
        (sep == 'T' || sep == ' ') && static_cast<size_t>(consumed) == text.size() && consumed == 16) {
        s = 0;
    } else {
        return false;
    }
    t.wYear = static_cast<WORD>(y);
    t.wMonth = static_cast<WORD>(mo);
    t.wDay = static_cast<WORD>(d);
    t.wHour = static_cast<WORD>(h);
    t.wMinute = static_cast<WORD>(mi);
    t.wSecond = static_cast<WORD>(s);
    return SystemTimeToVariantTime(&t, &date) == TRUE;
}

std::string currencyToText(CY value)
{
    const bool negative = value.int64 < 0;
    const unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(value.int64) : static_cast<unsigned long long>(value.int64);
    std::string text = (negative ? "-" : "") + std::to_string(magnitude / 10000);
    unsigned long long fraction = magnitude % 10000;
    if (fraction != 0) {
        char digits[8];
        std::snprintf(digits, sizeof(digits), "%04llu", fraction);
        std::string f = digits;
        while (!f.empty() && f.back() == '0')
            f.pop_back();
        text += "." + f;
    }
    return text;
}

bool currencyFromText(const std::string& text, CY& value)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    unsigned long long whole = 0;
    unsigned long long fraction = 0;
    int fractionDigits = 0;
    bool anyDigit = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        whole = whole * 10 + static_cast<unsigned>(text[i] - '0');
        anyDigit = true;
        // Bounding the whole part inside the loop keeps whole * 10 in range. 922337203685477 is
        // the largest whole part that still fits a signed 64-bit value after multiplying by 10000.
        if (whole > 922337203685477ULL)
            return false;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            // A fifth decimal cannot be held exactly, so it is rejected rather than rounded.
            if (fractionDigits == 4)
                return false;
            fraction = fraction * 10 + static_cast<unsigned>(text[i] - '0');
            ++fractionDigits;
            anyDigit = true;
        }
    }
    if (!anyDigit || i != text.size())
        return false;
    // Pads the fraction to four digits: ".5" is read as 5 and becomes 5000.
    for (; fractionDigits < 4; ++fractionDigits)
        fraction *= 10;
    const unsigned long long magnitude = whole * 10000 + fraction;
    // The whole-part cap still allows up to 9999 ten-thousandths past the limit, so the combined
    // value is checked again.
    if (magnitude > 9223372036854775807ULL)
        return false;
    value.int64 = negative ? -static_cast<LONGLONG>(magnitude) : static_cast<LONGLONG>(magnitude);
    return true;
}

} // namespace DateCurrency
