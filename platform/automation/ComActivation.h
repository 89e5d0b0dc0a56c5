// Class activation: ProgID -> CLSID -> HKCR\CLSID\{clsid}\InprocServer32 ->
// the module loaded by path -> its DllGetClassObject -> the class object ->
// CreateInstance. Modules stay loaded for the life of the process.
#pragma once

#include "ComInterfaces.h"

#include <string>

// Class context flags (only in-process servers exist here).
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_ALL = 0x17;

// CO_E_CLASSSTRING when the ProgID is not registered or names no valid CLSID.
HRESULT CLSIDFromProgID(const std::string& progId, CLSID* clsid);

// Class object of a registered class. REGDB_E_CLASSNOTREG when the class or
// its InprocServer32 path is not registered; HRESULT_FROM_WIN32(
// ERROR_MOD_NOT_FOUND) when the module file is missing;
// HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT) when it cannot be loaded;
// CO_E_ERRORINDLL when it lacks DllGetClassObject; otherwise the module's own
// answer.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID iid, void** object);

// New object of a registered class: the class object's CreateInstance.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);

namespace ComActivation {

// Loads a module by path (kept loaded) and returns the named export, or null
// with the reason in *hr as above (CO_E_ERRORINDLL for a missing export).
void* moduleExport(const std::string& path, const char* exportName, HRESULT* hr);

} // namespace ComActivation
