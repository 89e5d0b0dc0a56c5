// Early binding: a client compiled against the type library calls IZarn and
// IZarnNamed by vtable position, never by name. A sample of slots (the first
// and last member of each group and the group boundaries) is called by
// position on live objects of the module, and each must reach the member the
// module's own type library names at that slot.
#include "Bstr.h"
#include "ComInterfaces.h"
#include "SimDriverSetup.h"
#include "TestHostEnvironment.h"
#include "TypeInfo.h"
#include "TypeLibrary.h"
#include "TypeLibraryRegistration.h"
#include "ZarnConstantTable.h"
#include "ZarnIdentifiers.h"

#include <QTest>

#include <dlfcn.h>

namespace {

QString modulePath()
{
    return TestHostEnvironment::libDir() + QStringLiteral("/addin_zarn10_x64.so");
}

// IUnknown and IDispatch take the first seven slots; the type library's
// members follow in its order.
constexpr int firstMemberSlot = 7;

// Calls the function at a vtable slot the way code bound to the type library
// does: through the slot's address, with the interface pointer first.
template <class... Args>
HRESULT callSlot(IUnknown* object, int slot, Args... args)
{
    using Function = HRESULT (*)(IUnknown*, Args...);
    void* const* vtable = *reinterpret_cast<void* const* const*>(object);
    return reinterpret_cast<Function>(vtable[slot])(object, args...);
}

QString snakeCase(const std::string& name)
{
    QString result = QStringLiteral("libzarn_");
    for (char c : name) {
        if (c >= 'A' && c <= 'Z')
            result += QLatin1Char('_') + QChar(c - 'A' + 'a');
        else
            result += QLatin1Char(c);
    }
    return result;
}

} // namespace

class ZarnSlotsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void slotsReachTheirMembers_data();
    void slotsReachTheirMembers();

private:
    TestHostEnvironment m_host;
    std::unique_ptr<SimDriverSetup> m_sim;
    void* m_module = nullptr;
    TypeLibrary* m_library = nullptr;
};

void ZarnSlotsTest::initTestCase()
{
    QVERIFY(m_host.isValid());
    m_sim = std::make_unique<SimDriverSetup>(m_host);
    QVERIFY(SimDriverSetup::setInstallDir(SimDriverSetup::installDir()));
    QVERIFY(m_sim->writeState("{}"));
    m_module = ::dlopen(modulePath().toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(m_module != nullptr, ::dlerror());
    QCOMPARE(LoadTypeLib(modulePath().toStdString(), &m_library), S_OK);
}

void ZarnSlotsTest::cleanupTestCase()
{
    if (m_library != nullptr)
        m_library->Release();
    // The module stays loaded: objects of other tests may not be gone yet.
}

void ZarnSlotsTest::slotsReachTheirMembers_data()
{
    QTest::addColumn<bool>("named");
    QTest::addColumn<QString>("member");
    const QStringList members = {
        QStringLiteral("first"),              // create / initWithID
        QStringLiteral("isParamAvailable"),   // last base method
        QStringLiteral("LIBZARN_PARAM_TEXT"), // first constant
        QStringLiteral("LIBZARN_PARAM_DATA_TYPE"),
        QStringLiteral("LIBZARN_OK"), // first of the error family
        QStringLiteral("TXT_ERROR_INVALID_USER_TAG"),
        QStringLiteral("LIBZARN_ERROR_RPC_END"), // last constant before the setting keys
        QStringLiteral("LIBZARN_SETTING_LIBRARY_PATH"),
        QStringLiteral("LIBZARN_SETTING_SILENT_REBOOT"), // last constant
        QStringLiteral("applySingleSettings"),           // first command
        QStringLiteral("writeDateTime"),
        QStringLiteral("findDocumentInJournal"), // last slot
    };
    for (bool named : {false, true}) {
        for (const QString& member : members)
            QTest::addRow("%s %s", named ? "IZarnNamed" : "IZarn", qPrintable(member)) << named << member;
    }
}

void ZarnSlotsTest::slotsReachTheirMembers()
{
    QFETCH(bool, named);
    QFETCH(QString, member);

    TypeInfo* info = nullptr;
    QCOMPARE(m_library->GetTypeInfoOfGuid(named ? ZarnIds::IID_IZarnNamed : ZarnIds::IID_IZarn, &info), S_OK);
    const std::vector<FunctionDescription> functions = info->description().functions;
    info->Release();

    int position = 0;
    if (member != QLatin1String("first")) {
        position = -1;
        for (size_t i = 0; i < functions.size(); ++i) {
            if (functions[i].name == member.toStdString())
                position = int(i);
        }
        QVERIFY2(position >= 0, "not in the type library");
    }
    const FunctionDescription& function = functions[size_t(position)];
    const int slot = firstMemberSlot + position;

    auto getClassObject = reinterpret_cast<DllGetClassObjectFunction>(::dlsym(m_module, "DllGetClassObject"));
    IClassFactory* factory = nullptr;
    QCOMPARE(getClassObject(named ? ZarnIds::CLSID_ZarnNamed : ZarnIds::CLSID_Zarn, IID_IClassFactory,
                 reinterpret_cast<void**>(&factory)),
        S_OK);
    IUnknown* object = nullptr;
    QCOMPARE(factory->CreateInstance(
                 nullptr, named ? ZarnIds::IID_IZarnNamed : ZarnIds::IID_IZarn, reinterpret_cast<void**>(&object)),
        S_OK);
    factory->Release();
    const auto release = qScopeGuard([object] { object->Release(); });
    BSTR id = Bstr::fromUtf8("slots");
    const auto freeId = qScopeGuard([id] { SysFreeString(id); });
    m_sim->takeCalls();

    if (function.invokeKind == DISPATCH_PROPERTYGET) {
        const ZarnConstant* constant = findZarnConstant(function.memberId);
        QVERIFY(constant != nullptr);
        if (constant->text != nullptr) {
            BSTR text = nullptr;
            QCOMPARE(callSlot(object, slot, &text), S_OK);
            QCOMPARE(Bstr::toUtf8(text), std::string(constant->text));
            SysFreeString(text);
        } else {
            LONG value = -12345;
            QCOMPARE(callSlot(object, slot, &value), S_OK);
            QCOMPARE(value, LONG(constant->value));
        }
        QCOMPARE(m_sim->takeCalls(), QStringList());
        return;
    }

    if (named) {
        // initWithID opens the gate for the methods behind it.
        if (position == 0) {
            QCOMPARE(callSlot(object, slot, id), S_OK);
            QCOMPARE(
                m_sim->takeCalls().value(0).section(QLatin1Char(' '), 0, 0), QStringLiteral("libzarn_create_with_id"));
            return;
        }
        QCOMPARE(callSlot(object, firstMemberSlot, id), S_OK);
        m_sim->takeCalls();
    }
    if (position == 0) {
        QCOMPARE(function.name, std::string("create"));
        QCOMPARE(callSlot(object, slot), S_OK);
        QCOMPARE(m_sim->takeCalls().value(0).section(QLatin1Char(' '), 0, 0), QStringLiteral("libzarn_create"));
        return;
    }
    if (function.name == "isParamAvailable") {
        VARIANT_BOOL available = 7;
        QCOMPARE(callSlot(object, slot, LONG(65536), &available), S_OK);
        QVERIFY(available == VARIANT_TRUE || available == VARIANT_FALSE);
    } else {
        LONG result = -12345;
        QCOMPARE(callSlot(object, slot, &result), S_OK);
    }
    QCOMPARE(m_sim->takeCalls().value(0).section(QLatin1Char(' '), 0, 0), snakeCase(function.name));
}

QTEST_GUILESS_MAIN(ZarnSlotsTest)
#include "ZarnSlotsTest.moc"
