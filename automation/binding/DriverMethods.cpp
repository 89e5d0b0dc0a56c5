/*
 * Implements the automation object's driver methods by calling entry points from the
 * DriverBinding's table with its handle, converting between automation types and the library's
 * types. The helpers callEntry, storeEntry and storeText give most methods one shape: a missing
 * entry point gives E_FAIL, a null out pointer gives E_POINTER, and only then does the library
 * run. Text results pass through DriverBuffers::readText into a BSTR, and byte results pass
 * through readBytes into a SAFEARRAY or hex text. setParam sorts a VARIANT by type onto one setter
 * family, and refuseType logs the types it cannot carry. Before the binding's entry points are
 * bound, most methods return E_FAIL.
 */
#include "DriverMethods.h"

#include "DriverBuffers.h"
#include "HexText.h"

#include "Bstr.h"
#include "DateCurrency.h"
#include "SafeArray.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// A VARIANT that refers to a VARIANT that refers back would never end.
constexpr int maximumReferenceDepth = 8;

const char16_t unsupportedTypeTag[] = u"COM-OBJECT";
// The message is this prefix followed by the decimal VARTYPE of the refused value.
const char16_t unsupportedTypeText[] = u"Неподдерживаемый тип параметра в COM-обертке: ";
constexpr int logLevelError = 0;

// Passing an explicit length keeps any embedded NULs, and empty text gives an empty, non-null
// BSTR. A null result can therefore only mean the allocation failed, which is reported as
// E_OUTOFMEMORY.
HRESULT newBstr(const std::u16string& text, BSTR* result)
{
    *result = SysAllocStringLen(text.data(), UINT(text.size()));
    return *result ? S_OK : E_OUTOFMEMORY;
}

VARIANT_BOOL toVariantBool(int value)
{
    // Any non-zero value from the library becomes VARIANT_TRUE, so 1 and 7 both give -1.
    return value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
}

// Referenced value for VT_BYREF, the VARIANT's own otherwise; null when a
// reference points nowhere.
template <class T>
const T* valueOf(const VARIANT& v, const T& direct, T* const& referenced)
{
    // For a reference, the pointer is returned as it is, so it can be null. Each caller turns that
    // null into E_INVALIDARG.
    return (v.vt & VT_BYREF) ? referenced : &direct;
}

// The shape the method bodies share: the entry point missing gives E_FAIL, a
// missing out pointer E_POINTER; otherwise call(entry, *out) runs and its
// HRESULT is the method's.
template <class Entry, class Out, class Call>
HRESULT callEntry(Entry entry, Out* out, Call&& call)
{
    // The entry point is checked first, so a missing entry point together with a null out pointer
    // gives E_FAIL, not E_POINTER.
    if (!entry)
        return E_FAIL;
    if (!out)
        return E_POINTER;
    // *out is written only inside call, so on failure the caller's variable is left as it was.
    return call(entry, *out);
}

// A method without an out pointer: E_FAIL without the entry point, else the
// call and S_OK.
template <class Entry, class Call>
HRESULT callEntry(Entry entry, Call&& call)
{
    if (!entry)
        return E_FAIL;
    // Whatever the library returns is discarded, so these methods report S_OK whenever the entry
    // point exists.
    call(entry);
    return S_OK;
}

// The same for a result the library returns directly: *out = call(entry).
template <class Entry, class Out, class Call>
HRESULT storeEntry(Entry entry, Out* out, Call&& call)
{
    return callEntry(entry, out, [&](Entry bound, Out& value) {
        value = call(bound);
        return S_OK;
    });
}

// The string getters: rule S into a new BSTR; read(entry, buffer, size)
// calls the library.
template <class Entry, class Read>
HRESULT storeText(Entry entry, BSTR* out, Read&& read)
{
    // A library that asks for more than DriverBuffers::maximumSize characters, say 20,000,000,
    // produces E_OUTOFMEMORY without any allocation, and the out BSTR is not written.
    return callEntry(entry, out, [&](Entry bound, BSTR& value) {
        std::u16string text;
        if (DriverBuffers::readText<libzarn_char>(
                [&](libzarn_char* buffer, int size) { return read(bound, buffer, size); }, text) !=
            DriverBuffers::Outcome::Ok)
            return E_OUTOFMEMORY;
        return newBstr(text, &value);
    });
}

} // namespace

// Only a reference is kept, so the binding must outlive this object. Its handle is read at each
// call, so a handle created later is still seen.
DriverMethods::DriverMethods(DriverBinding& binding)
    : m_binding(binding)
{ }

HRESULT DriverMethods::setSettings(BSTR settings, LONG* result)
{
    return storeEntry(
        m_binding.entryPoints().setSettings, result, [&](auto entry) { return entry(m_binding.handle(), settings); });
}

HRESULT DriverMethods::getSettings(BSTR* settings)
{
    return storeText(m_binding.entryPoints().getSettings, settings,
        [&](auto entry, libzarn_char* buffer, int size) { return entry(m_binding.handle(), buffer, size); });
}

// The library's result is dropped, so success here says only that the entry point exists.
HRESULT DriverMethods::setSingleSetting(BSTR key, BSTR value)
{
    return callEntry(
        m_binding.entryPoints().setSingleSetting, [&](auto entry) { entry(m_binding.handle(), key, value); });
}

HRESULT DriverMethods::getSingleSetting(BSTR key, BSTR* value)
{
    return storeText(m_binding.entryPoints().getSingleSetting, value,
        [&](auto entry, libzarn_char* buffer, int size) { return entry(m_binding.handle(), key, buffer, size); });
}

HRESULT DriverMethods::isOpened(VARIANT_BOOL* result)
{
    return storeEntry(
        m_binding.entryPoints().isOpened, result, [&](auto entry) { return toVariantBool(entry(m_binding.handle())); });
}

HRESULT DriverMethods::errorCode(LONG* error)
{
    return storeEntry(m_binding.entryPoints().errorCode, error, [&](auto entry) { return entry(m_binding.handle()); });
}

HRESULT DriverMethods::errorDescription(BSTR* error)
{
    return storeText(m_binding.entryPoints().errorDescription, error,
        [&](auto entry, libzarn_char* buffer, int size) { return entry(m_binding.handle(), buffer, size); });
}

HRESULT DriverMethods::errorRecommendation(BSTR* error)
{
    return storeText(m_binding.entryPoints().errorRecommendation, error,
        [&](auto entry, libzarn_char* buffer, int size) { return entry(m_binding.handle(), buffer, size); });
}

HRESULT DriverMethods::resetError()
{
    return callEntry(m_binding.entryPoints().resetError, [&](auto entry) { entry(m_binding.handle()); });
}

HRESULT DriverMethods::setParam(DriverParamFamily family, LONG paramId, const VARIANT& value)
{
    // Starts at depth 0, which counts the VT_VARIANT references followed so far.
    return dispatchSetter(m_binding.entryPoints().setterFamily(family), paramId, value, 0);
}

// The number includes the VT_BYREF bit, so a referenced byte array (0x4000 | 0x2000 | 17) is
// logged as 24593. Whether or not the log call exists, the result is E_INVALIDARG.
HRESULT DriverMethods::refuseType(VARTYPE type)
{
    const std::u16string text = unsupportedTypeText + [type] {
        const std::string digits = std::to_string(type);
        return std::u16string(digits.begin(), digits.end());
    }();
    const DriverEntryPoints& entries = m_binding.entryPoints();
    // A plain object logs through the handle-less logWrite, and a named object logs through
    // logWriteEx with its handle, matching how writeLog chooses.
    if (m_binding.kind() == DriverBinding::Kind::Plain) {
        if (entries.logWrite)
            entries.logWrite(unsupportedTypeTag, logLevelError, text.c_str());
    } else if (entries.logWriteEx) {
        entries.logWriteEx(m_binding.handle(), unsupportedTypeTag, logLevelError, text.c_str());
    }
    return E_INVALIDARG;
}

HRESULT DriverMethods::dispatchSetter(const DriverSetterFamily& setters, LONG paramId, const VARIANT& v, int depth)
{
    const libzarn_handle handle = m_binding.handle();
    const bool byRef = (v.vt & VT_BYREF) != 0;
    // Stripping VT_BYREF lets by-value and by-reference values share one case. VT_ARRAY stays set,
    // so arrays still reach their own case.
    const VARTYPE type = VARTYPE(v.vt & ~VT_BYREF);

    // Whole numbers: the range check comes before the entry-point check, so
    // a refused value is refused whatever the library offers.
    auto setUnsigned = [&](std::uint64_t number) -> HRESULT {
        // The library's integer setter takes an unsigned int, so 4294967295 passes and 4294967296
        // is refused before the entry point is checked.
        if (number > 0xFFFFFFFFull)
            return E_INVALIDARG;
        if (!setters.setInt)
            return E_FAIL;
        setters.setInt(handle, paramId, static_cast<unsigned int>(number));
        return S_OK;
    };
    auto setSigned = [&](std::int64_t number) -> HRESULT {
        // Signed types refuse negatives, so a VT_I4 of -1 gives E_INVALIDARG, while 2147483647
        // goes on as an unsigned value.
        if (number < 0)
            return E_INVALIDARG;
        return setUnsigned(static_cast<std::uint64_t>(number));
    };
    auto setDouble = [&](double number) -> HRESULT {
        if (!setters.setDouble)
            return E_FAIL;
        setters.setDouble(handle, paramId, number);
        return S_OK;
    };

    switch (type) {
    case VT_BOOL:
        if (const VARIANT_BOOL* b = valueOf(v, v.boolVal, v.pboolVal)) {
            if (!setters.setBool)
                return E_FAIL;
            // A VARIANT_TRUE of -1, and any other non-zero value, reaches the library as 1.
            setters.setBool(handle, paramId, *b != 0 ? 1 : 0);
            return S_OK;
        }
        return E_INVALIDARG;
    case VT_I2:
        if (const SHORT* n = valueOf(v, v.iVal, v.piVal))
            return setSigned(*n);
        return E_INVALIDARG;
    case VT_I4:
        if (const LONG* n = valueOf(v, v.lVal, v.plVal))
            return setSigned(*n);
        return E_INVALIDARG;
    case VT_INT:
        if (const INT* n = valueOf(v, v.intVal, v.pintVal))
            return setSigned(*n);
        return E_INVALIDARG;
    case VT_UI1:
        if (const BYTE* n = valueOf(v, v.bVal, v.pbVal))
            return setUnsigned(*n);
        return E_INVALIDARG;
    case VT_UI2:
        if (const USHORT* n = valueOf(v, v.uiVal, v.puiVal))
            return setUnsigned(*n);
        return E_INVALIDARG;
    case VT_UI4:
        if (const ULONG* n = valueOf(v, v.ulVal, v.pulVal))
            return setUnsigned(*n);
        return E_INVALIDARG;
    case VT_UINT:
        if (const UINT* n = valueOf(v, v.uintVal, v.puintVal))
            return setUnsigned(*n);
        return E_INVALIDARG;
    case VT_I8:
        // Only the upper 32 bits are checked, so a negative 64-bit value is
        // refused too.
        if (const LONGLONG* n = valueOf(v, v.llVal, v.pllVal))
            return setUnsigned(static_cast<std::uint64_t>(*n));
        return E_INVALIDARG;
    case VT_UI8:
        if (const ULONGLONG* n = valueOf(v, v.ullVal, v.pullVal))
            return setUnsigned(*n);
        return E_INVALIDARG;
    case VT_R4:
        if (const FLOAT* n = valueOf(v, v.fltVal, v.pfltVal))
            return setDouble(*n);
        return E_INVALIDARG;
    case VT_R8:
        if (const DOUBLE* n = valueOf(v, v.dblVal, v.pdblVal))
            return setDouble(*n);
        return E_INVALIDARG;
    case VT_CY:
        if (const CY* c = valueOf(v, v.cyVal, v.pcyVal)) {
            DOUBLE number = 0;
            // CY is a 64-bit integer scaled by 10,000, so a stored 15000 becomes 1.5.
            if (FAILED(VarR8FromCy(*c, &number)))
                return E_FAIL;
            return setDouble(number);
        }
        return E_INVALIDARG;
    case VT_DATE:
        if (const DATE* d = valueOf(v, v.date, v.pdate)) {
            // If the DATE cannot be converted, the setter is still called, with all six fields set
            // to -1.
            int parts[6] = {-1, -1, -1, -1, -1, -1};
            SYSTEMTIME time{};
            if (VariantTimeToSystemTime(*d, &time)) {
                parts[0] = time.wYear;
                parts[1] = time.wMonth;
                parts[2] = time.wDay;
                parts[3] = time.wHour;
                parts[4] = time.wMinute;
                parts[5] = time.wSecond;
            }
            if (!setters.setDateTime)
                return E_FAIL;
            setters.setDateTime(handle, paramId, parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]);
            return S_OK;
        }
        return E_INVALIDARG;
    case VT_BSTR:
        if (const BSTR* s = valueOf(v, v.bstrVal, v.pbstrVal)) {
            if (!setters.setStr)
                return E_FAIL;
            // The BSTR is handed on unchanged, including a null one.
            setters.setStr(handle, paramId, *s);
            return S_OK;
        }
        return E_INVALIDARG;
    case VT_ARRAY | VT_UI1: {
        // A reference to an array is outside what the library takes.
        if (byRef)
            return refuseType(v.vt);
        // Reached even for references, because VT_BYREF was stripped, so the byRef check above
        // must stay before any use of parray.
        SAFEARRAY* array = v.parray;
        if (!array || SafeArrayGetDim(array) != 1)
            return E_INVALIDARG;
        LONG lower = 0;
        // These defaults give a count of 0 if the bound calls fail to write them.
        LONG upper = -1;
        if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
            return E_INVALIDARG;
        // Computed in 64 bits so that extreme bounds cannot overflow. Bounds 0..9 give 10, and
        // bounds 1..0 give an empty array.
        const long long count = static_cast<long long>(upper) - lower + 1;
        if (count > 0x7FFFFFFF)
            return E_INVALIDARG; // more than the library's int count can say
        if (!setters.setByteArray)
            return E_FAIL;
        void* data = nullptr;
        if (FAILED(SafeArrayAccessData(array, &data)))
            return E_INVALIDARG;
        // An empty array reaches the library as a null pointer with length 0.
        setters.setByteArray(handle, paramId, count > 0 ? static_cast<const unsigned char*>(data) : nullptr,
            count > 0 ? static_cast<int>(count) : 0);
        // The data is unlocked only after the library call, so the array stays locked while the
        // library reads it.
        SafeArrayUnaccessData(array);
        return S_OK;
    }
    case VT_VARIANT:
        // Follows references down to depth 7. At depth 8, or when the pointer is null, a reference
        // gives E_INVALIDARG. A VT_VARIANT that is not a reference is refused and logged.
        if (byRef && v.pvarVal && depth < maximumReferenceDepth)
            return dispatchSetter(setters, paramId, *v.pvarVal, depth + 1);
        if (byRef)
            return E_INVALIDARG;
        return refuseType(v.vt);
    default: return refuseType(v.vt);
    }
}

// The entry-point check comes before parsing, so a missing setter gives E_FAIL without reading the
// text. A null BSTR is treated as empty text, and an empty result goes to the library as a null
// pointer with length 0.
HRESULT DriverMethods::setParamStrHex(DriverParamFamily family, LONG paramId, BSTR value)
{
    return callEntry(m_binding.entryPoints().setterFamily(family).setByteArray, [&](auto entry) {
        const std::u16string_view text =
            value ? std::u16string_view(value, SysStringLen(value)) : std::u16string_view();
        const std::vector<std::uint8_t> bytes = HexText::toBytes(text);
        entry(m_binding.handle(), paramId, bytes.empty() ? nullptr : bytes.data(), int(bytes.size()));
    });
}

HRESULT DriverMethods::getParamBool(LONG paramId, VARIANT_BOOL* value)
{
    return storeEntry(m_binding.entryPoints().getParamBool, value,
        [&](auto entry) { return toVariantBool(entry(m_binding.handle(), paramId)); });
}

HRESULT DriverMethods::getParamInt(LONG paramId, LONG* value)
{
    return storeEntry(m_binding.entryPoints().getParamInt, value,
        [&](auto entry) { return static_cast<LONG>(entry(m_binding.handle(), paramId)); });
}

HRESULT DriverMethods::getParamDouble(LONG paramId, DOUBLE* value)
{
    return storeEntry(
        m_binding.entryPoints().getParamDouble, value, [&](auto entry) { return entry(m_binding.handle(), paramId); });
}

HRESULT DriverMethods::getParamStr(LONG paramId, BSTR* value)
{
    return storeText(m_binding.entryPoints().getParamStr, value,
        [&](auto entry, libzarn_char* buffer, int size) { return entry(m_binding.handle(), paramId, buffer, size); });
}

HRESULT DriverMethods::getParamDateTime(LONG paramId, DATE* value)
{
    return storeEntry(m_binding.entryPoints().getParamDateTime, value, [&](auto entry) {
        // The fields start at 0, so any field the library leaves unwritten reads as 0.
        int parts[6] = {0, 0, 0, 0, 0, 0};
        entry(m_binding.handle(), paramId, &parts[0], &parts[1], &parts[2], &parts[3], &parts[4], &parts[5]);
        // Fields that make no calendar time give the zero date (30 December 1899).
        for (int part : parts) {
            // Any field outside 0..65535 cannot fit the WORD fields of SYSTEMTIME.
            if (part < 0 || part > 0xFFFF)
                return DATE(0.0);
        }
        SYSTEMTIME time{};
        time.wYear = WORD(parts[0]);
        time.wMonth = WORD(parts[1]);
        time.wDay = WORD(parts[2]);
        time.wHour = WORD(parts[3]);
        time.wMinute = WORD(parts[4]);
        time.wSecond = WORD(parts[5]);
        DATE date = 0.0;
        return SystemTimeToVariantTime(&time, &date) ? date : DATE(0.0);
    });
}

namespace {

// Reads a byte parameter by the byte buffer rule; E_OUTOFMEMORY when the
// library asks for more room than the object grants.
HRESULT readByteParam(const DriverBinding& binding, LONG paramId, std::vector<std::uint8_t>& bytes)
{
    // No null check here: both callers have already checked this entry point through callEntry.
    const auto entry = binding.entryPoints().getParamByteArray;
    if (DriverBuffers::readBytes(
            [&](std::uint8_t* buffer, int size) { return entry(binding.handle(), paramId, buffer, size); }, bytes) !=
        DriverBuffers::Outcome::Ok)
        return E_OUTOFMEMORY;
    return S_OK;
}

} // namespace

HRESULT DriverMethods::getParamByteArray(LONG paramId, SAFEARRAY** value)
{
    // The bound entry point is ignored because readByteParam fetches it again from the binding.
    return callEntry(m_binding.entryPoints().getParamByteArray, value, [&](auto, SAFEARRAY*& out) {
        std::vector<std::uint8_t> bytes;
        if (const HRESULT hr = readByteParam(m_binding, paramId, bytes); FAILED(hr))
            return hr;
        // Lower bound 0. An empty result still yields a zero-length array, not a null one.
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, ULONG(bytes.size()));
        if (!array)
            return E_OUTOFMEMORY;
        if (!bytes.empty()) {
            void* data = nullptr;
            if (const HRESULT hr = SafeArrayAccessData(array, &data); FAILED(hr)) {
                // On failure the new array is destroyed, so nothing leaks and out stays unwritten.
                SafeArrayDestroy(array);
                return hr;
            }
            std::memcpy(data, bytes.data(), bytes.size());
            SafeArrayUnaccessData(array);
        }
        // The caller receives the array only on success and owns it from then on.
        out = array;
        return S_OK;
    });
}

HRESULT DriverMethods::getParamStringHex(LONG paramId, BSTR* value)
{
    return callEntry(m_binding.entryPoints().getParamByteArray, value, [&](auto, BSTR& out) {
        std::vector<std::uint8_t> bytes;
        if (const HRESULT hr = readByteParam(m_binding, paramId, bytes); FAILED(hr))
            return hr;
        // The same byte read as getParamByteArray, returned as text instead of as an array.
        return newBstr(HexText::fromBytes(bytes.data(), bytes.size()), &out);
    });
}

HRESULT DriverMethods::isParamAvailable(LONG paramId, VARIANT_BOOL* value)
{
    return storeEntry(m_binding.entryPoints().isParamAvailable, value,
        [&](auto entry) { return toVariantBool(entry(m_binding.handle(), paramId)); });
}

HRESULT DriverMethods::writeLog(BSTR tag, LONG level, BSTR message, LONG* result)
{
    const DriverEntryPoints& entries = m_binding.entryPoints();
    // The plain class logs through the library's own log, no handle needed.
    if (m_binding.kind() == DriverBinding::Kind::Plain)
        return storeEntry(entries.logWrite, result, [&](auto entry) { return entry(tag, level, message); });
    return storeEntry(
        entries.logWriteEx, result, [&](auto entry) { return entry(m_binding.handle(), tag, level, message); });
}

HRESULT DriverMethods::showProperties(LONG parentType, LONG parent, LONG* result)
{
    // The parent window arrives as a 32-bit number and goes on as a handle.
    return storeEntry(m_binding.entryPoints().showProperties, result, [&](auto entry) {
        // Converting through intptr_t sign-extends the number, so a parent of -1 becomes an
        // all-ones pointer on a 64-bit platform.
        return entry(m_binding.handle(), parentType, reinterpret_cast<void*>(static_cast<std::intptr_t>(parent)));
    });
}

HRESULT DriverMethods::changeLabel(BSTR label, LONG* result)
{
    return storeEntry(
        m_binding.entryPoints().changeLabel, result, [&](auto entry) { return entry(m_binding.handle(), label); });
}

HRESULT DriverMethods::command(std::size_t index, LONG* result)
{
    // The index is a position in ZARN_COMMANDS, the order in which bind filled commands[]. An
    // index out of range gives E_INVALIDARG before the entry point is checked.
    if (index >= driverCommandCount)
        return E_INVALIDARG;
    return storeEntry(
        m_binding.entryPoints().commands[index], result, [&](auto entry) { return entry(m_binding.handle()); });
}
