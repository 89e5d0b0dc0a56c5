#include "DriverBinding.h"

#include "DriverLocator.h"

#include "Bstr.h"

DriverBinding::DriverBinding(Kind kind)
    : m_kind(kind)
{
}

HRESULT DriverBinding::construct()
{
    m_initialised = false;
    void* library = DriverLocator::loadLibrary();
    if (!library)
        return E_FAIL;
    m_entryPoints.bind(library);
    return m_kind == Kind::Plain ? create() : S_OK;
}

void DriverBinding::release()
{
    destroy();
    m_initialised = false;
}

HRESULT DriverBinding::gate() const
{
    return m_kind == Kind::Named && !m_initialised ? E_HANDLE : S_OK;
}

HRESULT DriverBinding::createResult(int driverResult)
{
    if (driverResult == LIBZARN_RESULT_OK)
        return S_OK;
    return driverResult == LIBZARN_RESULT_BAD_ARGUMENT ? E_INVALIDARG : E_FAIL;
}

HRESULT DriverBinding::create()
{
    // A handle that is already there is not destroyed first: the library
    // decides what a second create means.
    if (!m_entryPoints.create)
        return E_FAIL;
    return createResult(m_entryPoints.create(&m_handle));
}

HRESULT DriverBinding::create(BSTR id)
{
    if (!m_entryPoints.createWithId)
        return E_FAIL;
    return createResult(m_entryPoints.createWithId(&m_handle, id));
}

HRESULT DriverBinding::initWithID(BSTR id)
{
    const HRESULT hr = create(id);
    if (hr == S_OK)
        m_initialised = true;
    return hr;
}

HRESULT DriverBinding::destroy()
{
    // The named class never hands a null handle to the library (an object
    // that was never initialised makes no destroy call at all).
    if (m_entryPoints.destroy && (m_kind == Kind::Plain || m_handle))
        m_entryPoints.destroy(&m_handle);
    return S_OK;
}

HRESULT DriverBinding::version(BSTR* version)
{
    if (const HRESULT hr = gate(); FAILED(hr))
        return hr;
    if (!version)
        return E_POINTER;
    if (!m_entryPoints.getVersionString)
        return E_FAIL;
    // The library's narrow text is in the process's code page, UTF-8 here.
    const char* text = m_entryPoints.getVersionString();
    *version = Bstr::fromUtf8(text ? std::string(text) : std::string());
    return *version ? S_OK : E_OUTOFMEMORY;
}
