// Allocation of BSTRs (length-prefixed UTF-16 strings).
#pragma once

#include "AutomationTypes.h"

#include <string>

// New string from a NUL-terminated text; null for a null text. Free with SysFreeString.
BSTR SysAllocString(LPCOLESTR text);
// New string of length characters copied from text (or left zeroed when text is null).
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// Replaces *target with a copy of text; false when out of memory.
BOOL SysReAllocString(BSTR* target, LPCOLESTR text);
// Frees a string; null is allowed.
void SysFreeString(BSTR text);
// Length in characters, from the prefix (0 for null).
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

namespace Bstr {

// New BSTR from UTF-8 text; free with SysFreeString.
BSTR fromUtf8(const std::string& text);
// UTF-8 text of a BSTR, using its stored length (embedded NULs included).
std::string toUtf8(BSTR text);

} // namespace Bstr
