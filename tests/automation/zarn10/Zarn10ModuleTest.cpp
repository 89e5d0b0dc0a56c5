// The module zarn10 as its users meet it: registration with regsvr32,
// creation by ProgID and late binding from a fresh autocall process, removal,
// per-user registration, and in this process the exports, class objects,
// aggregation and module lock.
#include "ComInterfaces.h"
#include "DispatchClient.h"
#include "Guid.h"
#include "ModuleResources.h"
#include "RegistryStore.h"
#include "TestHostEnvironment.h"
#include "TypeLibrary.h"
#include "TypeLibraryRegistration.h"
#include "Variant.h"
#include "ZarnIdentifiers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <dlfcn.h>
#include <memory>

namespace {

// Result of one tool run: exitCode stays -1 when the tool did not finish in time and becomes -2
// when it ended abnormally, so neither can pass a check for 0 or 1.
struct Run
{
    int exitCode = -1;
    // Standard output split on newlines with empty pieces dropped, so a trailing newline adds no
    // element and a silent tool gives an empty list.
    QStringList lines;
    // Standard error kept as raw bytes; tests search it for substrings.
    QByteArray errors;
};

// Starts a tool from the host's bin directory, writes all input to its standard input and then
// closes that channel, so a tool reading commands line by line sees end of input and exits.
Run runTool(const QString& tool, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(TestHostEnvironment::binDir() + QLatin1Char('/') + tool, arguments);
    process.write(input);
    process.closeWriteChannel();
    Run run;
    // Waits at most 60000 ms; on timeout the tool is killed and reaped, and the default Run (exit
    // code -1, no output) is returned.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // Qt's exit code has no meaning after an abnormal exit, so a crash is reported as -2 instead.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.errors = process.readAllStandardError();
    return run;
}

// The in-process dlopen, regsvr32 and LoadTypeLib all use this one path, so this process and the
// tools it spawns see the same module file.
QString modulePath()
{
    return TestHostEnvironment::libDir() + QStringLiteral("/addin_zarn10_x64.so");
}

// An aggregating object that owns nothing but counts its references.
class OuterUnknown : public IUnknown
{
public:
    // Answers IUnknown with itself and forwards every other IID to the inner object once the test
    // has set it; before that, other IIDs fail with E_NOINTERFACE and *object is left untouched.
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown) {
            *object = this;
            AddRef();
            return S_OK;
        }
        return inner != nullptr ? inner->QueryInterface(iid, object) : E_NOINTERFACE;
    }
    // Only counts: Release never deletes, because the object lives on the test's stack and the
    // count is what the aggregation test reads.
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }

    // Starts at 1 for the test's own reference; the aggregation test expects 1 again after every
    // borrowed interface is released.
    ULONG references = 1;
    // The inner object's non-delegating IUnknown, set only after CreateInstance has returned it.
    IUnknown* inner = nullptr;
};

} // namespace

// QtTest runs initTestCase once, then each private slot in declaration order, wrapping every one
// in init and cleanup.
class Zarn10ModuleTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void creationFailsWithoutRegistration();
    void inProcessLateBindingNeedsRegisteredLibrary();
    void registeredClassesServeConstantsToFreshProcess();
    void constantsHaveTheirDispIds();
    void registeringTwiceLeavesTheSameStore();
    void unregistrationRemovesBothScriptsKeys();
    void perUserInstallWritesUnderCurrentUser();
    void classObjectsAndModuleLock();
    void aggregation();
    void classesOutsideTheTable();
    void proxyStubClassIsObtainable();
    void badInputGivesClearResults();
    void resourcesTravelInsideTheModule();

private:
    // Writes the driver's install directory into the host's registry store; needed again for every
    // newly built host.
    bool setInstallDir();

    // Replaced before each test and dropped after it, so each test starts from a newly created
    // host environment.
    std::unique_ptr<TestHostEnvironment> m_host;
    // Opened once for the whole run; the two export pointers below come from it and are called
    // directly, with no registry lookup.
    void* m_module = nullptr;
    DllGetClassObjectFunction m_getClassObject = nullptr;
    DllCanUnloadNowFunction m_canUnloadNow = nullptr;
};

void Zarn10ModuleTest::initTestCase()
{
    // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here rather than
    // inside a test; RTLD_LOCAL keeps the module's symbols out of the global namespace.
    m_module = ::dlopen(modulePath().toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(m_module != nullptr, ::dlerror());
    m_getClassObject = reinterpret_cast<DllGetClassObjectFunction>(::dlsym(m_module, "DllGetClassObject"));
    m_canUnloadNow = reinterpret_cast<DllCanUnloadNowFunction>(::dlsym(m_module, "DllCanUnloadNow"));
    // Both exports are required, since every in-process test calls through these pointers.
    QVERIFY(m_getClassObject != nullptr && m_canUnloadNow != nullptr);
}

void Zarn10ModuleTest::init()
{
    // The install directory must be written into the new host before the test body runs; if the
    // write fails, the test stops here.
    m_host = std::make_unique<TestHostEnvironment>();
    QVERIFY(setInstallDir());
}

void Zarn10ModuleTest::cleanup()
{
    m_host.reset();
}

bool Zarn10ModuleTest::setInstallDir()
{
    // The simulated driver stands in for the driver installation.
    RegistryStore store;
    // The value sits under LocalMachine and points at the zarn10sim directory beside the
    // libraries; only ERROR_SUCCESS counts as written. Unregistration must leave it in place.
    return store.writeValue(RegistryHive::LocalMachine, "SOFTWARE\\Ruvo\\Drivers\\10.0\\KKT", "INSTALL_DIR",
               (TestHostEnvironment::libDir() + QStringLiteral("/zarn10sim")).toStdString()) == ERROR_SUCCESS;
}

void Zarn10ModuleTest::creationFailsWithoutRegistration()
{
    // With nothing registered, neither ProgID resolves: autocall exits with 1 and prints one
    // CO_E_CLASSSTRING line for each.
    for (const QString& progId : {QStringLiteral("AddIn.Zarn10"), QStringLiteral("AddIn.NamedZarn10")}) {
        const Run run = runTool(QStringLiteral("autocall"), {progId, QStringLiteral("get LIBZARN_PARAM_TEXT")});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.lines, QStringList{QStringLiteral("0x800401F3 CO_E_CLASSSTRING")});
    }
}

void Zarn10ModuleTest::inProcessLateBindingNeedsRegisteredLibrary()
{
    IClassFactory* factory = nullptr;
    // The class object comes straight from the export, so creating the object needs no
    // registration.
    QCOMPARE(m_getClassObject(ZarnIds::CLSID_Zarn, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IDispatch* object = nullptr;
    QCOMPARE(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)), S_OK);
    factory->Release();
    DispatchClient client;
    client.attach(object);
    // The client keeps its own reference, so the object stays alive and its raw pointer is still
    // used below until the client is reset.
    object->Release();
    DISPID id = 0;
    // Name lookup and type information both need the registered type library, which the fresh host
    // lacks, so both fail with TYPE_E_LIBNOTREGISTERED although the object exists.
    QCOMPARE(client.dispId("LIBZARN_PARAM_TEXT", id), TYPE_E_LIBNOTREGISTERED);
    TypeInfo* info = nullptr;
    QCOMPARE(object->GetTypeInfo(0, 0, &info), TYPE_E_LIBNOTREGISTERED);
    client.reset();
    // Factory, object and client are all released, so nothing alive holds the module.
    QCOMPARE(m_canUnloadNow(), S_OK);
}

void Zarn10ModuleTest::registeredClassesServeConstantsToFreshProcess()
{
    // /s keeps regsvr32 silent: success means exit code 0 and no standard output at all.
    const Run registration = runTool(QStringLiteral("regsvr32"), {QStringLiteral("/s"), modulePath()});
    QCOMPARE(registration.exitCode, 0);
    QVERIFY(registration.lines.isEmpty());

    // autocall reads one command per line from standard input and prints one result line for each:
    // the HRESULT, its name and, on success, the value. The lowercase name still resolves, and
    // text constants print their text.
    const QByteArray lines = "get LIBZARN_PARAM_TEXT\n"
                             "get LIBZARN_PARAM_DATA_TYPE\n"
                             "get libzarn_error_rpc_end\n"
                             "get LIBZARN_SETTING_COM_FILE\n"
                             "get LIBZARN_MODEL_RUVO_AUTO\n"
                             "get LIBZARN_UC_OTHERS\n";
    const QStringList expected = {
        QStringLiteral("0x00000000 S_OK = 65536"),
        QStringLiteral("0x00000000 S_OK = 65587"),
        QStringLiteral("0x00000000 S_OK = 699"),
        QStringLiteral("0x00000000 S_OK = ComFile"),
        QStringLiteral("0x00000000 S_OK = 500"),
        QStringLiteral("0x00000000 S_OK = -1"),
    };
    const Run plain = runTool(QStringLiteral("autocall"), {QStringLiteral("AddIn.Zarn10")}, lines);
    QCOMPARE(plain.exitCode, 0);
    QCOMPARE(plain.lines, expected);

    // A named object that was never initialised serves the constants but nothing else.
    const Run named = runTool(
        QStringLiteral("autocall"), {QStringLiteral("AddIn.NamedZarn10")}, lines + "call open\ncall errorCode\n");
    QCOMPARE(named.exitCode, 0);
    // Both calls print E_HANDLE, after the six constant lines, in input order.
    const QStringList closed = {QStringLiteral("0x80070006 E_HANDLE"), QStringLiteral("0x80070006 E_HANDLE")};
    QCOMPARE(named.lines, expected + closed);
}

void Zarn10ModuleTest::constantsHaveTheirDispIds()
{
    // DispatchClient::create goes through the ProgID, so registration comes first.
    QCOMPARE(runTool(QStringLiteral("regsvr32"), {QStringLiteral("/s"), modulePath()}).exitCode, 0);
    for (const char* progId : {ZarnIds::kProgIdZarn, ZarnIds::kProgIdZarnNamed}) {
        DispatchClient client;
        QCOMPARE(client.create(progId), S_OK);
        DISPID id = 0;
        // DISPIDs are fixed per constant and equal on both interfaces; the lowercase spelling
        // below is still found.
        QCOMPARE(client.dispId("LIBZARN_PARAM_DATA_TYPE", id), S_OK);
        QCOMPARE(id, 1051);
        QCOMPARE(client.dispId("libzarn_error_rpc_end", id), S_OK);
        QCOMPARE(id, 9099);
        QCOMPARE(client.dispId("LIBZARN_ERROR_BASE_MARKING", id), S_OK);
        QCOMPARE(id, 2900);
        // A name outside the table fails with DISP_E_UNKNOWNNAME. Each client is destroyed at the
        // end of its iteration, so nothing is alive when unloading is checked.
        QCOMPARE(client.dispId("LIBZARN_NO_SUCH_CONSTANT", id), DISP_E_UNKNOWNNAME);
    }
    QCOMPARE(m_canUnloadNow(), S_OK);
}

void Zarn10ModuleTest::registeringTwiceLeavesTheSameStore()
{
    QCOMPARE(runTool(QStringLiteral("regsvr32"), {QStringLiteral("/s"), modulePath()}).exitCode, 0);
    // Snapshot of the whole store after the first registration; the second run must leave it byte
    // for byte equal, so repeating registration adds and changes nothing.
    const QByteArray once = m_host->registryContent();
    QCOMPARE(runTool(QStringLiteral("regsvr32"), {QStringLiteral("/s"), modulePath()}).exitCode, 0);
    QCOMPARE(m_host->registryContent(), once);
}

void Zarn10ModuleTest::unregistrationRemovesBothScriptsKeys()
{
    RegistryStore store;
    QCOMPARE(runTool(QStringLiteral("regsvr32"), {QStringLiteral("/s"), modulePath()}).exitCode, 0);
    std::string value;
    // Spot checks that registration wrote the ProgID's CLSID and the in-process server's threading
    // model before anything is removed.
    QCOMPARE(store.readValue(RegistryHive::ClassesRoot, "AddIn.NamedZarn10\\CLSID", "", value), ERROR_SUCCESS);
    QCOMPARE(value, std::string("{850331c6-15ba-11ea-900b-c7b2541462d8}"));
    QCOMPARE(store.readValue(RegistryHive::ClassesRoot, "CLSID\\{7C8D7847-F01D-4D80-8C50-12F82FF85854}\\InprocServer32",
                 "ThreadingModel", value),
        ERROR_SUCCESS);
    QCOMPARE(value, std::string("Apartment"));

    const Run removal = runTool(QStringLiteral("regsvr32"), {QStringLiteral("/u"), QStringLiteral("/s"), modulePath()});
    QCOMPARE(removal.exitCode, 0);
    // Ten keys: both ProgIDs, four CLSID keys, the type library and three interface keys.
    const char* removed[] = {
        "AddIn.Zarn10",
        "AddIn.NamedZarn10",
        "CLSID\\{7C8D7847-F01D-4D80-8C50-12F82FF85854}",
        "CLSID\\{850331c6-15ba-11ea-900b-c7b2541462d8}",
        "CLSID\\{9655740D-5C34-4CC7-8FF6-A951E3F98C29}",
        "CLSID\\{A817E7A2-43FA-11D0-9E44-00AA00B6770A}",
        "TypeLib\\{0B9A023D-410B-4CB2-AA1F-61FEE7CC29D6}",
        "Interface\\{C69DA5F3-630C-49CA-BA38-D2E74B17BC97}",
        "Interface\\{5E4C5AF8-15B0-11EA-8412-CFC842150A21}",
        "Interface\\{A817E7A2-43FA-11D0-9E44-00AA00B6770A}",
    };
    for (const char* key : removed)
        QVERIFY2(store.keyExists(RegistryHive::ClassesRoot, key) == ERROR_FILE_NOT_FOUND, key);
    // Removal is limited to the module's own keys: the shared CLSID parent and the driver's
    // INSTALL_DIR value survive.
    QCOMPARE(store.keyExists(RegistryHive::ClassesRoot, "CLSID"), ERROR_SUCCESS);
    QCOMPARE(store.readValue(RegistryHive::LocalMachine, "SOFTWARE\\Ruvo\\Drivers\\10.0\\KKT", "INSTALL_DIR", value),
        ERROR_SUCCESS);

    // With the keys gone, creation by ProgID fails again.
    const Run afterwards = runTool(QStringLiteral("autocall"), {QStringLiteral("AddIn.Zarn10")});
    QCOMPARE(afterwards.exitCode, 1);
}

void Zarn10ModuleTest::perUserInstallWritesUnderCurrentUser()
{
    RegistryStore store;
    // /n skips DllRegisterServer and /i:USER passes "USER" to DllInstall, which registers under
    // the current user's Software\Classes.
    QCOMPARE(runTool(QStringLiteral("regsvr32"),
                 {QStringLiteral("/s"), QStringLiteral("/n"), QStringLiteral("/i:USER"), modulePath()})
                 .exitCode,
        0);
    // The ProgID and the type library land under CurrentUser, while LocalMachine gets no ProgID
    // key.
    QCOMPARE(store.keyExists(RegistryHive::CurrentUser, "Software\\Classes\\AddIn.Zarn10\\CLSID"), ERROR_SUCCESS);
    QCOMPARE(store.keyExists(
                 RegistryHive::CurrentUser, "Software\\Classes\\TypeLib\\{0B9A023D-410B-4CB2-AA1F-61FEE7CC29D6}"),
        ERROR_SUCCESS);
    QCOMPARE(store.keyExists(RegistryHive::LocalMachine, "Software\\Classes\\AddIn.Zarn10"), ERROR_FILE_NOT_FOUND);
    const Run run =
        runTool(QStringLiteral("autocall"), {QStringLiteral("AddIn.Zarn10"), QStringLiteral("get LIBZARN_PARAM_TEXT")});
    // A new process finds the class through the per-user keys alone.
    QCOMPARE(run.lines, QStringList{QStringLiteral("0x00000000 S_OK = 65536")});

    // Lowercase "user" with /u removes the same per-user keys, so the word is matched regardless
    // of case.
    QCOMPARE(
        runTool(QStringLiteral("regsvr32"),
            {QStringLiteral("/s"), QStringLiteral("/u"), QStringLiteral("/n"), QStringLiteral("/i:user"), modulePath()})
            .exitCode,
        0);
    QCOMPARE(store.keyExists(RegistryHive::CurrentUser, "Software\\Classes\\AddIn.Zarn10"), ERROR_FILE_NOT_FOUND);

    // Only the whole word counts: "user " registers machine-wide.
    QCOMPARE(runTool(QStringLiteral("regsvr32"),
                 {QStringLiteral("/s"), QStringLiteral("/n"), QStringLiteral("/i:user "), modulePath()})
                 .exitCode,
        0);
    // The argument with a trailing space lands under LocalMachine and leaves CurrentUser without
    // the ProgID.
    QCOMPARE(store.keyExists(RegistryHive::LocalMachine, "Software\\Classes\\AddIn.Zarn10\\CLSID"), ERROR_SUCCESS);
    QCOMPARE(store.keyExists(RegistryHive::CurrentUser, "Software\\Classes\\AddIn.Zarn10"), ERROR_FILE_NOT_FOUND);
}

void Zarn10ModuleTest::classObjectsAndModuleLock()
{
    // Nothing is held at the start.
    QCOMPARE(m_canUnloadNow(), S_OK);
    IClassFactory* factory = nullptr;
    QCOMPARE(m_getClassObject(ZarnIds::CLSID_Zarn, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    QCOMPARE(m_canUnloadNow(), S_FALSE); // the client's reference to the class object
    IUnknown* object = nullptr;
    QCOMPARE(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
    factory->Release();
    QCOMPARE(m_canUnloadNow(), S_FALSE); // one object alive
    IDispatch* dispatch = nullptr;
    // The created object also answers IZarn.
    QCOMPARE(object->QueryInterface(ZarnIds::IID_IZarn, reinterpret_cast<void**>(&dispatch)), S_OK);
    void* none = nullptr;
    // A failing QueryInterface must still write null to its out pointer.
    QCOMPARE(object->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    QVERIFY(none == nullptr);
    dispatch->Release();
    // The IUnknown reference still keeps the object alive.
    QCOMPARE(m_canUnloadNow(), S_FALSE);
    object->Release();
    // Last reference gone: the object is destroyed and the module can unload again.
    QCOMPARE(m_canUnloadNow(), S_OK);

    QCOMPARE(m_getClassObject(ZarnIds::CLSID_ZarnNamed, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    // LockServer(TRUE) keeps the module held after the factory that took the lock is released.
    QCOMPARE(factory->LockServer(TRUE), S_OK);
    factory->Release();
    QCOMPARE(m_canUnloadNow(), S_FALSE);
    // A second class object releases the lock, so the lock count belongs to the module, not to one
    // factory instance.
    QCOMPARE(m_getClassObject(ZarnIds::CLSID_ZarnNamed, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    QCOMPARE(factory->LockServer(FALSE), S_OK);
    // A null out pointer is rejected with E_POINTER.
    QCOMPARE(factory->CreateInstance(nullptr, IID_IDispatch, nullptr), E_POINTER);
    factory->Release();
    QCOMPARE(m_canUnloadNow(), S_OK);
}

void Zarn10ModuleTest::aggregation()
{
    IClassFactory* factory = nullptr;
    QCOMPARE(m_getClassObject(ZarnIds::CLSID_Zarn, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    OuterUnknown outer;
    // A non-null sentinel proves the failing call writes null to the out pointer.
    void* object = reinterpret_cast<void*>(0x1);
    // With an outer object, any IID other than IUnknown is refused with CLASS_E_NOAGGREGATION.
    QCOMPARE(factory->CreateInstance(&outer, IID_IDispatch, &object), CLASS_E_NOAGGREGATION);
    QVERIFY(object == nullptr);

    IUnknown* inner = nullptr;
    // Under aggregation, asking for IUnknown yields the inner non-delegating unknown, a pointer
    // distinct from the outer one.
    QCOMPARE(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
    factory->Release();
    QVERIFY(inner != nullptr && inner != &outer);
    outer.inner = inner;
    // Creating the inner object takes no reference on the outer one.
    QCOMPARE(outer.references, 1u);

    // The inner object's interfaces count their references on the outer object.
    IDispatch* dispatch = nullptr;
    QCOMPARE(inner->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    // The interface obtained through the inner object put its reference on the outer: 1 becomes 2.
    QCOMPARE(outer.references, 2u);
    IUnknown* identity = nullptr;
    QCOMPARE(dispatch->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // QueryInterface on an inner interface delegates to the outer, which returns itself (count 3);
    // both releases below go to the outer, bringing it back to 1.
    QCOMPARE(identity, static_cast<IUnknown*>(&outer));
    identity->Release();
    dispatch->Release();
    QCOMPARE(outer.references, 1u);
    QCOMPARE(m_canUnloadNow(), S_FALSE);
    inner->Release();
    // Releasing the inner unknown destroys the object, so nothing keeps the module loaded.
    QCOMPARE(m_canUnloadNow(), S_OK);
}

void Zarn10ModuleTest::classesOutsideTheTable()
{
    void* object = reinterpret_cast<void*>(0x1);
    // CLSID_CompReg has no class object here; the out pointer is still set to null.
    QCOMPARE(m_getClassObject(ZarnIds::CLSID_CompReg, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    QVERIFY(object == nullptr);
    constexpr CLSID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    QCOMPARE(m_getClassObject(unknown, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    // A null out pointer gives E_POINTER for a served class.
    QCOMPARE(m_getClassObject(ZarnIds::CLSID_Zarn, IID_IClassFactory, nullptr), E_POINTER);
    // A served class asked for anything other than IClassFactory gives E_NOINTERFACE.
    QCOMPARE(m_getClassObject(ZarnIds::CLSID_Zarn, IID_IDispatch, &object), E_NOINTERFACE);
    QCOMPARE(m_canUnloadNow(), S_OK);
}

// The proxy/stub class the registration names ({A817E7A2-...}, the IID of
// IComponentRegistrar) is served; with no remoting runtime it makes nothing.
void Zarn10ModuleTest::proxyStubClassIsObtainable()
{
    const CLSID& factoryClass = ZarnIds::IID_IComponentRegistrar;
    void* object = reinterpret_cast<void*>(0x1);
    // The class is known, so the wrong interface gives E_NOINTERFACE rather than
    // CLASS_E_CLASSNOTAVAILABLE, and the out pointer is set to null.
    QCOMPARE(m_getClassObject(factoryClass, IID_IClassFactory, &object), E_NOINTERFACE);
    QVERIFY(object == nullptr);
    // A null out pointer gives E_POINTER even for the right interface.
    QCOMPARE(m_getClassObject(factoryClass, IID_IPSFactoryBuffer, nullptr), E_POINTER);

    IPSFactoryBuffer* factory = nullptr;
    QCOMPARE(m_getClassObject(factoryClass, IID_IPSFactoryBuffer, reinterpret_cast<void**>(&factory)), S_OK);
    QVERIFY(factory != nullptr);
    // The buffer factory holds the module like any class object.
    QCOMPARE(m_canUnloadNow(), S_FALSE);
    IUnknown* unknown = nullptr;
    QCOMPARE(factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    // Its IUnknown is the same pointer as the factory itself.
    QCOMPARE(static_cast<void*>(unknown), static_cast<void*>(factory));
    IRpcStubBuffer* stub = reinterpret_cast<IRpcStubBuffer*>(0x1);
    // CreateStub refuses with E_NOTIMPL and overwrites the sentinel with null.
    QCOMPARE(factory->CreateStub(ZarnIds::IID_IZarn, nullptr, &stub), E_NOTIMPL);
    QVERIFY(stub == nullptr);
    unknown->Release();
    factory->Release();
    QCOMPARE(m_canUnloadNow(), S_OK);
}

void Zarn10ModuleTest::badInputGivesClearResults()
{
    QCOMPARE(runTool(QStringLiteral("regsvr32"), {QStringLiteral("/s"), modulePath()}).exitCode, 0);
    // Ten lines, one result each: an unknown name, setParam with one and with three arguments,
    // text where a number is needed, a double too large for a 32-bit integer, a constant called as
    // a method, a method read as a property, then three malformed lines.
    const QByteArray lines = "get NO_SUCH_NAME\n"
                             "call setParam i4:1\n"
                             "call setParam i4:1 i4:2 i4:3\n"
                             "call getParamInt bstr:abc\n"
                             "call getParamInt r8:1e20\n"
                             "call LIBZARN_PARAM_TEXT\n"
                             "get setParam\n"
                             "call setParam i4:1 \"bstr:unterminated\n"
                             "call setParam i4:x\n"
                             "frobnicate\n";
    const Run run = runTool(QStringLiteral("autocall"), {QStringLiteral("AddIn.Zarn10")}, lines);
    // Failed commands do not stop autocall: it answers every line and still exits with 0.
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.lines,
        (QStringList{
            QStringLiteral("0x80020006 DISP_E_UNKNOWNNAME"),
            QStringLiteral("0x8002000E DISP_E_BADPARAMCOUNT"),
            QStringLiteral("0x8002000E DISP_E_BADPARAMCOUNT"),
            QStringLiteral("0x80020005 DISP_E_TYPEMISMATCH"),
            QStringLiteral("0x8002000A DISP_E_OVERFLOW"),
            QStringLiteral("0x80020003 DISP_E_MEMBERNOTFOUND"),
            QStringLiteral("0x80020003 DISP_E_MEMBERNOTFOUND"),
            QStringLiteral("0x80070057 E_INVALIDARG"),
            QStringLiteral("0x80070057 E_INVALIDARG"),
            QStringLiteral("0x80070057 E_INVALIDARG"),
        }));

    // Assignment to a constant fails in dispatch.
    DispatchClient client;
    QCOMPARE(client.create(ZarnIds::kProgIdZarn), S_OK);
    DISPID id = 0;
    QCOMPARE(client.dispId("LIBZARN_PARAM_TEXT", id), S_OK);
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    DISPID putId = DISPID_PROPERTYPUT;
    // DISPPARAMS holds the arguments, the named-argument IDs and both counts; a property put
    // passes its value as the one named argument DISPID_PROPERTYPUT.
    DISPPARAMS params{&value, &putId, 1, 1};
    QCOMPARE(client.object()->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr),
        DISP_E_MEMBERNOTFOUND);
    // Invoke takes IID_NULL as its reserved IID; any other gives DISP_E_UNKNOWNINTERFACE.
    QCOMPARE(client.object()->Invoke(id, IID_IDispatch, 0, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr, nullptr),
        DISP_E_UNKNOWNINTERFACE);
    client.reset();

    // Modules that are missing or lack the exports.
    Run missing =
        runTool(QStringLiteral("regsvr32"), {QStringLiteral("/s"), m_host->root() + QStringLiteral("/none.so")});
    // A module that cannot be loaded exits with 3; without /s the message goes to standard error.
    QCOMPARE(missing.exitCode, 3);
    missing = runTool(QStringLiteral("regsvr32"), {m_host->root() + QStringLiteral("/none.so")});
    QVERIFY(missing.errors.contains("failed to load"));
    const Run empty = runTool(
        QStringLiteral("regsvr32"), {TestHostEnvironment::libDir() + QStringLiteral("/ruvo_test_empty_module.so")});
    // A loadable module without DllRegisterServer exits with 4 and names the missing export.
    QCOMPARE(empty.exitCode, 4);
    QVERIFY(empty.errors.contains("DllRegisterServer was not found"));
    // /n without /i is rejected with exit code 1.
    QCOMPARE(runTool(QStringLiteral("regsvr32"), {QStringLiteral("/n"), modulePath()}).exitCode, 1);

    // A damaged registry store: registration fails and keeps the file, creation fails.
    QVERIFY(m_host->writeFile(QStringLiteral("registry/HKEY_LOCAL_MACHINE.reg"), "RUVO REGISTRY 1\n[broken\n"));
    const Run broken = runTool(QStringLiteral("regsvr32"), {modulePath()});
    // Registration exits with 5 and reports the failing HRESULT on standard error.
    QCOMPARE(broken.exitCode, 5);
    QVERIFY2(broken.errors.contains("0x80040151"), broken.errors.constData());
    const Run create = runTool(QStringLiteral("autocall"), {QStringLiteral("AddIn.Zarn10")});
    QCOMPARE(create.exitCode, 1);
    QCOMPARE(create.lines, QStringList{QStringLiteral("0x800401F3 CO_E_CLASSSTRING")});
    QFile file(m_host->registryDir() + QStringLiteral("/HKEY_LOCAL_MACHINE.reg"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The damaged file stays byte for byte as written: the failed registration did not rewrite it.
    QCOMPARE(file.readAll(), QByteArray("RUVO REGISTRY 1\n[broken\n"));
}

void Zarn10ModuleTest::resourcesTravelInsideTheModule()
{
    TypeLibrary* library = nullptr;
    // The type library is read from the module file itself.
    QCOMPARE(LoadTypeLib(modulePath().toStdString(), &library), S_OK);
    QCOMPARE(library->description().name, std::string("Zarn10Lib"));
    QVERIFY(library->description().libid == ZarnIds::LIBID_Zarn10Lib);
    library->Release();

    std::string version;
    // The VERSION resource with id 1 is read from the module and searched as text for key=value
    // entries.
    QCOMPARE(ModuleResources::read(modulePath().toStdString(), "VERSION", 1, version), S_OK);
    QVERIFY(version.find("FileVersion=10.10.0.0") != std::string::npos);
    QVERIFY(version.find("FileDescription=COM-обертка для API драйвера ККТ v.10") != std::string::npos);

    // Only the five entry points are visible; the runtime linked into the module is not.
    for (const char* name :
        {"DllCanUnloadNow", "DllGetClassObject", "DllInstall", "DllRegisterServer", "DllUnregisterServer"})
        QVERIFY2(::dlsym(m_module, name) != nullptr, name);
    // dlsym on a dlopen handle also searches the module's dependencies, so these lookups fail only
    // if neither the module nor its dependencies export these runtime functions.
    QVERIFY(::dlsym(m_module, "SysAllocString") == nullptr);
    QVERIFY(::dlsym(m_module, "VariantChangeType") == nullptr);
}

// Generates a main that runs the tests without a GUI; the .moc include supplies the Q_OBJECT
// metadata for the class defined in this file.
QTEST_GUILESS_MAIN(Zarn10ModuleTest)
#include "Zarn10ModuleTest.moc"
