// The object served for the proxy/stub class that the module registers
// ({A817E7A2-43FA-11D0-9E44-00AA00B6770A}, named by every Interface entry's
// ProxyStubClsid32). Clients that follow the registration obtain it; with no
// remoting runtime on this host it makes no proxies or stubs (E_NOTIMPL).
// One instance per process, alive as long as the module; its references keep
// the module from unloading.
#pragma once

#include "ComInterfaces.h"

#include <atomic>

class ProxyStubFactory final : public IPSFactoryBuffer
{
public:
    static ProxyStubFactory& instance();

    // IUnknown and IPSFactoryBuffer; E_NOINTERFACE for anything else.
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // Both set their out pointers to null and return E_NOTIMPL.
    HRESULT CreateProxy(IUnknown* outer, REFIID iid, IRpcProxyBuffer** proxy, void** object) override;
    HRESULT CreateStub(REFIID iid, IUnknown* server, IRpcStubBuffer** stub) override;

    // References that clients hold.
    ULONG references() const { return m_references.load(); }

private:
    ProxyStubFactory() = default;
    ~ProxyStubFactory() = default;

    std::atomic<ULONG> m_references{0};
};
