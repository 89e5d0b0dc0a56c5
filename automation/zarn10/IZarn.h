// The dual interfaces IZarn and IZarnNamed as C++ interfaces whose vtables
// follow the type library's slot order exactly: after IUnknown and IDispatch
// come the lifecycle and base methods, then the constant properties (one
// get_ accessor each, in the order the type library declares them), then the
// command methods. Every list comes from the tables the type library is built
// from, so a client bound early to the type library reaches the member it
// names at every slot. Every method returns an HRESULT that says only whether
// the driver library was reached; the driver's own result comes back through
// the [out, retval] pointer. Out pointers are the caller's; BSTRs and
// SAFEARRAYs returned through them belong to the caller.
#pragma once

#include "ComInterfaces.h"
#include "ZarnCommandList.h"
#include "ZarnConstantSlots.h"
#include "ZarnMethodList.h"

#define ZARN_DECLARE_PURE_METHOD(name, dispId, params, args, ...) virtual HRESULT name params = 0;
#define ZARN_DECLARE_PURE_CONSTANT(name, dispId, type) virtual HRESULT get_##name(type* pVal) = 0;
#define ZARN_DECLARE_PURE_COMMAND(name, dispId) virtual HRESULT name(LONG* result) = 0;
#define ZARN_DECLARE_METHOD(name, dispId, params, args, ...) HRESULT name params;
#define ZARN_DECLARE_OVERRIDE_METHOD(name, dispId, params, args, ...) HRESULT name params override;
#define ZARN_DECLARE_OVERRIDE_COMMAND(name, dispId) HRESULT name(LONG* result) override;

// The command methods by position in ZARN_COMMANDS.
#define ZARN_COMMAND_ENUMERATOR(name, dispId) name,
enum class ZarnCommandId { ZARN_COMMANDS(ZARN_COMMAND_ENUMERATOR) Count };
#undef ZARN_COMMAND_ENUMERATOR

struct IZarn : IDispatch
{
    ZARN_PLAIN_LIFECYCLE(ZARN_DECLARE_PURE_METHOD)
    ZARN_SHARED_METHODS(ZARN_DECLARE_PURE_METHOD)
    ZARN_CONSTANT_SLOTS(ZARN_DECLARE_PURE_CONSTANT)
    ZARN_COMMANDS(ZARN_DECLARE_PURE_COMMAND)

protected:
    ~IZarn() = default;
};

struct IZarnNamed : IDispatch
{
    ZARN_NAMED_LIFECYCLE(ZARN_DECLARE_PURE_METHOD)
    ZARN_SHARED_METHODS(ZARN_DECLARE_PURE_METHOD)
    ZARN_CONSTANT_SLOTS(ZARN_DECLARE_PURE_CONSTANT)
    ZARN_COMMANDS(ZARN_DECLARE_PURE_COMMAND)

protected:
    ~IZarnNamed() = default;
};
