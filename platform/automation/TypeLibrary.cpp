/*
 * Holds a parsed TypeLibraryDescription behind a reference count and hands out TypeInfo objects
 * for its types. Each GetTypeInfo call builds a new TypeInfo, which takes a reference on the
 * library, so the library outlives every TypeInfo it returned.
 */
#include "TypeLibrary.h"

#include "TypeInfo.h"

#include <new>

TypeLibrary* TypeLibrary::create(TypeLibraryDescription description)
{
    // Returns null instead of throwing when memory is short.
    return new (std::nothrow) TypeLibrary(std::move(description));
}

TypeLibrary::TypeLibrary(TypeLibraryDescription description)
    : m_description(std::move(description))
{ }

HRESULT TypeLibrary::QueryInterface(REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ITypeLib) {
        *object = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG TypeLibrary::AddRef()
{
    return ++m_references;
}

ULONG TypeLibrary::Release()
{
    const ULONG left = --m_references;
    if (left == 0)
        delete this;
    return left;
}

UINT TypeLibrary::GetTypeInfoCount() const
{
    return static_cast<UINT>(m_description.types.size());
}

HRESULT TypeLibrary::GetTypeInfo(UINT index, TypeInfo** info)
{
    if (info == nullptr)
        return E_INVALIDARG;
    *info = nullptr;
    if (index >= m_description.types.size())
        return TYPE_E_ELEMENTNOTFOUND;
    *info = new (std::nothrow) TypeInfo(this, index);
    return *info == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT TypeLibrary::GetTypeInfoOfGuid(REFGUID guid, TypeInfo** info)
{
    if (info == nullptr)
        return E_INVALIDARG;
    *info = nullptr;
    // The first type with the GUID wins, and no type with that GUID yields TYPE_E_ELEMENTNOTFOUND.
    for (UINT i = 0; i < m_description.types.size(); ++i) {
        if (m_description.types[i].guid == guid)
            return GetTypeInfo(i, info);
    }
    return TYPE_E_ELEMENTNOTFOUND;
}
