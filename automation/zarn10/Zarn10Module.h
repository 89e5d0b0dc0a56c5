// The module object of zarn10, one per process, alive while the library is
// loaded: the lock count, the class table with its cached class objects, the
// per-user registration flag, the type information of both interfaces, and
// registration and removal of the module.
#pragma once

#include "ComInterfaces.h"
#include "TypeInfoHolder.h"
#include "ZarnClassFactory.h"

#include <atomic>
#include <mutex>
#include <string>

class Zarn10Module
{
public:
    Zarn10Module();
    ~Zarn10Module();

    Zarn10Module(const Zarn10Module&) = delete;
    Zarn10Module& operator=(const Zarn10Module&) = delete;

    static Zarn10Module& instance();

    LONG lock();
    LONG unlock();
    LONG lockCount() const { return m_lockCount.load(); }

    // The five exports.
    HRESULT canUnloadNow() const;
    HRESULT getClassObject(REFCLSID clsid, REFIID iid, void** object);
    HRESULT registerServer();
    HRESULT unregisterServer();
    HRESULT install(BOOL install, LPCOLESTR commandLine);

    // Type information of IZarn or IZarnNamed, loaded through the registry on first use.
    TypeInfoHolder& typeInfoHolder(const IID& iid);

    // Full path of the module file; STRSAFE_E_INSUFFICIENT_BUFFER for a path of
    // 260 characters or more.
    static HRESULT modulePath(std::string& path);

private:
    struct ClassEntry
    {
        CLSID clsid;
        ZarnClassFactory::Creator creator;
        ZarnClassFactory* classObject;
    };

    HRESULT registerModule();
    HRESULT unregisterModule();
    HRESULT runScript(int id, bool registering, const std::string& module);
    HRESULT registerTypeLibrary(const std::string& module);
    HRESULT unregisterTypeLibrary(const std::string& module);

    std::atomic<LONG> m_lockCount{0};
    std::mutex m_mutex;
    ClassEntry m_classes[2];
    bool m_perUser = false;
    TypeInfoHolder m_zarnTypeInfo;
    TypeInfoHolder m_namedTypeInfo;
};
