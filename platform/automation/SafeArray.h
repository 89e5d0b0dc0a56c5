// One-dimensional SAFEARRAYs (bytes in practice; any fixed-size element type
// and BSTR elements are accepted). Resizing or destroying a locked array fails
// with DISP_E_ARRAYISLOCKED, as on the platform.
#pragma once

#include "AutomationTypes.h"

// New array of count elements starting at lowerBound, zero-filled; null when
// the element type is not supported or memory is short.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count);
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds);
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayLock(SAFEARRAY* array);
HRESULT SafeArrayUnlock(SAFEARRAY* array);
// Lock plus the data pointer.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
// Changes the element count (the lower bound of newBound is ignored, as the
// platform keeps the bound); added elements are zero.
HRESULT SafeArrayRedim(SAFEARRAY* array, SAFEARRAYBOUND* newBound);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy);
