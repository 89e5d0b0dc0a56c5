// Registration entries of the interface proxies and stubs of IComponentRegistrar,
// IZarn and IZarnNamed, always in the machine-wide classes, and the proxy/stub
// factory class they name. There is no remoting runtime behind them: the
// factory is obtainable but makes nothing (ProxyStubFactory).
#pragma once

#include "ComBase.h"

#include <string>

namespace ProxyStubRegistration {

// Interface\{IID} (name, NumMethods, ProxyStubClsid32 = the factory class) for
// the three interfaces, and CLSID\{factory} with the module as InprocServer32.
HRESULT registerProxies(const std::string& modulePath);
HRESULT unregisterProxies();

// The proxy/stub part of DllGetClassObject: the factory for its class
// (E_NOINTERFACE for an interface it does not answer), CLASS_E_CLASSNOTAVAILABLE
// for every other class.
HRESULT getClassObject(REFCLSID clsid, REFIID iid, void** object);
// The proxy/stub part of DllCanUnloadNow: S_FALSE while a client holds the factory.
HRESULT canUnloadNow();

} // namespace ProxyStubRegistration
