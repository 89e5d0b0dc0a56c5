// Skeleton of the driver binding: every driver call still reports E_NOTIMPL.
#include "ZarnDriverSession.h"

ZarnDriverSession::ZarnDriverSession(Kind kind)
    : m_kind(kind)
{
}

ZarnDriverSession::~ZarnDriverSession() = default;

HRESULT ZarnDriverSession::construct()
{
    return S_OK;
}

HRESULT ZarnDriverSession::create()
{
    return S_OK;
}

HRESULT ZarnDriverSession::createWithId(BSTR id)
{
    (void)id;
    return S_OK;
}

HRESULT ZarnDriverSession::destroy()
{
    return S_OK;
}

#define ZARN_NOT_IMPLEMENTED(name, params, args)                                                                      \
    HRESULT ZarnDriverSession::name params                                                                             \
    {                                                                                                                  \
        return E_NOTIMPL;                                                                                              \
    }
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
ZARN_SHARED_METHODS(ZARN_NOT_IMPLEMENTED)

HRESULT ZarnDriverSession::command(ZarnCommandId command, LONG* result)
{
    return E_NOTIMPL;
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#undef ZARN_NOT_IMPLEMENTED
