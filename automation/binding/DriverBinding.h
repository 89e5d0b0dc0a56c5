// What every automation object owns of the driver: its handle, its table of
// the library's entry points, and for the named class the mark that opens
// its methods once initWithID has succeeded. Holds the object's construction
// and destruction steps and its lifecycle methods; the other methods are in
// DriverMethods.
#pragma once

#include "DriverEntryPoints.h"

#include "AutomationTypes.h"

class DriverBinding
{
public:
    // Plain objects create their handle at construction with libzarn_create
    // and log with libzarn_log_write; named ones create it with an id through
    // libzarn_create_with_id, log with libzarn_log_write_ex and keep their
    // methods closed until initWithID succeeds.
    enum class Kind { Plain, Named };

    explicit DriverBinding(Kind kind);
    ~DriverBinding() = default;

    DriverBinding(const DriverBinding&) = delete;
    DriverBinding& operator=(const DriverBinding&) = delete;

    Kind kind() const { return m_kind; }
    const DriverEntryPoints& entryPoints() const { return m_entryPoints; }
    libzarn_handle handle() const { return m_handle; }
    bool isInitialised() const { return m_initialised; }

    // Construction step: find and load the library, bind its entry points,
    // and for a plain object create the handle. E_FAIL when the install folder
    // or the library is missing; create's result for a plain object.
    HRESULT construct();
    // Destruction step, at the object's last Release.
    void release();

    // The gate of the named class: E_HANDLE until initWithID has succeeded,
    // S_OK otherwise (always for plain objects).
    HRESULT gate() const;

    HRESULT create();               // plain: libzarn_create
    HRESULT create(BSTR id);        // named: libzarn_create_with_id, the mark untouched
    HRESULT initWithID(BSTR id);    // named: create(id), then open on S_OK
    HRESULT destroy();              // always S_OK
    HRESULT version(BSTR* version); // behind the gate for the named class

    // Binds the entry points of an already loaded library (tests use it to
    // bind a library of their own choosing).
    void bind(void* library) { m_entryPoints.bind(library); }

private:
    static HRESULT createResult(int driverResult);

    Kind m_kind;
    libzarn_handle m_handle = nullptr;
    bool m_initialised = false;
    DriverEntryPoints m_entryPoints;
};
