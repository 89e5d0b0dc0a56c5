#include "ZarnComObject.h"

#include "Bstr.h"
#include "TypeInfoHolder.h"
#include "Variant.h"
#include "Zarn10Module.h"
#include "ZarnConstantTable.h"
#include "ZarnIdentifiers.h"

#include <type_traits>

template <>
const IID& ZarnComObject<IZarn>::interfaceId()
{
    return ZarnIds::IID_IZarn;
}

template <>
const IID& ZarnComObject<IZarnNamed>::interfaceId()
{
    return ZarnIds::IID_IZarnNamed;
}

template <class Interface>
ZarnComObject<Interface>::ZarnComObject(IUnknown* outer)
    : m_inner(this)
    , m_controlling(outer != nullptr ? outer : &m_inner)
{
    Zarn10Module::instance().lock();
}

template <class Interface>
ZarnComObject<Interface>::~ZarnComObject()
{
    Zarn10Module::instance().unlock();
}

template <class Interface>
HRESULT ZarnComObject<Interface>::innerQueryInterface(REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    if (iid == IID_IUnknown) {
        *object = static_cast<IUnknown*>(&m_inner);
        m_inner.AddRef();
        return S_OK;
    }
    if (iid == IID_IDispatch || iid == interfaceId()) {
        *object = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

template <class Interface>
ULONG ZarnComObject<Interface>::innerRelease()
{
    const ULONG left = --m_references;
    if (left == 0) {
        // Guard against a release from inside the destruction step.
        m_references = 1;
        finalRelease();
        delete this;
    }
    return left;
}

template <class Interface>
HRESULT ZarnComObject<Interface>::GetTypeInfoCount(UINT* count)
{
    return Zarn10Module::instance().typeInfoHolder(interfaceId()).getTypeInfoCount(count);
}

template <class Interface>
HRESULT ZarnComObject<Interface>::GetTypeInfo(UINT index, LCID lcid, TypeInfo** typeInfo)
{
    return Zarn10Module::instance().typeInfoHolder(interfaceId()).getTypeInfo(index, lcid, typeInfo);
}

template <class Interface>
HRESULT ZarnComObject<Interface>::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* dispIds)
{
    if (!(iid == IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    return Zarn10Module::instance().typeInfoHolder(interfaceId()).getIDsOfNames(names, count, lcid, dispIds);
}

template <class Interface>
HRESULT ZarnComObject<Interface>::Invoke(DISPID dispId, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                         VARIANT* result, EXCEPINFO* excepInfo, UINT* argError)
{
    if (!(iid == IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    return Zarn10Module::instance().typeInfoHolder(interfaceId()).invoke(this, dispId, lcid, flags, params, result,
                                                                          excepInfo, argError);
}

namespace {

// Stores an out value in the result VARIANT only when the call succeeded.
template <typename T>
void setResult(HRESULT hr, VARIANT* result, VARTYPE vt, T value, T VARIANT::*member)
{
    if (SUCCEEDED(hr)) {
        result->vt = vt;
        result->*member = value;
    }
}

void setBstrResult(HRESULT hr, VARIANT* result, BSTR value)
{
    if (SUCCEEDED(hr)) {
        result->vt = VT_BSTR;
        result->bstrVal = value;
    } else {
        SysFreeString(value);
    }
}

template <class Interface>
HRESULT callCommand(Interface* object, DISPID dispId, VARIANT* result, bool& found)
{
    LONG value = 0;
    HRESULT hr = S_OK;
    found = true;
    switch (dispId) {
#define ZARN_COMMAND_CASE(name, id)                                                                                    \
    case id:                                                                                                           \
        hr = object->name(&value);                                                                                     \
        break;
        ZARN_COMMANDS(ZARN_COMMAND_CASE)
#undef ZARN_COMMAND_CASE
    default:
        found = false;
        return DISP_E_MEMBERNOTFOUND;
    }
    setResult<LONG>(hr, result, VT_I4, value, &VARIANT::lVal);
    return hr;
}

} // namespace

template <class Interface>
HRESULT ZarnComObject<Interface>::invokeFunction(const FunctionDescription& function, VARIANT* a, VARIANT* result)
{
    Interface* object = this;
    if (function.invokeKind == DISPATCH_PROPERTYGET) {
        // Constants need no driver, no handle and no initialisation.
        const ZarnConstant* constant = findZarnConstant(function.memberId);
        if (constant == nullptr)
            return DISP_E_MEMBERNOTFOUND;
        if (constant->text != nullptr) {
            result->vt = VT_BSTR;
            result->bstrVal = Bstr::fromUtf8(constant->text);
            return result->bstrVal == nullptr ? E_OUTOFMEMORY : S_OK;
        }
        result->vt = VT_I4;
        result->lVal = constant->value;
        return S_OK;
    }

    HRESULT hr = S_OK;
    LONG i4 = 0;
    BSTR text = nullptr;
    VARIANT_BOOL flag = VARIANT_FALSE;
    DOUBLE real = 0;
    DATE date = 0;
    SAFEARRAY* bytes = nullptr;
    switch (function.memberId) {
    case 9:
        if constexpr (std::is_same_v<Interface, IZarnNamed>)
            return object->initWithID(a[0].bstrVal);
        return DISP_E_MEMBERNOTFOUND;
    case 10:
        if constexpr (std::is_same_v<Interface, IZarnNamed>)
            return object->create(a[0].bstrVal);
        else
            return object->create();
    case 11: return object->destroy();
    case 12: hr = object->version(&text); setBstrResult(hr, result, text); return hr;
    case 13: hr = object->setSettings(a[0].bstrVal, &i4); setResult<LONG>(hr, result, VT_I4, i4, &VARIANT::lVal); return hr;
    case 14: hr = object->getSettings(&text); setBstrResult(hr, result, text); return hr;
    case 15: return object->setSingleSetting(a[0].bstrVal, a[1].bstrVal);
    case 16: hr = object->getSingleSetting(a[0].bstrVal, &text); setBstrResult(hr, result, text); return hr;
    case 17: hr = object->isOpened(&flag); setResult<VARIANT_BOOL>(hr, result, VT_BOOL, flag, &VARIANT::boolVal); return hr;
    case 18: hr = object->errorCode(&i4); setResult<LONG>(hr, result, VT_I4, i4, &VARIANT::lVal); return hr;
    case 19: hr = object->errorDescription(&text); setBstrResult(hr, result, text); return hr;
    case 20: return object->setParam(a[0].lVal, a[1]);
    case 21: hr = object->getParamBool(a[0].lVal, &flag); setResult<VARIANT_BOOL>(hr, result, VT_BOOL, flag, &VARIANT::boolVal); return hr;
    case 22: hr = object->getParamInt(a[0].lVal, &i4); setResult<LONG>(hr, result, VT_I4, i4, &VARIANT::lVal); return hr;
    case 23: hr = object->getParamDouble(a[0].lVal, &real); setResult<DOUBLE>(hr, result, VT_R8, real, &VARIANT::dblVal); return hr;
    case 24: hr = object->getParamStr(a[0].lVal, &text); setBstrResult(hr, result, text); return hr;
    case 25: hr = object->getParamDateTime(a[0].lVal, &date); setResult<DATE>(hr, result, VT_DATE, date, &VARIANT::date); return hr;
    case 26:
        hr = object->getParamByteArray(a[0].lVal, &bytes);
        if (SUCCEEDED(hr)) {
            result->vt = VT_ARRAY | VT_UI1;
            result->parray = bytes;
        }
        return hr;
    case 27: hr = object->writeLog(a[0].bstrVal, a[1].lVal, a[2].bstrVal, &i4); setResult<LONG>(hr, result, VT_I4, i4, &VARIANT::lVal); return hr;
    case 28: hr = object->showProperties(a[0].lVal, a[1].lVal, &i4); setResult<LONG>(hr, result, VT_I4, i4, &VARIANT::lVal); return hr;
    case 29: hr = object->getParamString(a[0].lVal, &text); setBstrResult(hr, result, text); return hr;
    case 30: return object->setParamStrHex(a[0].lVal, a[1].bstrVal);
    case 31: return object->setNonPrintableParam(a[0].lVal, a[1]);
    case 32: return object->setNonPrintableParamStrHex(a[0].lVal, a[1].bstrVal);
    case 33: return object->resetError();
    case 34: hr = object->logWrite(a[0].bstrVal, a[1].lVal, a[2].bstrVal, &i4); setResult<LONG>(hr, result, VT_I4, i4, &VARIANT::lVal); return hr;
    case 35: return object->setUserParam(a[0].lVal, a[1]);
    case 36: hr = object->getParamStringHex(a[0].lVal, &text); setBstrResult(hr, result, text); return hr;
    case 37: hr = object->changeLabel(a[0].bstrVal, &i4); setResult<LONG>(hr, result, VT_I4, i4, &VARIANT::lVal); return hr;
    case 38: hr = object->errorRecommendation(&text); setBstrResult(hr, result, text); return hr;
    case 39: hr = object->isParamAvailable(a[0].lVal, &flag); setResult<VARIANT_BOOL>(hr, result, VT_BOOL, flag, &VARIANT::boolVal); return hr;
    default: {
        bool found = false;
        return callCommand(object, function.memberId, result, found);
    }
    }
}

template class ZarnComObject<IZarn>;
template class ZarnComObject<IZarnNamed>;
