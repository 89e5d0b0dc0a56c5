/*
 * Turns the method and command lists into constant tables and derives driver entry names. Each
 * list macro is expanded once with a row macro. ZARN_METHOD_ROW keeps the name, the DISPID and the
 * parameter descriptors written with IN and RET. ZARN_COMMAND_ROW keeps only the name and the
 * DISPID. The plain and named tables share the same method rows after their own lifecycle rows.
 */
#include "ZarnMethodTable.h"

#include "ZarnCommandList.h"
#include "ZarnMethodList.h"

#include <initializer_list>

namespace {

constexpr USHORT inFlags = PARAMFLAG_FIN;
constexpr USHORT retvalFlags = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

#define IN(name, type)                                                                                                 \
    ZarnParam                                                                                                          \
    {                                                                                                                  \
#name, type, inFlags                                                                                           \
    }
#define RET(name, type)                                                                                                \
    ZarnParam                                                                                                          \
    {                                                                                                                  \
#name, type, retvalFlags                                                                                       \
    }
// The params and args arguments, which carry the C++ signature, are dropped here. The descriptors
// are counted through an initializer_list, so a row with IN(a, VT_I4) and RET(r, VT_BSTR) gets
// paramCount 2, and a row with none gets 0 and value-initialized params. A row with more than four
// descriptors does not compile.
#define ZARN_METHOD_ROW(name, dispId, params, args, ...)                                                               \
    ZarnMethod{#name, dispId, int(std::initializer_list<ZarnParam>{__VA_ARGS__}.size()), {__VA_ARGS__}},

constexpr ZarnMethod kPlainMethods[] = {ZARN_PLAIN_LIFECYCLE(ZARN_METHOD_ROW) ZARN_SHARED_METHODS(ZARN_METHOD_ROW)};
constexpr ZarnMethod kNamedMethods[] = {ZARN_NAMED_LIFECYCLE(ZARN_METHOD_ROW) ZARN_SHARED_METHODS(ZARN_METHOD_ROW)};

#undef ZARN_METHOD_ROW
#undef RET
#undef IN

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
    // Each capital becomes an underscore and its small letter, and every other character is
    // copied. So doThing gives libzarn_do_thing, a leading capital gives a double underscore, and
    // an empty name gives only the prefix.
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
