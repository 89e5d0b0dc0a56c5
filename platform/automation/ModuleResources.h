// Resources of a module file: data kept in sections named
// ".rsrc.<TYPE>.<id>" of the shared library, read from the file itself so a
// module need not be loaded (or export anything) for its resources.
#pragma once

#include "ComBase.h"

#include <string>

namespace ModuleResources {

// Section name of a resource: ".rsrc.TYPELIB.1".
std::string sectionName(const std::string& type, int id);

// Reads the resource's bytes. HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a
// missing file, HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT) for a file that is
// not a 64-bit ELF module, HRESULT_FROM_WIN32(ERROR_INVALID_DATA) when the
// module has no such resource.
HRESULT read(const std::string& modulePath, const std::string& type, int id, std::string& data);

} // namespace ModuleResources
