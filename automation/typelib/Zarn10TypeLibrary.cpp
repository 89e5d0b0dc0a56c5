/*
 * Assembles the Zarn10Lib description from the method, constant and command tables. The library
 * holds three coclass and interface pairs, each coclass pushed just before its interface and
 * naming it as default by text. zarnInterface builds both IZarn and IZarnNamed from the same
 * tables; the two differ only in name, GUID and the base-method list zarnBaseMethods returns for
 * the flag. Member order inside each Zarn interface is base methods, then the constant properties,
 * then the commands.
 */
#include "Zarn10TypeLibrary.h"

#include "ZarnConstantTable.h"
#include "ZarnIdentifiers.h"
#include "ZarnMethodTable.h"

#include "Guid.h"

#include <algorithm>

namespace {

// Shared by every interface here; only the two Zarn interfaces add TYPEFLAG_FNONEXTENSIBLE.
constexpr WORD kDualFlags = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;

// Every function made through this helper is a DISPATCH_METHOD; the constant properties are built
// inline instead.
FunctionDescription method(const char* name, DISPID dispId, std::vector<ParamDescription> params)
{
    FunctionDescription f;
    f.memberId = dispId;
    f.name = name;
    f.invokeKind = DISPATCH_METHOD;
    f.params = std::move(params);
    return f;
}

TypeDescription zarnInterface(bool named)
{
    TypeDescription type;
    type.kind = TypeKind::Interface;
    type.name = named ? "IZarnNamed" : "IZarn";
    type.guid = named ? ZarnIds::IID_IZarnNamed : ZarnIds::IID_IZarn;
    type.flags = kDualFlags | TYPEFLAG_FNONEXTENSIBLE;
    // Each base method keeps only its first paramCount table parameters, with their names, types
    // and flags unchanged.
    for (const ZarnMethod& m : zarnBaseMethods(named)) {
        std::vector<ParamDescription> params;
        for (int i = 0; i < m.paramCount; ++i)
            params.push_back(ParamDescription{m.params[i].name, m.params[i].type, m.params[i].flags});
        type.functions.push_back(method(m.name, m.dispId, std::move(params)));
    }
    // Constants in ascending DISPID order, the setting keys after all others.
    std::vector<const ZarnConstant*> numbers;
    std::vector<const ZarnConstant*> keys;
    for (const ZarnConstant& c : zarnConstants())
        (c.text != nullptr ? keys : numbers).push_back(&c);
    auto byDispId = [](const ZarnConstant* a, const ZarnConstant* b) { return a->dispId < b->dispId; };
    std::sort(numbers.begin(), numbers.end(), byDispId);
    std::sort(keys.begin(), keys.end(), byDispId);
    // Sorting the two groups apart and then appending, numbers with DISPIDs 5 and 2 and a key with
    // DISPID 1 come out as 2, 5, 1.
    numbers.insert(numbers.end(), keys.begin(), keys.end());
    for (const ZarnConstant* c : numbers) {
        FunctionDescription f;
        f.memberId = c->dispId;
        f.name = c->name;
        f.invokeKind = DISPATCH_PROPERTYGET;
        // Each property's single parameter is its out, retval value named pVal.
        f.params.push_back(ParamDescription{"pVal", static_cast<VARTYPE>(c->text != nullptr ? VT_BSTR : VT_I4),
            static_cast<USHORT>(PARAMFLAG_FOUT | PARAMFLAG_FRETVAL)});
        type.functions.push_back(std::move(f));
    }
    // Each command has no input and one I4 out, retval parameter named result.
    for (const ZarnCommand& c : zarnCommands()) {
        type.functions.push_back(method(c.name, c.dispId,
            {ParamDescription{"result", VT_I4, static_cast<USHORT>(PARAMFLAG_FOUT | PARAMFLAG_FRETVAL)}}));
    }
    return type;
}

TypeDescription coclass(const char* name, const GUID& guid, const char* defaultInterface)
{
    TypeDescription type;
    type.kind = TypeKind::CoClass;
    type.name = name;
    type.guid = guid;
    type.flags = TYPEFLAG_FCANCREATE;
    // The interface is referred to by name, so this text matches the name set in that interface's
    // description.
    type.implemented.emplace_back(defaultInterface, IMPLTYPEFLAG_FDEFAULT);
    return type;
}

TypeDescription componentRegistrar()
{
    TypeDescription type;
    type.kind = TypeKind::Interface;
    type.name = "IComponentRegistrar";
    type.guid = ZarnIds::IID_IComponentRegistrar;
    type.flags = kDualFlags;
    const USHORT out = PARAMFLAG_FOUT;
    // Both out parameters of GetComponents are by-reference arrays of BSTR.
    const auto bstrs = static_cast<VARTYPE>(VT_BYREF | VT_ARRAY | VT_BSTR);
    type.functions.push_back(method("Attach", 1, {{"bstrPath", VT_BSTR, PARAMFLAG_FIN}}));
    type.functions.push_back(method("RegisterAll", 2, {}));
    type.functions.push_back(method("UnregisterAll", 3, {}));
    type.functions.push_back(
        method("GetComponents", 4, {{"pbstrCLSIDs", bstrs, out}, {"pbstrDescriptions", bstrs, out}}));
    type.functions.push_back(method("RegisterComponent", 5, {{"bstrCLSID", VT_BSTR, PARAMFLAG_FIN}}));
    type.functions.push_back(method("UnregisterComponent", 6, {{"bstrCLSID", VT_BSTR, PARAMFLAG_FIN}}));
    return type;
}

} // namespace

TypeLibraryDescription buildZarn10TypeLibrary()
{
    TypeLibraryDescription library;
    library.name = "Zarn10Lib";
    library.libid = ZarnIds::LIBID_Zarn10Lib;
    library.majorVersion = ZarnIds::kLibraryMajor;
    library.minorVersion = ZarnIds::kLibraryMinor;
    library.lcid = ZarnIds::kLibraryLcid;
    library.imports.push_back("stdole2.tlb");
    // Links the component-registrar attribute GUID to the CompReg CLSID in text form.
    library.customData.emplace_back(ZarnIds::GUID_ComponentRegistrarAttribute, ZarnIds::kClsidCompRegText);
    library.types.push_back(coclass("CompReg", ZarnIds::CLSID_CompReg, "IComponentRegistrar"));
    library.types.push_back(componentRegistrar());
    library.types.push_back(coclass("Zarn", ZarnIds::CLSID_Zarn, "IZarn"));
    library.types.push_back(zarnInterface(false));
    library.types.push_back(coclass("ZarnNamed", ZarnIds::CLSID_ZarnNamed, "IZarnNamed"));
    library.types.push_back(zarnInterface(true));
    return library;
}
