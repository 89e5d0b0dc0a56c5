// An owning VARIANT for C++ callers: cleared on destruction, copied deeply,
// built from the common value types and read back as text.
#pragma once

#include "AutomationTypes.h"

#include <cstdint>
#include <string>
#include <vector>

class ComVariant
{
public:
    ComVariant();
    ~ComVariant();
    ComVariant(const ComVariant& other);
    ComVariant& operator=(const ComVariant& other);
    ComVariant(ComVariant&& other) noexcept;
    ComVariant& operator=(ComVariant&& other) noexcept;

    static ComVariant fromInt32(std::int32_t value);
    static ComVariant fromUInt32(std::uint32_t value);
    static ComVariant fromInt64(std::int64_t value);
    static ComVariant fromUInt64(std::uint64_t value);
    static ComVariant fromDouble(double value);
    static ComVariant fromBool(bool value);
    static ComVariant fromString(const std::string& utf8);
    static ComVariant fromCurrency(CY value);
    static ComVariant fromDate(DATE value);
    static ComVariant fromBytes(const std::vector<std::uint8_t>& bytes);
    // Takes over a VARIANT the caller owned.
    static ComVariant adopt(VARIANT value);

    VARTYPE type() const { return m_value.vt; }
    VARIANT* get() { return &m_value; }
    const VARIANT* get() const { return &m_value; }
    bool isEmpty() const { return m_value.vt == VT_EMPTY; }

    // Conversions through VariantChangeType; false when the value does not convert.
    bool toInt32(std::int32_t& value) const;
    bool toDouble(double& value) const;
    bool toBool(bool& value) const;
    bool toString(std::string& value) const;
    // Bytes of a VT_ARRAY|VT_UI1 value.
    bool toBytes(std::vector<std::uint8_t>& bytes) const;

    // Text of the value: numbers in decimal, booleans "true"/"false", currency
    // with up to four decimals, dates as ISO 8601, byte arrays as hex text
    // ("0A FF 01"), texts as they are; "" for VT_EMPTY.
    std::string text() const;

private:
    VARIANT m_value;
};
