// Late binding for C++ clients: creates an object by ProgID and reads
// properties or calls methods by name through its IDispatch, with the
// arguments in their natural order. Every call returns the HRESULT of the
// step that failed (creation, name lookup or the call itself, the method's own
// code when a server reports an exception).
#pragma once

#include "ComInterfaces.h"
#include "ComVariant.h"

#include <string>
#include <vector>

class DispatchClient
{
public:
    DispatchClient() = default;
    ~DispatchClient();
    DispatchClient(const DispatchClient&) = delete;
    DispatchClient& operator=(const DispatchClient&) = delete;
    DispatchClient(DispatchClient&& other) noexcept;
    DispatchClient& operator=(DispatchClient&& other) noexcept;

    // Releases any held object first.
    HRESULT create(const std::string& progId);
    // Takes a reference on an object the caller already holds.
    void attach(IDispatch* object);
    void reset();
    bool isValid() const { return m_object != nullptr; }
    IDispatch* object() const { return m_object; }

    // DISP_E_UNKNOWNNAME (or the server's answer) when the name is unknown.
    HRESULT dispId(const std::string& name, DISPID& id);
    // Property read; the result replaces value.
    HRESULT get(const std::string& name, ComVariant& value);
    // Method call; arguments may be references (VT_BYREF) to caller storage.
    // argError, when given, receives the index (in natural order) of an argument
    // that failed coercion.
    HRESULT call(
        const std::string& name, std::vector<ComVariant>& arguments, ComVariant& result, UINT* argError = nullptr);
    HRESULT call(const std::string& name, ComVariant& result);

private:
    HRESULT invoke(
        const std::string& name, WORD flags, std::vector<ComVariant>& arguments, ComVariant& result, UINT* argError);

    IDispatch* m_object = nullptr;
};
