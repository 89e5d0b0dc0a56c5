/*
 * Loads type libraries from files and registers them in the registry store. registerLibrary writes
 * the library's version, locale and path keys, plus Interface keys for its automation interfaces,
 * under Software\Classes of the user or machine hive. unregisterLibrary removes those keys and
 * prunes keys left empty. QueryPathOfRegTypeLib picks the best registered version and locale
 * through the classes root, and LoadRegTypeLib loads the file at that path.
 */
#include "TypeLibraryRegistration.h"

#include "Guid.h"
#include "ModuleResources.h"
#include "RegistryStore.h"
#include "TypeLibrary.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

constexpr const char* kClasses = "Software\\Classes";

std::string versionKey(WORD major, WORD minor)
{
    // Decimal and unpadded: major 1, minor 10 gives "1.10".
    return std::to_string(major) + "." + std::to_string(minor);
}

std::string lcidKey(LCID lcid)
{
    char buffer[16];
    // Lowercase hex without padding: lcid 0x409 gives "409", and 0 gives "0".
    std::snprintf(buffer, sizeof(buffer), "%x", static_cast<unsigned>(lcid));
    return buffer;
}

bool isElf(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    char magic[4] = {};
    return file.read(magic, 4) && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

HRESULT registerLibrary(TypeLibrary* library, const std::string& path, const std::string& helpDir, bool forUser)
{
    if (library == nullptr || path.empty())
        return E_INVALIDARG;
    const TypeLibraryDescription& d = library->description();
    const std::string libid = Guid::toString(d.libid);
    const std::string version = versionKey(d.majorVersion, d.minorVersion);
    RegistryStore store;
    const long result = store.modify([&](RegistryStore::Hives& hives) {
        // Each write goes into a single modify call, whose returned code becomes the result.
        RegistryKey& classes = (forUser ? hives.user : hives.machine).create(kClasses);
        RegistryKey& versionNode = classes.create("TypeLib\\" + libid + "\\" + version);
        versionNode.setValue("", d.name);
        versionNode.create("FLAGS").setValue("", "0");
        versionNode.create("HELPDIR").setValue("", helpDir);
        versionNode.create(lcidKey(d.lcid) + "\\" + kTypeLibrarySystemKind).setValue("", path);
        for (const TypeDescription& type : d.types) {
            // Only interfaces flagged dual, oleautomation or dispatchable get an Interface key.
            if (type.kind != TypeKind::Interface ||
                (type.flags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE)) == 0)
                continue;
            RegistryKey& node = classes.create("Interface\\" + Guid::toString(type.guid));
            node.setValue("", type.name);
            node.create("ProxyStubClsid32").setValue("", Guid::toString(CLSID_AutomationMarshaler));
            RegistryKey& typeLib = node.create("TypeLib");
            typeLib.setValue("", libid);
            typeLib.setValue("Version", version);
        }
        return ERROR_SUCCESS;
    });
    return result == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
}

HRESULT unregisterLibrary(REFGUID libidGuid, WORD major, WORD minor, LCID lcid, bool forUser)
{
    const std::string libid = Guid::toString(libidGuid);
    const std::string version = versionKey(major, minor);
    RegistryStore store;
    const long result = store.modify([&](RegistryStore::Hives& hives) {
        RegistryKey* classes = (forUser ? hives.user : hives.machine).find(kClasses);
        if (classes == nullptr)
            return ERROR_SUCCESS;
        if (RegistryKey* interfaces = classes->find("Interface")) {
            std::vector<std::string> named;
            // Matching keys are collected first and removed afterwards, so the children are not
            // changed while being iterated. Every interface pointing to this libid goes, whatever
            // its version.
            for (const auto& [iid, node] : interfaces->children()) {
                const RegistryKey* typeLib = node->find("TypeLib");
                const std::string* owner = typeLib == nullptr ? nullptr : typeLib->value("");
                GUID ownerGuid{};
                if (owner != nullptr && Guid::fromString(*owner, ownerGuid) && ownerGuid == libidGuid)
                    named.push_back(iid);
            }
            for (const std::string& iid : named)
                interfaces->removeChild(iid);
        }
        RegistryKey* library = classes->find("TypeLib\\" + libid);
        RegistryKey* versionNode = library == nullptr ? nullptr : library->find(version);
        // A missing version key still counts as success, after the Interface keys have been
        // removed.
        if (versionNode == nullptr)
            return ERROR_SUCCESS;
        if (RegistryKey* locale = versionNode->find(lcidKey(lcid))) {
            locale->removeChild(kTypeLibrarySystemKind);
            if (locale->empty())
                versionNode->removeChild(lcidKey(lcid));
        }
        // The version key goes when only its bookkeeping is left.
        bool onlyBookkeeping = true;
        for (const auto& [name, child] : versionNode->children()) {
            CaseInsensitiveLess less;
            // Two names are equal under CaseInsensitiveLess when neither is less than the other.
            const bool flags = !less(name, "FLAGS") && !less("FLAGS", name);
            const bool help = !less(name, "HELPDIR") && !less("HELPDIR", name);
            if (!flags && !help)
                onlyBookkeeping = false;
        }
        if (onlyBookkeeping)
            library->removeChild(version);
        if (library->children().empty())
            classes->find("TypeLib")->removeChild(libid);
        return ERROR_SUCCESS;
    });
    return result == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
}

} // namespace

HRESULT LoadTypeLib(const std::string& path, TypeLibrary** library)
{
    if (library == nullptr)
        return E_POINTER;
    *library = nullptr;
    std::string text;
    // An ELF module is read for its TYPELIB resource 1; any other file is taken whole as the text
    // form.
    if (isElf(path)) {
        if (FAILED(ModuleResources::read(path, "TYPELIB", 1, text)))
            return TYPE_E_CANTLOADLIBRARY;
    } else {
        std::ifstream file(path, std::ios::binary);
        if (!file)
            return TYPE_E_CANTLOADLIBRARY;
        std::ostringstream content;
        content << file.rdbuf();
        text = content.str();
    }
    TypeLibraryDescription description;
    std::string error;
    // The parser's error text is dropped, and every parse failure is reported as
    // TYPE_E_INVDATAREAD.
    if (!TypeLibraryFormat::parse(text, description, error))
        return TYPE_E_INVDATAREAD;
    *library = TypeLibrary::create(std::move(description));
    return *library == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT QueryPathOfRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, std::string& path)
{
    RegistryStore store;
    const std::string base = "TypeLib\\" + Guid::toString(libid);
    std::vector<std::string> versions;
    if (store.listSubKeys(RegistryHive::ClassesRoot, base, versions) != ERROR_SUCCESS)
        return TYPE_E_LIBNOTREGISTERED;
    // The same major version with the highest minor at least the one asked for.
    int bestMinor = -1;
    std::string bestVersion;
    for (const std::string& version : versions) {
        unsigned vMajor = 0;
        unsigned vMinor = 0;
        char extra = 0;
        // Keys must be exactly "major.minor": "1.0x" scans 3 fields and "abc" scans none, so both
        // are skipped.
        if (std::sscanf(version.c_str(), "%u.%u%c", &vMajor, &vMinor, &extra) != 2)
            continue;
        // For 1.0 asked and keys 1.0, 1.2 and 2.0, this picks 1.2.
        if (vMajor == major && vMinor >= minor && static_cast<int>(vMinor) > bestMinor) {
            bestMinor = static_cast<int>(vMinor);
            bestVersion = version;
        }
    }
    if (bestMinor < 0)
        return TYPE_E_LIBNOTREGISTERED;
    // Tries the exact locale, then its low ten bits, then 0: 0x809 tries "809", "9", then "0".
    const LCID candidates[] = {lcid, static_cast<LCID>(lcid & 0x3FF), 0};
    for (LCID candidate : candidates) {
        std::string value;
        if (store.readValue(RegistryHive::ClassesRoot,
                base + "\\" + bestVersion + "\\" + lcidKey(candidate) + "\\" + kTypeLibrarySystemKind, "",
                value) == ERROR_SUCCESS &&
            !value.empty()) {
            path = value;
            return S_OK;
        }
    }
    // Any other locale entry of that version rather than none.
    std::vector<std::string> locales;
    if (store.listSubKeys(RegistryHive::ClassesRoot, base + "\\" + bestVersion, locales) == ERROR_SUCCESS) {
        // Subkeys without a system-kind entry, such as FLAGS or HELPDIR, fail to read and are
        // passed over; an empty path also counts as absent.
        for (const std::string& locale : locales) {
            std::string value;
            if (store.readValue(RegistryHive::ClassesRoot,
                    base + "\\" + bestVersion + "\\" + locale + "\\" + kTypeLibrarySystemKind, "",
                    value) == ERROR_SUCCESS &&
                !value.empty()) {
                path = value;
                return S_OK;
            }
        }
    }
    return TYPE_E_LIBNOTREGISTERED;
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, TypeLibrary** library)
{
    if (library == nullptr)
        return E_POINTER;
    *library = nullptr;
    std::string path;
    const HRESULT hr = QueryPathOfRegTypeLib(libid, major, minor, lcid, path);
    if (FAILED(hr))
        return hr;
    // A registered path that cannot be read or parsed returns the load's error, not
    // TYPE_E_LIBNOTREGISTERED.
    return LoadTypeLib(path, library);
}

HRESULT RegisterTypeLib(TypeLibrary* library, const std::string& path, const std::string& helpDir)
{
    return registerLibrary(library, path, helpDir, false);
}

HRESULT RegisterTypeLibForUser(TypeLibrary* library, const std::string& path, const std::string& helpDir)
{
    return registerLibrary(library, path, helpDir, true);
}

HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid)
{
    return unregisterLibrary(libid, major, minor, lcid, false);
}

HRESULT UnRegisterTypeLibForUser(REFGUID libid, WORD major, WORD minor, LCID lcid)
{
    return unregisterLibrary(libid, major, minor, lcid, true);
}
