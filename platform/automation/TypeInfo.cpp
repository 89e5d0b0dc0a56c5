/*
 * Serves type information for one type of a loaded TypeLibrary. It maps member names to DISPIDs
 * without regard to ASCII case, and it runs the standard checked invocation on a DispatchTarget.
 * Each TypeInfo keeps a reference on its library and reads its TypeDescription through the library
 * by index, so the description lives as long as the TypeInfo. Invoke looks up the member, checks
 * the named and positional arguments, copies or coerces them into declared order, calls the
 * target, and then moves the returned value into the result.
 */
#include "TypeInfo.h"

#include "TypeLibrary.h"
#include "Utf16.h"
#include "Variant.h"

#include <vector>

namespace {

std::string lowerCase(std::string text)
{
    // Folds only ASCII A to Z, leaving other bytes, including UTF-8 sequences, untouched.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

} // namespace

TypeInfo::TypeInfo(TypeLibrary* library, UINT index)
    : m_library(library)
    , m_index(index)
{
    m_library->AddRef();
    // emplace keeps the first function with a given lower-cased name, so a property get and put
    // sharing a name resolve to the DISPID of whichever is listed first.
    for (const FunctionDescription& function : description().functions)
        m_lowerCaseNames.emplace(lowerCase(function.name), function.memberId);
}

TypeInfo::~TypeInfo()
{
    m_library->Release();
}

HRESULT TypeInfo::QueryInterface(REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ITypeInfo) {
        *object = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG TypeInfo::AddRef()
{
    return ++m_references;
}

ULONG TypeInfo::Release()
{
    const ULONG left = --m_references;
    if (left == 0)
        delete this;
    return left;
}

const TypeDescription& TypeInfo::description() const
{
    // Reads through the library each time; m_index is valid because the library's description
    // never changes.
    return m_library->description().types[m_index];
}

HRESULT TypeInfo::GetContainingTypeLib(TypeLibrary** library, UINT* index)
{
    if (library == nullptr)
        return E_INVALIDARG;
    m_library->AddRef();
    *library = m_library;
    if (index != nullptr)
        *index = m_index;
    return S_OK;
}

HRESULT TypeInfo::GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* dispIds) const
{
    if (names == nullptr || dispIds == nullptr || count == 0)
        return E_INVALIDARG;
    // Looks up only names[0] in the member map; the remaining names are parameter names of that
    // member.
    const auto member = m_lowerCaseNames.find(lowerCase(Utf16::toUtf8(names[0])));
    if (member == m_lowerCaseNames.end()) {
        for (UINT i = 0; i < count; ++i)
            dispIds[i] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    dispIds[0] = member->second;
    HRESULT hr = S_OK;
    const FunctionDescription* function = nullptr;
    for (const FunctionDescription& candidate : description().functions) {
        if (candidate.memberId == member->second) {
            function = &candidate;
            break;
        }
    }
    for (UINT i = 1; i < count; ++i) {
        dispIds[i] = DISPID_UNKNOWN;
        const std::string wanted = lowerCase(Utf16::toUtf8(names[i]));
        // Parameter DISPIDs are positions in params, retval included. With no break, the last
        // parameter matching a name wins.
        for (size_t p = 0; function != nullptr && p < function->params.size(); ++p) {
            if (lowerCase(function->params[p].name) == wanted)
                dispIds[i] = static_cast<DISPID>(p);
        }
        // An unknown parameter name does not stop the loop; the other names are still resolved,
        // and the call reports DISP_E_UNKNOWNNAME.
        if (dispIds[i] == DISPID_UNKNOWN)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

const FunctionDescription* TypeInfo::findFunction(DISPID dispId, WORD flags) const
{
    for (const FunctionDescription& function : description().functions) {
        // Picks the first function with this DISPID whose kind overlaps flags, so flags with both
        // METHOD and PROPERTYGET set match either kind.
        if (function.memberId == dispId && (function.invokeKind & flags) != 0)
            return &function;
    }
    return nullptr;
}

HRESULT TypeInfo::Invoke(DispatchTarget* instance, DISPID dispId, WORD flags, DISPPARAMS* params, VARIANT* result,
    EXCEPINFO* excepInfo, UINT* argError) const
{
    (void)excepInfo;
    if (instance == nullptr)
        return E_INVALIDARG;
    const FunctionDescription* function = findFunction(dispId, flags);
    if (function == nullptr)
        return DISP_E_MEMBERNOTFOUND;
    // A null params is handled as a call with no arguments.
    static DISPPARAMS noArguments{nullptr, nullptr, 0, 0};
    if (params == nullptr)
        params = &noArguments;
    if (params->cArgs > 0 && params->rgvarg == nullptr)
        return E_INVALIDARG;
    const bool isPut = (function->invokeKind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    // A property put may carry exactly one named argument, DISPID_PROPERTYPUT; the value it names
    // still counts in cArgs.
    const bool onlyPutName = isPut && params->cNamedArgs == 1 && params->rgdispidNamedArgs != nullptr &&
        params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT;
    if (params->cNamedArgs > 0 && !onlyPutName)
        return DISP_E_NONAMEDARGS;
    const UINT expected = function->argumentCount();
    if (params->cArgs != expected)
        return DISP_E_BADPARAMCOUNT;

    // Arguments in declared order; rgvarg holds them last first.
    std::vector<VARIANT> arguments(expected);
    std::vector<bool> owned(expected, false);
    auto release = [&]() {
        for (UINT i = 0; i < expected; ++i) {
            if (owned[i])
                VariantClear(&arguments[i]);
        }
    };
    UINT position = 0;
    for (const ParamDescription& param : function->params) {
        if (param.isRetval())
            continue;
        // rgvarg is stored last argument first: with 3 arguments, position 0 reads rgvarg[2] and
        // position 2 reads rgvarg[0].
        const UINT rgIndex = expected - 1 - position;
        VARIANT& source = params->rgvarg[rgIndex];
        VARIANT& target = arguments[position];
        VariantInit(&target);
        if (param.type == VT_VARIANT || (param.type & VT_BYREF) != 0) {
            // A byref parameter needs the caller's exact VARTYPE, except VT_BYREF|VT_VARIANT,
            // which accepts any type. VARIANT and byref arguments are copied bitwise without
            // taking ownership, so release() never clears them.
            if ((param.type & VT_BYREF) != 0 && param.type != (VT_BYREF | VT_VARIANT) && source.vt != param.type) {
                release();
                if (argError != nullptr)
                    *argError = rgIndex;
                return DISP_E_TYPEMISMATCH;
            }
            target = source;
        } else {
            // Coercion writes into a new target that this call owns, which is why the slot is
            // marked owned only after the conversion succeeds.
            const HRESULT hr = VariantChangeType(&target, &source, 0, param.type);
            if (FAILED(hr)) {
                release();
                if (argError != nullptr)
                    *argError = rgIndex;
                // Every coercion failure other than overflow is reported as a type mismatch.
                return hr == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
            }
            owned[position] = true;
        }
        ++position;
    }

    VARIANT returned;
    VariantInit(&returned);
    const HRESULT hr = instance->invokeFunction(*function, arguments.data(), &returned);
    // Only the coerced copies are cleared, and the caller's rgvarg is left intact.
    release();
    if (result != nullptr) {
        VariantInit(result);
        // The returned value moves into result by a bitwise copy; any earlier content of result is
        // not cleared. On failure the partial return is freed and result is left empty.
        if (SUCCEEDED(hr))
            *result = returned;
        else
            VariantClear(&returned);
    } else {
        VariantClear(&returned);
    }
    return hr;
}
