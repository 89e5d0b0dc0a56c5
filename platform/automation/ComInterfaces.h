// The base interfaces: IUnknown, IDispatch and IClassFactory, with their
// methods in the platform's order. Interfaces have no virtual destructor:
// an object ends itself in its last Release.
#pragma once

#include "AutomationTypes.h"

class TypeInfo;

struct IUnknown
{
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IDispatch : IUnknown
{
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    // The returned type information carries a reference the caller releases.
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, TypeInfo** typeInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* dispIds) = 0;
    // Arguments in params are the caller's; result (optional) receives a value
    // the caller clears; argError (optional) receives the index into rgvarg of
    // the argument that failed coercion.
    virtual HRESULT Invoke(DISPID dispId, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
        EXCEPINFO* excepInfo, UINT* argError) = 0;

protected:
    ~IDispatch() = default;
};

struct IClassFactory : IUnknown
{
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

// The proxy and stub buffers of the remoting runtime; this host has none, so
// they are only named.
struct IRpcProxyBuffer;
struct IRpcStubBuffer;

// The factory of interface proxies and stubs that a module with proxy/stub
// code serves under the proxy/stub class it registers.
struct IPSFactoryBuffer : IUnknown
{
    virtual HRESULT CreateProxy(IUnknown* outer, REFIID iid, IRpcProxyBuffer** proxy, void** object) = 0;
    virtual HRESULT CreateStub(REFIID iid, IUnknown* server, IRpcStubBuffer** stub) = 0;

protected:
    ~IPSFactoryBuffer() = default;
};

// Signatures of a module's exports, looked up by name.
using DllGetClassObjectFunction = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);
using DllCanUnloadNowFunction = HRESULT (*)();
using DllRegisterServerFunction = HRESULT (*)();
using DllUnregisterServerFunction = HRESULT (*)();
using DllInstallFunction = HRESULT (*)(BOOL install, LPCOLESTR commandLine);
