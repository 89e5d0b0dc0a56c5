// The dual interfaces IZarn and IZarnNamed as C++ interfaces: after IUnknown
// and IDispatch come the lifecycle and base methods, then the command methods.
// The constant properties are not vtable members here: IDispatch serves them
// from the constants table. Every method returns an HRESULT that says only
// whether the driver library was reached; the driver's own result comes back
// through the [out, retval] pointer. Out pointers are the caller's; BSTRs and
// SAFEARRAYs returned through them belong to the caller.
#pragma once

#include "ComInterfaces.h"
#include "ZarnCommandList.h"

// Methods both interfaces share after create and destroy, in slot order:
// X(name, (parameters), (arguments)).
#define ZARN_SHARED_METHODS(X)                                                                 \
    X(version, (BSTR * ver), (ver))                                                            \
    X(setSettings, (BSTR settings, LONG* result), (settings, result))                          \
    X(getSettings, (BSTR * settings), (settings))                                              \
    X(setSingleSetting, (BSTR key, BSTR value), (key, value))                                  \
    X(getSingleSetting, (BSTR key, BSTR* value), (key, value))                                 \
    X(isOpened, (VARIANT_BOOL * result), (result))                                             \
    X(errorCode, (LONG * error), (error))                                                      \
    X(errorDescription, (BSTR * error), (error))                                               \
    X(setParam, (LONG paramId, VARIANT value), (paramId, value))                               \
    X(getParamBool, (LONG paramId, VARIANT_BOOL* value), (paramId, value))                     \
    X(getParamInt, (LONG paramId, LONG* value), (paramId, value))                              \
    X(getParamDouble, (LONG paramId, DOUBLE* value), (paramId, value))                         \
    X(getParamStr, (LONG paramId, BSTR* value), (paramId, value))                              \
    X(getParamDateTime, (LONG paramId, DATE* value), (paramId, value))                         \
    X(getParamByteArray, (LONG paramId, SAFEARRAY** value), (paramId, value))                  \
    X(writeLog, (BSTR tag, LONG level, BSTR message, LONG* result), (tag, level, message, result)) \
    X(showProperties, (LONG parentType, LONG parent, LONG* result), (parentType, parent, result)) \
    X(getParamString, (LONG paramId, BSTR* value), (paramId, value))                           \
    X(setParamStrHex, (LONG paramId, BSTR value), (paramId, value))                            \
    X(setNonPrintableParam, (LONG paramId, VARIANT value), (paramId, value))                   \
    X(setNonPrintableParamStrHex, (LONG paramId, BSTR value), (paramId, value))                \
    X(resetError, (), ())                                                                      \
    X(logWrite, (BSTR tag, LONG level, BSTR message, LONG* result), (tag, level, message, result)) \
    X(setUserParam, (LONG paramId, VARIANT value), (paramId, value))                           \
    X(getParamStringHex, (LONG paramId, BSTR* value), (paramId, value))                        \
    X(changeLabel, (BSTR label, LONG* result), (label, result))                                \
    X(errorRecommendation, (BSTR * error), (error))                                            \
    X(isParamAvailable, (LONG paramId, VARIANT_BOOL* value), (paramId, value))

#define ZARN_DECLARE_PURE_METHOD(name, params, args) virtual HRESULT name params = 0;
#define ZARN_DECLARE_PURE_COMMAND(name, dispId) virtual HRESULT name(LONG* result) = 0;
#define ZARN_DECLARE_METHOD(name, params, args) HRESULT name params;
#define ZARN_DECLARE_OVERRIDE_METHOD(name, params, args) HRESULT name params override;
#define ZARN_DECLARE_OVERRIDE_COMMAND(name, dispId) HRESULT name(LONG* result) override;

// The command methods by position in ZARN_COMMANDS.
#define ZARN_COMMAND_ENUMERATOR(name, dispId) name,
enum class ZarnCommandId { ZARN_COMMANDS(ZARN_COMMAND_ENUMERATOR) Count };
#undef ZARN_COMMAND_ENUMERATOR

struct IZarn : IDispatch
{
    virtual HRESULT create() = 0;
    virtual HRESULT destroy() = 0;
    ZARN_SHARED_METHODS(ZARN_DECLARE_PURE_METHOD)
    ZARN_COMMANDS(ZARN_DECLARE_PURE_COMMAND)

protected:
    ~IZarn() = default;
};

struct IZarnNamed : IDispatch
{
    virtual HRESULT initWithID(BSTR id) = 0;
    virtual HRESULT create(BSTR id) = 0;
    virtual HRESULT destroy() = 0;
    ZARN_SHARED_METHODS(ZARN_DECLARE_PURE_METHOD)
    ZARN_COMMANDS(ZARN_DECLARE_PURE_COMMAND)

protected:
    ~IZarnNamed() = default;
};
