/*
 * Implements the shared COM behaviour of the IZarn and IZarnNamed objects. Each object can be
 * aggregated: an inner unknown answers for the object's identity, while the controlling unknown is
 * either the outer object or that inner one. IDispatch calls go to the module's type information
 * holder for the interface, which calls back into invokeFunction. invokeFunction finds the member
 * by DISPID in a table built from the same lists as the vtable, calls it with the arguments and
 * moves its out value into the result. Every live object holds one module lock.
 */
#include "ZarnComObject.h"

#include "Bstr.h"
#include "SafeArray.h"
#include "TypeInfoHolder.h"
#include "Variant.h"
#include "Zarn10Module.h"
#include "ZarnConstantTable.h"
#include "ZarnIdentifiers.h"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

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
    // Each live object keeps a module lock, released in the destructor, so canUnloadNow answers
    // S_FALSE while any object exists.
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
    // IUnknown always yields the inner unknown and counts on the inner reference, whether the
    // object is aggregated or not.
    if (iid == IID_IUnknown) {
        *object = static_cast<IUnknown*>(&m_inner);
        m_inner.AddRef();
        return S_OK;
    }
    // IDispatch and the interface's own IID both give the interface pointer, since the interface
    // is dual.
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
    // IDispatch requires IID_NULL here; any other IID is rejected before the holder is asked.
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
    return Zarn10Module::instance()
        .typeInfoHolder(interfaceId())
        .invoke(this, dispId, lcid, flags, params, result, excepInfo, argError);
}

namespace {

// Values of the constant properties; E_POINTER without an out pointer.
HRESULT readConstant(DISPID dispId, LONG* value)
{
    if (value == nullptr)
        return E_POINTER;
    // An unknown DISPID still writes 0 to the out value before E_UNEXPECTED is returned.
    const ZarnConstant* constant = findZarnConstant(dispId);
    *value = constant != nullptr ? constant->value : 0;
    return constant != nullptr ? S_OK : E_UNEXPECTED;
}

HRESULT readConstant(DISPID dispId, BSTR* value)
{
    if (value == nullptr)
        return E_POINTER;
    *value = nullptr;
    const ZarnConstant* constant = findZarnConstant(dispId);
    // A constant without text gives E_UNEXPECTED with the out value left null, and a failed
    // conversion gives E_OUTOFMEMORY.
    if (constant == nullptr || constant->text == nullptr)
        return E_UNEXPECTED;
    *value = Bstr::fromUtf8(constant->text);
    return *value == nullptr ? E_OUTOFMEMORY : S_OK;
}

// Standard invocation has coerced the inputs to their declared types; the
// member gets them in order and the [out, retval] value goes to the result.
// An out parameter is a pointer other than a BSTR (which is an input text).
template <class P>
constexpr bool isOutParameter = std::is_pointer_v<P> && !std::is_same_v<P, BSTR>;

// Inputs need no storage and get std::monostate; out parameters get a slot of the pointed-to type.
template <class P>
struct OutStorage
{
    using Type = std::monostate;
};

template <class P>
requires isOutParameter<P>
struct OutStorage<P>
{
    using Type = std::remove_pointer_t<P>;
};

// Picks the call argument for one parameter. That is the address of its out slot, or else the
// LONG, BSTR or whole VARIANT from the VARIANT at the same position. Any other input type stops
// compilation.
template <class P>
P argumentFor(VARIANT* argument, typename OutStorage<P>::Type& out)
{
    if constexpr (isOutParameter<P>) {
        return &out;
    } else if constexpr (std::is_same_v<P, LONG>) {
        return argument->lVal;
    } else if constexpr (std::is_same_v<P, BSTR>) {
        return argument->bstrVal;
    } else {
        static_assert(std::is_same_v<P, VARIANT>, "an input type the type library does not declare");
        return *argument;
    }
}

// Stores an out value in the result when the call succeeded, as the retval
// type the type library declares; otherwise frees what it may own.
template <class P>
void storeResult(HRESULT hr, typename OutStorage<P>::Type& value, VARIANT* result, VARTYPE type)
{
    // For an input parameter the body is empty, so the fold in invokeWith touches only out slots.
    if constexpr (isOutParameter<P>) {
        using T = std::remove_pointer_t<P>;
        // On failure nothing reaches the result, and a returned BSTR or SAFEARRAY is freed so that
        // it does not leak.
        if (FAILED(hr)) {
            if constexpr (std::is_same_v<T, BSTR>)
                SysFreeString(value);
            else if constexpr (std::is_same_v<T, SAFEARRAY*>)
                SafeArrayDestroy(value);
            return;
        }
        result->vt = type;
        if constexpr (std::is_same_v<T, LONG>)
            result->lVal = value;
        else if constexpr (std::is_same_v<T, VARIANT_BOOL>)
            result->boolVal = value;
        else if constexpr (std::is_same_v<T, DOUBLE>)
            (type == VT_DATE ? result->date : result->dblVal) = value;
        else if constexpr (std::is_same_v<T, BSTR>)
            result->bstrVal = value;
        else if constexpr (std::is_same_v<T, SAFEARRAY*>)
            result->parray = value;
        else
            static_assert(sizeof(T) == 0, "a retval type the type library does not declare");
    }
}

template <class Interface, class... P, std::size_t... I>
HRESULT invokeWith(Interface* object, HRESULT (Interface::*method)(P...), [[maybe_unused]] VARIANT* arguments,
    [[maybe_unused]] VARIANT* result, [[maybe_unused]] VARTYPE type, std::index_sequence<I...>)
{
    // There is one value-initialized slot per parameter, so out values start at zero or null. For
    // the parameters (LONG, BSTR, LONG*), the tuple is monostate, monostate and LONG. The call
    // then gets arguments[0].lVal, arguments[1].bstrVal and the address of the LONG slot, and
    // storeResult writes that LONG to result->lVal.
    std::tuple<typename OutStorage<P>::Type...> outs{};
    const HRESULT hr = (object->*method)(argumentFor<P>(arguments + I, std::get<I>(outs))...);
    (storeResult<P>(hr, std::get<I>(outs), result, type), ...);
    return hr;
}

template <class Interface, class... P>
constexpr std::size_t parameterCount(HRESULT (Interface::*)(P...))
{
    return sizeof...(P);
}

template <class Interface>
using MemberInvoker = HRESULT (*)(Interface* object, VARIANT* arguments, VARIANT* result, VARTYPE retvalType);

// There is one invoker instantiation per member pointer, with the parameter count taken from the
// member's type.
template <class Interface, auto method>
HRESULT invokeMember(Interface* object, VARIANT* arguments, VARIANT* result, VARTYPE retvalType)
{
    return invokeWith(
        object, method, arguments, result, retvalType, std::make_index_sequence<parameterCount(method)>{});
}

template <class Interface>
struct Member
{
    // The key by which the table is sorted and searched.
    DISPID dispId;
    MemberInvoker<Interface> invoke;
};

#define ZARN_METHOD_MEMBER(name, dispId, params, args, ...) {dispId, &invokeMember<Interface, &Interface::name>},
#define ZARN_CONSTANT_MEMBER(name, dispId, type) {dispId, &invokeMember<Interface, &Interface::get_##name>},
#define ZARN_COMMAND_MEMBER(name, dispId) {dispId, &invokeMember<Interface, &Interface::name>},

// Every member of the interface by DISPID, from the same lists as its vtable.
template <class Interface>
std::vector<Member<Interface>> collectMembers()
{
    std::vector<Member<Interface>> members;
    // Only the lifecycle rows differ between the two interfaces; the shared methods, constant
    // getters and commands follow them.
    if constexpr (std::is_same_v<Interface, IZarnNamed>)
        members = {ZARN_NAMED_LIFECYCLE(ZARN_METHOD_MEMBER)};
    else
        members = {ZARN_PLAIN_LIFECYCLE(ZARN_METHOD_MEMBER)};
    const Member<Interface> rest[] = {ZARN_SHARED_METHODS(ZARN_METHOD_MEMBER) ZARN_CONSTANT_SLOTS(ZARN_CONSTANT_MEMBER)
            ZARN_COMMANDS(ZARN_COMMAND_MEMBER)};
    members.insert(members.end(), std::begin(rest), std::end(rest));
    // Sorting by DISPID lets findMember use a binary search.
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.dispId < b.dispId; });
    return members;
}

#undef ZARN_METHOD_MEMBER
#undef ZARN_CONSTANT_MEMBER
#undef ZARN_COMMAND_MEMBER

template <class Interface>
MemberInvoker<Interface> findMember(DISPID dispId)
{
    // The table is built once per interface on the first lookup, and the language makes that
    // static initialization happen once even with concurrent callers.
    static const std::vector<Member<Interface>> members = collectMembers<Interface>();
    const auto found = std::lower_bound(
        members.begin(), members.end(), dispId, [](const Member<Interface>& m, DISPID id) { return m.dispId < id; });
    // Only an exact DISPID match counts. Anything else yields null, which invokeFunction turns
    // into DISP_E_MEMBERNOTFOUND.
    return found != members.end() && found->dispId == dispId ? found->invoke : nullptr;
}

} // namespace

template <class Interface>
HRESULT ZarnComObject<Interface>::invokeFunction(
    const FunctionDescription& function, VARIANT* arguments, VARIANT* result)
{
    const MemberInvoker<Interface> invoke = findMember<Interface>(function.memberId);
    if (invoke == nullptr)
        return DISP_E_MEMBERNOTFOUND;
    // The retval type comes from the last parameter when that parameter is flagged retval;
    // otherwise VT_EMPTY is passed as the type.
    const bool hasRetval = !function.params.empty() && function.params.back().isRetval();
    return invoke(this, arguments, result, hasRetval ? function.params.back().type : VARTYPE(VT_EMPTY));
}

#define ZARN_DEFINE_CONSTANT(name, dispId, type)                                                                       \
    template <class Interface>                                                                                         \
    HRESULT ZarnComObject<Interface>::get_##name(type* pVal)                                                           \
    {                                                                                                                  \
        return readConstant(dispId, pVal);                                                                             \
    }
// Each constant's getter reads its value by its own DISPID through readConstant, and the declared
// type selects the LONG or BSTR overload.
ZARN_CONSTANT_SLOTS(ZARN_DEFINE_CONSTANT)
#undef ZARN_DEFINE_CONSTANT

template class ZarnComObject<IZarn>;
// Both interfaces are instantiated explicitly here, because the template members are defined only
// in this file.
template class ZarnComObject<IZarnNamed>;
