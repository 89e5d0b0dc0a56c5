/*
 * Fills one DriverEntryPoints table from a library already opened with dlopen, looking up each
 * export by its name. Every slot goes through lookUp, which stores whatever dlsym returns, so an
 * absent export leaves that slot null. The three parameter-setter families are named by a shared
 * prefix plus a type suffix. The command slots are paired by position with the names that
 * zarnCommands() lists.
 */
#include "DriverEntryPoints.h"

#include "ZarnMethodTable.h"

#include <dlfcn.h>

#include <string>

namespace {

// Assigns the result even when it is null, so binding the same table again overwrites a slot
// rather than keeping an old address.
template <class Slot>
void lookUp(void* library, const char* name, Slot& slot)
{
    // The library's exports are C functions; their addresses come back as data
    // pointers from the loader and are turned into the slot's function type.
    slot = reinterpret_cast<Slot>(::dlsym(library, name));
}

// Builds each name from the family's prefix, as in "libzarn_set_user_param_" plus "int". The
// temporary string's c_str stays valid until the end of the full expression, which covers the
// lookup.
void bindFamily(void* library, const std::string& prefix, DriverSetterFamily& family)
{
    lookUp(library, (prefix + "bool").c_str(), family.setBool);
    lookUp(library, (prefix + "int").c_str(), family.setInt);
    lookUp(library, (prefix + "double").c_str(), family.setDouble);
    lookUp(library, (prefix + "str").c_str(), family.setStr);
    lookUp(library, (prefix + "bytearray").c_str(), family.setByteArray);
    lookUp(library, (prefix + "datetime").c_str(), family.setDateTime);
}

} // namespace

void DriverEntryPoints::bind(void* library)
{
    lookUp(library, "libzarn_get_version_string", getVersionString);
    lookUp(library, "libzarn_create", create);
    lookUp(library, "libzarn_create_with_id", createWithId);
    lookUp(library, "libzarn_destroy", destroy);
    lookUp(library, "libzarn_set_settings", setSettings);
    lookUp(library, "libzarn_set_single_setting", setSingleSetting);
    lookUp(library, "libzarn_get_settings", getSettings);
    lookUp(library, "libzarn_get_single_setting", getSingleSetting);
    lookUp(library, "libzarn_error_code", errorCode);
    lookUp(library, "libzarn_error_description", errorDescription);
    lookUp(library, "libzarn_error_recommendation", errorRecommendation);
    lookUp(library, "libzarn_reset_error", resetError);
    // The array index is the DriverParamFamily value (Plain 0, NonPrintable 1, User 2), which is
    // the same index setterFamily reads back.
    bindFamily(library, "libzarn_set_param_", setters[std::size_t(DriverParamFamily::Plain)]);
    bindFamily(library, "libzarn_set_non_printable_param_", setters[std::size_t(DriverParamFamily::NonPrintable)]);
    bindFamily(library, "libzarn_set_user_param_", setters[std::size_t(DriverParamFamily::User)]);
    lookUp(library, "libzarn_get_param_bool", getParamBool);
    lookUp(library, "libzarn_get_param_int", getParamInt);
    lookUp(library, "libzarn_get_param_double", getParamDouble);
    lookUp(library, "libzarn_get_param_str", getParamStr);
    lookUp(library, "libzarn_get_param_bytearray", getParamByteArray);
    lookUp(library, "libzarn_get_param_datetime", getParamDateTime);
    lookUp(library, "libzarn_is_param_available", isParamAvailable);
    lookUp(library, "libzarn_is_opened", isOpened);
    lookUp(library, "libzarn_log_write", logWrite);
    lookUp(library, "libzarn_log_write_ex", logWriteEx);
    lookUp(library, "libzarn_change_label", changeLabel);
    lookUp(library, "libzarn_show_properties", showProperties);
    const auto list = zarnCommands();
    // Stops at the shorter of the slot array and the name list, so neither is overrun. Slots past
    // the list's length keep whatever value they held before.
    for (std::size_t i = 0; i < commands.size() && i < list.size(); ++i)
        lookUp(library, zarnCommandEntryName(list[i].name).c_str(), commands[i]);
}
