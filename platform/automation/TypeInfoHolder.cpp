/*
 * Serves the IDispatch calls for one interface named by libid, version and IID. ensureLoaded loads
 * the registered library under the mutex on first use, takes the interface's TypeInfo, and fills
 * an exact-case name cache. After that, getTypeInfo, getIDsOfNames and invoke are answered from
 * that TypeInfo until release() drops it. The next call then loads it again.
 */
#include "TypeInfoHolder.h"

#include "TypeInfo.h"
#include "TypeLibrary.h"
#include "TypeLibraryRegistration.h"
#include "Utf16.h"

TypeInfoHolder::TypeInfoHolder(const GUID& libid, WORD major, WORD minor, const IID& iid)
    : m_libid(libid)
    , m_major(major)
    , m_minor(minor)
    , m_iid(iid)
{ }

TypeInfoHolder::~TypeInfoHolder()
{
    release();
}

void TypeInfoHolder::release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_typeInfo != nullptr) {
        m_typeInfo->Release();
        m_typeInfo = nullptr;
    }
    m_names.clear();
}

HRESULT TypeInfoHolder::ensureLoaded(LCID lcid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Once loaded, later calls skip the load, so the lcid only affects the first load.
    if (m_typeInfo != nullptr)
        return S_OK;
    TypeLibrary* library = nullptr;
    HRESULT hr = LoadRegTypeLib(m_libid, m_major, m_minor, lcid, &library);
    if (FAILED(hr))
        return hr;
    TypeInfo* info = nullptr;
    hr = library->GetTypeInfoOfGuid(m_iid, &info);
    // The library reference can be dropped here because the TypeInfo holds its own reference on
    // the library.
    library->Release();
    if (FAILED(hr))
        return hr;
    for (const FunctionDescription& function : info->description().functions)
        m_names.emplace(Utf16::fromUtf8(function.name), function.memberId);
    m_typeInfo = info;
    return S_OK;
}

HRESULT TypeInfoHolder::getTypeInfoCount(UINT* count) const
{
    if (count == nullptr)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT TypeInfoHolder::getTypeInfo(UINT index, LCID lcid, TypeInfo** typeInfo)
{
    if (typeInfo == nullptr)
        return E_POINTER;
    *typeInfo = nullptr;
    if (index != 0)
        return DISP_E_BADINDEX;
    const HRESULT hr = ensureLoaded(lcid);
    if (FAILED(hr))
        return hr;
    m_typeInfo->AddRef();
    *typeInfo = m_typeInfo;
    return S_OK;
}

HRESULT TypeInfoHolder::getIDsOfNames(LPOLESTR* names, UINT count, LCID lcid, DISPID* dispIds)
{
    if (names == nullptr || dispIds == nullptr)
        return E_POINTER;
    const HRESULT hr = ensureLoaded(lcid);
    if (FAILED(hr))
        return hr;
    // The cache is only used for a lone member name; lookups with parameter names or with a cache
    // miss go to the TypeInfo's case-insensitive lookup.
    if (count == 1 && names[0] != nullptr) {
        const auto it = m_names.find(std::u16string(names[0]));
        if (it != m_names.end()) {
            dispIds[0] = it->second;
            return S_OK;
        }
    }
    return m_typeInfo->GetIDsOfNames(names, count, dispIds);
}

HRESULT TypeInfoHolder::invoke(DispatchTarget* target, DISPID dispId, LCID lcid, WORD flags, DISPPARAMS* params,
    VARIANT* result, EXCEPINFO* excepInfo, UINT* argError)
{
    const HRESULT hr = ensureLoaded(lcid);
    if (FAILED(hr))
        return hr;
    return m_typeInfo->Invoke(target, dispId, flags, params, result, excepInfo, argError);
}
