// Registration entries of the interface proxies and stubs of IComponentRegistrar,
// IZarn and IZarnNamed. There is no remoting runtime behind them: the entries
// are recorded (always in the machine-wide classes) and nothing answers for
// the proxy/stub factory class.
#pragma once

#include "ComBase.h"

#include <string>

namespace ProxyStubRegistration {

// Interface\{IID} (name, NumMethods, ProxyStubClsid32 = the factory class) for
// the three interfaces, and CLSID\{factory} with the module as InprocServer32.
HRESULT registerProxies(const std::string& modulePath);
HRESULT unregisterProxies();

// The proxy/stub part of DllGetClassObject: never serves a class.
HRESULT getClassObject(REFCLSID clsid, REFIID iid, void** object);
// The proxy/stub part of DllCanUnloadNow: holds nothing.
HRESULT canUnloadNow();

} // namespace ProxyStubRegistration
