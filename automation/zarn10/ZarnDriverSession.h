// The driver side of one automation object: finds and loads the driver
// library, binds its entry points, owns the driver handle and turns each
// automation method into a driver call.
//
// Plug-in point: CZarn and CZarnNamed keep the COM plumbing (reference
// counting, aggregation, IDispatch, the gate of the named object) and forward
// every method to the member of the same name here. This class and its source
// file carry the binding and the method bodies; the objects' files need no
// change when they grow. Contract with the objects:
// - construct() is the construction step (driver folder from the registry,
//   library load, entry-point binding); a failure HRESULT fails the client's
//   creation. CZarn then calls its own create(), which lands in create().
// - create() / createWithId() make the handle; destroy() releases it (the
//   objects call destroy() at their last Release).
// - command() runs the command method at that position of ZARN_COMMANDS;
//   zarnCommandEntryName() gives its entry point.
// - Methods return S_OK when the driver was reached, E_FAIL for an unbound
//   entry point, E_INVALIDARG for a refused argument; the driver's own result
//   goes to the out pointer.
#pragma once

#include "DriverBinding.h"
#include "DriverMethods.h"
#include "IZarn.h"

class ZarnDriverSession
{
public:
    // Plain sessions use libzarn_create and libzarn_log_write; named ones
    // libzarn_create_with_id and libzarn_log_write_ex.
    enum class Kind { Plain, Named };

    explicit ZarnDriverSession(Kind kind);
    ~ZarnDriverSession();

    ZarnDriverSession(const ZarnDriverSession&) = delete;
    ZarnDriverSession& operator=(const ZarnDriverSession&) = delete;

    Kind kind() const { return m_kind; }

    HRESULT construct();
    HRESULT create();
    HRESULT createWithId(BSTR id);
    HRESULT destroy();
    ZARN_SHARED_METHODS(ZARN_DECLARE_METHOD)
    HRESULT command(ZarnCommandId command, LONG* result);

private:
    Kind m_kind;
    DriverBinding m_binding;
    DriverMethods m_methods;
};
