// Server side of IDispatch for an interface described by a registered type
// library: loads the library through the registry on first use, keeps the
// interface's type information and a case-sensitive name cache until
// release(), and answers GetTypeInfo, GetIDsOfNames and Invoke from them.
// Thread-safe: the first load is serialised by the holder's mutex.
#pragma once

#include "ComInterfaces.h"
#include "DispatchTarget.h"

#include <map>
#include <mutex>
#include <string>

class TypeInfoHolder
{
public:
    TypeInfoHolder(const GUID& libid, WORD major, WORD minor, const IID& iid);
    ~TypeInfoHolder();

    TypeInfoHolder(const TypeInfoHolder&) = delete;
    TypeInfoHolder& operator=(const TypeInfoHolder&) = delete;

    HRESULT getTypeInfoCount(UINT* count) const;
    // New reference; TYPE_E_LIBNOTREGISTERED (or the load's error) when the
    // library cannot be loaded through the registry.
    HRESULT getTypeInfo(UINT index, LCID lcid, TypeInfo** typeInfo);
    // One name is looked up in the exact-case cache first, then without case.
    HRESULT getIDsOfNames(LPOLESTR* names, UINT count, LCID lcid, DISPID* dispIds);
    HRESULT invoke(DispatchTarget* target, DISPID dispId, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
        EXCEPINFO* excepInfo, UINT* argError);

    // Drops the type information (module unload).
    void release();

private:
    HRESULT ensureLoaded(LCID lcid);

    GUID m_libid;
    WORD m_major;
    WORD m_minor;
    IID m_iid;
    std::mutex m_mutex;
    TypeInfo* m_typeInfo = nullptr;
    std::map<std::u16string, DISPID> m_names;
};
