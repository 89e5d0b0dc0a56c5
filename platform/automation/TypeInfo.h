// Type information of one type of a loaded library: names to DISPIDs without
// regard to case, and the standard invocation that checks the call against the
// declaration, coerces the arguments and calls the object.
#pragma once

#include "ComInterfaces.h"
#include "DispatchTarget.h"
#include "TypeDescriptions.h"

#include <atomic>
#include <map>
#include <string>

class TypeLibrary;

class TypeInfo final : public IUnknown
{
public:
    // Holds a reference on the library for its whole life; starts with one reference.
    TypeInfo(TypeLibrary* library, UINT index);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    const TypeDescription& description() const;
    // New reference on the library and the index of this type in it.
    HRESULT GetContainingTypeLib(TypeLibrary** library, UINT* index);

    // names[0] is a member, names[1..] its parameters (their positions). Every
    // name is matched without regard to ASCII case; DISP_E_UNKNOWNNAME when any
    // is unknown, its slot then holding DISPID_UNKNOWN.
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* dispIds) const;

    // Standard invocation on instance. Checks the kind of access (a method, a
    // property read or write) against the declared member, refuses named
    // arguments (DISP_E_NONAMEDARGS), checks the argument count
    // (DISP_E_BADPARAMCOUNT) and coerces each argument to its declared type
    // (DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW with *argError = its rgvarg
    // index). Then it calls the instance and returns its HRESULT unchanged. The
    // result, when given, is overwritten (not cleared) with the retval.
    HRESULT Invoke(DispatchTarget* instance, DISPID dispId, WORD flags, DISPPARAMS* params, VARIANT* result,
        EXCEPINFO* excepInfo, UINT* argError) const;

    // Null when the type has no member of that DISPID for that access.
    const FunctionDescription* findFunction(DISPID dispId, WORD flags) const;

private:
    ~TypeInfo();

    std::atomic<ULONG> m_references{1};
    TypeLibrary* m_library;
    UINT m_index;
    std::map<std::string, DISPID> m_lowerCaseNames;
};
