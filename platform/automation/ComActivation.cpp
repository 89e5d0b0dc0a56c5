/*
 * Maps a ProgID or CLSID through the registry store to an in-process module path, loads that
 * module once per path with dlopen and calls its DllGetClassObject. CoCreateInstance adds the
 * factory's CreateInstance on top.
 */
#include "ComActivation.h"

#include "Guid.h"
#include "RegistryStore.h"

#include <dlfcn.h>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace ComActivation {

void* moduleExport(const std::string& path, const char* exportName, HRESULT* hr)
{
    // The mutex guards the cache, so concurrent first calls for one path open it only once;
    // modules are never closed.
    static std::mutex mutex;
    static std::map<std::string, void*> modules;
    std::lock_guard<std::mutex> lock(mutex);
    void* module = nullptr;
    const auto known = modules.find(path);
    if (known != modules.end()) {
        module = known->second;
    } else {
        struct stat info
        { };
        // stat runs first so that a missing file reports ERROR_MOD_NOT_FOUND, apart from a file
        // that exists but fails to load.
        if (path.empty() || ::stat(path.c_str(), &info) != 0) {
            *hr = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        // RTLD_NOW resolves every symbol at load time, so unresolved dependencies fail here.
        // Failed loads are not cached and are retried on the next call.
        module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            *hr = HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT);
            return nullptr;
        }
        // The key is the path text as registered, so two spellings of one file make two entries.
        modules.emplace(path, module);
    }
    void* symbol = ::dlsym(module, exportName);
    *hr = symbol == nullptr ? CO_E_ERRORINDLL : S_OK;
    return symbol;
}

} // namespace ComActivation

HRESULT CLSIDFromProgID(const std::string& progId, CLSID* clsid)
{
    if (clsid == nullptr)
        return E_INVALIDARG;
    if (progId.empty())
        return CO_E_CLASSSTRING;
    std::string text;
    RegistryStore store;
    if (store.readValue(RegistryHive::ClassesRoot, progId + "\\CLSID", "", text) != ERROR_SUCCESS)
        return CO_E_CLASSSTRING;
    return Guid::fromString(text, *clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID iid, void** object)
{
    (void)reserved;
    if (object == nullptr)
        return E_INVALIDARG;
    *object = nullptr;
    if ((context & CLSCTX_INPROC_SERVER) == 0)
        return REGDB_E_CLASSNOTREG;
    std::string path;
    RegistryStore store;
    const long result =
        store.readValue(RegistryHive::ClassesRoot, "CLSID\\" + Guid::toString(clsid) + "\\InprocServer32", "", path);
    // Store read errors become REGDB_E_READREGDB; any other failure, or an empty path, means the
    // class is not registered.
    if (result == ERROR_BADDB || result == ERROR_CANTREAD)
        return REGDB_E_READREGDB;
    if (result != ERROR_SUCCESS || path.empty())
        return REGDB_E_CLASSNOTREG;
    HRESULT hr = S_OK;
    auto getClassObject =
        reinterpret_cast<DllGetClassObjectFunction>(ComActivation::moduleExport(path, "DllGetClassObject", &hr));
    if (getClassObject == nullptr)
        return hr;
    return getClassObject(clsid, iid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(outer, iid, object);
    // The factory reference is dropped whatever CreateInstance returned; *object holds only what
    // CreateInstance handed out.
    factory->Release();
    return hr;
}
