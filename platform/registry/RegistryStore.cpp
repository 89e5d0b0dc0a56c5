/*
 * Keeps the registry as hive text files in one directory, with every operation done under a flock
 * on registry.lock. Reads go through read(), which loads both hives under a shared lock and hands
 * them to a visitor. Changes go through modify(), which loads under an exclusive lock, applies an
 * edit and rewrites only the hives whose content changed, each through a temporary file and
 * rename. The classes view has no file of its own; Hives::rootFor maps it onto the
 * Software\Classes key of the user or machine hive. A hive file that fails to parse loads as empty
 * and flagged, so reads of it report ERROR_BADDB and changes to it are refused.
 */
#include "RegistryStore.h"

#include "HostPaths.h"
#include "RegistryHiveFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kClassesPath = "Software\\Classes";

bool equalsNoCase(std::string_view a, std::string_view b)
{
    CaseInsensitiveLess less;
    return !less(a, b) && !less(b, a);
}

// mkdir -p; false when a component cannot be created.
bool makeDirectories(const std::string& path)
{
    if (path.empty())
        return false;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading slash, so "/var/lib/x" yields "/var", "/var/lib",
        // then the whole path; a relative "a/b" yields "a" then "a/b".
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty())
            continue;
        // EEXIST is accepted for every component; the final stat then confirms the target is a
        // directory and not a file of that name.
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info
    { };
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Holds a lock file descriptor for the scope.
class LockGuard
{
public:
    explicit LockGuard(int fd)
        : m_fd(fd)
    { }
    ~LockGuard()
    {
        // A negative descriptor (no lock obtained) is tolerated, so read() can go on without a
        // lock file.
        if (m_fd >= 0) {
            ::flock(m_fd, LOCK_UN);
            ::close(m_fd);
        }
    }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    int m_fd;
};

} // namespace

RegistryStore::RegistryStore()
    : m_directory(HostPaths::registryDir())
{ }

RegistryStore::RegistryStore(std::string directory)
    : m_directory(std::move(directory))
{ }

bool RegistryStore::parseHive(const std::string& text, RegistryHive& hive)
{
    if (equalsNoCase(text, "HKEY_LOCAL_MACHINE") || equalsNoCase(text, "HKLM")) {
        hive = RegistryHive::LocalMachine;
        return true;
    }
    if (equalsNoCase(text, "HKEY_CURRENT_USER") || equalsNoCase(text, "HKCU")) {
        hive = RegistryHive::CurrentUser;
        return true;
    }
    if (equalsNoCase(text, "HKEY_CLASSES_ROOT") || equalsNoCase(text, "HKCR")) {
        hive = RegistryHive::ClassesRoot;
        return true;
    }
    return false;
}

std::string RegistryStore::hiveName(RegistryHive hive)
{
    switch (hive) {
    case RegistryHive::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case RegistryHive::CurrentUser: return "HKEY_CURRENT_USER";
    case RegistryHive::ClassesRoot: return "HKEY_CLASSES_ROOT";
    }
    return {};
}

bool RegistryStore::splitKeyPath(const std::string& fullPath, RegistryHive& hive, std::string& path)
{
    // Without a backslash, find gives npos and substr takes the whole text, so "HKLM" alone is the
    // hive with an empty path.
    const size_t slash = fullPath.find('\\');
    if (!parseHive(fullPath.substr(0, slash), hive))
        return false;
    path = slash == std::string::npos ? std::string() : fullPath.substr(slash + 1);
    return true;
}

std::string RegistryStore::hiveFile(RegistryHive hive) const
{
    // The classes view has no file: it and the machine hive both map to the machine file.
    if (hive == RegistryHive::CurrentUser)
        return m_directory + "/HKEY_CURRENT_USER-" + std::to_string(::getuid()) + ".reg";
    return m_directory + "/HKEY_LOCAL_MACHINE.reg";
}

RegistryKey* RegistryStore::Hives::rootFor(RegistryHive hive, const std::string& path, bool forWrite)
{
    switch (hive) {
    case RegistryHive::LocalMachine: return &machine;
    case RegistryHive::CurrentUser: return &user;
    case RegistryHive::ClassesRoot: {
        // The per-user classes key is chosen only when it already holds path; an empty path always
        // goes to the machine's. For example, HKCR\.txt reads HKCU\Software\Classes\.txt when that
        // exists, else HKLM\Software\Classes\.txt.
        RegistryKey* userClasses = user.find(kClassesPath);
        if (userClasses != nullptr && !path.empty() && userClasses->find(path) != nullptr)
            return userClasses;
        // For reading this is null when the machine hive has no Software\Classes key; for writing
        // that key is created.
        return forWrite ? &machine.create(kClassesPath) : machine.find(kClassesPath);
    }
    }
    return nullptr;
}

const RegistryKey* RegistryStore::Hives::rootFor(RegistryHive hive, const std::string& path) const
{
    return const_cast<Hives*>(this)->rootFor(hive, path, false);
}

RegistryKey* RegistryStore::Hives::key(RegistryHive hive, const std::string& path)
{
    RegistryKey* root = rootFor(hive, path, false);
    // path is looked up relative to the chosen root, so for the classes view it lies below
    // Software\Classes.
    return root == nullptr ? nullptr : root->find(path);
}

const RegistryKey* RegistryStore::Hives::key(RegistryHive hive, const std::string& path) const
{
    return const_cast<Hives*>(this)->key(hive, path);
}

int RegistryStore::openLock(bool exclusive) const
{
    // Only the exclusive lock creates the directory; a shared lock on a store that was never
    // written gets -1.
    if (exclusive && !makeDirectories(m_directory))
        return -1;
    const std::string lockPath = m_directory + "/registry.lock";
    int fd = ::open(lockPath.c_str(), exclusive ? (O_RDWR | O_CREAT | O_CLOEXEC) : (O_RDONLY | O_CLOEXEC), 0644);
    // A missing lock file under a shared request is created read-write, which still fails when the
    // directory is absent.
    if (fd < 0 && !exclusive)
        fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    // flock blocks until the lock is granted; an interrupted wait (EINTR) is retried, and any
    // other error closes the descriptor.
    while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

long RegistryStore::loadFile(const std::string& file, RegistryKey& root) const
{
    std::FILE* stream = std::fopen(file.c_str(), "rb");
    // A missing hive file is an empty hive, not an error; any other open failure is
    // ERROR_CANTREAD.
    if (stream == nullptr)
        return errno == ENOENT ? ERROR_SUCCESS : ERROR_CANTREAD;
    std::string text;
    char buffer[8192];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), stream)) > 0)
        text.append(buffer, n);
    const bool failed = std::ferror(stream) != 0;
    std::fclose(stream);
    if (failed)
        return ERROR_CANTREAD;
    std::string error;
    // A parse failure becomes ERROR_BADDB; root may then hold part of the file, which load clears.
    return RegistryHiveFile::parse(text, root, error) ? ERROR_SUCCESS : ERROR_BADDB;
}

long RegistryStore::saveFile(const std::string& file, const RegistryKey& root) const
{
    // The pid suffix keeps the temporary names of different processes apart. The temporary sits
    // beside the hive file, so rename replaces it in one step.
    const std::string temporary = file + ".tmp" + std::to_string(::getpid());
    const std::string text = RegistryHiveFile::serialize(root);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return ERROR_CANTWRITE;
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        // EINTR is retried; a short write continues from the bytes already written, and a
        // zero-byte write counts as failure so the loop cannot spin.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
            return ERROR_CANTWRITE;
        }
        written += static_cast<size_t>(n);
    }
    // fsync before rename gets the new content onto disk before it replaces the old file; on any
    // failure the temporary is removed and the old hive file is left as it was.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return ERROR_CANTWRITE;
    }
    return ERROR_SUCCESS;
}

bool RegistryStore::Hives::damaged(RegistryHive hive) const
{
    switch (hive) {
    case RegistryHive::LocalMachine: return machineDamaged;
    case RegistryHive::CurrentUser: return userDamaged;
    // The classes view reads from both hives, so damage to either one affects it.
    case RegistryHive::ClassesRoot: return machineDamaged || userDamaged;
    }
    return false;
}

long RegistryStore::load(Hives& hives) const
{
    long result = loadFile(hiveFile(RegistryHive::LocalMachine), hives.machine);
    // A damaged file does not stop loading: its hive is cleared and flagged, and the other hive
    // still loads.
    if (result == ERROR_BADDB) {
        hives.machineDamaged = true;
        hives.machine.clear();
    } else if (result != ERROR_SUCCESS) {
        return result;
    }
    result = loadFile(hiveFile(RegistryHive::CurrentUser), hives.user);
    if (result == ERROR_BADDB) {
        hives.userDamaged = true;
        hives.user.clear();
    } else if (result != ERROR_SUCCESS) {
        return result;
    }
    return ERROR_SUCCESS;
}

long RegistryStore::modify(const std::function<long(Hives&)>& edit)
{
    const int fd = openLock(true);
    if (fd < 0)
        return ERROR_CANTWRITE;
    LockGuard guard(fd);
    Hives hives;
    // The exclusive lock is held from here through the saves, so no other writer can change the
    // files between this load and the save.
    long result = load(hives);
    if (result != ERROR_SUCCESS)
        return result;
    Hives before;
    // A second, untouched copy of the same files, loaded under the same lock, is the baseline for
    // detecting changes. Its result is not checked, since the first load under this lock already
    // succeeded.
    load(before);
    result = edit(hives);
    if (result != ERROR_SUCCESS)
        return result;
    const bool machineChanged = !hives.machine.sameContent(before.machine);
    const bool userChanged = !hives.user.sameContent(before.user);
    // An edit that leaves a damaged hive unchanged still succeeds, so changes confined to the
    // other hive are saved; any change to a damaged hive fails the whole batch with ERROR_BADDB
    // before anything is written.
    if ((machineChanged && hives.machineDamaged) || (userChanged && hives.userDamaged))
        return ERROR_BADDB;
    // Unchanged hives are not rewritten. The machine hive is saved first, and if that fails the
    // user hive is not saved.
    if (machineChanged) {
        result = saveFile(hiveFile(RegistryHive::LocalMachine), hives.machine);
        if (result != ERROR_SUCCESS)
            return result;
    }
    if (userChanged)
        result = saveFile(hiveFile(RegistryHive::CurrentUser), hives.user);
    return result;
}

long RegistryStore::read(const std::function<long(const Hives&)>& visit) const
{
    const int fd = openLock(false);
    // A store that was never written has no lock file and no hives: read as empty.
    LockGuard guard(fd);
    Hives hives;
    const long result = load(hives);
    if (result != ERROR_SUCCESS)
        return result;
    // The visitor runs while the shared lock is still held; guard releases it on return.
    return visit(hives);
}

long RegistryStore::readValue(
    RegistryHive hive, const std::string& path, const std::string& name, std::string& data) const
{
    return read([&](const Hives& hives) {
        // Checked before the lookup because a damaged hive reads as empty and would otherwise
        // report ERROR_FILE_NOT_FOUND.
        if (hives.damaged(hive))
            return ERROR_BADDB;
        const RegistryKey* key = hives.key(hive, path);
        if (key == nullptr)
            return ERROR_FILE_NOT_FOUND;
        const std::string* value = key->value(name);
        if (value == nullptr)
            return ERROR_FILE_NOT_FOUND;
        data = *value;
        return ERROR_SUCCESS;
    });
}

long RegistryStore::writeValue(
    RegistryHive hive, const std::string& path, const std::string& name, const std::string& data)
{
    // An empty path is refused, so this call never sets a value on a hive root itself.
    if (path.empty())
        return ERROR_INVALID_PARAMETER;
    return modify([&](Hives& hives) {
        // There is no damaged check here: a write into a damaged (emptied) hive changes it, and
        // modify then returns ERROR_BADDB without saving.
        hives.rootFor(hive, path, true)->create(path).setValue(name, data);
        return ERROR_SUCCESS;
    });
}

long RegistryStore::createKey(RegistryHive hive, const std::string& path)
{
    if (path.empty())
        return ERROR_INVALID_PARAMETER;
    return modify([&](Hives& hives) {
        // Creating a key that already exists changes nothing, so modify saves no file and returns
        // ERROR_SUCCESS.
        hives.rootFor(hive, path, true)->create(path);
        return ERROR_SUCCESS;
    });
}

long RegistryStore::keyExists(RegistryHive hive, const std::string& path) const
{
    return read([&](const Hives& hives) {
        if (hives.damaged(hive))
            return ERROR_BADDB;
        return hives.key(hive, path) != nullptr ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

long RegistryStore::deleteValue(RegistryHive hive, const std::string& path, const std::string& name)
{
    return modify([&](Hives& hives) {
        if (hives.damaged(hive))
            return ERROR_BADDB;
        RegistryKey* key = hives.key(hive, path);
        if (key == nullptr || !key->removeValue(name))
            return ERROR_FILE_NOT_FOUND;
        return ERROR_SUCCESS;
    });
}

long RegistryStore::deleteTree(RegistryHive hive, const std::string& path)
{
    const size_t slash = path.find_last_of('\\');
    const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
    // "A\\B\\C" gives parent "A\\B" and leaf "C"; "C" alone gives an empty parent (the root) and
    // leaf "C"; a trailing backslash leaves the leaf empty, which is refused.
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (leaf.empty())
        return ERROR_INVALID_PARAMETER;
    return modify([&](Hives& hives) {
        if (hives.damaged(hive))
            return ERROR_BADDB;
        // rootFor gets the full path, so in the classes view the tree is removed from the per-user
        // classes key when that key holds it, otherwise from the machine's.
        RegistryKey* root = hives.rootFor(hive, path, false);
        RegistryKey* key = root == nullptr ? nullptr : root->find(parent);
        if (key == nullptr || !key->removeChild(leaf))
            return ERROR_FILE_NOT_FOUND;
        return ERROR_SUCCESS;
    });
}

long RegistryStore::listValues(
    RegistryHive hive, const std::string& path, std::vector<std::pair<std::string, std::string>>& values) const
{
    return read([&](const Hives& hives) {
        if (hives.damaged(hive))
            return ERROR_BADDB;
        const RegistryKey* key = hives.key(hive, path);
        if (key == nullptr)
            return ERROR_FILE_NOT_FOUND;
        // Copies name/data pairs in the map's case-insensitive order; the default value, if set,
        // comes first under its empty name.
        values.assign(key->values().begin(), key->values().end());
        return ERROR_SUCCESS;
    });
}

long RegistryStore::listSubKeys(RegistryHive hive, const std::string& path, std::vector<std::string>& names) const
{
    return read([&](const Hives& hives) {
        // Cleared first so that a failed call returns no names.
        names.clear();
        if (hives.damaged(hive))
            return ERROR_BADDB;
        const RegistryKey* key = hives.key(hive, path);
        if (hive == RegistryHive::ClassesRoot) {
            // The view merges per-user and machine sub-keys.
            const RegistryKey* userClasses = hives.user.find(kClassesPath);
            const RegistryKey* machineClasses = hives.machine.find(kClassesPath);
            const RegistryKey* userKey = userClasses == nullptr ? nullptr : userClasses->find(path);
            const RegistryKey* machineKey = machineClasses == nullptr ? nullptr : machineClasses->find(path);
            if (userKey == nullptr && machineKey == nullptr)
                return ERROR_FILE_NOT_FOUND;
            // The case-insensitive map drops duplicates. emplace keeps the first spelling and the
            // per-user key is visited first, so its spelling wins, and the names come out sorted
            // without regard to case.
            std::map<std::string, bool, CaseInsensitiveLess> merged;
            for (const RegistryKey* k : {userKey, machineKey}) {
                if (k != nullptr) {
                    for (const auto& [name, child] : k->children())
                        merged.emplace(name, true);
                }
            }
            for (const auto& [name, unused] : merged)
                names.push_back(name);
            return ERROR_SUCCESS;
        }
        if (key == nullptr)
            return ERROR_FILE_NOT_FOUND;
        for (const auto& [name, child] : key->children())
            names.push_back(name);
        return ERROR_SUCCESS;
    });
}
