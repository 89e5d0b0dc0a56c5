/*
 * Manages the life of a VARIANT (initialising, freeing owned strings, arrays and interface
 * references, deep copying) and converts a VARIANT to another type. A conversion first strips
 * VT_BYREF indirection with dereference into a non-owning plain value. convert then reduces that
 * value to a Scalar and builds the target from it through toInteger, toReal or toText, with
 * fitSigned and fitUnsigned checking integer ranges. The copying and converting calls build their
 * result in a local VARIANT, then clear and overwrite the destination only after that succeeded,
 * so the destination may be the source itself.
 */
#include "Variant.h"

#include "Bstr.h"
#include "ComInterfaces.h"
#include "DateCurrency.h"
#include "SafeArray.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <cstdio>
#include <string>

void VariantInit(VARIANT* value)
{
    if (value == nullptr)
        return;
    // Zeroing the whole union first means a cleared variant holds null pointers rather than stale
    // ones.
    std::memset(value, 0, sizeof(VARIANT));
    value->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* value)
{
    if (value == nullptr)
        return E_INVALIDARG;
    // A VT_BYREF variant only borrows what it points at, so nothing is freed for it.
    if ((value->vt & VT_BYREF) == 0) {
        if ((value->vt & VT_ARRAY) != 0) {
            // If the array cannot be destroyed, the variant is returned untouched and still holds
            // it.
            const HRESULT hr = SafeArrayDestroy(value->parray);
            if (FAILED(hr))
                return hr;
        } else {
            switch (value->vt) {
            case VT_BSTR: SysFreeString(value->bstrVal); break;
            case VT_UNKNOWN:
            case VT_DISPATCH:
                if (value->punkVal != nullptr)
                    value->punkVal->Release();
                break;
            default: break;
            }
        }
    }
    VariantInit(value);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* destination, const VARIANT* source)
{
    if (destination == nullptr || source == nullptr)
        return E_INVALIDARG;
    if (destination == source)
        return S_OK;
    VARIANT copy;
    // The copy starts as a bit copy. Each owned part is then replaced by its own duplicate or an
    // added reference, so source and copy can be cleared independently.
    std::memcpy(&copy, source, sizeof(VARIANT));
    if ((source->vt & VT_BYREF) == 0) {
        if ((source->vt & VT_ARRAY) != 0) {
            copy.parray = nullptr;
            if (source->parray != nullptr) {
                const HRESULT hr = SafeArrayCopy(source->parray, &copy.parray);
                if (FAILED(hr))
                    return hr;
            }
        } else if (source->vt == VT_BSTR && source->bstrVal != nullptr) {
            copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
            if (copy.bstrVal == nullptr)
                return E_OUTOFMEMORY;
        } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) && source->punkVal != nullptr) {
            // The copy shares the same interface pointer, so it takes one more reference.
            source->punkVal->AddRef();
        }
    }
    // The destination is freed only after the copy is complete. If freeing it fails, the copy's
    // new resources are released and the destination is left as it was.
    const HRESULT hr = VariantClear(destination);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    std::memcpy(destination, &copy, sizeof(VARIANT));
    return S_OK;
}

namespace {

// The value a VT_BYREF variant points at, as a plain VARIANT (not owning).
HRESULT dereference(const VARIANT* source, VARIANT& plain)
{
    VariantInit(&plain);
    if ((source->vt & VT_BYREF) == 0) {
        // A non-reference is copied bit for bit, so the result shares its BSTR, array or interface
        // and must not be cleared by the caller.
        std::memcpy(&plain, source, sizeof(VARIANT));
        return S_OK;
    }
    if (source->byref == nullptr)
        return E_POINTER;
    const VARTYPE base = static_cast<VARTYPE>(source->vt & ~VT_BYREF);
    // A reference to a VARIANT is followed recursively, so one that points at another reference
    // resolves to the final value.
    if (base == VT_VARIANT)
        return dereference(source->pvarVal, plain);
    plain.vt = base;
    if ((base & VT_ARRAY) != 0) {
        // For a referenced array, the array pointer itself is borrowed, not copied.
        plain.parray = *source->pparray;
        return S_OK;
    }
    switch (base) {
    case VT_I1: plain.cVal = *source->pcVal; break;
    case VT_UI1: plain.bVal = *source->pbVal; break;
    case VT_I2: plain.iVal = *source->piVal; break;
    case VT_UI2: plain.uiVal = *source->puiVal; break;
    case VT_BOOL: plain.boolVal = *source->pboolVal; break;
    case VT_I4: plain.lVal = *source->plVal; break;
    case VT_UI4: plain.ulVal = *source->pulVal; break;
    case VT_INT: plain.intVal = *source->pintVal; break;
    case VT_UINT: plain.uintVal = *source->puintVal; break;
    case VT_ERROR: plain.scode = *source->pscode; break;
    case VT_I8: plain.llVal = *source->pllVal; break;
    case VT_UI8: plain.ullVal = *source->pullVal; break;
    case VT_R4: plain.fltVal = *source->pfltVal; break;
    case VT_R8: plain.dblVal = *source->pdblVal; break;
    case VT_CY: plain.cyVal = *source->pcyVal; break;
    case VT_DATE: plain.date = *source->pdate; break;
    case VT_BSTR: plain.bstrVal = *source->pbstrVal; break;
    case VT_UNKNOWN: plain.punkVal = *source->ppunkVal; break;
    case VT_DISPATCH: plain.pdispVal = *source->ppdispVal; break;
    // Only the types listed above can be dereferenced; any other referenced type is rejected.
    default: return DISP_E_BADVARTYPE;
    }
    return S_OK;
}

// The source reduced to one of a few kinds, from which every target is made.
struct Scalar
{
    // Signed and Boolean use s (Boolean as -1 or 0), Unsigned uses u, Real and Date use d,
    // Currency uses cy and Text uses text; the other fields stay at zero.
    enum Kind { Signed, Unsigned, Real, Currency, Date, Text, Boolean } kind = Signed;
    long long s = 0;
    unsigned long long u = 0;
    double d = 0;
    CY cy{};
    std::string text;
};

HRESULT toScalar(const VARIANT& v, Scalar& out)
{
    switch (v.vt) {
    // VT_EMPTY reads as signed 0, so it becomes 0 for numbers and false for booleans.
    case VT_EMPTY:
        out.kind = Scalar::Signed;
        out.s = 0;
        return S_OK;
    case VT_I1:
        out.kind = Scalar::Signed;
        out.s = v.cVal;
        return S_OK;
    case VT_I2:
        out.kind = Scalar::Signed;
        out.s = v.iVal;
        return S_OK;
    case VT_I4:
        out.kind = Scalar::Signed;
        out.s = v.lVal;
        return S_OK;
    case VT_INT:
        out.kind = Scalar::Signed;
        out.s = v.intVal;
        return S_OK;
    case VT_I8:
        out.kind = Scalar::Signed;
        out.s = v.llVal;
        return S_OK;
    case VT_UI1:
        out.kind = Scalar::Unsigned;
        out.u = v.bVal;
        return S_OK;
    case VT_UI2:
        out.kind = Scalar::Unsigned;
        out.u = v.uiVal;
        return S_OK;
    case VT_UI4:
        out.kind = Scalar::Unsigned;
        out.u = v.ulVal;
        return S_OK;
    case VT_UINT:
        out.kind = Scalar::Unsigned;
        out.u = v.uintVal;
        return S_OK;
    case VT_UI8:
        out.kind = Scalar::Unsigned;
        out.u = v.ullVal;
        return S_OK;
    case VT_R4:
        out.kind = Scalar::Real;
        out.d = v.fltVal;
        return S_OK;
    case VT_R8:
        out.kind = Scalar::Real;
        out.d = v.dblVal;
        return S_OK;
    case VT_CY:
        out.kind = Scalar::Currency;
        out.cy = v.cyVal;
        return S_OK;
    case VT_DATE:
        out.kind = Scalar::Date;
        out.d = v.date;
        return S_OK;
    case VT_BOOL:
        out.kind = Scalar::Boolean;
        // Any nonzero boolean is normalised to -1, so a stored 1 still counts as true.
        out.s = v.boolVal != 0 ? -1 : 0;
        return S_OK;
    case VT_BSTR:
        out.kind = Scalar::Text;
        out.text = Bstr::toUtf8(v.bstrVal);
        return S_OK;
    case VT_NULL:
    case VT_ERROR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
    // Null, error, interface and decimal values have no scalar form; arrays below do not either,
    // while other unknown types give DISP_E_BADVARTYPE.
    case VT_DECIMAL: return DISP_E_TYPEMISMATCH;
    default: return (v.vt & VT_ARRAY) != 0 ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
    }
}

std::string trimmed(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    // Only spaces and tabs are trimmed; other whitespace stays part of the text.
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.substr(begin, end - begin);
}

bool equalsNoCase(const std::string& a, const char* b)
{
    // Only a is folded to lower case, so b must be given in lower case.
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i])
            return false;
    }
    return true;
}

// Reads a text as a number: an integer when it is one (exact), else a real.
HRESULT parseNumber(const std::string& raw, Scalar& out)
{
    const std::string text = trimmed(raw);
    if (text.empty())
        return DISP_E_TYPEMISMATCH;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    // A leading '-' tries a signed integer and anything else an unsigned one. Both fall through to
    // strtod when other characters remain or errno reports the integer out of range: "-3" is
    // Signed -3, "12" Unsigned 12, and "1.5" and "99999999999999999999" are Real.
    if (text[0] == '-') {
        const long long value = std::strtoll(begin, &end, 10);
        if (*end == '\0' && errno == 0) {
            out.kind = Scalar::Signed;
            out.s = value;
            return S_OK;
        }
    } else {
        const unsigned long long value = std::strtoull(begin, &end, 10);
        // Only '+' and digits may take the unsigned path, which keeps strtoull from wrapping a '-'
        // that follows other leading whitespace.
        if (*end == '\0' && errno == 0 && text.find_first_not_of("+0123456789") == std::string::npos) {
            out.kind = Scalar::Unsigned;
            out.u = value;
            return S_OK;
        }
    }
    errno = 0;
    const double value = std::strtod(begin, &end);
    if (*end != '\0' || end == begin)
        return DISP_E_TYPEMISMATCH;
    // Texts that overflow, such as "1e400", and texts that read as infinity or NaN give
    // DISP_E_OVERFLOW rather than a type mismatch.
    if (errno == ERANGE || std::isinf(value) || std::isnan(value))
        return DISP_E_OVERFLOW;
    out.kind = Scalar::Real;
    out.d = value;
    return S_OK;
}

// Whole-number view of a scalar; reals round half to even.
HRESULT toInteger(const Scalar& in, bool& negative, unsigned long long& magnitude)
{
    switch (in.kind) {
    case Scalar::Signed:
    case Scalar::Boolean:
        negative = in.s < 0;
        // Negating through unsigned arithmetic keeps LLONG_MIN exact with magnitude 2^63. A
        // Boolean true becomes negative with magnitude 1, that is -1.
        magnitude = negative ? 0ULL - static_cast<unsigned long long>(in.s) : static_cast<unsigned long long>(in.s);
        return S_OK;
    case Scalar::Unsigned:
        negative = false;
        magnitude = in.u;
        return S_OK;
    case Scalar::Currency: {
        // Currency rounds half to even at the integer.
        const long double value = static_cast<long double>(in.cy.int64) / 10000.0L;
        // cy.int64 counts ten-thousandths: 25000 is 2.5, which nearbyint under the default
        // rounding mode takes to 2, and 35000 goes to 4.
        const long double rounded = std::nearbyint(value);
        negative = rounded < 0;
        magnitude = static_cast<unsigned long long>(negative ? -rounded : rounded);
        return S_OK;
    }
    case Scalar::Real:
    case Scalar::Date: {
        if (std::isnan(in.d))
            return DISP_E_OVERFLOW;
        const double rounded = std::nearbyint(in.d);
        // Values too large for a 64-bit magnitude are rejected before the cast, which would
        // otherwise be undefined; infinities are caught here too.
        if (rounded >= 18446744073709551616.0 || rounded <= -9223372036854775809.0)
            return DISP_E_OVERFLOW;
        negative = rounded < 0;
        magnitude = static_cast<unsigned long long>(negative ? -rounded : rounded);
        return S_OK;
    }
    case Scalar::Text: {
        Scalar number;
        // The words true and false, in any case and with surrounding spaces or tabs, count as -1
        // and 0 before any number is tried.
        if (equalsNoCase(trimmed(in.text), "true")) {
            negative = true;
            magnitude = 1;
            return S_OK;
        }
        if (equalsNoCase(trimmed(in.text), "false")) {
            negative = false;
            magnitude = 0;
            return S_OK;
        }
        const HRESULT hr = parseNumber(in.text, number);
        if (FAILED(hr))
            return hr;
        return toInteger(number, negative, magnitude);
    }
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT toReal(const Scalar& in, double& value)
{
    switch (in.kind) {
    case Scalar::Signed:
    case Scalar::Boolean: value = static_cast<double>(in.s); return S_OK;
    case Scalar::Unsigned: value = static_cast<double>(in.u); return S_OK;
    case Scalar::Real:
    case Scalar::Date: value = in.d; return S_OK;
    case Scalar::Currency: return VarR8FromCy(in.cy, &value);
    case Scalar::Text: {
        Scalar number;
        const HRESULT hr = parseNumber(in.text, number);
        if (FAILED(hr))
            return hr;
        return toReal(number, value);
    }
    }
    return DISP_E_TYPEMISMATCH;
}

std::string realToText(double value)
{
    char buffer[64];
    // Example: 0.1 prints as "0.1" at 15 digits and reads back exactly. 0.1+0.2 prints as "0.3",
    // which reads back differently, so 17 digits give "0.30000000000000004".
    std::snprintf(buffer, sizeof(buffer), "%.15g", value);
    // Keep the shortest text that reads back to the same value.
    if (std::strtod(buffer, nullptr) != value)
        std::snprintf(buffer, sizeof(buffer), "%.17g", value);
    return buffer;
}

HRESULT toText(const Scalar& in, USHORT flags, std::string& text)
{
    switch (in.kind) {
    case Scalar::Signed: text = std::to_string(in.s); return S_OK;
    case Scalar::Unsigned: text = std::to_string(in.u); return S_OK;
    case Scalar::Boolean:
        text = (flags & VARIANT_ALPHABOOL) != 0 ? (in.s != 0 ? "True" : "False") : (in.s != 0 ? "-1" : "0");
        return S_OK;
    case Scalar::Real: text = realToText(in.d); return S_OK;
    case Scalar::Currency: text = DateCurrency::currencyToText(in.cy); return S_OK;
    // A date the ISO formatter cannot express yields an empty text, which is reported as
    // DISP_E_OVERFLOW.
    case Scalar::Date: text = DateCurrency::dateToIso(in.d); return text.empty() ? DISP_E_OVERFLOW : S_OK;
    case Scalar::Text: text = in.text; return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

template <typename T>
HRESULT fitSigned(bool negative, unsigned long long magnitude, T& value)
{
    // A negative value may reach one past the maximum. For VT_I1 the limit is 127, so magnitude
    // 128 is allowed and built as 0 - 127 - 1 = -128, without negating a value that does not fit.
    const unsigned long long limit = static_cast<unsigned long long>(std::numeric_limits<T>::max());
    if (negative) {
        if (magnitude > limit + 1)
            return DISP_E_OVERFLOW;
        value = static_cast<T>(0 - static_cast<long long>(magnitude - 1) - 1);
    } else {
        if (magnitude > limit)
            return DISP_E_OVERFLOW;
        value = static_cast<T>(magnitude);
    }
    return S_OK;
}

template <typename T>
HRESULT fitUnsigned(bool negative, unsigned long long magnitude, T& value)
{
    // Any nonzero negative, or a magnitude above the type's maximum, overflows: -1 and 256 both
    // fail for VT_UI1.
    if ((negative && magnitude != 0) || magnitude > std::numeric_limits<T>::max())
        return DISP_E_OVERFLOW;
    value = static_cast<T>(magnitude);
    return S_OK;
}

HRESULT convert(const VARIANT& plain, USHORT flags, VARTYPE vt, VARIANT& out)
{
    VariantInit(&out);
    // Asking for the same type or for VT_VARIANT makes a deep copy that keeps the source's type.
    if (vt == plain.vt || vt == VT_VARIANT)
        return VariantCopy(&out, &plain);
    if (vt == VT_EMPTY)
        return S_OK;
    if (vt == VT_NULL) {
        out.vt = VT_NULL;
        return S_OK;
    }
    if (plain.vt == VT_EMPTY && vt == VT_BSTR) {
        // An empty value reads as the empty text, not as the number 0.
        out.vt = VT_BSTR;
        out.bstrVal = Bstr::fromUtf8(std::string());
        return out.bstrVal != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    Scalar in;
    HRESULT hr = toScalar(plain, in);
    if (FAILED(hr))
        return hr;
    bool negative = false;
    unsigned long long magnitude = 0;
    // Integer targets share one path. Example: VT_R8 2.5 to VT_I2 rounds to 2 and fits, while the
    // text " 300 " to VT_UI1 parses as unsigned 300 and overflows.
    switch (vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_INT:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT:
    case VT_UI8:
        hr = toInteger(in, negative, magnitude);
        if (FAILED(hr))
            return hr;
        switch (vt) {
        case VT_I1: hr = fitSigned(negative, magnitude, out.cVal); break;
        case VT_I2: hr = fitSigned(negative, magnitude, out.iVal); break;
        case VT_I4: hr = fitSigned(negative, magnitude, out.lVal); break;
        case VT_INT: hr = fitSigned(negative, magnitude, out.intVal); break;
        case VT_I8: hr = fitSigned(negative, magnitude, out.llVal); break;
        case VT_UI1: hr = fitUnsigned(negative, magnitude, out.bVal); break;
        case VT_UI2: hr = fitUnsigned(negative, magnitude, out.uiVal); break;
        case VT_UI4: hr = fitUnsigned(negative, magnitude, out.ulVal); break;
        case VT_UINT: hr = fitUnsigned(negative, magnitude, out.uintVal); break;
        default: hr = fitUnsigned(negative, magnitude, out.ullVal); break;
        }
        break;
    case VT_R4: {
        double value = 0;
        hr = toReal(in, value);
        // Anything beyond the largest finite float overflows; the value still written is wiped
        // with the failure below.
        if (SUCCEEDED(hr) && std::fabs(value) > 3.402823466e38)
            hr = DISP_E_OVERFLOW;
        out.fltVal = static_cast<float>(value);
        break;
    }
    case VT_R8: hr = toReal(in, out.dblVal); break;
    case VT_CY:
        // A text is first read as currency directly, which keeps its exact decimal digits;
        // otherwise the value passes through a double.
        if (in.kind == Scalar::Text && DateCurrency::currencyFromText(trimmed(in.text), out.cyVal)) {
            hr = S_OK;
        } else {
            double value = 0;
            hr = toReal(in, value);
            if (SUCCEEDED(hr))
                hr = VarCyFromR8(value, &out.cyVal);
        }
        break;
    case VT_DATE: {
        // A text is first tried as an ISO date, then as a day number. A day number that
        // VariantTimeToSystemTime rejects is a type mismatch for a text source and an overflow for
        // a numeric one.
        if (in.kind == Scalar::Text && DateCurrency::dateFromIso(trimmed(in.text), out.date)) {
            hr = S_OK;
            break;
        }
        double value = 0;
        hr = toReal(in, value);
        SYSTEMTIME check{};
        if (SUCCEEDED(hr) && !VariantTimeToSystemTime(value, &check))
            hr = in.kind == Scalar::Text ? DISP_E_TYPEMISMATCH : DISP_E_OVERFLOW;
        out.date = value;
        break;
    }
    case VT_BOOL:
        if (in.kind == Scalar::Text) {
            const std::string text = trimmed(in.text);
            if (equalsNoCase(text, "true")) {
                out.boolVal = VARIANT_TRUE;
                break;
            }
            if (equalsNoCase(text, "false")) {
                out.boolVal = VARIANT_FALSE;
                break;
            }
        }
        // Reals, dates and numeric texts are true when nonzero, and a text that is neither a
        // boolean word nor a number fails in toReal. Currency tests its raw int64, so any nonzero
        // amount is true.
        if (in.kind == Scalar::Real || in.kind == Scalar::Date || in.kind == Scalar::Text) {
            double value = 0;
            hr = toReal(in, value);
            out.boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        } else if (in.kind == Scalar::Currency) {
            out.boolVal = in.cy.int64 != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        } else {
            hr = toInteger(in, negative, magnitude);
            out.boolVal = magnitude != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        }
        break;
    case VT_BSTR: {
        std::string text;
        // Booleans become "-1" or "0" unless VARIANT_ALPHABOOL asks for "True" or "False".
        hr = toText(in, flags, text);
        if (SUCCEEDED(hr)) {
            out.bstrVal = Bstr::fromUtf8(text);
            if (out.bstrVal == nullptr)
                hr = E_OUTOFMEMORY;
        }
        break;
    }
    case VT_ERROR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case VT_DECIMAL: return DISP_E_TYPEMISMATCH;
    // Array and reference targets cannot be produced; any other type not listed is unknown.
    default: return (vt & (VT_ARRAY | VT_BYREF)) != 0 ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
    }
    // On failure out is wiped, so the caller gets nothing half-built.
    if (FAILED(hr)) {
        VariantClear(&out);
        VariantInit(&out);
        return hr;
    }
    // The type is set only once the value has been written and checked.
    out.vt = vt;
    return S_OK;
}

} // namespace

HRESULT VariantCopyInd(VARIANT* destination, const VARIANT* source)
{
    if (destination == nullptr || source == nullptr)
        return E_INVALIDARG;
    VARIANT plain;
    const HRESULT hr = dereference(source, plain);
    if (FAILED(hr))
        return hr;
    VARIANT copy;
    VariantInit(&copy);
    const HRESULT copied = VariantCopy(&copy, &plain);
    if (FAILED(copied))
        return copied;
    // The copy is finished before the destination is cleared, so the destination may be the source
    // itself.
    VariantClear(destination);
    std::memcpy(destination, &copy, sizeof(VARIANT));
    return S_OK;
}

HRESULT VariantChangeType(VARIANT* destination, const VARIANT* source, USHORT flags, VARTYPE vt)
{
    if (destination == nullptr || source == nullptr)
        return E_INVALIDARG;
    VARIANT plain;
    HRESULT hr = dereference(source, plain);
    if (FAILED(hr))
        return hr;
    VARIANT converted;
    hr = convert(plain, flags, vt, converted);
    if (FAILED(hr))
        return hr;
    // Clearing waits until the conversion has succeeded. If clearing fails, the converted value is
    // released and the destination keeps its old contents.
    const HRESULT cleared = VariantClear(destination);
    if (FAILED(cleared)) {
        VariantClear(&converted);
        return cleared;
    }
    std::memcpy(destination, &converted, sizeof(VARIANT));
    return S_OK;
}
