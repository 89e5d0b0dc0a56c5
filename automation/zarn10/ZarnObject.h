// CZarn, the class behind "AddIn.Zarn10" (coclass Zarn, interface IZarn): one
// driver handle per object, created when the object is built.
#pragma once

#include "ZarnComObject.h"
#include "ZarnDriverSession.h"

class CZarn final : public ZarnComObject<IZarn>
{
public:
    // Class-object creator: a plain object, or an aggregated one when outer is given.
    static HRESULT createInstance(IUnknown* outer, REFIID iid, void** object);

    HRESULT create() override;
    HRESULT destroy() override;
    ZARN_SHARED_METHODS(ZARN_DECLARE_OVERRIDE_METHOD)
    ZARN_COMMANDS(ZARN_DECLARE_OVERRIDE_COMMAND)

private:
    friend class ZarnComObject<IZarn>;

    explicit CZarn(IUnknown* outer);
    ~CZarn() override;

    HRESULT finalConstruct() override;
    void finalRelease() override;

    ZarnDriverSession m_session;
};
