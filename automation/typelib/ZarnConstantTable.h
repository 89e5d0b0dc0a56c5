// The table of named constants (parameter ids, error codes, setting keys and
// the smaller families) that both automation interfaces serve as read-only
// properties.
#pragma once

#include "ComBase.h"

#include <cstdint>
#include <span>

struct ZarnConstantFamily
{
    const char* prefix; // shared by some families (LIBZARN_RT_, LIBZARN_DT_, ...)
    DISPID firstDispId; // of the first member in table order
    int memberCount;
};

struct ZarnConstant
{
    int family; // index into zarnConstantFamilies()
    const char* name;
    DISPID dispId;
    std::int32_t value; // for integer constants
    const char* text;   // for the setting keys (a BSTR property); null otherwise
};

std::span<const ZarnConstantFamily> zarnConstantFamilies();
// Every constant, family by family.
std::span<const ZarnConstant> zarnConstants();
// Null when no constant has that DISPID.
const ZarnConstant* findZarnConstant(DISPID dispId);
