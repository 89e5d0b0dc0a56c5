// Loading, registering and removing type libraries. A registered library is a
// set of keys under HKCR (machine-wide, or HKCU\Software\Classes per user):
//   TypeLib\{LIBID}\<major>.<minor>           default = library name; FLAGS, HELPDIR
//   TypeLib\{LIBID}\<major>.<minor>\<lcid>\linux64   default = file holding the library
//   Interface\{IID}                          default = interface name, for each dual or
//                                            automation interface, with ProxyStubClsid32
//                                            (the automation marshaler) and TypeLib (+ Version)
// <lcid> is hexadecimal without prefix ("409"). The file is a module with the
// library as resource TYPELIB 1, or a text type library file.
#pragma once

#include "ComBase.h"

#include <string>

class TypeLibrary;
class RegistryStore;

// System kind key of libraries registered by this runtime.
constexpr const char* kTypeLibrarySystemKind = "linux64";

// Loads from a module (resource TYPELIB 1) or a type library file; a new
// reference. TYPE_E_CANTLOADLIBRARY when the file is missing or has no
// library, TYPE_E_INVDATAREAD when the library's text is damaged.
HRESULT LoadTypeLib(const std::string& path, TypeLibrary** library);

// Loads the library registered for libid and version (the same major with the
// highest minor at least the one asked for); lcid picks the locale entry,
// falling back to its primary language, then to 0, then to any locale entry.
// TYPE_E_LIBNOTREGISTERED when nothing fits.
HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, TypeLibrary** library);
HRESULT QueryPathOfRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, std::string& path);

// Writes the keys above for a loaded library found in path. helpDir may be empty.
HRESULT RegisterTypeLib(TypeLibrary* library, const std::string& path, const std::string& helpDir);
HRESULT RegisterTypeLibForUser(TypeLibrary* library, const std::string& path, const std::string& helpDir);

// Removes the library's version and locale entry (and the version and library
// keys when nothing else is left in them) and the Interface keys that name the
// library. Removing a library that is not registered succeeds.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid);
HRESULT UnRegisterTypeLibForUser(REFGUID libid, WORD major, WORD minor, LCID lcid);
