// Content of the type library Zarn10Lib: the component-registrar coclass and
// interface, and the coclasses Zarn and ZarnNamed with their dual interfaces
// (base methods, then the constant properties with the setting keys last,
// then the command methods).
#pragma once

#include "TypeDescriptions.h"

TypeLibraryDescription buildZarn10TypeLibrary();
