// Plain descriptions of a type library's content: the library, its coclasses
// and dispatch/dual interfaces, their functions and parameters.
#pragma once

#include "AutomationTypes.h"

#include <string>
#include <utility>
#include <vector>

// Parameter flags.
constexpr USHORT PARAMFLAG_FIN = 0x1;
constexpr USHORT PARAMFLAG_FOUT = 0x2;
constexpr USHORT PARAMFLAG_FRETVAL = 0x8;

// Type flags.
constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
constexpr WORD TYPEFLAG_FDUAL = 0x40;
constexpr WORD TYPEFLAG_FNONEXTENSIBLE = 0x80;
constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;

// Flags of an interface a coclass implements.
constexpr int IMPLTYPEFLAG_FDEFAULT = 0x1;

struct ParamDescription
{
    std::string name;
    // The declared type. For [out, retval] the type of the result (VT_I4 for an
    // int result); for a plain [out] the VT_BYREF type the caller passes.
    VARTYPE type = VT_EMPTY;
    USHORT flags = PARAMFLAG_FIN;

    bool isRetval() const { return (flags & PARAMFLAG_FRETVAL) != 0; }
};

struct FunctionDescription
{
    DISPID memberId = DISPID_UNKNOWN;
    std::string name;
    // DISPATCH_METHOD, DISPATCH_PROPERTYGET or DISPATCH_PROPERTYPUT.
    WORD invokeKind = DISPATCH_METHOD;
    std::vector<ParamDescription> params;

    // Number of arguments a caller passes: every parameter except the retval.
    UINT argumentCount() const;
    const ParamDescription* retval() const;
};

enum class TypeKind { CoClass, Interface };

struct TypeDescription
{
    TypeKind kind = TypeKind::Interface;
    std::string name;
    GUID guid = GUID_NULL;
    WORD flags = 0;
    // Interfaces only, in slot order.
    std::vector<FunctionDescription> functions;
    // Coclasses only: interface names and IMPLTYPEFLAG_ flags.
    std::vector<std::pair<std::string, int>> implemented;
};

struct TypeLibraryDescription
{
    std::string name;
    GUID libid = GUID_NULL;
    WORD majorVersion = 1;
    WORD minorVersion = 0;
    LCID lcid = 0;
    std::vector<std::string> imports;
    // Custom attributes: GUID and text value (no blanks).
    std::vector<std::pair<GUID, std::string>> customData;
    std::vector<TypeDescription> types;

    const TypeDescription* findType(REFGUID guid) const;
};

namespace TypeLibraryFormat {

// A text form kept as the module's type library resource or a .tlb file.
std::string serialize(const TypeLibraryDescription& library);
// False, with the line and reason in error, for text that is not in the form.
bool parse(const std::string& text, TypeLibraryDescription& library, std::string& error);

} // namespace TypeLibraryFormat
