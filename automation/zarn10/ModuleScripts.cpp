/*
 * Holds the registrar script texts and the project name as constants. registryScript maps the two
 * script ids to their text, and the module runs that text with its replacements filled in.
 */
#include "ModuleScripts.h"

namespace ModuleScripts {

namespace {

// Registers the component registrar class. Because of ForceRemove, its CLSID key is rebuilt on
// registration and removed on unregistration, while NoRemove keeps the shared CLSID parent in
// place. %MODULE% is the placeholder for the module path.
constexpr const char* kScript101 = R"(HKCR
{
    NoRemove CLSID
    {
        ForceRemove {9655740D-5C34-4CC7-8FF6-A951E3F98C29} = s 'CompReg Class'
        {
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            TypeLib = s '{0B9A023D-410B-4CB2-AA1F-61FEE7CC29D6}'
            Version = s '1.0'
        }
    }
}
)";

// Registers both automation classes together. Each ProgID points at its CLSID, and each CLSID key
// names its ProgID, the module as apartment-threaded in-process server, and the type library.
constexpr const char* kScript106 = R"(HKCR
{
    AddIn.Zarn10 = s 'Zarn Class'
    {
        CLSID = s '{7C8D7847-F01D-4D80-8C50-12F82FF85854}'
    }
    AddIn.NamedZarn10 = s 'Zarn Named Class'
    {
        CLSID = s '{850331c6-15ba-11ea-900b-c7b2541462d8}'
    }
    NoRemove CLSID
    {
        ForceRemove {7C8D7847-F01D-4D80-8C50-12F82FF85854} = s 'Zarn Class'
        {
            ProgID = s 'AddIn.Zarn10'
            VersionIndependentProgID = s 'AddIn.Zarn10'
            ForceRemove Programmable
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            TypeLib = s '{0B9A023D-410B-4CB2-AA1F-61FEE7CC29D6}'
            Version = s '10.0'
        }
        ForceRemove {850331c6-15ba-11ea-900b-c7b2541462d8} = s 'Zarn Named Class'
        {
            ProgID = s 'AddIn.NamedZarn10'
            VersionIndependentProgID = s 'AddIn.NamedZarn10'
            ForceRemove Programmable
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            TypeLib = s '{0B9A023D-410B-4CB2-AA1F-61FEE7CC29D6}'
            Version = s '10.0'
        }
    }
}
)";

} // namespace

// Any id other than the two constants gives null.
const char* registryScript(int id)
{
    switch (id) {
    case kModuleScript: return kScript101;
    case kClassScript: return kScript106;
    default: return nullptr;
    }
}

const char* projectName()
{
    return "zarn10";
}

} // namespace ModuleScripts
