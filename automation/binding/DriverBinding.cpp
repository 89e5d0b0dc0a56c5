#include "DriverBinding.h"

#include "DriverLocator.h"

#include "Bstr.h"

DriverBinding::DriverBinding(Kind kind)
    : m_kind(kind)
{ }

HRESULT DriverBinding::load()
{
    void* library = DriverLocator::loadLibrary();
    if (!library)
        return E_FAIL;
    m_entryPoints.bind(library);
    return S_OK;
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

HRESULT DriverBinding::destroy()
{
    if (m_entryPoints.destroy && (m_kind == Kind::Plain || m_handle))
        m_entryPoints.destroy(&m_handle);
    return S_OK;
}

HRESULT DriverBinding::version(BSTR* version)
{
    if (!version)
        return E_POINTER;
    if (!m_entryPoints.getVersionString)
        return E_FAIL;
    // The library's narrow text is in the process's code page, UTF-8 here.
    const char* text = m_entryPoints.getVersionString();
    *version = Bstr::fromUtf8(text ? std::string(text) : std::string());
    return *version ? S_OK : E_OUTOFMEMORY;
}
