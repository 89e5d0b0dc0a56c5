// Class object of one class of the module: makes instances through the
// class's creator and holds a module lock while a client references it. The
// module keeps the first reference (its cache); every further one locks the
// module.
#pragma once

#include "ComInterfaces.h"

#include <atomic>

class ZarnClassFactory final : public IClassFactory
{
public:
    using Creator = HRESULT (*)(IUnknown* outer, REFIID iid, void** object);

    // Starts with the module's reference.
    explicit ZarnClassFactory(Creator creator);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // E_POINTER without an out pointer; CLASS_E_NOAGGREGATION for an outer
    // object with an IID other than IID_IUnknown; else the creator's result.
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT LockServer(BOOL lock) override;

private:
    ~ZarnClassFactory() = default;

    std::atomic<ULONG> m_references{1};
    Creator m_creator;
};
