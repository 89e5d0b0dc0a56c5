// A loaded type library: reference-counted, immutable, and the owner of the
// type information objects handed out for its types.
#pragma once

#include "ComInterfaces.h"
#include "TypeDescriptions.h"

#include <atomic>

class TypeLibrary final : public IUnknown
{
public:
    // New library with one reference held by the caller.
    static TypeLibrary* create(TypeLibraryDescription description);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    const TypeLibraryDescription& description() const { return m_description; }
    UINT GetTypeInfoCount() const;
    // Each returns a new reference.
    HRESULT GetTypeInfo(UINT index, TypeInfo** info);
    HRESULT GetTypeInfoOfGuid(REFGUID guid, TypeInfo** info);

private:
    explicit TypeLibrary(TypeLibraryDescription description);
    ~TypeLibrary() = default;

    std::atomic<ULONG> m_references{1};
    TypeLibraryDescription m_description;
};
