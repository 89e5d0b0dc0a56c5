/*
 * Implements one-dimensional SAFEARRAYs over a calloc'd buffer. SafeArrayCreateVector fixes the
 * element type, size, lower bound and count. The lock count keeps Destroy and Redim from acting
 * while the data is being accessed. BSTR arrays own their strings, which Destroy, Redim and Copy
 * free or duplicate. Only the element types that elementSize lists can be stored.
 */
#include "SafeArray.h"

#include "Bstr.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;

// Returns 0 for any other type, which SafeArrayCreateVector treats as unsupported.
ULONG elementSize(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE: return 8;
    case VT_BSTR: return sizeof(BSTR);
    default: return 0;
    }
}

void freeBstrElements(SAFEARRAY* array, ULONG from, ULONG to)
{
    // Only arrays flagged FADF_BSTR own strings; other element types need no freeing.
    if ((array->fFeatures & FADF_BSTR) == 0 || array->pvData == nullptr)
        return;
    auto* items = static_cast<BSTR*>(array->pvData);
    for (ULONG i = from; i < to; ++i) {
        SysFreeString(items[i]);
        // Nulling each slot leaves no pointer to a freed string in the buffer.
        items[i] = nullptr;
    }
}

} // namespace

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count)
{
    const ULONG size = elementSize(vt);
    if (size == 0)
        return nullptr;
    auto* array = new (std::nothrow) SAFEARRAY{};
    if (array == nullptr)
        return nullptr;
    array->cDims = 1;
    // FADF_BSTR marks the elements as strings this array must free.
    array->fFeatures = static_cast<USHORT>(FADF_HAVEVARTYPE | (vt == VT_BSTR ? FADF_BSTR : 0));
    array->cbElements = size;
    array->vt = vt;
    array->rgsabound[0].cElements = count;
    array->rgsabound[0].lLbound = lowerBound;
    if (count > 0) {
        // calloc zeroes the buffer, so BSTR elements start as null and numbers as zero; a zero
        // count leaves pvData null.
        array->pvData = std::calloc(count, size);
        if (array->pvData == nullptr) {
            delete array;
            return nullptr;
        }
    }
    return array;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds)
{
    // Only one dimension is supported.
    if (dims != 1 || bounds == nullptr)
        return nullptr;
    return SafeArrayCreateVector(vt, bounds[0].lLbound, bounds[0].cElements);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array)
{
    if (array == nullptr)
        return S_OK;
    // A locked array is still being accessed, so it is left intact.
    if (array->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    freeBstrElements(array, 0, array->rgsabound[0].cElements);
    std::free(array->pvData);
    delete array;
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array)
{
    if (array == nullptr)
        return E_INVALIDARG;
    // Stops the counter at its maximum instead of letting it wrap to zero.
    if (array->cLocks == 0xFFFFFFFFu)
        return E_UNEXPECTED;
    ++array->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array)
{
    if (array == nullptr)
        return E_INVALIDARG;
    if (array->cLocks == 0)
        return E_UNEXPECTED;
    --array->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data)
{
    if (array == nullptr || data == nullptr)
        return E_INVALIDARG;
    // Access counts as a lock, so each successful call must be paired with SafeArrayUnaccessData
    // before Destroy or Redim will act.
    const HRESULT hr = SafeArrayLock(array);
    if (FAILED(hr))
        return hr;
    *data = array->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array)
{
    return SafeArrayUnlock(array);
}

HRESULT SafeArrayRedim(SAFEARRAY* array, SAFEARRAYBOUND* newBound)
{
    if (array == nullptr || newBound == nullptr)
        return E_INVALIDARG;
    if (array->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    const ULONG oldCount = array->rgsabound[0].cElements;
    const ULONG newCount = newBound->cElements;
    // Strings beyond the new end are freed before the buffer shrinks, while they can still be
    // reached.
    if (newCount < oldCount)
        freeBstrElements(array, newCount, oldCount);
    if (newCount == 0) {
        std::free(array->pvData);
        array->pvData = nullptr;
    } else {
        void* data = std::realloc(array->pvData, static_cast<size_t>(newCount) * array->cbElements);
        if (data == nullptr)
            return E_OUTOFMEMORY;
        if (newCount > oldCount) {
            // Growing from 2 to 5 eight-byte elements zeroes bytes 16 to 39, so the new slots read
            // as zero or null.
            std::memset(static_cast<unsigned char*>(data) + static_cast<size_t>(oldCount) * array->cbElements, 0,
                static_cast<size_t>(newCount - oldCount) * array->cbElements);
        }
        array->pvData = data;
    }
    // Only the element count is taken from newBound; the lower bound stays as it was.
    array->rgsabound[0].cElements = newCount;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound)
{
    if (array == nullptr || bound == nullptr)
        return E_INVALIDARG;
    if (dim != 1)
        return DISP_E_BADINDEX;
    *bound = array->rgsabound[0].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound)
{
    if (array == nullptr || bound == nullptr)
        return E_INVALIDARG;
    if (dim != 1)
        return DISP_E_BADINDEX;
    *bound = static_cast<LONG>(static_cast<LONGLONG>(array->rgsabound[0].lLbound) + array->rgsabound[0].cElements - 1);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array)
{
    return array == nullptr ? 0 : array->cDims;
}

UINT SafeArrayGetElemsize(SAFEARRAY* array)
{
    return array == nullptr ? 0 : array->cbElements;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt)
{
    if (array == nullptr || vt == nullptr)
        return E_INVALIDARG;
    *vt = array->vt;
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy)
{
    if (source == nullptr || copy == nullptr)
        return E_INVALIDARG;
    *copy = nullptr;
    SAFEARRAY* result = SafeArrayCreateVector(source->vt, source->rgsabound[0].lLbound, source->rgsabound[0].cElements);
    if (result == nullptr)
        return E_OUTOFMEMORY;
    const ULONG count = source->rgsabound[0].cElements;
    // BSTR elements are duplicated so each array frees only its own strings; null elements stay
    // null from calloc.
    if (source->vt == VT_BSTR) {
        auto* from = static_cast<BSTR*>(source->pvData);
        auto* to = static_cast<BSTR*>(result->pvData);
        for (ULONG i = 0; i < count; ++i) {
            if (from[i] != nullptr) {
                to[i] = SysAllocStringLen(from[i], SysStringLen(from[i]));
                if (to[i] == nullptr) {
                    // Destroying the partial copy frees the strings already duplicated, since the
                    // result carries FADF_BSTR.
                    SafeArrayDestroy(result);
                    return E_OUTOFMEMORY;
                }
            }
        }
    } else if (count > 0) {
        std::memcpy(result->pvData, source->pvData, static_cast<size_t>(count) * source->cbElements);
    }
    *copy = result;
    return S_OK;
}
