/*
 * CZarnNamed's method bodies. Creation goes through the shared ZarnComObject template, whose
 * construction step loads and binds the driver but makes no handle, so the gate starts closed.
 * initWithID makes the handle and opens the gate only on an exact S_OK; until then every shared
 * method and command returns E_HANDLE without reaching the session. At the last Release the handle
 * is destroyed and the gate closed again.
 */
#include "ZarnNamedObject.h"

CZarnNamed::CZarnNamed(IUnknown* outer)
    : ZarnComObject<IZarnNamed>(outer)
    , m_session(ZarnDriverSession::Kind::Named)
{ }

CZarnNamed::~CZarnNamed() = default;

HRESULT CZarnNamed::createInstance(IUnknown* outer, REFIID iid, void** object)
{
    return ZarnComObject<IZarnNamed>::createInstance<CZarnNamed>(outer, iid, object);
}

HRESULT CZarnNamed::finalConstruct()
{
    // Resets the gate before the session's construction step, so an object is closed whatever that
    // step returns.
    m_initialised = false;
    return m_session.construct();
}

void CZarnNamed::finalRelease()
{
    // Runs whether or not initWithID ever succeeded; the result is dropped.
    destroy();
    m_initialised = false;
}

HRESULT CZarnNamed::initWithID(BSTR id)
{
    // Only an exact S_OK opens the gate, so another success code such as S_FALSE leaves the
    // methods closed. Calling create directly makes a handle but never opens the gate.
    const HRESULT hr = create(id);
    if (hr == S_OK)
        m_initialised = true;
    return hr;
}

HRESULT CZarnNamed::create(BSTR id)
{
    return m_session.createWithId(id);
}

HRESULT CZarnNamed::destroy()
{
    return m_session.destroy();
}

// Every other method is behind the gate, checked before anything else.
#define ZARN_GATED_METHOD(name, dispId, params, args, ...)                                                             \
    HRESULT CZarnNamed::name params                                                                                    \
    {                                                                                                                  \
        if (!m_initialised)                                                                                            \
            return E_HANDLE;                                                                                           \
        return m_session.name args;                                                                                    \
    }
// The gate is checked before any argument is read, so a closed object leaves every out pointer
// unwritten.
ZARN_SHARED_METHODS(ZARN_GATED_METHOD)
#undef ZARN_GATED_METHOD

#define ZARN_GATED_COMMAND(name, dispId)                                                                               \
    HRESULT CZarnNamed::name(LONG* result)                                                                             \
    {                                                                                                                  \
        if (!m_initialised)                                                                                            \
            return E_HANDLE;                                                                                           \
        return m_session.command(ZarnCommandId::name, result);                                                         \
    }
ZARN_COMMANDS(ZARN_GATED_COMMAND)
#undef ZARN_GATED_COMMAND
