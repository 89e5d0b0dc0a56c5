// The five exports of the module, by name.
#include "Zarn10Module.h"

// C linkage keeps the export names unmangled, and default visibility keeps them exported from the
// shared library even when other symbols are hidden.
#define ZARN_EXPORT extern "C" __attribute__((visibility("default")))

// Each export only forwards to the process's single module object.
ZARN_EXPORT HRESULT DllCanUnloadNow()
{
    return Zarn10Module::instance().canUnloadNow();
}

ZARN_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    return Zarn10Module::instance().getClassObject(clsid, iid, object);
}

ZARN_EXPORT HRESULT DllInstall(BOOL install, LPCOLESTR commandLine)
{
    return Zarn10Module::instance().install(install, commandLine);
}

ZARN_EXPORT HRESULT DllRegisterServer()
{
    return Zarn10Module::instance().registerServer();
}

ZARN_EXPORT HRESULT DllUnregisterServer()
{
    return Zarn10Module::instance().unregisterServer();
}
