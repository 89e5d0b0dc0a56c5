// Symbolic names of the HRESULT codes this runtime knows, for tools and logs.
#pragma once

#include "ComBase.h"

#include <string>

namespace HResultNames {

// "E_INVALIDARG" for 0x80070057; "HRESULT" for a code without a name.
std::string name(HRESULT hr);

// "0x80070057": 0x and eight upper-case hexadecimal digits.
std::string hex(HRESULT hr);

} // namespace HResultNames
