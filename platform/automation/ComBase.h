// Scalar types, HRESULT codes and GUIDs of the component object runtime.
#pragma once

#include "Win32Errors.h"

#include <cstdint>

using BYTE = std::uint8_t;
using CHAR = char;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using WORD = std::uint16_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using FLOAT = float;
using DOUBLE = double;
using BOOL = std::int32_t;
using HRESULT = std::int32_t;
using SCODE = std::int32_t;
using DISPID = std::int32_t;
using LCID = std::uint32_t;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// BOOL is a 32-bit integer, so callers compare with TRUE or test for nonzero rather than using
// bool.
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// Only the sign decides: S_FALSE (1) counts as success just like S_OK.
constexpr bool SUCCEEDED(HRESULT hr)
{
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr)
{
    return hr < 0;
}

// Builds a failure code from an unsigned literal without narrowing warnings.
constexpr HRESULT makeHResult(std::uint32_t code)
{
    // Reinterprets the bit pattern, so codes with the top bit set, such as 0x80004005, become
    // negative and FAILED holds for them.
    return static_cast<HRESULT>(code);
}

// A Win32 error number as an HRESULT (facility 7).
constexpr HRESULT HRESULT_FROM_WIN32(long error)
{
    // Zero and negative values pass through unchanged, so 0 stays S_OK. A positive error keeps its
    // low 16 bits under 0x80070000: for example, 5 becomes 0x80070005, the value of E_ACCESSDENIED
    // below.
    return error <= 0 ? static_cast<HRESULT>(error)
                      : makeHResult((static_cast<std::uint32_t>(error) & 0xFFFFu) | 0x80070000u);
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = makeHResult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = makeHResult(0x80004002u);
constexpr HRESULT E_POINTER = makeHResult(0x80004003u);
constexpr HRESULT E_ABORT = makeHResult(0x80004004u);
constexpr HRESULT E_FAIL = makeHResult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = makeHResult(0x8000FFFFu);
// These four carry the 0x8007 prefix, so each equals HRESULT_FROM_WIN32 of its low word; for
// example, E_INVALIDARG is HRESULT_FROM_WIN32(0x57).
constexpr HRESULT E_ACCESSDENIED = makeHResult(0x80070005u);
constexpr HRESULT E_HANDLE = makeHResult(0x80070006u);
constexpr HRESULT E_OUTOFMEMORY = makeHResult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = makeHResult(0x80070057u);

// Class, registry and activation failures share 0x8004. ComActivation returns REGDB_E_CLASSNOTREG,
// REGDB_E_READREGDB, CO_E_CLASSSTRING and CO_E_ERRORINDLL from this group.
constexpr HRESULT CLASS_E_NOAGGREGATION = makeHResult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = makeHResult(0x80040111u);
constexpr HRESULT REGDB_E_READREGDB = makeHResult(0x80040150u);
constexpr HRESULT REGDB_E_WRITEREGDB = makeHResult(0x80040151u);
constexpr HRESULT REGDB_E_KEYMISSING = makeHResult(0x80040152u);
constexpr HRESULT REGDB_E_CLASSNOTREG = makeHResult(0x80040154u);
constexpr HRESULT REGDB_E_IIDNOTREG = makeHResult(0x80040155u);
constexpr HRESULT SELFREG_E_TYPELIB = makeHResult(0x80040200u);
constexpr HRESULT SELFREG_E_CLASS = makeHResult(0x80040201u);
constexpr HRESULT CO_E_NOTINITIALIZED = makeHResult(0x800401F0u);
constexpr HRESULT CO_E_CLASSSTRING = makeHResult(0x800401F3u);
constexpr HRESULT CO_E_DLLNOTFOUND = makeHResult(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = makeHResult(0x800401F9u);

// Failures of IDispatch::Invoke and of value coercion, all under 0x8002. DISP_E_OVERFLOW is what
// VarCyFromR8 returns for a value out of range.
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = makeHResult(0x80020001u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = makeHResult(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = makeHResult(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = makeHResult(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = makeHResult(0x80020006u);
constexpr HRESULT DISP_E_NONAMEDARGS = makeHResult(0x80020007u);
constexpr HRESULT DISP_E_BADVARTYPE = makeHResult(0x80020008u);
constexpr HRESULT DISP_E_EXCEPTION = makeHResult(0x80020009u);
constexpr HRESULT DISP_E_OVERFLOW = makeHResult(0x8002000Au);
constexpr HRESULT DISP_E_BADINDEX = makeHResult(0x8002000Bu);
constexpr HRESULT DISP_E_ARRAYISLOCKED = makeHResult(0x8002000Du);
constexpr HRESULT DISP_E_BADPARAMCOUNT = makeHResult(0x8002000Eu);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = makeHResult(0x8002000Fu);

// Type library failures, in the same 0x8002 range.
constexpr HRESULT TYPE_E_REGISTRYACCESS = makeHResult(0x8002801Cu);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = makeHResult(0x8002801Du);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = makeHResult(0x8002802Bu);
constexpr HRESULT TYPE_E_INVDATAREAD = makeHResult(0x80028018u);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = makeHResult(0x80029C4Au);

// Also in the 0x8007 form: HRESULT_FROM_WIN32(0x7A).
constexpr HRESULT STRSAFE_E_INSUFFICIENT_BUFFER = makeHResult(0x8007007Au);

// Locale ids.
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_NEUTRAL = 0x0000;

// The fields give the usual 16-byte layout: one 32-bit value, two 16-bit values and eight single
// bytes.
struct GUID
{
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];

    // Compares field by field, which keeps the comparison usable in constant expressions.
    friend constexpr bool operator==(const GUID& a, const GUID& b)
    {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
            return false;
        for (int i = 0; i < 8; ++i) {
            if (a.Data4[i] != b.Data4[i])
                return false;
        }
        return true;
    }
};

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr IID IID_NULL = GUID_NULL;
constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IPSFactoryBuffer = {0xD5F569D0, 0x593B, 0x101A, {0xB5, 0x69, 0x08, 0x00, 0x2B, 0x2D, 0xBF, 0x7A}};
constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The automation marshaler that serves every dual interface from its type library.
constexpr CLSID CLSID_AutomationMarshaler = {
    0x00020424, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
