// The driver side of an automation object: the binding (library, entry
// points, handle) and the method bodies, reached under the interface names.
#include "ZarnDriverSession.h"

// m_binding is built before m_methods because the class declares it first, and m_methods is handed
// m_binding at construction; swapping the two member declarations would give m_methods a binding
// that is not yet constructed. Kind::Plain maps to the plain binding and any other kind to the
// named one.
ZarnDriverSession::ZarnDriverSession(Kind kind)
    : m_kind(kind)
    , m_binding(kind == Kind::Plain ? DriverBinding::Kind::Plain : DriverBinding::Kind::Named)
    , m_methods(m_binding)
{ }

ZarnDriverSession::~ZarnDriverSession() = default;

// Makes no driver handle: the handle only exists after create() or createWithId() succeeds, and a
// failure here is returned unchanged to the object's construction step.
HRESULT ZarnDriverSession::construct()
{
    return m_binding.load();
}

HRESULT ZarnDriverSession::create()
{
    // Both create overloads go straight to m_binding, which owns the handle, rather than through
    // m_methods.
    return m_binding.create();
}

HRESULT ZarnDriverSession::createWithId(BSTR id)
{
    return m_binding.create(id);
}

HRESULT ZarnDriverSession::destroy()
{
    // Both objects call this at their last Release and discard its result.
    return m_binding.destroy();
}

HRESULT ZarnDriverSession::version(BSTR* ver)
{
    // Like create and destroy, version is served by m_binding itself.
    return m_binding.version(ver);
}

HRESULT ZarnDriverSession::setSettings(BSTR settings, LONG* result)
{
    // From here on each method passes its arguments unchanged to m_methods, which calls through
    // the binding it was given at construction, and returns that HRESULT as it is.
    return m_methods.setSettings(settings, result);
}

HRESULT ZarnDriverSession::getSettings(BSTR* settings)
{
    return m_methods.getSettings(settings);
}

HRESULT ZarnDriverSession::setSingleSetting(BSTR key, BSTR value)
{
    return m_methods.setSingleSetting(key, value);
}

HRESULT ZarnDriverSession::getSingleSetting(BSTR key, BSTR* value)
{
    return m_methods.getSingleSetting(key, value);
}

HRESULT ZarnDriverSession::isOpened(VARIANT_BOOL* result)
{
    return m_methods.isOpened(result);
}

HRESULT ZarnDriverSession::errorCode(LONG* error)
{
    return m_methods.errorCode(error);
}

HRESULT ZarnDriverSession::errorDescription(BSTR* error)
{
    return m_methods.errorDescription(error);
}

HRESULT ZarnDriverSession::setParam(LONG paramId, VARIANT value)
{
    // setParam, setNonPrintableParam and setUserParam share one body in m_methods and differ only
    // in the family passed: Plain, NonPrintable or User. setParamStrHex and
    // setNonPrintableParamStrHex pair up the same way.
    return m_methods.setParam(DriverParamFamily::Plain, paramId, value);
}

HRESULT ZarnDriverSession::getParamBool(LONG paramId, VARIANT_BOOL* value)
{
    return m_methods.getParamBool(paramId, value);
}

HRESULT ZarnDriverSession::getParamInt(LONG paramId, LONG* value)
{
    return m_methods.getParamInt(paramId, value);
}

HRESULT ZarnDriverSession::getParamDouble(LONG paramId, DOUBLE* value)
{
    return m_methods.getParamDouble(paramId, value);
}

HRESULT ZarnDriverSession::getParamStr(LONG paramId, BSTR* value)
{
    return m_methods.getParamStr(paramId, value);
}

HRESULT ZarnDriverSession::getParamDateTime(LONG paramId, DATE* value)
{
    return m_methods.getParamDateTime(paramId, value);
}

HRESULT ZarnDriverSession::getParamByteArray(LONG paramId, SAFEARRAY** value)
{
    return m_methods.getParamByteArray(paramId, value);
}

HRESULT ZarnDriverSession::writeLog(BSTR tag, LONG level, BSTR message, LONG* result)
{
    return m_methods.writeLog(tag, level, message, result);
}

HRESULT ZarnDriverSession::showProperties(LONG parentType, LONG parent, LONG* result)
{
    return m_methods.showProperties(parentType, parent, result);
}

HRESULT ZarnDriverSession::getParamString(LONG paramId, BSTR* value)
{
    // getParamString is a second name for getParamStr: both reach the same m_methods call with the
    // same arguments.
    return m_methods.getParamStr(paramId, value);
}

HRESULT ZarnDriverSession::setParamStrHex(LONG paramId, BSTR value)
{
    return m_methods.setParamStrHex(DriverParamFamily::Plain, paramId, value);
}

HRESULT ZarnDriverSession::setNonPrintableParam(LONG paramId, VARIANT value)
{
    return m_methods.setParam(DriverParamFamily::NonPrintable, paramId, value);
}

HRESULT ZarnDriverSession::setNonPrintableParamStrHex(LONG paramId, BSTR value)
{
    return m_methods.setParamStrHex(DriverParamFamily::NonPrintable, paramId, value);
}

HRESULT ZarnDriverSession::resetError()
{
    return m_methods.resetError();
}

HRESULT ZarnDriverSession::logWrite(BSTR tag, LONG level, BSTR message, LONG* result)
{
    // logWrite is a second name for writeLog and reaches the same m_methods call.
    return m_methods.writeLog(tag, level, message, result);
}

HRESULT ZarnDriverSession::setUserParam(LONG paramId, VARIANT value)
{
    return m_methods.setParam(DriverParamFamily::User, paramId, value);
}

HRESULT ZarnDriverSession::getParamStringHex(LONG paramId, BSTR* value)
{
    return m_methods.getParamStringHex(paramId, value);
}

HRESULT ZarnDriverSession::changeLabel(BSTR label, LONG* result)
{
    return m_methods.changeLabel(label, result);
}

HRESULT ZarnDriverSession::errorRecommendation(BSTR* error)
{
    return m_methods.errorRecommendation(error);
}

HRESULT ZarnDriverSession::isParamAvailable(LONG paramId, VARIANT_BOOL* value)
{
    return m_methods.isParamAvailable(paramId, value);
}

HRESULT ZarnDriverSession::command(ZarnCommandId command, LONG* result)
{
    // The enumerator's underlying value is taken as the position in ZARN_COMMANDS, so a value of 2
    // runs the third command entry.
    return m_methods.command(static_cast<std::size_t>(command), result);
}
