#include "ZarnMethodTable.h"

#include "ZarnCommandList.h"

namespace {

constexpr USHORT IN = PARAMFLAG_FIN;
constexpr USHORT RET = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
constexpr VARTYPE BYTES = VT_ARRAY | VT_UI1;

// Shared by both interfaces after their create method.
#define ZARN_BASE_AFTER_CREATE                                                                                       \
    {"destroy", 11, 0, {}},                                                                                            \
    {"version", 12, 1, {{"ver", VT_BSTR, RET}}},                                                                       \
    {"setSettings", 13, 2, {{"settings", VT_BSTR, IN}, {"result", VT_I4, RET}}},                                       \
    {"getSettings", 14, 1, {{"settings", VT_BSTR, RET}}},                                                              \
    {"setSingleSetting", 15, 2, {{"key", VT_BSTR, IN}, {"value", VT_BSTR, IN}}},                                       \
    {"getSingleSetting", 16, 2, {{"key", VT_BSTR, IN}, {"value", VT_BSTR, RET}}},                                      \
    {"isOpened", 17, 1, {{"result", VT_BOOL, RET}}},                                                                   \
    {"errorCode", 18, 1, {{"error", VT_I4, RET}}},                                                                     \
    {"errorDescription", 19, 1, {{"error", VT_BSTR, RET}}},                                                            \
    {"setParam", 20, 2, {{"paramId", VT_I4, IN}, {"value", VT_VARIANT, IN}}},                                          \
    {"getParamBool", 21, 2, {{"paramId", VT_I4, IN}, {"value", VT_BOOL, RET}}},                                        \
    {"getParamInt", 22, 2, {{"paramId", VT_I4, IN}, {"value", VT_I4, RET}}},                                           \
    {"getParamDouble", 23, 2, {{"paramId", VT_I4, IN}, {"value", VT_R8, RET}}},                                        \
    {"getParamStr", 24, 2, {{"paramId", VT_I4, IN}, {"value", VT_BSTR, RET}}},                                         \
    {"getParamDateTime", 25, 2, {{"paramId", VT_I4, IN}, {"value", VT_DATE, RET}}},                                    \
    {"getParamByteArray", 26, 2, {{"paramId", VT_I4, IN}, {"value", BYTES, RET}}},                                     \
    {"writeLog", 27, 4, {{"tag", VT_BSTR, IN}, {"level", VT_I4, IN}, {"message", VT_BSTR, IN}, {"result", VT_I4, RET}}}, \
    {"showProperties", 28, 3, {{"parentType", VT_I4, IN}, {"parent", VT_I4, IN}, {"result", VT_I4, RET}}},             \
    {"getParamString", 29, 2, {{"paramId", VT_I4, IN}, {"value", VT_BSTR, RET}}},                                      \
    {"setParamStrHex", 30, 2, {{"paramId", VT_I4, IN}, {"value", VT_BSTR, IN}}},                                       \
    {"setNonPrintableParam", 31, 2, {{"paramId", VT_I4, IN}, {"value", VT_VARIANT, IN}}},                              \
    {"setNonPrintableParamStrHex", 32, 2, {{"paramId", VT_I4, IN}, {"value", VT_BSTR, IN}}},                           \
    {"resetError", 33, 0, {}},                                                                                         \
    {"logWrite", 34, 4, {{"tag", VT_BSTR, IN}, {"level", VT_I4, IN}, {"message", VT_BSTR, IN}, {"result", VT_I4, RET}}}, \
    {"setUserParam", 35, 2, {{"paramId", VT_I4, IN}, {"value", VT_VARIANT, IN}}},                                      \
    {"getParamStringHex", 36, 2, {{"paramId", VT_I4, IN}, {"value", VT_BSTR, RET}}},                                   \
    {"changeLabel", 37, 2, {{"label", VT_BSTR, IN}, {"result", VT_I4, RET}}},                                          \
    {"errorRecommendation", 38, 1, {{"error", VT_BSTR, RET}}},                                                         \
    {"isParamAvailable", 39, 2, {{"paramId", VT_I4, IN}, {"value", VT_BOOL, RET}}}

constexpr ZarnMethod kPlainMethods[] = {
    {"create", 10, 0, {}},
    ZARN_BASE_AFTER_CREATE,
};

constexpr ZarnMethod kNamedMethods[] = {
    {"initWithID", 9, 1, {{"id", VT_BSTR, IN}}},
    {"create", 10, 1, {{"id", VT_BSTR, IN}}},
    ZARN_BASE_AFTER_CREATE,
};

#undef ZARN_BASE_AFTER_CREATE

#define ZARN_COMMAND_ROW(name, dispId) {#name, dispId},
constexpr ZarnCommand kCommands[] = {ZARN_COMMANDS(ZARN_COMMAND_ROW)};
#undef ZARN_COMMAND_ROW

} // namespace

std::span<const ZarnMethod> zarnBaseMethods(bool named)
{
    if (named)
        return kNamedMethods;
    return kPlainMethods;
}

std::span<const ZarnCommand> zarnCommands()
{
    return kCommands;
}

std::string zarnCommandEntryName(const char* methodName)
{
    std::string name = "libzarn_";
    for (const char* c = methodName; *c != '\0'; ++c) {
        if (*c >= 'A' && *c <= 'Z') {
            name.push_back('_');
            name.push_back(static_cast<char>(*c - 'A' + 'a'));
        } else {
            name.push_back(*c);
        }
    }
    return name;
}
