/*
 * Wraps one VARIANT with value semantics. Constructors start it empty, and the factories set vt
 * along with the matching union member. The destructor and move assignment clear it, and copies go
 * through VariantCopy. Reads coerce into a local VARIANT with VariantChangeType, except byte
 * arrays, which are read straight from the SAFEARRAY.
 */
#include "ComVariant.h"

#include "Bstr.h"
#include "DateCurrency.h"
#include "SafeArray.h"
#include "Variant.h"

#include <cstdio>
#include <cstring>

ComVariant::ComVariant()
{
    VariantInit(&m_value);
}

ComVariant::~ComVariant()
{
    VariantClear(&m_value);
}

ComVariant::ComVariant(const ComVariant& other)
{
    VariantInit(&m_value);
    VariantCopy(&m_value, &other.m_value);
}

ComVariant& ComVariant::operator=(const ComVariant& other)
{
    if (this != &other)
        VariantCopy(&m_value, &other.m_value);
    return *this;
}

ComVariant::ComVariant(ComVariant&& other) noexcept
{
    // Takes the bits as they are and re-initialises the source, so only this object releases any
    // string, array or interface they refer to.
    m_value = other.m_value;
    VariantInit(&other.m_value);
}

ComVariant& ComVariant::operator=(ComVariant&& other) noexcept
{
    if (this != &other) {
        // Clears first so that whatever this object owned is released before it is overwritten.
        VariantClear(&m_value);
        m_value = other.m_value;
        VariantInit(&other.m_value);
    }
    return *this;
}

ComVariant ComVariant::adopt(VARIANT value)
{
    ComVariant v;
    // v starts empty and owns nothing, so overwriting it leaks nothing; from here v's destructor
    // releases the adopted contents.
    v.m_value = value;
    return v;
}

ComVariant ComVariant::fromInt32(std::int32_t value)
{
    ComVariant v;
    v.m_value.vt = VT_I4;
    v.m_value.lVal = value;
    return v;
}

ComVariant ComVariant::fromUInt32(std::uint32_t value)
{
    ComVariant v;
    v.m_value.vt = VT_UI4;
    v.m_value.ulVal = value;
    return v;
}

ComVariant ComVariant::fromInt64(std::int64_t value)
{
    ComVariant v;
    v.m_value.vt = VT_I8;
    v.m_value.llVal = value;
    return v;
}

ComVariant ComVariant::fromUInt64(std::uint64_t value)
{
    ComVariant v;
    v.m_value.vt = VT_UI8;
    v.m_value.ullVal = value;
    return v;
}

ComVariant ComVariant::fromDouble(double value)
{
    ComVariant v;
    v.m_value.vt = VT_R8;
    v.m_value.dblVal = value;
    return v;
}

ComVariant ComVariant::fromBool(bool value)
{
    ComVariant v;
    v.m_value.vt = VT_BOOL;
    v.m_value.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

ComVariant ComVariant::fromString(const std::string& utf8)
{
    ComVariant v;
    v.m_value.vt = VT_BSTR;
    v.m_value.bstrVal = Bstr::fromUtf8(utf8);
    return v;
}

ComVariant ComVariant::fromCurrency(CY value)
{
    ComVariant v;
    v.m_value.vt = VT_CY;
    v.m_value.cyVal = value;
    return v;
}

ComVariant ComVariant::fromDate(DATE value)
{
    ComVariant v;
    v.m_value.vt = VT_DATE;
    v.m_value.date = value;
    return v;
}

ComVariant ComVariant::fromBytes(const std::vector<std::uint8_t>& bytes)
{
    ComVariant v;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    // If the array cannot be created, the result stays VT_EMPTY rather than holding a null array.
    if (array == nullptr)
        return v;
    // VT_UI1 elements are one byte each, so the element count is also the byte count to copy.
    if (!bytes.empty())
        std::memcpy(array->pvData, bytes.data(), bytes.size());
    v.m_value.vt = VT_ARRAY | VT_UI1;
    v.m_value.parray = array;
    return v;
}

bool ComVariant::toInt32(std::int32_t& value) const
{
    VARIANT converted;
    VariantInit(&converted);
    // Flags 0 ask for the default coercion. A VT_I4 result holds no allocated memory, so converted
    // needs no clearing.
    if (FAILED(VariantChangeType(&converted, &m_value, 0, VT_I4)))
        return false;
    value = converted.lVal;
    return true;
}

bool ComVariant::toDouble(double& value) const
{
    VARIANT converted;
    VariantInit(&converted);
    if (FAILED(VariantChangeType(&converted, &m_value, 0, VT_R8)))
        return false;
    value = converted.dblVal;
    return true;
}

bool ComVariant::toBool(bool& value) const
{
    VARIANT converted;
    VariantInit(&converted);
    if (FAILED(VariantChangeType(&converted, &m_value, 0, VT_BOOL)))
        return false;
    value = converted.boolVal != VARIANT_FALSE;
    return true;
}

bool ComVariant::toString(std::string& value) const
{
    VARIANT converted;
    VariantInit(&converted);
    if (FAILED(VariantChangeType(&converted, &m_value, VARIANT_ALPHABOOL, VT_BSTR)))
        return false;
    value = Bstr::toUtf8(converted.bstrVal);
    // Unlike the numeric reads, the converted value is an allocated BSTR that must be freed here.
    VariantClear(&converted);
    return true;
}

bool ComVariant::toBytes(std::vector<std::uint8_t>& bytes) const
{
    SAFEARRAY* array = nullptr;
    if (m_value.vt == (VT_ARRAY | VT_UI1))
        array = m_value.parray;
    else if (m_value.vt == (VT_BYREF | VT_ARRAY | VT_UI1) && m_value.pparray != nullptr)
        array = *m_value.pparray;
    else
        return false;
    bytes.clear();
    // A null array reads as an empty byte list and still succeeds.
    if (array == nullptr)
        return true;
    const auto* data = static_cast<const std::uint8_t*>(array->pvData);
    bytes.assign(data, data + array->rgsabound[0].cElements);
    return true;
}

std::string ComVariant::text() const
{
    // Masking VT_BYREF lets a by-reference value take the same branch as its direct form.
    const VARTYPE base = static_cast<VARTYPE>(m_value.vt & ~VT_BYREF);
    if (base == VT_EMPTY)
        return {};
    if (base == VT_NULL)
        return "null";
    if (base == (VT_ARRAY | VT_UI1)) {
        std::vector<std::uint8_t> bytes;
        toBytes(bytes);
        std::string out;
        // Two hex digits plus the NUL fit in four bytes; the bytes 0x0A, 0xFF, 0x01 come out as
        // "0A FF 01".
        char hex[4];
        for (size_t i = 0; i < bytes.size(); ++i) {
            std::snprintf(hex, sizeof(hex), "%02X", bytes[i]);
            if (i > 0)
                out.push_back(' ');
            out += hex;
        }
        return out;
    }
    // Booleans are spelled here rather than by VT_BSTR coercion, so the text is always "true" or
    // "false".
    if (base == VT_BOOL) {
        bool value = false;
        toBool(value);
        return value ? "true" : "false";
    }
    std::string value;
    if (toString(value))
        return value;
    // The number shown is the full vt, array and by-reference flags included.
    return "(VT " + std::to_string(m_value.vt) + ")";
}
