// Type information and standard invocation, the type library's file form and
// registration, registrar scripts and the failures of class activation.
#include "Bstr.h"
#include "ComActivation.h"
#include "Guid.h"
#include "RegistrarScript.h"
#include "RegistryStore.h"
#include "TestHostEnvironment.h"
#include "TypeInfo.h"
#include "TypeLibrary.h"
#include "TypeLibraryRegistration.h"
#include "Utf16.h"
#include "Variant.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

namespace {

// kLibid and kIid differ only in their last byte. kLibid's value is also the CLSID of the
// registrar-script and activation tests.
constexpr GUID kLibid = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr GUID kIid = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x56}};

// Describes one dual interface with four members. add's "result" carries the out and retval flags,
// so callers pass only a and b.
TypeLibraryDescription sampleLibrary()
{
    // The flags mark a parameter as the member's return value, not one the caller supplies.
    const USHORT ret = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
    TypeLibraryDescription library;
    library.name = "SampleLib";
    library.libid = kLibid;
    // The locale the library is registered under, passed again to LoadRegTypeLib and
    // UnRegisterTypeLib.
    library.lcid = 0x409;
    TypeDescription type;
    type.name = "ISample";
    type.guid = kIid;
    type.flags = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
    type.functions = {
        {1, "add", DISPATCH_METHOD, {{"a", VT_I4, PARAMFLAG_FIN}, {"b", VT_I4, PARAMFLAG_FIN}, {"result", VT_I4, ret}}},
        {2, "echo", DISPATCH_METHOD, {{"value", VT_VARIANT, PARAMFLAG_FIN}}},
        {3, "fail", DISPATCH_METHOD, {}},
        {4, "Answer", DISPATCH_PROPERTYGET, {{"pVal", VT_I4, ret}}},
    };
    library.types.push_back(type);
    return library;
}

// Records what standard invocation hands over.
class SampleTarget : public DispatchTarget
{
public:
    // Reads lVal directly, so Invoke must already have coerced the arguments to I4. "fail", like
    // any name not handled here, returns E_HANDLE, which Invoke must pass back unchanged.
    HRESULT invokeFunction(const FunctionDescription& function, VARIANT* arguments, VARIANT* result) override
    {
        lastName = function.name;
        if (function.name == "add") {
            result->vt = VT_I4;
            result->lVal = arguments[0].lVal + arguments[1].lVal;
            return S_OK;
        }
        if (function.name == "echo") {
            // A bitwise copy, so a by-reference argument keeps its pointer, as
            // variantParametersPassUnchanged checks.
            echoed = arguments[0];
            return S_OK;
        }
        if (function.name == "Answer") {
            result->vt = VT_I4;
            result->lVal = 42;
            return S_OK;
        }
        return E_HANDLE;
    }

    std::string lastName;
    // Never cleared; it only holds what the last echo call received.
    VARIANT echoed{};
};

VARIANT i4(LONG value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

// Allocates a BSTR that the caller must clear.
VARIANT text(const char* value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = Bstr::fromUtf8(value);
    return v;
}

} // namespace

class DispatchRuntimeTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void namesMatchWithoutCase();
    void invokeChecksAndCoerces();
    void variantParametersPassUnchanged();
    void libraryFileRoundTripsAndRejectsDamage();
    void registeredLibraryLoadsAndUnregisters();
    void registrarScriptWritesAndRemoves();
    void registrarScriptRefusesBadScripts();
    void activationFailuresHaveTheirCodes();

private:
    // Each test gets a fresh host environment, so registry and files never carry over between
    // tests.
    std::unique_ptr<TestHostEnvironment> m_host;
    TypeLibrary* m_library = nullptr;
    TypeInfo* m_info = nullptr;
};

void DispatchRuntimeTest::init()
{
    m_host = std::make_unique<TestHostEnvironment>();
    m_library = TypeLibrary::create(sampleLibrary());
    // Looks up ISample by its interface id; every invocation test goes through this type info.
    QCOMPARE(m_library->GetTypeInfoOfGuid(kIid, &m_info), S_OK);
}

void DispatchRuntimeTest::cleanup()
{
    // Releases in the reverse order of init, and the host last, since the library may still refer
    // to its files.
    m_info->Release();
    m_library->Release();
    m_host.reset();
}

void DispatchRuntimeTest::namesMatchWithoutCase()
{
    std::u16string add = u"ADD";
    std::u16string b = u"B";
    std::u16string missing = u"nothing";
    LPOLESTR names[2] = {add.data(), b.data()};
    DISPID ids[2] = {0, 0};
    // The first name is the member and the rest are its parameters, matched without regard to
    // case. Parameters are numbered from 0: a is 0, b is 1.
    QCOMPARE(m_info->GetIDsOfNames(names, 2, ids), S_OK);
    QCOMPARE(ids[0], 1);
    QCOMPARE(ids[1], 1); // b is the second parameter
    names[0] = missing.data();
    QCOMPARE(m_info->GetIDsOfNames(names, 1, ids), DISP_E_UNKNOWNNAME);
    // An unknown name fails the call and sets its slot to DISPID_UNKNOWN.
    QCOMPARE(ids[0], DISPID_UNKNOWN);
}

void DispatchRuntimeTest::invokeChecksAndCoerces()
{
    SampleTarget target;
    VARIANT result;

    // Arguments come last first; "40" is coerced to the declared I4.
    VARIANT args[2] = {text("40"), i4(2)};
    // The fields are argument array, named-argument ids, argument count and named-argument count.
    DISPPARAMS params{args, nullptr, 2, 0};
    QCOMPARE(m_info->Invoke(&target, 1, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
    QCOMPARE(result.vt, VARTYPE(VT_I4));
    QCOMPARE(result.lVal, 42);
    QCOMPARE(Bstr::toUtf8(args[0].bstrVal), std::string("40")); // the caller's argument is untouched

    // Preset to 99 so that a value written by Invoke can be told apart.
    UINT argError = 99;
    DISPPARAMS one{args, nullptr, 1, 0};
    // Only a is given; the retval parameter does not count, so two arguments are needed.
    QCOMPARE(m_info->Invoke(&target, 1, DISPATCH_METHOD, &one, &result, nullptr, &argError), DISP_E_BADPARAMCOUNT);

    VARIANT bad[2] = {i4(1), text("x")};
    DISPPARAMS badParams{bad, nullptr, 2, 0};
    QCOMPARE(m_info->Invoke(&target, 1, DISPATCH_METHOD, &badParams, &result, nullptr, &argError), DISP_E_TYPEMISMATCH);
    QCOMPARE(argError, 1u); // rgvarg index of the first argument
    // rgvarg[1] is the first argument, a, and 3e10 exceeds the I4 range.
    VARIANT huge[2] = {i4(1), {}};
    huge[1].vt = VT_R8;
    huge[1].dblVal = 3e10;
    DISPPARAMS hugeParams{huge, nullptr, 2, 0};
    QCOMPARE(m_info->Invoke(&target, 1, DISPATCH_METHOD, &hugeParams, &result, nullptr, &argError), DISP_E_OVERFLOW);

    DISPID named = 0;
    DISPPARAMS namedParams{args, &named, 2, 1};
    // Any named argument is refused.
    QCOMPARE(m_info->Invoke(&target, 1, DISPATCH_METHOD, &namedParams, &result, nullptr, nullptr), DISP_E_NONAMEDARGS);

    // A property get needs no parameters. The same dispid called as a put or a method is not
    // found, and neither is the unknown dispid 77.
    QCOMPARE(m_info->Invoke(&target, 4, DISPATCH_PROPERTYGET, nullptr, &result, nullptr, nullptr), S_OK);
    QCOMPARE(result.lVal, 42);
    QCOMPARE(m_info->Invoke(&target, 4, DISPATCH_PROPERTYPUT, &one, &result, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
    QCOMPARE(m_info->Invoke(&target, 4, DISPATCH_METHOD, nullptr, &result, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
    QCOMPARE(m_info->Invoke(&target, 77, DISPATCH_METHOD, nullptr, &result, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);

    // A failing member's own code reaches the caller.
    QCOMPARE(m_info->Invoke(&target, 3, DISPATCH_METHOD, nullptr, &result, nullptr, nullptr), E_HANDLE);
    // A failing member leaves the result empty.
    QCOMPARE(result.vt, VARTYPE(VT_EMPTY));
    // Only these two VARIANTs own BSTRs; the I4 and R8 ones need no freeing.
    VariantClear(&args[0]);
    VariantClear(&bad[1]);
}

void DispatchRuntimeTest::variantParametersPassUnchanged()
{
    SampleTarget target;
    LONG storage = 5;
    VARIANT reference;
    VariantInit(&reference);
    reference.vt = VT_BYREF | VT_I4;
    reference.plVal = &storage;
    DISPPARAMS params{&reference, nullptr, 1, 0};
    // A VT_VARIANT parameter is passed neither coerced nor dereferenced, and a null result pointer
    // is accepted.
    QCOMPARE(m_info->Invoke(&target, 2, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    QCOMPARE(target.echoed.vt, VARTYPE(VT_BYREF | VT_I4));
    QCOMPARE(target.echoed.plVal, &storage);
}

void DispatchRuntimeTest::libraryFileRoundTripsAndRejectsDamage()
{
    const std::string text = TypeLibraryFormat::serialize(sampleLibrary());
    TypeLibraryDescription parsed;
    std::string error;
    QVERIFY(TypeLibraryFormat::parse(text, parsed, error));
    // Serialising the parsed result must give the same text back.
    QCOMPARE(TypeLibraryFormat::serialize(parsed), text);

    // Refused in turn: empty text, a header alone, a library line with a malformed GUID, a param
    // line straight after the library line, and an unknown keyword.
    const std::string damaged[] = {
        "",
        "RUVO TYPELIB 1\n",
        "RUVO TYPELIB 1\nlibrary X {bad} 1 0 0\n",
        "RUVO TYPELIB 1\nlibrary X {11111111-2222-3333-4444-555555555555} 1 0 0\nparam a 3 1\n",
        "RUVO TYPELIB 1\nlibrary X {11111111-2222-3333-4444-555555555555} 1 0 0\nwhatever\n",
    };
    for (const std::string& bad : damaged)
        QVERIFY2(!TypeLibraryFormat::parse(bad, parsed, error), bad.c_str());

    TypeLibrary* library = nullptr;
    // A missing file gives CANTLOADLIBRARY, while an unparsable file gives INVDATAREAD.
    QCOMPARE(LoadTypeLib(m_host->root().toStdString() + "/missing.tlb", &library), TYPE_E_CANTLOADLIBRARY);
    QVERIFY(m_host->writeFile(QStringLiteral("bad.tlb"), "RUVO TYPELIB 1\nnonsense\n"));
    QCOMPARE(LoadTypeLib(m_host->root().toStdString() + "/bad.tlb", &library), TYPE_E_INVDATAREAD);
    // A module without the library resource (this test program).
    QCOMPARE(LoadTypeLib(QCoreApplication::applicationFilePath().toStdString(), &library), TYPE_E_CANTLOADLIBRARY);
    // No failed load may hand out a library.
    QVERIFY(library == nullptr);
}

void DispatchRuntimeTest::registeredLibraryLoadsAndUnregisters()
{
    const QString path = m_host->root() + QStringLiteral("/sample.tlb");
    QVERIFY(m_host->writeFile(
        QStringLiteral("sample.tlb"), QByteArray::fromStdString(TypeLibraryFormat::serialize(sampleLibrary()))));
    TypeLibrary* library = nullptr;
    // Nothing is found under the libid before registration.
    QCOMPARE(LoadRegTypeLib(kLibid, 1, 0, 0x409, &library), TYPE_E_LIBNOTREGISTERED);
    QCOMPARE(LoadTypeLib(path.toStdString(), &library), S_OK);
    QCOMPARE(RegisterTypeLib(library, path.toStdString(), ""), S_OK);
    library->Release();

    RegistryStore store;
    std::string value;
    QCOMPARE(store.readValue(RegistryHive::ClassesRoot, "Interface\\" + Guid::toString(kIid) + "\\TypeLib", "", value),
        ERROR_SUCCESS);
    // Registration links the interface key to the library's libid.
    QCOMPARE(value, Guid::toString(kLibid));

    // A caller of another locale still finds the library.
    QCOMPARE(LoadRegTypeLib(kLibid, 1, 0, 0x419, &library), S_OK);
    QCOMPARE(library->description().name, std::string("SampleLib"));
    library->Release();
    // Version 2 is not found, though version 1 is registered.
    QCOMPARE(LoadRegTypeLib(kLibid, 2, 0, 0x409, &library), TYPE_E_LIBNOTREGISTERED);

    QCOMPARE(UnRegisterTypeLib(kLibid, 1, 0, 0x409), S_OK);
    QCOMPARE(LoadRegTypeLib(kLibid, 1, 0, 0x409, &library), TYPE_E_LIBNOTREGISTERED);
    // Unregistering removes both the Interface and the TypeLib keys.
    QCOMPARE(store.keyExists(RegistryHive::ClassesRoot, "Interface\\" + Guid::toString(kIid)), ERROR_FILE_NOT_FOUND);
    QCOMPARE(store.keyExists(RegistryHive::ClassesRoot, "TypeLib\\" + Guid::toString(kLibid)), ERROR_FILE_NOT_FOUND);
    // Unregistering an absent library still succeeds.
    QCOMPARE(UnRegisterTypeLib(kLibid, 1, 0, 0x409), S_OK);
}

void DispatchRuntimeTest::registrarScriptWritesAndRemoves()
{
    // ForceRemove keys are deleted on removal together with their subtree; NoRemove CLSID is kept.
    const std::string script = R"(HKCR
{
    NoRemove CLSID
    {
        ForceRemove {11111111-2222-3333-4444-555555555555} = s 'Sample Class'
        {
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            ForceRemove Programmable
        }
    }
    Sample.Object = s 'Sample'
    {
        CLSID = s '{11111111-2222-3333-4444-555555555555}'
    }
})";
    RegistrarScript::Replacements replacements;
    // Matched by %MODULE% despite the different case. The doubled quote comes out as one quote in
    // the stored value.
    replacements["Module"] = "/opt/it''s here/module.so";
    RegistryStore store;
    // An unrelated class under LocalMachine's Software\Classes, read back through ClassesRoot at
    // the end, which must survive removal.
    QCOMPARE(
        store.writeValue(RegistryHive::LocalMachine, "Software\\Classes\\CLSID\\{Other}", "", "kept"), ERROR_SUCCESS);

    // The third argument chooses registering (true) or removing (false). The fourth, as the last
    // block shows, writes under CurrentUser instead of LocalMachine.
    QCOMPARE(RegistrarScript::run(script, replacements, true, false), S_OK);
    std::string value;
    QCOMPARE(store.readValue(
                 RegistryHive::ClassesRoot, "CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", "", value),
        ERROR_SUCCESS);
    QCOMPARE(value, std::string("/opt/it's here/module.so"));
    QCOMPARE(store.readValue(RegistryHive::ClassesRoot, "Sample.Object\\CLSID", "", value), ERROR_SUCCESS);
    const QByteArray once = m_host->registryContent();
    QCOMPARE(RegistrarScript::run(script, replacements, true, false), S_OK);
    // Registering twice leaves the store byte for byte unchanged.
    QCOMPARE(m_host->registryContent(), once);

    QCOMPARE(RegistrarScript::run(script, replacements, false, false), S_OK);
    // Removal deletes Sample.Object and the ForceRemove class key but keeps the NoRemove CLSID
    // key, whose {Other} entry is still readable.
    QCOMPARE(store.keyExists(RegistryHive::ClassesRoot, "Sample.Object"), ERROR_FILE_NOT_FOUND);
    QCOMPARE(store.keyExists(RegistryHive::ClassesRoot, "CLSID\\{11111111-2222-3333-4444-555555555555}"),
        ERROR_FILE_NOT_FOUND);
    QCOMPARE(store.readValue(RegistryHive::ClassesRoot, "CLSID\\{Other}", "", value), ERROR_SUCCESS);
    // Removing again finds nothing to remove and still succeeds.
    QCOMPARE(RegistrarScript::run(script, replacements, false, false), S_OK);

    // With the fourth flag set, the keys go to the current user only.
    QCOMPARE(RegistrarScript::run(script, replacements, true, true), S_OK);
    QCOMPARE(store.keyExists(RegistryHive::CurrentUser, "Software\\Classes\\Sample.Object"), ERROR_SUCCESS);
    QCOMPARE(store.keyExists(RegistryHive::LocalMachine, "Software\\Classes\\Sample.Object"), ERROR_FILE_NOT_FOUND);
}

void DispatchRuntimeTest::registrarScriptRefusesBadScripts()
{
    RegistrarScript::Replacements replacements;
    replacements["Module"] = "/m.so";
    // An undefined replacement, an unclosed quote, a missing closing brace, an unknown hive, an
    // unknown value type, and a val directly under the hive.
    const std::string scripts[] = {
        "HKCR { Key = s '%UNDEFINED%' }",
        "HKCR { Key = s 'open }",
        "HKCR { Key = s 'x' ",
        "HKXX { Key }",
        "HKCR { Key = d '1' }",
        "HKCR { val X = s 'no key' }",
    };
    const QByteArray before = m_host->registryContent();
    for (const std::string& script : scripts) {
        QCOMPARE(RegistrarScript::run(script, replacements, true, false), DISP_E_EXCEPTION);
        // A refused script leaves the registry exactly as it was, so nothing is half-written.
        QCOMPARE(m_host->registryContent(), before);
    }
}

void DispatchRuntimeTest::activationFailuresHaveTheirCodes()
{
    CLSID clsid{};
    // A missing ProgID and a ProgID whose CLSID value is not a GUID give the same code.
    QCOMPARE(CLSIDFromProgID("No.Such.Object", &clsid), CO_E_CLASSSTRING);
    RegistryStore store;
    QCOMPARE(store.writeValue(RegistryHive::ClassesRoot, "Bad.Object\\CLSID", "", "not a guid"), ERROR_SUCCESS);
    QCOMPARE(CLSIDFromProgID("Bad.Object", &clsid), CO_E_CLASSSTRING);

    constexpr CLSID sample = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    const std::string server = "CLSID\\" + Guid::toString(sample) + "\\InprocServer32";
    IUnknown* object = nullptr;
    // A class with no InprocServer32 key is not registered.
    QCOMPARE(CoCreateInstance(sample, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
        REGDB_E_CLASSNOTREG);

    struct Case
    {
        std::string module;
        HRESULT expected;
    };
    QVERIFY(m_host->writeFile(QStringLiteral("text.so"), "not a module"));
    // A missing file, a file that is not a module, and a module that loads but yields
    // CO_E_ERRORINDLL.
    const Case cases[] = {
        {m_host->root().toStdString() + "/missing.so", HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        {m_host->root().toStdString() + "/text.so", HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)},
        {(TestHostEnvironment::libDir() + QStringLiteral("/ruvo_test_empty_module.so")).toStdString(), CO_E_ERRORINDLL},
    };
    for (const Case& c : cases) {
        QCOMPARE(store.writeValue(RegistryHive::ClassesRoot, server, "", c.module), ERROR_SUCCESS);
        QCOMPARE(
            CoCreateInstance(sample, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
            c.expected);
        // Every failure leaves the out pointer null.
        QVERIFY(object == nullptr);
    }

    // A damaged LocalMachine registry file gives READREGDB, not "class not registered".
    QVERIFY(m_host->writeFile(QStringLiteral("registry/HKEY_LOCAL_MACHINE.reg"), "damaged"));
    QCOMPARE(CoCreateInstance(sample, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
        REGDB_E_READREGDB);
}

QTEST_GUILESS_MAIN(DispatchRuntimeTest)
#include "DispatchRuntimeTest.moc"
