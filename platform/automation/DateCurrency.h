// Conversions of automation dates (DATE) and currency values (CY).
#pragma once

#include "AutomationTypes.h"

#include <string>

// Calendar time to DATE. FALSE when a part is out of range or the year is
// outside 100..9999. Milliseconds are kept.
BOOL SystemTimeToVariantTime(const SYSTEMTIME* time, DATE* date);
// DATE to calendar time, rounded to the nearest second; FALSE outside the
// representable range (years 100..9999).
BOOL VariantTimeToSystemTime(DATE date, SYSTEMTIME* time);

// Currency from double, rounded half to even at the fourth decimal place;
// DISP_E_OVERFLOW when out of range or not a number.
HRESULT VarCyFromR8(DOUBLE value, CY* result);
HRESULT VarR8FromCy(CY value, DOUBLE* result);

namespace DateCurrency {

// "2024-01-31T10:20:30" (seconds kept; no zone). Empty on a bad date.
std::string dateToIso(DATE date);
// Accepts "YYYY-MM-DD", "YYYY-MM-DDTHH:MM", "YYYY-MM-DDTHH:MM:SS" (a blank may
// stand for the T); false for anything else or an invalid calendar date.
bool dateFromIso(const std::string& text, DATE& date);

// "12.5" style text with up to four decimals, no trailing zeros.
std::string currencyToText(CY value);
// Decimal text with an optional sign and up to four decimals.
bool currencyFromText(const std::string& text, CY& value);

} // namespace DateCurrency
