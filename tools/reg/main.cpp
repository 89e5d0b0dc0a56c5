// reg: reads and changes the registry store from the command line.
//   reg add KEY [/v NAME | /ve] [/t REG_SZ] [/d DATA] [/f]
//   reg query KEY [/v NAME | /ve] [/s]
//   reg delete KEY [/v NAME | /ve | /va] [/f]
// KEY starts with a hive (HKLM, HKCU, HKCR or their long names). Without /f a
// change that overwrites or deletes asks for confirmation on standard input.
// Exit code 0 on success, 1 on failure.
#include "RegistryStore.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Shared text for a key or value that does not exist: describe() returns it for
// ERROR_FILE_NOT_FOUND, and delete uses it when the key is missing.
constexpr const char* kNotFound = "ERROR: The system was unable to find the specified registry key or value.";

// Filled from argv by main(); an empty valueName with hasValueName set means the default
// "(Default)" value, chosen by /ve.
struct Options
{
    std::string operation;
    std::string key;
    std::string valueName;
    // Set by /v or /ve; it is needed because an empty valueName alone cannot tell "/ve" from "no
    // value option".
    bool hasValueName = false;
    bool allValues = false;
    // Set by /d; an add with neither a value option nor /d only creates the key.
    bool hasData = false;
    std::string data;
    bool force = false;
    bool recursive = false;
};

// Prints the reason and the syntax to standard error and returns 1, the same exit code as a failed
// operation.
int usage(const std::string& reason)
{
    std::cerr << "ERROR: " << reason << "\n"
              << "Usage: reg add KEY [/v NAME | /ve] [/t REG_SZ] [/d DATA] [/f]\n"
              << "       reg query KEY [/v NAME | /ve] [/s]\n"
              << "       reg delete KEY [/v NAME | /ve | /va] [/f]\n";
    return 1;
}

// Two strings are equal when neither sorts before the other under CaseInsensitiveLess, so "/V"
// matches "/v" and "Add" matches "add".
bool equalsNoCase(const std::string& a, const char* b)
{
    CaseInsensitiveLess less;
    return !less(a, b) && !less(b, a);
}

// Only "y" or "yes" in any case means Yes; any other answer, and end of input, means No, so an
// empty piped standard input cancels.
bool confirm(const std::string& question)
{
    std::cout << question << " (Yes/No)? " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    return equalsNoCase(answer, "y") || equalsNoCase(answer, "yes");
}

// Maps store error codes to messages; a code not listed is printed as its number, e.g. "ERROR:
// Registry error 5.".
std::string describe(long error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND: return kNotFound;
    case ERROR_BADDB: return "ERROR: The registry store is damaged; it was left unchanged.";
    case ERROR_CANTWRITE: return "ERROR: The registry store cannot be written.";
    case ERROR_CANTREAD: return "ERROR: The registry store cannot be read.";
    case ERROR_INVALID_PARAMETER: return "ERROR: Invalid key name.";
    default: return "ERROR: Registry error " + std::to_string(error) + ".";
    }
}

int fail(long error)
{
    std::cerr << describe(error) << "\n";
    return 1;
}

void printValue(const std::string& name, const std::string& data)
{
    std::cout << "    " << (name.empty() ? "(Default)" : name) << "    REG_SZ    " << data << "\n";
}

// Reads both the values and the subkey names before printing, so a key that fails to list prints
// nothing. Without recursion each subkey is printed as one full path; with it, each subkey's block
// follows its parent's values depth-first, and the first error stops the walk.
long queryKey(const RegistryStore& store, RegistryHive hive, const std::string& path, bool recursive)
{
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> subKeys;
    long result = store.listValues(hive, path, values);
    if (result != ERROR_SUCCESS)
        return result;
    result = store.listSubKeys(hive, path, subKeys);
    if (result != ERROR_SUCCESS)
        return result;
    // The hive's name alone for the hive root (empty path), otherwise the hive name, a backslash
    // and the path.
    const std::string full = RegistryStore::hiveName(hive) + (path.empty() ? "" : "\\" + path);
    std::cout << "\n" << full << "\n";
    for (const auto& [name, data] : values)
        printValue(name, data);
    for (const std::string& sub : subKeys) {
        const std::string subPath = path.empty() ? sub : path + "\\" + sub;
        if (recursive) {
            result = queryKey(store, hive, subPath, true);
            if (result != ERROR_SUCCESS)
                return result;
        } else {
            std::cout << full << "\\" << sub << "\n";
        }
    }
    return ERROR_SUCCESS;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage("Invalid syntax.");
    Options options;
    options.operation = argv[1];
    options.key = argv[2];
    // Options may come in any order; a later one overrides an earlier one, and any unknown word
    // ends with usage.
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the following argument as the option's value and advances i so it is not parsed
        // as an option itself; false when the option is last.
        auto next = [&](std::string& target) {
            if (i + 1 >= argc)
                return false;
            target = argv[++i];
            return true;
        };
        if (equalsNoCase(arg, "/v")) {
            // An empty name after /v is refused because the empty name is the default value, which
            // /ve selects.
            if (!next(options.valueName) || options.valueName.empty())
                return usage("/v needs a value name.");
            options.hasValueName = true;
        } else if (equalsNoCase(arg, "/ve")) {
            // /ve discards any name given by an earlier /v.
            options.valueName.clear();
            options.hasValueName = true;
        } else if (equalsNoCase(arg, "/va")) {
            options.allValues = true;
        } else if (equalsNoCase(arg, "/d")) {
            if (!next(options.data))
                return usage("/d needs data.");
            options.hasData = true;
        } else if (equalsNoCase(arg, "/t")) {
            // The type is only checked, not stored: every value is written as a string.
            std::string type;
            if (!next(type) || !equalsNoCase(type, "REG_SZ"))
                return usage("Only the type REG_SZ is supported.");
        } else if (equalsNoCase(arg, "/f")) {
            options.force = true;
        } else if (equalsNoCase(arg, "/s")) {
            options.recursive = true;
        } else {
            return usage("Invalid argument " + arg + ".");
        }
    }

    // The initial hive is overwritten by splitKeyPath whenever it succeeds.
    RegistryHive hive = RegistryHive::LocalMachine;
    std::string path;
    if (!RegistryStore::splitKeyPath(options.key, hive, path))
        return usage("Invalid key name.");
    RegistryStore store;

    if (equalsNoCase(options.operation, "add")) {
        // A bare hive such as "HKLM" cannot be added; query accepts it, delete refuses it too.
        if (path.empty())
            return usage("Invalid key name.");
        // /d without /v writes the default value; /v without /d writes an empty string.
        if (!options.hasValueName && !options.hasData) {
            const long result = store.createKey(hive, path);
            if (result != ERROR_SUCCESS)
                return fail(result);
        } else {
            std::string existing;
            // Asks only when not forced and the value already reads back; a refusal ends with exit
            // code 0, not 1.
            if (!options.force && store.readValue(hive, path, options.valueName, existing) == ERROR_SUCCESS &&
                !confirm("Value " + (options.valueName.empty() ? std::string("(Default)") : options.valueName) +
                    " exists, overwrite")) {
                std::cout << "The operation was cancelled by the user.\n";
                return 0;
            }
            const long result = store.writeValue(hive, path, options.valueName, options.data);
            if (result != ERROR_SUCCESS)
                return fail(result);
        }
        std::cout << "The operation completed successfully.\n";
        return 0;
    }

    if (equalsNoCase(options.operation, "query")) {
        // With /v or /ve only that value is printed and /s is ignored.
        if (options.hasValueName) {
            std::string data;
            const long result = store.readValue(hive, path, options.valueName, data);
            if (result != ERROR_SUCCESS)
                return fail(result);
            std::cout << "\n" << RegistryStore::hiveName(hive) << (path.empty() ? "" : "\\" + path) << "\n";
            printValue(options.valueName, data);
            std::cout << "\n";
            return 0;
        }
        const long result = queryKey(store, hive, path, options.recursive);
        if (result != ERROR_SUCCESS)
            return fail(result);
        std::cout << "\n";
        return 0;
    }

    if (equalsNoCase(options.operation, "delete")) {
        if (path.empty())
            return usage("Invalid key name.");
        // Existence is checked before the prompt, so a missing key fails without asking.
        if (store.keyExists(hive, path) != ERROR_SUCCESS)
            return fail(ERROR_FILE_NOT_FOUND);
        // A value option takes precedence over /va, both in this prompt and in the branch below.
        const std::string what = options.hasValueName
            ? "Delete the registry value " + (options.valueName.empty() ? std::string("(Default)") : options.valueName)
            : (options.allValues ? "Delete all values under the registry key " + options.key
                                 : "Permanently delete the registry key " + options.key);
        if (!options.force && !confirm(what)) {
            std::cout << "The operation was cancelled by the user.\n";
            return 0;
        }
        long result = ERROR_SUCCESS;
        if (options.hasValueName) {
            result = store.deleteValue(hive, path, options.valueName);
        } else if (options.allValues) {
            // The names are copied first so that no value is removed while values() is being
            // iterated; subkeys are left in place.
            result = store.modify([&](RegistryStore::Hives& hives) {
                RegistryKey* key = hives.key(hive, path);
                if (key == nullptr)
                    return ERROR_FILE_NOT_FOUND;
                std::vector<std::string> names;
                for (const auto& [name, data] : key->values())
                    names.push_back(name);
                for (const std::string& name : names)
                    key->removeValue(name);
                return ERROR_SUCCESS;
            });
        } else {
            // Without /v, /ve or /va the key itself is removed through deleteTree.
            result = store.deleteTree(hive, path);
        }
        if (result != ERROR_SUCCESS)
            return fail(result);
        std::cout << "The operation completed successfully.\n";
        return 0;
    }

    // An unknown operation is reported only after the options and the key have been checked, so a
    // bad key is reported first.
    return usage("Invalid operation " + options.operation + ".");
}
