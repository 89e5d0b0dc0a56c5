/*
 * CZarn's method bodies. Unlike CZarnNamed, it makes its driver handle during construction: the
 * session's construction step runs first and the object's own create() follows, and a failure of
 * either fails the client's creation. Every shared method and command then forwards to the session
 * with no gate, and the handle is destroyed at the last Release.
 */
#include "ZarnObject.h"

CZarn::CZarn(IUnknown* outer)
    : ZarnComObject<IZarn>(outer)
    , m_session(ZarnDriverSession::Kind::Plain)
{ }

CZarn::~CZarn() = default;

HRESULT CZarn::createInstance(IUnknown* outer, REFIID iid, void** object)
{
    return ZarnComObject<IZarn>::createInstance<CZarn>(outer, iid, object);
}

HRESULT CZarn::finalConstruct()
{
    // On failure create() is never reached, so no handle is made for an object that createInstance
    // then deletes.
    const HRESULT hr = m_session.construct();
    if (FAILED(hr))
        return hr;
    // The handle is created through the object's own interface.
    return static_cast<IZarn*>(this)->create();
}

void CZarn::finalRelease()
{
    // The destroy result is dropped; nothing can fail at this point.
    destroy();
}

HRESULT CZarn::create()
{
    return m_session.create();
}

HRESULT CZarn::destroy()
{
    return m_session.destroy();
}

#define ZARN_FORWARD_METHOD(name, dispId, params, args, ...)                                                           \
    HRESULT CZarn::name params                                                                                         \
    {                                                                                                                  \
        return m_session.name args;                                                                                    \
    }
// No gate is needed here because the handle was made when the object was built.
ZARN_SHARED_METHODS(ZARN_FORWARD_METHOD)
#undef ZARN_FORWARD_METHOD

#define ZARN_FORWARD_COMMAND(name, dispId)                                                                             \
    HRESULT CZarn::name(LONG* result)                                                                                  \
    {                                                                                                                  \
        return m_session.command(ZarnCommandId::name, result);                                                         \
    }
ZARN_COMMANDS(ZARN_FORWARD_COMMAND)
#undef ZARN_FORWARD_COMMAND
