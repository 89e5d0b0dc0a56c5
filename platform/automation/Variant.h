// Life and coercion of VARIANTs.
#pragma once

#include "AutomationTypes.h"

// Sets VT_EMPTY without freeing anything.
void VariantInit(VARIANT* value);
// Frees what the VARIANT owns (BSTR, array, interface reference; nothing for
// VT_BYREF) and leaves it VT_EMPTY. DISP_E_ARRAYISLOCKED for a locked array,
// DISP_E_BADVARTYPE for an unknown type.
HRESULT VariantClear(VARIANT* value);
// Deep copy into a cleared destination; references (VT_BYREF) are copied as pointers.
HRESULT VariantCopy(VARIANT* destination, const VARIANT* source);
// Like VariantCopy but copies the referenced value of a VT_BYREF source.
HRESULT VariantCopyInd(VARIANT* destination, const VARIANT* source);

// Flags of VariantChangeType.
constexpr USHORT VARIANT_ALPHABOOL = 0x2; // booleans become "True"/"False" rather than "-1"/"0"

// Converts source (its referenced value when VT_BYREF) to type vt into
// destination, which may be the source itself. Numbers round half to even;
// texts are read and written in the invariant locale; dates as ISO 8601.
// DISP_E_OVERFLOW when the value does not fit, DISP_E_TYPEMISMATCH when the
// types do not convert, DISP_E_BADVARTYPE for an unknown type. On failure the
// destination is left as it was.
HRESULT VariantChangeType(VARIANT* destination, const VARIANT* source, USHORT flags, VARTYPE vt);
