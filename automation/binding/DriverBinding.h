// What every automation object owns of the driver: its handle and its table
// of the library's entry points. Holds the loading done at the object's
// construction and the handle's lifecycle methods; the other methods are in
// DriverMethods. The named class's gate belongs to the object itself.
#pragma once

#include "DriverEntryPoints.h"

#include "AutomationTypes.h"

class DriverBinding
{
public:
    // Plain objects create their handle at construction with libzarn_create
    // and log with libzarn_log_write; named ones create it with an id through
    // libzarn_create_with_id and log with libzarn_log_write_ex.
    enum class Kind { Plain, Named };

    explicit DriverBinding(Kind kind);
    ~DriverBinding() = default;

    DriverBinding(const DriverBinding&) = delete;
    DriverBinding& operator=(const DriverBinding&) = delete;

    Kind kind() const { return m_kind; }
    const DriverEntryPoints& entryPoints() const { return m_entryPoints; }
    libzarn_handle handle() const { return m_handle; }

    // Finds the library through the registry, loads it and binds its entry
    // points; E_FAIL when the install folder or the library is missing. A
    // missing entry point fails only the methods that need it.
    HRESULT load();

    // Results: E_FAIL when the entry point is missing; the library's 0 gives
    // S_OK, -2 E_INVALIDARG and anything else E_FAIL.
    HRESULT create();        // libzarn_create
    HRESULT create(BSTR id); // libzarn_create_with_id
    // Always S_OK. A named object hands the library no null handle, so one
    // that never got a handle makes no call.
    HRESULT destroy();
    HRESULT version(BSTR* version);

    // Binds the entry points of an already loaded library (tests use it to
    // bind a library of their own choosing).
    void bind(void* library) { m_entryPoints.bind(library); }

private:
    static HRESULT createResult(int driverResult);

    Kind m_kind;
    libzarn_handle m_handle = nullptr;
    DriverEntryPoints m_entryPoints;
};
