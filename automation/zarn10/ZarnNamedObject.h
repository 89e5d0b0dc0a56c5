// CZarnNamed, the class behind "AddIn.NamedZarn10" (coclass ZarnNamed,
// interface IZarnNamed): its methods stay closed (E_HANDLE) until initWithID
// succeeds; initWithID, create and destroy and the constants are always open.
#pragma once

#include "ZarnComObject.h"
#include "ZarnDriverSession.h"

class CZarnNamed final : public ZarnComObject<IZarnNamed>
{
public:
    static HRESULT createInstance(IUnknown* outer, REFIID iid, void** object);

    HRESULT initWithID(BSTR id) override;
    HRESULT create(BSTR id) override;
    HRESULT destroy() override;
    ZARN_SHARED_METHODS(ZARN_DECLARE_OVERRIDE_METHOD)
    ZARN_COMMANDS(ZARN_DECLARE_OVERRIDE_COMMAND)

    bool isInitialised() const { return m_initialised; }

private:
    friend class ZarnComObject<IZarnNamed>;

    explicit CZarnNamed(IUnknown* outer);
    ~CZarnNamed() override;

    HRESULT finalConstruct() override;
    void finalRelease() override;

    bool m_initialised = false;
    ZarnDriverSession m_session;
};
