// Registrar scripts: a small language that says which registry keys and
// values a module writes on registration and removes on unregistration.
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove {GUID} = s 'Text'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Apartment'
//               }
//           }
//       }
//   }
//
// Roots: HKCR, HKLM, HKCU (long names too). A key may be followed by
// "= s 'text'" (its default value) and by a braced block of sub-keys and
// "val NAME = s 'text'" values. Texts are in apostrophes, '' standing for one.
// Key flags: NoRemove (never removed), ForceRemove (deleted with its subtree
// before it is written, and removed whole), Delete (removed on registration).
// %NAME% is replaced, before parsing, by the replacement of that name (names
// without regard to case; %% is one %). Removal deletes the values the script
// names and every key that is left without sub-keys, except NoRemove keys.
#pragma once

#include "ComBase.h"
#include "RegistryKey.h"

#include <map>
#include <string>

class RegistrarScript
{
public:
    using Replacements = std::map<std::string, std::string, CaseInsensitiveLess>;

    // Runs the whole script as one change of the registry store. With perUser
    // the HKCR root is HKCU\Software\Classes. DISP_E_EXCEPTION for a script
    // that does not parse or names an undefined replacement (the store is then
    // unchanged); REGDB_E_WRITEREGDB when the store cannot be changed.
    static HRESULT run(const std::string& script, const Replacements& replacements, bool registering, bool perUser);
};
