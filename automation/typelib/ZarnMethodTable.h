// Declarations of the methods of the automation interfaces as data: names,
// DISPIDs and parameters in slot order, from which the type library is built.
#pragma once

#include "AutomationTypes.h"
#include "TypeDescriptions.h"

#include <span>
#include <string>

struct ZarnParam
{
    const char* name;
    VARTYPE type;
    USHORT flags;
};

struct ZarnMethod
{
    const char* name;
    DISPID dispId;
    int paramCount;
    ZarnParam params[4];
};

// Lifecycle and base methods in slot order: DISPIDs 10 to 39 for IZarn;
// initWithID (9) first and create taking the id for IZarnNamed.
std::span<const ZarnMethod> zarnBaseMethods(bool named);

struct ZarnCommand
{
    const char* name;
    DISPID dispId;
};
// The command methods in slot order (DISPIDs 101 to 220).
std::span<const ZarnCommand> zarnCommands();

// Driver entry point of a command method: "libzarn_" and the name with each
// capital turned into an underscore and its small letter
// (processJson -> libzarn_process_json).
std::string zarnCommandEntryName(const char* methodName);
