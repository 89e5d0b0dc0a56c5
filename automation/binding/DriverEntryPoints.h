// One object's table of the driver library's entry points, each looked up by
// its exported name; a slot stays null when the library lacks that entry
// point, and only the methods that need it fail.
#pragma once

#include "ZarnCommandList.h"
#include "libzarn10.h"

#include <array>
#include <cstddef>

// The setters a family of parameter setters (plain, non-printable, user)
// ends in, by the type of the value.
struct DriverSetterFamily
{
    decltype(&::libzarn_set_param_bool) setBool = nullptr;
    decltype(&::libzarn_set_param_int) setInt = nullptr;
    decltype(&::libzarn_set_param_double) setDouble = nullptr;
    decltype(&::libzarn_set_param_str) setStr = nullptr;
    decltype(&::libzarn_set_param_bytearray) setByteArray = nullptr;
    decltype(&::libzarn_set_param_datetime) setDateTime = nullptr;
};

enum class DriverParamFamily { Plain = 0, NonPrintable = 1, User = 2 };

#define ZARN_COUNT_COMMAND(name, dispId) +1
constexpr std::size_t driverCommandCount = 0 ZARN_COMMANDS(ZARN_COUNT_COMMAND);
#undef ZARN_COUNT_COMMAND

struct DriverEntryPoints
{
    using Command = int (*)(libzarn_handle);

    decltype(&::libzarn_get_version_string) getVersionString = nullptr;
    decltype(&::libzarn_create) create = nullptr;
    decltype(&::libzarn_create_with_id) createWithId = nullptr;
    decltype(&::libzarn_destroy) destroy = nullptr;
    decltype(&::libzarn_set_settings) setSettings = nullptr;
    decltype(&::libzarn_set_single_setting) setSingleSetting = nullptr;
    decltype(&::libzarn_get_settings) getSettings = nullptr;
    decltype(&::libzarn_get_single_setting) getSingleSetting = nullptr;
    decltype(&::libzarn_error_code) errorCode = nullptr;
    decltype(&::libzarn_error_description) errorDescription = nullptr;
    decltype(&::libzarn_error_recommendation) errorRecommendation = nullptr;
    decltype(&::libzarn_reset_error) resetError = nullptr;
    std::array<DriverSetterFamily, 3> setters{}; // by DriverParamFamily
    decltype(&::libzarn_get_param_bool) getParamBool = nullptr;
    decltype(&::libzarn_get_param_int) getParamInt = nullptr;
    decltype(&::libzarn_get_param_double) getParamDouble = nullptr;
    decltype(&::libzarn_get_param_str) getParamStr = nullptr;
    decltype(&::libzarn_get_param_bytearray) getParamByteArray = nullptr;
    decltype(&::libzarn_get_param_datetime) getParamDateTime = nullptr;
    decltype(&::libzarn_is_param_available) isParamAvailable = nullptr;
    decltype(&::libzarn_is_opened) isOpened = nullptr;
    decltype(&::libzarn_log_write) logWrite = nullptr;
    decltype(&::libzarn_log_write_ex) logWriteEx = nullptr;
    decltype(&::libzarn_change_label) changeLabel = nullptr;
    decltype(&::libzarn_show_properties) showProperties = nullptr;
    std::array<Command, driverCommandCount> commands{}; // by position in ZARN_COMMANDS

    const DriverSetterFamily& setterFamily(DriverParamFamily family) const
    {
        return setters[static_cast<std::size_t>(family)];
    }

    // Fills every slot from a library opened with dlopen; each command's
    // entry point is named by zarnCommandEntryName.
    void bind(void* library);
};
