/*
 * Writes and removes the proxy/stub registry entries and answers the proxy/stub part of class
 * lookup and unload. Both registry routines work on the machine hive through one
 * RegistryStore::modify call. The IID_IComponentRegistrar GUID also serves as the CLSID of the
 * factory class. getClassObject and canUnloadNow both go to the ProxyStubFactory singleton.
 */
#include "ProxyStubRegistration.h"

#include "Guid.h"
#include "ProxyStubFactory.h"
#include "RegistryStore.h"
#include "Zarn10TypeLibrary.h"
#include "ZarnIdentifiers.h"

namespace ProxyStubRegistration {

namespace {

constexpr const char* kClasses = "Software\\Classes";
// IUnknown and IDispatch come before an interface's own members.
constexpr size_t kInheritedMethods = 7;

} // namespace

HRESULT registerProxies(const std::string& modulePath)
{
    // The type library is built in memory, so the registered names and method counts follow the
    // same tables as the vtables.
    const TypeLibraryDescription library = buildZarn10TypeLibrary();
    const std::string factory = Guid::toString(ZarnIds::IID_IComponentRegistrar);
    RegistryStore store;
    const long result = store.modify([&](RegistryStore::Hives& hives) {
        RegistryKey& classes = hives.machine.create(kClasses);
        for (const GUID& iid : {ZarnIds::IID_IComponentRegistrar, ZarnIds::IID_IZarn, ZarnIds::IID_IZarnNamed}) {
            const TypeDescription* type = library.findType(iid);
            RegistryKey& node = classes.create("Interface\\" + Guid::toString(iid));
            node.setValue("", type->name);
            // An interface with 40 functions in the type library is registered with NumMethods 47.
            node.create("NumMethods").setValue("", std::to_string(kInheritedMethods + type->functions.size()));
            node.create("ProxyStubClsid32").setValue("", factory);
        }
        RegistryKey& factoryKey = classes.create("CLSID\\" + factory);
        factoryKey.setValue("", "PSFactoryBuffer");
        RegistryKey& server = factoryKey.create("InprocServer32");
        server.setValue("", modulePath);
        // Both is the threading model written for the factory class.
        server.setValue("ThreadingModel", "Both");
        return ERROR_SUCCESS;
    });
    return result == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

HRESULT unregisterProxies()
{
    const std::string factory = Guid::toString(ZarnIds::IID_IComponentRegistrar);
    RegistryStore store;
    const long result = store.modify([&](RegistryStore::Hives& hives) {
        // A missing Software\Classes key means there is nothing to remove, which counts as
        // success.
        RegistryKey* classes = hives.machine.find(kClasses);
        if (classes == nullptr)
            return ERROR_SUCCESS;
        if (RegistryKey* interfaces = classes->find("Interface")) {
            for (const GUID& iid : {ZarnIds::IID_IComponentRegistrar, ZarnIds::IID_IZarn, ZarnIds::IID_IZarnNamed})
                interfaces->removeChild(Guid::toString(iid));
        }
        if (RegistryKey* clsids = classes->find("CLSID"))
            clsids->removeChild(factory);
        return ERROR_SUCCESS;
    });
    return result == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

HRESULT getClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    // Any other class clears the out pointer and returns CLASS_E_CLASSNOTAVAILABLE, the value the
    // module takes as its signal to search its own classes.
    if (!(clsid == ZarnIds::IID_IComponentRegistrar)) {
        if (object != nullptr)
            *object = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    if (object == nullptr)
        return E_POINTER;
    return ProxyStubFactory::instance().QueryInterface(iid, object);
}

HRESULT canUnloadNow()
{
    // Any held reference to the factory keeps the module loaded.
    return ProxyStubFactory::instance().references() == 0 ? S_OK : S_FALSE;
}

} // namespace ProxyStubRegistration
