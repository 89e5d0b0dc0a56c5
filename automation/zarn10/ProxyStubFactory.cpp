/*
 * Serves the single proxy/stub factory object. It answers only IUnknown and IPSFactoryBuffer,
 * counts references for the module's unload check, and declines to build proxies or stubs.
 */
#include "ProxyStubFactory.h"

ProxyStubFactory& ProxyStubFactory::instance()
{
    // A function-local static, built on the first call and destroyed at process exit; Release
    // never deletes it, even at zero.
    static ProxyStubFactory factory;
    return factory;
}

HRESULT ProxyStubFactory::QueryInterface(REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPSFactoryBuffer) {
        *object = static_cast<IPSFactoryBuffer*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG ProxyStubFactory::AddRef()
{
    return ++m_references;
}

ULONG ProxyStubFactory::Release()
{
    return --m_references;
}

HRESULT ProxyStubFactory::CreateProxy(IUnknown* outer, REFIID iid, IRpcProxyBuffer** proxy, void** object)
{
    (void)outer;
    (void)iid;
    if (proxy != nullptr)
        *proxy = nullptr;
    if (object != nullptr)
        *object = nullptr;
    return E_NOTIMPL;
}

HRESULT ProxyStubFactory::CreateStub(REFIID iid, IUnknown* server, IRpcStubBuffer** stub)
{
    (void)iid;
    (void)server;
    if (stub != nullptr)
        *stub = nullptr;
    return E_NOTIMPL;
}
