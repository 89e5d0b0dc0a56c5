// The bodies of the automation methods that call the driver: conversions
// between automation types and the library's C types, the buffer rules, and
// the two result channels (the HRESULT says whether the library was reached,
// the retval carries the library's own result unchanged). Every method checks
// the entry point it needs first (the setters after their range checks); the
// named class's gate is the object's, passed before any of these is called.
#pragma once

#include "DriverBinding.h"

class DriverMethods
{
public:
    explicit DriverMethods(DriverBinding& binding);

    HRESULT setSettings(BSTR settings, LONG* result);
    HRESULT getSettings(BSTR* settings);
    HRESULT setSingleSetting(BSTR key, BSTR value);
    HRESULT getSingleSetting(BSTR key, BSTR* value);
    HRESULT isOpened(VARIANT_BOOL* result);
    HRESULT errorCode(LONG* error);
    HRESULT errorDescription(BSTR* error);
    HRESULT errorRecommendation(BSTR* error);
    HRESULT resetError();

    // setParam, setNonPrintableParam and setUserParam: one dispatch on the
    // VARIANT's type, ending in the family's setter of that type.
    HRESULT setParam(DriverParamFamily family, LONG paramId, const VARIANT& value);
    // setParamStrHex and setNonPrintableParamStrHex.
    HRESULT setParamStrHex(DriverParamFamily family, LONG paramId, BSTR value);

    HRESULT getParamBool(LONG paramId, VARIANT_BOOL* value);
    HRESULT getParamInt(LONG paramId, LONG* value);
    HRESULT getParamDouble(LONG paramId, DOUBLE* value);
    HRESULT getParamStr(LONG paramId, BSTR* value); // also getParamString
    HRESULT getParamDateTime(LONG paramId, DATE* value);
    HRESULT getParamByteArray(LONG paramId, SAFEARRAY** value);
    HRESULT getParamStringHex(LONG paramId, BSTR* value);
    HRESULT isParamAvailable(LONG paramId, VARIANT_BOOL* value);

    HRESULT writeLog(BSTR tag, LONG level, BSTR message, LONG* result); // also logWrite
    HRESULT showProperties(LONG parentType, LONG parent, LONG* result);
    HRESULT changeLabel(BSTR label, LONG* result);

    // The command method at that position of ZARN_COMMANDS.
    HRESULT command(std::size_t index, LONG* result);

private:
    HRESULT dispatchSetter(const DriverSetterFamily& setters, LONG paramId, const VARIANT& value, int depth);
    HRESULT refuseType(VARTYPE type);

    DriverBinding& m_binding;
};
