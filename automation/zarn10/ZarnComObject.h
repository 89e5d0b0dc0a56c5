// COM plumbing shared by CZarn and CZarnNamed: reference counting, the
// aggregated form (IUnknown delegated to the outer object), the module lock
// each object holds, IDispatch from the registered type library, the constant
// properties (served from the constants table, open on every object), and the
// dispatch of a called member to the interface method of its DISPID. Objects
// are apartment-threaded: reference counts are plain counters.
#pragma once

#include "DispatchTarget.h"
#include "IZarn.h"

#include <new>

template <class Interface>
class ZarnComObject : public Interface, public DispatchTarget
{
public:
    HRESULT QueryInterface(REFIID iid, void** object) override { return m_controlling->QueryInterface(iid, object); }
    ULONG AddRef() override { return m_controlling->AddRef(); }
    ULONG Release() override { return m_controlling->Release(); }

    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, TypeInfo** typeInfo) override;
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* dispIds) override;
    HRESULT Invoke(DISPID dispId, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
        EXCEPINFO* excepInfo, UINT* argError) override;

    HRESULT invokeFunction(const FunctionDescription& function, VARIANT* arguments, VARIANT* result) override;

    // The constant properties: each stores its value from the constants table.
#define ZARN_DECLARE_OVERRIDE_CONSTANT(name, dispId, type) HRESULT get_##name(type* pVal) override;
    ZARN_CONSTANT_SLOTS(ZARN_DECLARE_OVERRIDE_CONSTANT)
#undef ZARN_DECLARE_OVERRIDE_CONSTANT

    // The interface's identifier (IID_IZarn or IID_IZarnNamed).
    static const IID& interfaceId();

protected:
    // outer: the controlling object of an aggregate, or null.
    explicit ZarnComObject(IUnknown* outer);
    virtual ~ZarnComObject();

    // Construction step, run once with one reference held; a failure destroys
    // the object and fails the creation.
    virtual HRESULT finalConstruct()
    {
        return S_OK;
    }
    // Destruction step, run at the last Release before the object goes.
    virtual void finalRelease()
    { }

    // Creation as the class object does it: allocate (E_OUTOFMEMORY), run the
    // construction step, then QueryInterface for iid on the object (or, when
    // aggregated, on its own non-delegating IUnknown).
    template <class Derived>
    static HRESULT createInstance(IUnknown* outer, REFIID iid, void** object);

private:
    class InnerUnknown final : public IUnknown
    {
    public:
        explicit InnerUnknown(ZarnComObject* owner)
            : m_owner(owner)
        { }
        HRESULT QueryInterface(REFIID iid, void** object) override { return m_owner->innerQueryInterface(iid, object); }
        ULONG AddRef() override { return ++m_owner->m_references; }
        ULONG Release() override { return m_owner->innerRelease(); }

    private:
        ZarnComObject* m_owner;
    };

    HRESULT innerQueryInterface(REFIID iid, void** object);
    ULONG innerRelease();

    InnerUnknown m_inner;
    IUnknown* m_controlling;
    ULONG m_references = 0;
};

template <class Interface>
template <class Derived>
HRESULT ZarnComObject<Interface>::createInstance(IUnknown* outer, REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    Derived* instance = new (std::nothrow) Derived(outer);
    if (instance == nullptr)
        return E_OUTOFMEMORY;
    ZarnComObject* base = instance;
    base->m_references = 1;
    HRESULT hr = base->finalConstruct();
    base->m_references = 0;
    if (FAILED(hr)) {
        delete instance;
        return hr;
    }
    // The inner unknown answers for the aggregate; a plain object answers itself.
    hr = base->m_inner.QueryInterface(iid, object);
    if (FAILED(hr)) {
        delete instance;
        return hr;
    }
    return S_OK;
}
