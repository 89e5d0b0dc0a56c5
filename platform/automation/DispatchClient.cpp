/*
 * Holds at most one IDispatch reference and drives it by name. create or attach fills m_object,
 * and dispId turns a UTF-8 member name into a DISPID. get and both call overloads go through
 * invoke, which looks the name up on each call, reverses the arguments into DISPPARAMS and adopts
 * the server's result. A move hands the reference over and leaves the source empty; reset and the
 * destructor release it once.
 */
#include "DispatchClient.h"

#include "ComActivation.h"
#include "Utf16.h"
#include "Variant.h"

#include "Bstr.h"

DispatchClient::~DispatchClient()
{
    reset();
}

DispatchClient::DispatchClient(DispatchClient&& other) noexcept
    : m_object(other.m_object)
{
    // Clearing the source keeps its destructor from releasing the reference this object now owns.
    other.m_object = nullptr;
}

DispatchClient& DispatchClient::operator=(DispatchClient&& other) noexcept
{
    // Self-move is skipped, because reset would otherwise release the very object about to be
    // kept.
    if (this != &other) {
        reset();
        m_object = other.m_object;
        other.m_object = nullptr;
    }
    return *this;
}

void DispatchClient::reset()
{
    if (m_object != nullptr) {
        m_object->Release();
        m_object = nullptr;
    }
}

void DispatchClient::attach(IDispatch* object)
{
    reset();
    m_object = object;
    // The caller keeps its own reference, so a second one is taken for this client to release.
    if (m_object != nullptr)
        m_object->AddRef();
}

HRESULT DispatchClient::create(const std::string& progId)
{
    reset();
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(progId, &clsid);
    if (FAILED(hr))
        return hr;
    IDispatch* object = nullptr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&object));
    if (FAILED(hr))
        return hr;
    // No AddRef here: the pointer CoCreateInstance returns already carries the reference this
    // client later releases.
    m_object = object;
    return S_OK;
}

HRESULT DispatchClient::dispId(const std::string& name, DISPID& id)
{
    if (m_object == nullptr)
        return E_POINTER;
    std::u16string wide = Utf16::fromUtf8(name);
    // wide must outlive the GetIDsOfNames call, since names points into its buffer.
    LPOLESTR names[1] = {wide.data()};
    return m_object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
}

HRESULT DispatchClient::invoke(
    const std::string& name, WORD flags, std::vector<ComVariant>& arguments, ComVariant& result, UINT* argError)
{
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = dispId(name, id);
    if (FAILED(hr))
        return hr;
    // Invoke takes the arguments last first; the VARIANTs are borrowed, not copied.
    std::vector<VARIANT> reversed(arguments.size());
    for (size_t i = 0; i < arguments.size(); ++i)
        reversed[arguments.size() - 1 - i] = *arguments[i].get();
    // No named arguments are passed: the name array is null and its count is zero.
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    VARIANT returned;
    VariantInit(&returned);
    EXCEPINFO exception{};
    UINT badArgument = 0;
    hr = m_object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &returned, &exception, &badArgument);
    if (hr == DISP_E_EXCEPTION && exception.scode != 0)
        hr = exception.scode;
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    // badArgument counts in Invoke's reversed order; with three arguments, a failure reported at
    // position 0 becomes natural index 2.
    if ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW) && argError != nullptr && badArgument < arguments.size())
        *argError = static_cast<UINT>(arguments.size() - 1 - badArgument);
    // returned was initialised to empty, so result is replaced even when the call fails.
    result = ComVariant::adopt(returned);
    return hr;
}

HRESULT DispatchClient::get(const std::string& name, ComVariant& value)
{
    std::vector<ComVariant> none;
    return invoke(name, DISPATCH_PROPERTYGET, none, value, nullptr);
}

HRESULT DispatchClient::call(
    const std::string& name, std::vector<ComVariant>& arguments, ComVariant& result, UINT* argError)
{
    return invoke(name, DISPATCH_METHOD, arguments, result, argError);
}

HRESULT DispatchClient::call(const std::string& name, ComVariant& result)
{
    std::vector<ComVariant> none;
    return invoke(name, DISPATCH_METHOD, none, result, nullptr);
}
