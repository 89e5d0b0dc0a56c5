// The registry: hives HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER kept as files
// under HostPaths::registryDir(), and the HKEY_CLASSES_ROOT view (per-user
// classes in HKCU\Software\Classes over machine classes in
// HKLM\Software\Classes). Several processes may read and write at once: reads
// take a shared lock on a lock file, changes an exclusive one, and each hive
// file is replaced atomically. Every call returns a Win32 error number
// (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND for a missing key or value, ERROR_BADDB
// for a damaged hive file, which is then left untouched, ERROR_CANTWRITE when
// the store cannot be written).
#pragma once

#include "RegistryKey.h"
#include "Win32Errors.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

enum class RegistryHive { LocalMachine, CurrentUser, ClassesRoot };

class RegistryStore
{
public:
    // The store of this host (RUVO_REGISTRY_DIR).
    RegistryStore();
    explicit RegistryStore(std::string directory);

    const std::string& directory() const { return m_directory; }

    // "HKEY_LOCAL_MACHINE" / "HKLM", "HKEY_CURRENT_USER" / "HKCU",
    // "HKEY_CLASSES_ROOT" / "HKCR", without regard to case.
    static bool parseHive(const std::string& text, RegistryHive& hive);
    static std::string hiveName(RegistryHive hive);
    // Splits "HKLM\SOFTWARE\Ruvo" into the hive and the path below it.
    static bool splitKeyPath(const std::string& fullPath, RegistryHive& hive, std::string& path);

    // The empty value name is the key's default value.
    long readValue(RegistryHive hive, const std::string& path, const std::string& name, std::string& data) const;
    long writeValue(RegistryHive hive, const std::string& path, const std::string& name, const std::string& data);
    long createKey(RegistryHive hive, const std::string& path);
    long keyExists(RegistryHive hive, const std::string& path) const;
    long deleteValue(RegistryHive hive, const std::string& path, const std::string& name);
    // Removes the key with all its sub-keys.
    long deleteTree(RegistryHive hive, const std::string& path);
    long listValues(
        RegistryHive hive, const std::string& path, std::vector<std::pair<std::string, std::string>>& values) const;
    long listSubKeys(RegistryHive hive, const std::string& path, std::vector<std::string>& names) const;

    // Both hives, for a batch of changes made under one exclusive lock and
    // saved only when the edit returns ERROR_SUCCESS.
    struct Hives
    {
        RegistryKey machine;
        RegistryKey user;
        // A damaged hive file reads as an empty hive; a change to it fails
        // with ERROR_BADDB and leaves the file as it is.
        bool machineDamaged = false;
        bool userDamaged = false;

        // Whether a hive that a call on this hive (both for the classes view) reads is damaged.
        bool damaged(RegistryHive hive) const;

        // The hive root for a hive; for HKEY_CLASSES_ROOT the classes key that
        // holds path (the per-user one when it has the key, else the machine's),
        // created when forWrite.
        RegistryKey* rootFor(RegistryHive hive, const std::string& path, bool forWrite);
        const RegistryKey* rootFor(RegistryHive hive, const std::string& path) const;
        RegistryKey* key(RegistryHive hive, const std::string& path);
        const RegistryKey* key(RegistryHive hive, const std::string& path) const;
    };
    long modify(const std::function<long(Hives&)>& edit);
    long read(const std::function<long(const Hives&)>& visit) const;

    // File of a hive (the per-user hive is per user id).
    std::string hiveFile(RegistryHive hive) const;

private:
    long load(Hives& hives) const;
    long loadFile(const std::string& file, RegistryKey& root) const;
    long saveFile(const std::string& file, const RegistryKey& root) const;
    int openLock(bool exclusive) const;

    std::string m_directory;
};
