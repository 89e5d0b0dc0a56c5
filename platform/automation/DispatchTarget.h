// What standard invocation calls on an object once the type information has
// found the member and coerced the arguments to their declared types.
#pragma once

#include "TypeDescriptions.h"

class DispatchTarget
{
public:
    // arguments: one per non-retval parameter, in declared order. A parameter
    // declared VT_VARIANT gets the caller's VARIANT unchanged (VT_BYREF
    // included); others hold a coerced copy that the caller clears afterwards.
    // result: VT_EMPTY on entry; set to the retval's type when the function has
    // a retval. The returned HRESULT reaches the client unchanged.
    virtual HRESULT invokeFunction(const FunctionDescription& function, VARIANT* arguments, VARIANT* result) = 0;

protected:
    ~DispatchTarget() = default;
};
