// regsvr32: loads a module and calls its registration exports.
//   regsvr32 [/u] [/s] [/n] [/i[:cmdline]] MODULE
// Without switches DllRegisterServer; /u DllUnregisterServer; /i also calls
// DllInstall (TRUE, or FALSE with /u) with cmdline; /n skips DllRegisterServer
// and DllUnregisterServer (only with /i); /s prints nothing.
// Exit codes: 0 success, 1 bad arguments, 3 module not loadable, 4 entry
// point missing, 5 the export reported a failure.
#include "ComActivation.h"
#include "HResultNames.h"
#include "Utf16.h"

#include <cstring>
#include <iostream>
#include <string>

namespace {

// Set by /s; report() checks it, so even usage text and failures print nothing.
bool silent = false;

// Failures go to standard error, success messages to standard output.
void report(bool failed, const std::string& message)
{
    if (silent)
        return;
    (failed ? std::cerr : std::cout) << message << std::endl;
}

// The argument must be exactly '/' or '-' followed by name, with ASCII capitals lowered: "/U" and
// "-u" match "u", while "/us" fails on length.
bool switchIs(const std::string& arg, const char* name)
{
    if (arg.size() != std::strlen(name) + 1 || (arg[0] != '/' && arg[0] != '-'))
        return false;
    for (size_t i = 0; name[i] != '\0'; ++i) {
        char c = arg[i + 1];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i])
            return false;
    }
    return true;
}

int usage()
{
    report(true,
        "Usage: regsvr32 [/u] [/s] [/n] [/i[:cmdline]] dllname\n"
        "/u - Unregister server\n"
        "/s - Silent; display no message boxes\n"
        "/i - Call DllInstall passing it an optional [cmdline]; when it is used with /u, it calls dll uninstall\n"
        "/n - do not call DllRegisterServer; this option must be used with /i");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    bool unregister = false;
    bool noRegister = false;
    bool install = false;
    std::string commandLine;
    bool haveCommandLine = false;
    std::string module;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (switchIs(arg, "u")) {
            unregister = true;
        } else if (switchIs(arg, "s")) {
            silent = true;
        } else if (switchIs(arg, "n")) {
            noRegister = true;
        } else if (switchIs(arg, "i")) {
            install = true;
        } else if (arg.size() > 3 && (arg[0] == '/' || arg[0] == '-') && (arg[1] == 'i' || arg[1] == 'I') &&
            arg[2] == ':') {
            // Only "/i:" followed by at least one character gets here; a bare "/i:" has no second
            // slash and falls to the unknown-switch branch, printing usage.
            install = true;
            commandLine = arg.substr(3);
            haveCommandLine = true;
        } else if (!arg.empty() && (arg[0] == '-' || (arg[0] == '/' && arg.find('/', 1) == std::string::npos))) {
            // A switch this tool does not know; module paths hold more than one slash.
            return usage();
        } else if (module.empty()) {
            module = arg;
        } else {
            return usage();
        }
    }
    // /n is refused unless /i is also given, since nothing would be called.
    if (module.empty() || (noRegister && !install))
        return usage();

    // Only a module-not-found or bad-format result counts as a failed load; any other outcome of
    // probing DllCanUnloadNow goes on to the real export.
    HRESULT hr = S_OK;
    // Loading alone tells a missing or damaged module from one without the export.
    ComActivation::moduleExport(module, "DllCanUnloadNow", &hr);
    if (hr == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)) {
        report(true,
            "The module \"" + module +
                "\" failed to load.\n\nMake sure the binary is stored at the specified "
                "path or debug it to check for problems with the binary or dependent .DLL files.\n\n" +
                HResultNames::name(hr) + " (" + HResultNames::hex(hr) + ")");
        return 3;
    }

    // Looks up the export, exits 4 if it is missing, calls it through invoke, exits 5 on a failed
    // HRESULT and returns 0 after the success message.
    auto callExport = [&](const char* name, auto invoke) -> int {
        HRESULT found = S_OK;
        void* entry = ComActivation::moduleExport(module, name, &found);
        if (entry == nullptr) {
            report(true,
                "The module \"" + module + "\" was loaded but the entry-point " + name +
                    " was not found.\n\nMake sure that \"" + module +
                    "\" is a valid DLL or OCX file and then try again.");
            return 4;
        }
        const HRESULT result = invoke(entry);
        if (FAILED(result)) {
            report(true,
                "The module \"" + module + "\" was loaded but the call to " + name + " failed with error code " +
                    HResultNames::hex(result) + " (" + HResultNames::name(result) + ").");
            return 5;
        }
        report(false, std::string(name) + " in " + module + " succeeded.");
        return 0;
    };
    // Converted once; passed to DllInstall only when /i:cmdline was given, so a plain /i passes a
    // null pointer.
    const std::u16string wideCommandLine = Utf16::fromUtf8(commandLine);
    auto callInstall = [&](BOOL flag) {
        return callExport("DllInstall", [&](void* entry) {
            return reinterpret_cast<DllInstallFunction>(entry)(
                flag, haveCommandLine ? wideCommandLine.c_str() : nullptr);
        });
    };
    auto callPlain = [&](const char* name) {
        return callExport(name, [](void* entry) { return reinterpret_cast<DllRegisterServerFunction>(entry)(); });
    };

    // With /u, DllInstall(FALSE) runs before DllUnregisterServer; without it, DllRegisterServer
    // runs before DllInstall(TRUE). The first nonzero code ends the run.
    if (unregister) {
        if (install) {
            const int rc = callInstall(FALSE);
            if (rc != 0)
                return rc;
        }
        return noRegister ? 0 : callPlain("DllUnregisterServer");
    }
    if (!noRegister) {
        const int rc = callPlain("DllRegisterServer");
        if (rc != 0)
            return rc;
    }
    return install ? callInstall(TRUE) : 0;
}
