// Text forms of GUIDs: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include "ComBase.h"

#include <string>

namespace Guid {

// Upper-case registry form with braces.
std::string toString(REFGUID guid);

// Accepts the braced form in either case; false for anything else.
bool fromString(const std::string& text, GUID& guid);

} // namespace Guid

// The platform's names for the same conversions.
HRESULT CLSIDFromString(const std::string& text, CLSID* clsid);
std::string StringFromGUID2(REFGUID guid);
