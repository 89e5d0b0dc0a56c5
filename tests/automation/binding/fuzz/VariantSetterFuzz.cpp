// Fuzz case for the setter dispatch of setParam and its kin: the input builds
// a VARIANT (any type, by value or by reference, nested references, byte and
// other arrays, any date or currency value). The library's setters are the
// recorders below, found through the fuzzer's own exports. Every outcome must
// follow the dispatch table: the setter of the value's type reached once with
// the converted value, or E_INVALIDARG with no setter reached; an unsupported
// type logs once. Families without entry points must refuse the same values
// and fail the others with E_FAIL.
#include "DriverBinding.h"
#include "DriverMethods.h"

#include "Bstr.h"
#include "DateCurrency.h"
#include "SafeArray.h"
#include "Variant.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace {

// One recorded call into the library. The fields that get filled depend on the setter: number
// holds the bool, the int, the byte count or the log level; real holds the double; text holds the
// string pointer; bytes and parts hold the byte array and the date parts.
struct Call
{
    std::string setter; // "bool", "int", "double", "str", "bytearray", "datetime" or "log"
    long long number = 0;
    double real = 0;
    const libzarn_char* text = nullptr;
    std::vector<unsigned char> bytes;
    // Year, month, day, hour, minute and second, in the order the datetime recorder receives them.
    // All zero for the other setters.
    int parts[6] = {};
};

// Shared by every recorder and by LLVMFuzzerTestOneInput. It is cleared before each setParam, so
// its size counts the calls made by that one dispatch.
std::vector<Call> calls;

// Appends a call and returns a reference to it. The reference lasts only until the next
// emplace_back, so each recorder fills its fields before returning.
Call& record(const char* setter, long long number = 0)
{
    Call& call = calls.emplace_back();
    call.setter = setter;
    call.number = number;
    return call;
}

// Aborts the process, so the fuzzer reports the input as a crash and prints the reason.
void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "variant setter fuzz: %s\n", what);
        std::abort();
    }
}

} // namespace

// C linkage and default visibility keep these functions exported under their library names, so the
// binding can find them in the fuzzer's own image.
#define RECORDER extern "C" __attribute__((visibility("default"))) int
RECORDER libzarn_set_param_bool(libzarn_handle, int, int value)
{
    record("bool", value);
    return 0;
}
// The unsigned value widens into long long without change. Every value from 0 to 4294967295 stays
// non-negative, and checkCall compares it as unsigned long long.
RECORDER libzarn_set_param_int(libzarn_handle, int, unsigned int value)
{
    record("int", value);
    return 0;
}
RECORDER libzarn_set_param_double(libzarn_handle, int, double value)
{
    record("double").real = value;
    return 0;
}
// Only the pointer is kept, not the characters. checkCall requires it to be the very BSTR of the
// VARIANT.
RECORDER libzarn_set_param_str(libzarn_handle, int, const libzarn_char* value)
{
    record("str").text = value;
    return 0;
}
// The count is recorded even when it is zero or negative. Bytes are copied only for a positive
// count, so the pointer is not read for an empty array.
RECORDER libzarn_set_param_bytearray(libzarn_handle, int, const unsigned char* bytes, int count)
{
    Call& call = record("bytearray", count);
    if (count > 0)
        call.bytes.assign(bytes, bytes + count);
    return 0;
}
RECORDER libzarn_set_param_datetime(libzarn_handle, int, int year, int month, int day, int hour, int minute, int second)
{
    Call& call = record("datetime");
    const int parts[6] = {year, month, day, hour, minute, second};
    std::copy(std::begin(parts), std::end(parts), call.parts);
    return 0;
}
// Only the level is kept. A logged refusal must carry level 0 (see LLVMFuzzerTestOneInput).
RECORDER libzarn_log_write(const libzarn_char*, int level, const libzarn_char*)
{
    record("log", level);
    return 0;
}
#undef RECORDER

namespace {

// Reads the input from the front; zeros once it runs out.
class Reader
{
public:
    Reader(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    { }
    // Past the end it yields 0, so any input, even an empty one, builds a complete VARIANT.
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    // Fills sizeof(T) bytes in input order and then copies them into T's storage. Missing bytes
    // are zero.
    template <class T>
    T value()
    {
        unsigned char raw[sizeof(T)] = {};
        for (unsigned char& b : raw)
            b = byte();
        T result;
        std::memcpy(&result, raw, sizeof(T));
        return result;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    // Index of the next unread input byte.
    size_t m_at = 0;
};

// Owns everything a built VARIANT points at.
struct Arena
{
    // A deque, because emplace_back never moves earlier elements. The pvarVal, byref and pparray
    // pointers into cells stay valid while build adds more cells.
    std::deque<VARIANT> cells;
    std::vector<BSTR> strings;
    std::vector<SAFEARRAY*> arrays;
    ~Arena()
    {
        for (BSTR s : strings)
            SysFreeString(s);
        for (SAFEARRAY* a : arrays)
            SafeArrayDestroy(a);
    }
};

// Indexed by kind modulo these 22 entries. Kinds 26 to 31 wrap to 4 to 9, and kind 27 gives 27 %
// 22 = 5, which is VT_R8.
const VARTYPE kTypes[] = {VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR, VT_ERROR, VT_BOOL,
    VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8, VT_UI8, VT_INT, VT_UINT, VT_DECIMAL, VT_DISPATCH, VT_UNKNOWN};

// The plain value of a type in cell (arrays and references apart).
void fillValue(VARIANT& cell, VARTYPE type, Reader& in, Arena& arena)
{
    cell.vt = type;
    switch (type) {
    case VT_BSTR: {
        // Length 0 to 7. Each character is one input byte, so only code units 0 to 255 occur.
        const size_t length = in.byte() % 8;
        std::u16string text;
        for (size_t i = 0; i < length; ++i)
            text.push_back(char16_t(in.byte()));
        // The flag byte is read after the characters. 0xFF gives a null BSTR; any other value
        // gives a string of the read length.
        cell.bstrVal = in.byte() == 0xFF ? nullptr : SysAllocStringLen(text.data(), UINT(text.size()));
        // Null strings are pushed as well, so strings has one entry per VT_BSTR cell.
        arena.strings.push_back(cell.bstrVal);
        break;
    }
    case VT_DISPATCH:
    // Interface pointers are always null, so no object is ever called.
    case VT_UNKNOWN: cell.punkVal = nullptr; break;
    // Every other type, including raw type numbers from kind 25, takes 8 input bytes in llVal.
    // Narrower members such as iVal, fltVal, boolVal and date overlay its leading bytes.
    default: cell.llVal = in.value<long long>(); break;
    }
}

// The tag byte decides the shape: bit 0x80 asks for a reference, and the low five bits give the
// kind. Bits 0x20 and 0x40 are ignored.
VARIANT build(Reader& in, Arena& arena, int depth)
{
    VARIANT v;
    VariantInit(&v);
    const uint8_t tag = in.byte();
    const bool byRef = (tag & 0x80) != 0;
    const unsigned kind = tag & 0x1F;
    if (kind == 22 || kind == 23) { // a one- or two-dimensional array
        // The parity of the next byte picks byte elements or 32-bit integer elements.
        const VARTYPE element = in.byte() % 2 == 0 ? VT_UI1 : VT_I4;
        // A signed lower bound from -128 to 127.
        const LONG lower = in.value<int8_t>();
        // 0 to 15 elements in the first dimension.
        const ULONG count = in.byte() % 16;
        SAFEARRAY* array = nullptr;
        if (kind == 22) {
            array = SafeArrayCreateVector(element, lower, count);
        } else {
            // Each bound is {element count, lower bound}. The first dimension has count elements
            // from lower, and the second has 2 elements from 0.
            SAFEARRAYBOUND bounds[2] = {{count, lower}, {2, 0}};
            array = SafeArrayCreate(element, 2, bounds);
        }
        // Only a one-dimensional byte array takes its contents from the input. The other array
        // shapes consume no content bytes.
        if (array != nullptr && element == VT_UI1 && kind == 22 && count > 0) {
            void* data = nullptr;
            if (SUCCEEDED(SafeArrayAccessData(array, &data))) {
                for (ULONG i = 0; i < count; ++i)
                    static_cast<unsigned char*>(data)[i] = in.byte();
                SafeArrayUnaccessData(array);
            }
        }
        // The pointer is pushed even when creation returned null.
        arena.arrays.push_back(array);
        // The cell stores the array pointer, so a reference form can point at cell.parray, whose
        // address is fixed in the deque.
        VARIANT& cell = arena.cells.emplace_back();
        VariantInit(&cell);
        cell.parray = array;
        v.vt = VARTYPE(VT_ARRAY | element | (byRef ? VT_BYREF : 0));
        if (byRef)
            v.pparray = &cell.parray;
        else
            v.parray = array;
        return v;
    }
    // The depth cap of 12 ends the recursion. At depth 12, kind 24 falls through to kTypes[24 %
    // 22], which is VT_I2.
    if (kind == 24 && depth < 12) { // a reference to a VARIANT, possibly nested
        VARIANT& cell = arena.cells.emplace_back();
        // The whole nested VARIANT is read first, and the null flag byte after it.
        cell = build(in, arena, depth + 1);
        v.vt = VT_BYREF | VT_VARIANT;
        v.pvarVal = in.byte() == 0xFF ? nullptr : &cell;
        return v;
    }
    // VT_BYREF is cleared, so this is never a reference, but any other bits of the raw type number
    // stay.
    if (kind == 25) { // a type number of any value, by value only
        fillValue(v, VARTYPE(in.value<uint16_t>() & ~VT_BYREF), in, arena);
        return v;
    }
    // Kind 3 gives VT_I4. A by-value kind is filled into v itself.
    const VARTYPE type = kTypes[kind % std::size(kTypes)];
    if (!byRef) {
        fillValue(v, type, in, arena);
        return v;
    }
    // The referenced value lives in a deque cell, and v only points at it.
    VARIANT& cell = arena.cells.emplace_back();
    VariantInit(&cell);
    fillValue(cell, type, in, arena);
    v.vt = VARTYPE(VT_BYREF | type);
    v.byref = &cell.llVal; // every member of the union starts there
    return v;
}

// A day and time as days since 1899-12-30 on one running scale (the
// automation date counts the days before that backwards, the time forwards).
double moment(double date)
{
    // Example: -1.25 has whole part -1 and fraction 0.25, so it gives -0.75, six hours into the
    // day before the epoch. 1.25 stays 1.25.
    const double whole = std::trunc(date);
    return whole + std::fabs(date - whole);
}

// The outcome the dispatch table predicts. The defaults mean refused with nothing reached.
struct Expected
{
    HRESULT hr = E_INVALIDARG;
    const char* setter = nullptr; // null: none reached
};

// The dispatch table of the setters, applied to v.
Expected expect(const VARIANT& v, int depth)
{
    const bool byRef = (v.vt & VT_BYREF) != 0;
    const VARTYPE type = VARTYPE(v.vt & ~VT_BYREF);
    const VARIANT* value = &v;
    VARIANT referenced;
    // A scalar reference is read through a local copy of the 8 bytes it points at. Referenced
    // arrays and VARIANTs keep v, since their cases read v's own pointers.
    if (byRef && type != VT_VARIANT && (type & VT_ARRAY) == 0) {
        VariantInit(&referenced);
        // The referenced cell is a full VARIANT built in the arena, so 8 bytes are always there to
        // read.
        std::memcpy(&referenced.llVal, v.byref, sizeof(LONGLONG));
        value = &referenced;
    }
    // Whole numbers: negative or wider than 32 bits is refused.
    auto whole = [](bool refused) { return refused ? Expected{E_INVALIDARG, nullptr} : Expected{S_OK, "int"}; };
    switch (type) {
    case VT_BOOL: return {S_OK, "bool"};
    // VT_I2 with -1 is refused without a call; 5 expects the int setter.
    case VT_I2: return whole(value->iVal < 0);
    case VT_I4: return whole(value->lVal < 0);
    case VT_INT: return whole(value->intVal < 0);
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT: return whole(false);
    case VT_I8:
    // The unsigned view refuses every negative VT_I8, because its high bits are set. 0xFFFFFFFF
    // passes, while 0x100000000 is refused.
    case VT_UI8: return whole((value->ullVal >> 32) != 0);
    case VT_R4:
    case VT_R8:
    // Currency also goes to the double setter. checkCall compares it after scaling by 10000.
    case VT_CY: return {S_OK, "double"};
    case VT_DATE: return {S_OK, "datetime"};
    case VT_BSTR: return {S_OK, "str"};
    // A referenced byte array is logged and refused. By value it is accepted only with one
    // dimension, so the 2-by-count arrays of kind 23 are refused without a log. Arrays of VT_I4
    // fall to the default case.
    case VT_ARRAY | VT_UI1:
        if (byRef)
            return {E_INVALIDARG, "log"};
        return SafeArrayGetDim(v.parray) == 1 ? Expected{S_OK, "bytearray"} : Expected{E_INVALIDARG, nullptr};
    case VT_VARIANT:
        // A VARIANT of type VT_VARIANT by value is unsupported and logged.
        if (!byRef)
            return {E_INVALIDARG, "log"};
        // A null reference is refused without a log. So is the ninth nested reference, which
        // reaches depth 8, under build's cap of 12.
        if (v.pvarVal == nullptr || depth >= 8)
            return {E_INVALIDARG, nullptr};
        return expect(*v.pvarVal, depth + 1);
    // VT_EMPTY, VT_NULL, VT_ERROR, VT_I1, VT_DECIMAL, the interface types and raw type numbers end
    // here: refused, with one log call.
    default: return {E_INVALIDARG, "log"};
    }
}

// The innermost VARIANT a chain of references leads to.
const VARIANT& target(const VARIANT& v)
{
    // Follows non-null references to the end. The chains built here are acyclic and at most 12
    // deep.
    const VARIANT* at = &v;
    while (at->vt == (VT_BYREF | VT_VARIANT) && at->pvarVal != nullptr)
        at = at->pvarVal;
    return *at;
}

// Reads a member either from the VARIANT itself or, for a reference, by copying sizeof(T) bytes
// from byref.
template <class T>
T valueOf(const VARIANT& v, T VARIANT::*member)
{
    if ((v.vt & VT_BYREF) == 0)
        return v.*member;
    T result;
    std::memcpy(&result, v.byref, sizeof(T));
    return result;
}

void checkCall(const VARIANT& given, const Call& call)
{
    // Accepted references pass through to the innermost VARIANT, so the expected values come from
    // there.
    const VARIANT& v = target(given);
    const VARTYPE type = VARTYPE(v.vt & ~VT_BYREF);
    if (call.setter == "int") {
        // Signed types reach here only when non-negative, so their casts to unsigned keep the
        // value. VT_I8 and VT_UI8 use the default ullVal.
        unsigned long long expected = 0;
        switch (type) {
        case VT_I2: expected = unsigned(valueOf(v, &VARIANT::iVal)); break;
        case VT_I4: expected = unsigned(valueOf(v, &VARIANT::lVal)); break;
        case VT_INT: expected = unsigned(valueOf(v, &VARIANT::intVal)); break;
        case VT_UI1: expected = valueOf(v, &VARIANT::bVal); break;
        case VT_UI2: expected = valueOf(v, &VARIANT::uiVal); break;
        case VT_UI4: expected = valueOf(v, &VARIANT::ulVal); break;
        case VT_UINT: expected = valueOf(v, &VARIANT::uintVal); break;
        default: expected = valueOf(v, &VARIANT::ullVal); break;
        }
        require(static_cast<unsigned long long>(call.number) == expected, "int setter got another value");
    } else if (call.setter == "bool") {
        // Any non-zero boolVal must arrive as 1, and zero as 0.
        require(call.number == (valueOf(v, &VARIANT::boolVal) != 0 ? 1 : 0), "bool setter got another value");
    } else if (call.setter == "double" && type != VT_CY) {
        // memcmp lets a NaN match when its bits are equal, and == lets 0.0 match -0.0. A VT_R4
        // value is widened first.
        const double expected = type == VT_R4 ? double(valueOf(v, &VARIANT::fltVal)) : valueOf(v, &VARIANT::dblVal);
        require(std::memcmp(&expected, &call.real, sizeof(double)) == 0 || expected == call.real,
            "double setter got another value");
    } else if (call.setter == "double") {
        // int64 holds the amount times 10000. For example, 12345 must arrive as about 1.2345,
        // within a relative 1e-12.
        const double scaled = double(valueOf(v, &VARIANT::cyVal).int64);
        require(std::fabs(call.real * 10000.0 - scaled) <= std::fabs(scaled) * 1e-12, "currency converted wrongly");
    } else if (call.setter == "str") {
        require(call.text == valueOf(v, &VARIANT::bstrVal), "string setter got another pointer");
    } else if (call.setter == "bytearray") {
        // Count = upper - lower + 1. Bounds -3 to 1 give 5, and an empty vector has upper = lower
        // - 1, which gives 0.
        LONG lower = 0;
        LONG upper = -1;
        SafeArrayGetLBound(v.parray, 1, &lower);
        SafeArrayGetUBound(v.parray, 1, &upper);
        require(call.number == upper - lower + 1, "byte count differs from the array's bounds");
        void* data = nullptr;
        SafeArrayAccessData(v.parray, &data);
        // The bytes are compared only when there are any.
        require(call.number == 0 || std::memcmp(data, call.bytes.data(), call.bytes.size()) == 0, "bytes differ");
        SafeArrayUnaccessData(v.parray);
    } else if (call.setter == "datetime") {
        const double date = valueOf(v, &VARIANT::date);
        const int* p = call.parts;
        // All six parts at -1 means the value was passed on as not convertible.
        const bool none = p[0] == -1 && p[1] == -1 && p[2] == -1 && p[3] == -1 && p[4] == -1 && p[5] == -1;
        // Inside this range a conversion is required. Outside it, either outcome passes.
        if (date > -657000.0 && date < 2958000.0)
            require(!none, "a date in range was not converted");
        if (none)
            return;
        SYSTEMTIME time{};
        time.wYear = WORD(p[0]);
        time.wMonth = WORD(p[1]);
        time.wDay = WORD(p[2]);
        time.wHour = WORD(p[3]);
        time.wMinute = WORD(p[4]);
        time.wSecond = WORD(p[5]);
        // The parts are turned back into a DATE and compared on the running scale, within 0.6 of
        // the 86400 seconds in a day.
        DATE back = 0;
        require(SystemTimeToVariantTime(&time, &back), "the parts are no calendar time");
        require(std::fabs(moment(back) - moment(date)) <= 0.6 / 86400.0, "the parts are another moment");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The recorders above are the library: the fuzzer's own exports.
    static DriverBinding binding(DriverBinding::Kind::Plain);
    // The binding is made once, through static initialisation, against the handle of the main
    // program.
    static const bool bound = (binding.bind(::dlopen(nullptr, RTLD_NOW)), true);
    (void)bound;
    // Built once over the bound binding and reused for every input.
    static DriverMethods methods(binding);

    Reader in(data, size);
    Arena arena;
    const VARIANT v = build(in, arena, 0);
    // The prediction comes from v alone, before any call, so it cannot be swayed by what the
    // recorders saw.
    const Expected expected = expect(v, 0);

    // Empties the log left by earlier inputs, so only this call is counted.
    calls.clear();
    const HRESULT hr = methods.setParam(DriverParamFamily::Plain, 65536, v);
    require(hr == expected.hr, "another HRESULT than the table gives");
    if (expected.setter == nullptr) {
        require(calls.empty(), "a refused value reached the library");
    } else {
        require(calls.size() == 1 && calls[0].setter == expected.setter, "not the setter of the value's type");
        // With a setter expected but a failing HRESULT, the table's setter is "log", and its level
        // must be 0.
        if (hr == S_OK)
            checkCall(v, calls[0]);
        else
            require(calls[0].number == 0, "the refusal was not logged as an error");
    }

    // The non-printable family has no entry points here: the same refusals,
    // E_FAIL for what would have reached a setter.
    calls.clear();
    // The same value in a family with no bound setters. What was accepted must now fail with
    // E_FAIL; refusals keep their HRESULT.
    const HRESULT unbound = methods.setParam(DriverParamFamily::NonPrintable, 65536, v);
    const bool reachesSetter = expected.hr == S_OK;
    require(unbound == (reachesSetter ? E_FAIL : expected.hr), "missing entry point checked before the value");
    // Unsupported types still log once here; nothing else may reach the library.
    require(calls.size() == (expected.setter != nullptr && std::string(expected.setter) == "log" ? 1u : 0u),
        "the unbound family reached the library");
    return 0;
}
