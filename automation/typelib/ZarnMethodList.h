// The methods of the automation interfaces IZarn and IZarnNamed before the
// constants, as one table from which the type library's declarations, the
// C++ interfaces and the dispatch by DISPID are all generated:
//   X(name, dispId, (C++ parameters), (argument names), type-library parameters...)
// with each type-library parameter written IN(name, type) or RET(name, type)
// (the [out, retval] one, always last). Rows are in slot order.
#pragma once

// IZarn: create and destroy, DISPIDs 10 and 11.
#define ZARN_PLAIN_LIFECYCLE(X)                                                                                        \
    X(create, 10, (), ())                                                                                              \
    X(destroy, 11, (), ())

// IZarnNamed: initWithID (9) first, create takes the id.
#define ZARN_NAMED_LIFECYCLE(X)                                                                                        \
    X(initWithID, 9, (BSTR id), (id), IN(id, VT_BSTR))                                                                 \
    X(create, 10, (BSTR id), (id), IN(id, VT_BSTR))                                                                    \
    X(destroy, 11, (), ())

// The methods both interfaces share after destroy, DISPIDs 12 to 39.
#define ZARN_SHARED_METHODS(X)                                                                                         \
    X(version, 12, (BSTR * ver), (ver), RET(ver, VT_BSTR))                                                             \
    X(setSettings, 13, (BSTR settings, LONG * result), (settings, result), IN(settings, VT_BSTR), RET(result, VT_I4))  \
    X(getSettings, 14, (BSTR * settings), (settings), RET(settings, VT_BSTR))                                          \
    X(setSingleSetting, 15, (BSTR key, BSTR value), (key, value), IN(key, VT_BSTR), IN(value, VT_BSTR))                \
    X(getSingleSetting, 16, (BSTR key, BSTR * value), (key, value), IN(key, VT_BSTR), RET(value, VT_BSTR))             \
    X(isOpened, 17, (VARIANT_BOOL * result), (result), RET(result, VT_BOOL))                                           \
    X(errorCode, 18, (LONG * error), (error), RET(error, VT_I4))                                                       \
    X(errorDescription, 19, (BSTR * error), (error), RET(error, VT_BSTR))                                              \
    X(setParam, 20, (LONG paramId, VARIANT value), (paramId, value), IN(paramId, VT_I4), IN(value, VT_VARIANT))        \
    X(getParamBool, 21, (LONG paramId, VARIANT_BOOL * value), (paramId, value), IN(paramId, VT_I4),                    \
        RET(value, VT_BOOL))                                                                                           \
    X(getParamInt, 22, (LONG paramId, LONG * value), (paramId, value), IN(paramId, VT_I4), RET(value, VT_I4))          \
    X(getParamDouble, 23, (LONG paramId, DOUBLE * value), (paramId, value), IN(paramId, VT_I4), RET(value, VT_R8))     \
    X(getParamStr, 24, (LONG paramId, BSTR * value), (paramId, value), IN(paramId, VT_I4), RET(value, VT_BSTR))        \
    X(getParamDateTime, 25, (LONG paramId, DATE * value), (paramId, value), IN(paramId, VT_I4), RET(value, VT_DATE))   \
    X(getParamByteArray, 26, (LONG paramId, SAFEARRAY * *value), (paramId, value), IN(paramId, VT_I4),                 \
        RET(value, VT_ARRAY | VT_UI1))                                                                                 \
    X(writeLog, 27, (BSTR tag, LONG level, BSTR message, LONG * result), (tag, level, message, result),                \
        IN(tag, VT_BSTR), IN(level, VT_I4), IN(message, VT_BSTR), RET(result, VT_I4))                                  \
    X(showProperties, 28, (LONG parentType, LONG parent, LONG * result), (parentType, parent, result),                 \
        IN(parentType, VT_I4), IN(parent, VT_I4), RET(result, VT_I4))                                                  \
    X(getParamString, 29, (LONG paramId, BSTR * value), (paramId, value), IN(paramId, VT_I4), RET(value, VT_BSTR))     \
    X(setParamStrHex, 30, (LONG paramId, BSTR value), (paramId, value), IN(paramId, VT_I4), IN(value, VT_BSTR))        \
    X(setNonPrintableParam, 31, (LONG paramId, VARIANT value), (paramId, value), IN(paramId, VT_I4),                   \
        IN(value, VT_VARIANT))                                                                                         \
    X(setNonPrintableParamStrHex, 32, (LONG paramId, BSTR value), (paramId, value), IN(paramId, VT_I4),                \
        IN(value, VT_BSTR))                                                                                            \
    X(resetError, 33, (), ())                                                                                          \
    X(logWrite, 34, (BSTR tag, LONG level, BSTR message, LONG * result), (tag, level, message, result),                \
        IN(tag, VT_BSTR), IN(level, VT_I4), IN(message, VT_BSTR), RET(result, VT_I4))                                  \
    X(setUserParam, 35, (LONG paramId, VARIANT value), (paramId, value), IN(paramId, VT_I4), IN(value, VT_VARIANT))    \
    X(getParamStringHex, 36, (LONG paramId, BSTR * value), (paramId, value), IN(paramId, VT_I4), RET(value, VT_BSTR))  \
    X(changeLabel, 37, (BSTR label, LONG * result), (label, result), IN(label, VT_BSTR), RET(result, VT_I4))           \
    X(errorRecommendation, 38, (BSTR * error), (error), RET(error, VT_BSTR))                                           \
    X(isParamAvailable, 39, (LONG paramId, VARIANT_BOOL * value), (paramId, value), IN(paramId, VT_I4),                \
        RET(value, VT_BOOL))
