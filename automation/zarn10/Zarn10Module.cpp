/*
 * Holds the module's process-wide state and routes the exports. Class objects are made lazily,
 * cached in the class table and released when the module object is destroyed. Each class object,
 * like each live instance, holds module locks that canUnloadNow checks together with the proxy
 * factory's references. Registration runs the module script, the class script, the type library
 * registration and then the proxy entries, with the per-user flag choosing the hives. Removal
 * undoes the class script, the type library and the module script in that order before the proxy
 * entries.
 */
#include "Zarn10Module.h"

#include "ModuleScripts.h"
#include "ProxyStubRegistration.h"
#include "RegistrarScript.h"
#include "TypeLibrary.h"
#include "TypeLibraryRegistration.h"
#include "Utf16.h"
#include "ZarnIdentifiers.h"
#include "ZarnNamedObject.h"
#include "ZarnObject.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>

namespace {

// Created when the library is loaded, destroyed when it is unloaded.
Zarn10Module g_module;

// modulePath refuses paths of this length or longer.
constexpr size_t kMaxModulePath = 260;

// The registrar scripts quote values in single quotes, so each apostrophe in the path is doubled:
// /opt/o'x/z.so becomes /opt/o''x/z.so.
std::string doubledApostrophes(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out.push_back(c);
        if (c == '\'')
            out.push_back('\'');
    }
    return out;
}

} // namespace

// Both entries start with no class object; getClassObject creates them on demand.
Zarn10Module::Zarn10Module()
    : m_classes{{ZarnIds::CLSID_Zarn, &CZarn::createInstance, nullptr},
          {ZarnIds::CLSID_ZarnNamed, &CZarnNamed::createInstance, nullptr}}
    , m_zarnTypeInfo(ZarnIds::LIBID_Zarn10Lib, ZarnIds::kLibraryMajor, ZarnIds::kLibraryMinor, ZarnIds::IID_IZarn)
    , m_namedTypeInfo(ZarnIds::LIBID_Zarn10Lib, ZarnIds::kLibraryMajor, ZarnIds::kLibraryMinor, ZarnIds::IID_IZarnNamed)
{ }

// Drops the module's own cached reference to each class object; references that clients hold
// remain theirs.
Zarn10Module::~Zarn10Module()
{
    for (ClassEntry& entry : m_classes) {
        if (entry.classObject != nullptr) {
            entry.classObject->Release();
            entry.classObject = nullptr;
        }
    }
    m_zarnTypeInfo.release();
    m_namedTypeInfo.release();
}

Zarn10Module& Zarn10Module::instance()
{
    return g_module;
}

LONG Zarn10Module::lock()
{
    return ++m_lockCount;
}

LONG Zarn10Module::unlock()
{
    return --m_lockCount;
}

TypeInfoHolder& Zarn10Module::typeInfoHolder(const IID& iid)
{
    // Any IID other than IID_IZarnNamed, not only IID_IZarn, gets the IZarn type information.
    return iid == ZarnIds::IID_IZarnNamed ? m_namedTypeInfo : m_zarnTypeInfo;
}

HRESULT Zarn10Module::modulePath(std::string& path)
{
    Dl_info info{};
    // dladdr on a function of this module finds the shared object that holds it, not the main
    // program.
    if (::dladdr(reinterpret_cast<void*>(&Zarn10Module::modulePath), &info) == 0 || info.dli_fname == nullptr)
        return E_FAIL;
    char resolved[PATH_MAX];
    // realpath resolves links and relative parts; when it fails, the name as loaded is kept.
    path = ::realpath(info.dli_fname, resolved) != nullptr ? std::string(resolved) : std::string(info.dli_fname);
    if (path.size() >= kMaxModulePath)
        return STRSAFE_E_INSUFFICIENT_BUFFER;
    return S_OK;
}

HRESULT Zarn10Module::canUnloadNow() const
{
    // The proxy factory's references are checked first, and an S_FALSE there wins over a zero lock
    // count.
    const HRESULT proxies = ProxyStubRegistration::canUnloadNow();
    if (proxies != S_OK)
        return proxies;
    return m_lockCount.load() == 0 ? S_OK : S_FALSE;
}

HRESULT Zarn10Module::getClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    // Any result other than CLASS_E_CLASSNOTAVAILABLE means the proxy/stub class was asked for,
    // and that result is final.
    const HRESULT proxies = ProxyStubRegistration::getClassObject(clsid, iid, object);
    if (proxies != CLASS_E_CLASSNOTAVAILABLE)
        return proxies;
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    for (ClassEntry& entry : m_classes) {
        if (!(entry.clsid == clsid))
            continue;
        // The check is repeated under the mutex so that two threads asking at once create only one
        // class object for the entry.
        if (entry.classObject == nullptr) {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (entry.classObject == nullptr) {
                entry.classObject = new (std::nothrow) ZarnClassFactory(entry.creator);
                if (entry.classObject == nullptr)
                    return E_OUTOFMEMORY;
            }
        }
        // The new factory starts with the cache's reference. This call adds the client's
        // reference, which takes the module lock through ZarnClassFactory::AddRef.
        return entry.classObject->QueryInterface(iid, object);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT Zarn10Module::runScript(int id, bool registering, const std::string& module)
{
    RegistrarScript::Replacements replacements;
    // Both placeholders get the same escaped path.
    replacements["Module"] = doubledApostrophes(module);
    replacements["Module_Raw"] = doubledApostrophes(module);
    // Only the module script gets the APPID replacement.
    if (id == ModuleScripts::kModuleScript)
        replacements["APPID"] = ZarnIds::kAppIdText;
    return RegistrarScript::run(ModuleScripts::registryScript(id), replacements, registering, m_perUser);
}

HRESULT Zarn10Module::registerTypeLibrary(const std::string& module)
{
    TypeLibrary* library = nullptr;
    std::string source = module;
    HRESULT hr = LoadTypeLib(source, &library);
    if (FAILED(hr)) {
        // One retry with a type library file beside the module.
        const size_t dot = source.rfind('.');
        const size_t slash = source.rfind('/');
        source =
            (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? source.substr(0, dot) : source) +
            ".tlb";
        hr = LoadTypeLib(source, &library);
        if (FAILED(hr))
            return hr;
    }
    // The library is registered under whichever path loaded it, the module or the .tlb file, and
    // it is released on either outcome.
    hr = m_perUser ? RegisterTypeLibForUser(library, source, {}) : RegisterTypeLib(library, source, {});
    library->Release();
    return hr;
}

HRESULT Zarn10Module::unregisterTypeLibrary(const std::string& module)
{
    TypeLibrary* library = nullptr;
    HRESULT hr = LoadTypeLib(module, &library);
    if (FAILED(hr)) {
        const size_t dot = module.rfind('.');
        const size_t slash = module.rfind('/');
        const std::string tlb =
            (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? module.substr(0, dot) : module) +
            ".tlb";
        hr = LoadTypeLib(tlb, &library);
        if (FAILED(hr))
            return hr;
    }
    // Unregistration needs only the identity the loaded library reports: LIBID, version and
    // locale.
    const TypeLibraryDescription& d = library->description();
    hr = m_perUser ? UnRegisterTypeLibForUser(d.libid, d.majorVersion, d.minorVersion, d.lcid)
                   : UnRegisterTypeLib(d.libid, d.majorVersion, d.minorVersion, d.lcid);
    library->Release();
    return hr;
}

// Registration without the proxies. The calling thread's locale plays no part
// in these registry texts here, so there is nothing to switch.
HRESULT Zarn10Module::registerModule()
{
    std::string module;
    HRESULT hr = modulePath(module);
    if (FAILED(hr))
        return hr;
    hr = runScript(ModuleScripts::kModuleScript, true, module);
    if (FAILED(hr))
        return hr;
    // The class script runs once per class table entry, so twice with the two classes.
    for (size_t i = 0; i < std::size(m_classes); ++i) {
        hr = runScript(ModuleScripts::kClassScript, true, module);
        if (FAILED(hr))
            return hr;
    }
    return registerTypeLibrary(module);
}

HRESULT Zarn10Module::unregisterModule()
{
    std::string module;
    HRESULT hr = modulePath(module);
    if (FAILED(hr))
        return hr;
    // Class entries go first, then the type library, and the module script last, the reverse of
    // registerModule.
    for (size_t i = 0; i < std::size(m_classes); ++i) {
        hr = runScript(ModuleScripts::kClassScript, false, module);
        if (FAILED(hr))
            return hr;
    }
    hr = unregisterTypeLibrary(module);
    if (FAILED(hr))
        return hr;
    return runScript(ModuleScripts::kModuleScript, false, module);
}

HRESULT Zarn10Module::registerServer()
{
    HRESULT hr = registerModule();
    if (FAILED(hr))
        return hr;
    std::string module;
    modulePath(module);
    return ProxyStubRegistration::registerProxies(module);
}

HRESULT Zarn10Module::unregisterServer()
{
    HRESULT hr = unregisterModule();
    if (FAILED(hr))
        return hr;
    std::string module;
    modulePath(module);
    hr = ProxyStubRegistration::registerProxies(module);
    if (SUCCEEDED(hr))
        hr = ProxyStubRegistration::unregisterProxies();
    return hr;
}

HRESULT Zarn10Module::install(BOOL install, LPCOLESTR commandLine)
{
    // A case-insensitive "user" switches this and every later registration or removal in the
    // process to the per-user hives; the flag is never cleared.
    if (commandLine != nullptr && Utf16::equalsIgnoreCase(commandLine, u"user"))
        m_perUser = true;
    // With install false, the call only removes the registration.
    if (!install)
        return unregisterServer();
    HRESULT hr = registerModule();
    if (SUCCEEDED(hr)) {
        std::string module;
        modulePath(module);
        hr = ProxyStubRegistration::registerProxies(module);
    }
    // On a failed install everything is removed again, and the original failure is returned
    // whatever the removal gives.
    if (FAILED(hr))
        unregisterServer();
    return hr;
}
