/*
 * Implements the class object that makes instances through a creator function. The module's cache
 * holds its first reference, and client references lock the module so that it stays loaded while
 * they exist.
 */
#include "ZarnClassFactory.h"

#include "Zarn10Module.h"

ZarnClassFactory::ZarnClassFactory(Creator creator)
    : m_creator(creator)
{ }

HRESULT ZarnClassFactory::QueryInterface(REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG ZarnClassFactory::AddRef()
{
    // Only the step from one to two references locks the module, and the step back to one in
    // Release unlocks it. So any number of client references hold a single lock: counts 1, 2, 3,
    // 2, 1 lock and unlock once each.
    const ULONG count = ++m_references;
    if (count == 2)
        Zarn10Module::instance().lock();
    return count;
}

ULONG ZarnClassFactory::Release()
{
    const ULONG count = --m_references;
    if (count == 1)
        Zarn10Module::instance().unlock();
    else if (count == 0)
        delete this;
    return count;
}

HRESULT ZarnClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    // An outer object may ask only for IUnknown, as aggregation requires.
    if (outer != nullptr && !(iid == IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    return m_creator(outer, iid, object);
}

HRESULT ZarnClassFactory::LockServer(BOOL lock)
{
    // LockServer locks and unlocks the module independently of the reference count.
    if (lock)
        Zarn10Module::instance().lock();
    else
        Zarn10Module::instance().unlock();
    return S_OK;
}
