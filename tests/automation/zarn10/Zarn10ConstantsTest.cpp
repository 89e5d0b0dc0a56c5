// The constants and member layout of the type library Zarn10Lib, recounted
// family by family: member counts, first and last DISPIDs and values, and the
// irregular families in full.
#include "Zarn10TypeLibrary.h"
#include "ZarnConstantTable.h"
#include "ZarnIdentifiers.h"
#include "ZarnMethodTable.h"

#include <QTest>

#include <map>
#include <set>

namespace {

// A linear search by name. It returns the first match, or null when none matches.
const ZarnConstant* constant(const char* name)
{
    for (const ZarnConstant& c : zarnConstants()) {
        if (std::string(c.name) == name)
            return &c;
    }
    return nullptr;
}

} // namespace

// Checks the constant table, the settings keys, the type library layout and the command names
// against fixed expectations.
class Zarn10ConstantsTest : public QObject
{
    Q_OBJECT

private slots:
    void familiesRecount_data();
    void familiesRecount();
    void gapsAndIrregularMembers_data();
    void gapsAndIrregularMembers();
    void settingKeysInFull();
    void namesAndDispIdsAreUnique();
    void interfaceMemberOrder();
    void commandEntryNames();
};

// One row per family: prefix, first DISPID, member count, last DISPID, and first and last value.
void Zarn10ConstantsTest::familiesRecount_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("firstDispId");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("lastDispId");
    QTest::addColumn<int>("firstValue");
    QTest::addColumn<int>("lastValue");
    struct Row
    {
        const char* prefix;
        int first, count, last, firstValue, lastValue;
    };
    // Rows are keyed by prefix plus first DISPID, because some prefixes repeat (LIBZARN_RT_ three
    // times; LIBZARN_DT_, LIBZARN_CT_, LIBZARN_MCS_ and LIBZARN_MCT_ twice). Where the last DISPID
    // minus the first plus 1 exceeds the count, the family has gaps. For example, LIBZARN_DT_ 4900
    // spans 57 DISPIDs with 55 members.
    const Row rows[] = {
        {"LIBZARN_PARAM_", 1000, 366, 1383, 65536, 65919},
        {"LIBZARN_ERROR_", 2000, 303, 9099, 0, 699},
        {"LIBZARN_PORT_", 3100, 4, 3103, 0, 3},
        {"LIBZARN_PORT_BITS_", 3200, 2, 3201, 7, 8},
        {"LIBZARN_PORT_PARITY_", 3300, 5, 3304, 0, 4},
        {"LIBZARN_PORT_SB_", 3400, 3, 3402, 0, 2},
        {"LIBZARN_BT_", 3500, 15, 3514, 0, 14},
        {"LIBZARN_BC_", 3600, 10, 3609, 0, 9},
        {"LIBZARN_TM_", 3700, 2, 3701, 0, 1},
        {"LIBZARN_SCT_", 3800, 2, 3801, 0, 1},
        {"LIBZARN_CT_", 3900, 2, 3901, 0, 1},
        {"LIBZARN_SS_", 4000, 3, 4002, 0, 2},
        {"LIBZARN_CT_", 4100, 2, 4101, 0, 1},
        {"LIBZARN_ALIGNMENT_", 4200, 3, 4202, 0, 2},
        {"LIBZARN_TW_", 4300, 3, 4302, 0, 2},
        {"LIBZARN_FNT_", 4400, 3, 4402, 0, 2},
        {"LIBZARN_RT_", 4500, 24, 4523, 0, 23},
        {"LIBZARN_PT_", 4600, 10, 4609, 0, 9},
        {"LIBZARN_TAX_", 4700, 10, 4709, 0, 9},
        {"LIBZARN_EXTERNAL_DEVICE_", 4800, 4, 4803, 0, 3},
        {"LIBZARN_DT_", 4900, 55, 4956, 0, 56},
        {"LIBZARN_FNDT_", 5000, 24, 5023, 0, 23},
        {"LIBZARN_UT_", 5100, 5, 5104, 0, 4},
        {"LIBZARN_FNOP_", 5200, 4, 5203, 0, 3},
        {"LIBZARN_OFD_CHANNEL_", 5300, 4, 5303, 0, 2},
        {"LIBZARN_PST_", 5400, 3, 5402, 0, 2},
        {"LIBZARN_RT_", 5500, 11, 5511, 0, 11},
        {"LIBZARN_LOG_", 5600, 4, 5603, 0, 3},
        {"LIBZARN_MODEL_", 5800, 28, 5828, 0, 76},
        {"LIBZARN_PORT_BR_", 5900, 11, 5910, 1200, 921600},
        {"LIBZARN_FNS_", 6000, 5, 6004, 0, 15},
        {"LIBZARN_RT_", 6100, 9, 6108, 0, 10},
        {"LIBZARN_FFD_", 6200, 5, 6204, 0, 120},
        {"LIBZARN_TT_", 6300, 7, 6306, 0, 32},
        {"LIBZARN_AT_", 6400, 8, 6407, 0, 64},
        {"LIBZARN_DT_", 6420, 16, 6435, 0, 21},
        {"LIBZARN_NT_", 6500, 4, 6503, 0, 3},
        {"LIBZARN_FN_DOC_", 6600, 11, 6610, 1, 41},
        {"LIBZARN_UMO_", 6700, 6, 6705, 0, 5},
        {"LIBZARN_GUI_PARENT_", 6800, 2, 6801, 0, 1},
        {"LIBZARN_DEFER_", 6900, 4, 6903, 0, 3},
        {"LIBZARN_TAG_TYPE_", 7000, 11, 7010, 0, 10},
        {"LIBZARN_FT_", 7100, 5, 7104, 0, 4},
        {"LIBZARN_ST_", 7120, 3, 7122, 0, 2},
        {"LIBZARN_FWT_", 7140, 2, 7142, 0, 2},
        {"LIBZARN_SCRIPT_", 7200, 4, 7203, 0, 3},
        {"LIBZARN_UCL_", 7300, 10, 7309, 0, 9},
        {"LIBZARN_UCF_", 7400, 4, 7403, 1, 8},
        {"LIBZARN_UC_", 7500, 1, 7500, -1, -1},
        {"LIBZARN_FNCT_", 7600, 2, 7601, 0, 1},
        {"LIBZARN_MCT_", 7700, 3, 7702, 0, 2},
        {"LIBZARN_MCT12_", 7800, 7, 7806, 256, 5},
        {"LIBZARN_MES_", 7810, 5, 7814, 255, 4},
        {"LIBZARN_IU_", 7820, 24, 7870, 0, 255},
        {"LIBZARN_MCS_", 7900, 5, 7904, 0, 4},
        {"LIBZARN_NFM_", 7910, 5, 7914, 0, 4},
        {"LIBZARN_OIS_", 7920, 3, 7922, 1, 3},
        {"LIBZARN_ORR_", 7930, 3, 7932, 0, 2},
        {"LIBZARN_CER_", 7940, 5, 7944, 0, 4},
        {"LIBZARN_MCS_", 7950, 4, 7953, 0, 3},
        {"LIBZARN_MCT_", 7960, 4, 7963, 0, 3},
        {"LIBZARN_MCST_", 7970, 8, 7977, 0, 7},
        {"LIBZARN_SILENT_REBOOT_", 7980, 3, 7982, 0, 2},
        {"LIBZARN_PLATFORM_", 8021, 3, 8023, 0, 50},
        {"LIBZARN_SETTING_", 5700, 28, 5727, 0, 0},
    };
    // Row names take the form "LIBZARN_RT_6100", so the repeated prefixes stay distinct.
    for (const Row& r : rows)
        QTest::addRow("%s%d", r.prefix, r.first)
            << r.prefix << r.first << r.count << r.last << r.firstValue << r.lastValue;
}

void Zarn10ConstantsTest::familiesRecount()
{
    QFETCH(QString, prefix);
    QFETCH(int, firstDispId);
    QFETCH(int, count);
    QFETCH(int, lastDispId);
    QFETCH(int, firstValue);
    QFETCH(int, lastValue);

    // The family is found by both prefix and first DISPID. If several match, the last one is kept.
    int family = -1;
    const auto families = zarnConstantFamilies();
    for (size_t i = 0; i < families.size(); ++i) {
        if (QString::fromLatin1(families[i].prefix) == prefix && families[i].firstDispId == firstDispId)
            family = static_cast<int>(i);
    }
    QVERIFY(family >= 0);
    std::vector<const ZarnConstant*> members;
    // Members keep table order, so front and back must be the family's first and last entries in
    // that order.
    for (const ZarnConstant& c : zarnConstants()) {
        if (c.family == family)
            members.push_back(&c);
    }
    QCOMPARE(static_cast<int>(members.size()), count);
    // The count stored on the family must agree with the recount of the table.
    QCOMPARE(families[family].memberCount, count);
    QCOMPARE(members.front()->dispId, firstDispId);
    QCOMPARE(members.back()->dispId, lastDispId);
    QCOMPARE(members.front()->value, firstValue);
    QCOMPARE(members.back()->value, lastValue);
    for (const ZarnConstant* c : members) {
        const std::string name = c->name;
        // rfind(prefix, 0) == 0 tests for a prefix. LIBZARN_OK and TXT_ERROR_INVALID_USER_TAG are
        // the two names allowed without it.
        QVERIFY2(
            name.rfind(prefix.toStdString(), 0) == 0 || name == "LIBZARN_OK" || name == "TXT_ERROR_INVALID_USER_TAG",
            c->name);
    }
}

void Zarn10ConstantsTest::gapsAndIrregularMembers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("dispId");
    QTest::addColumn<int>("value");
    struct Row
    {
        const char* name;
        int dispId, value;
    };
    // Error values are the DISPID minus 2000 up to 2272, minus 2500 from 2900 to 3099, minus 7000
    // from 8000, and minus 8400 from 9000. For example, 9001 gives 601.
    const Row rows[] = {
        // Parameter ids: value = DISPID + 64536; the members after each gap.
        {"LIBZARN_PARAM_TEXT", 1000, 65536},
        {"LIBZARN_PARAM_DATA_TYPE", 1051, 65587},
        {"LIBZARN_PARAM_UNIT_TYPE", 1073, 65609},
        {"LIBZARN_PARAM_SUM", 1077, 65613},
        {"LIBZARN_PARAM_RTC_FAULT", 1136, 65672},
        {"LIBZARN_PARAM_DEFER", 1178, 65714},
        {"LIBZARN_PARAM_ETHERNET_CONFIG_TIMEOUT", 1191, 65727},
        {"LIBZARN_PARAM_UIN", 1216, 65752},
        {"LIBZARN_PARAM_CAP_DISABLE_PRINT_REPORTS", 1219, 65755},
        {"LIBZARN_PARAM_UNIVERSAL_COUNTERS_FAULT", 1286, 65822},
        {"LIBZARN_PARAM_MARKING_CODE_TYPE", 1290, 65826},
        {"LIBZARN_PARAM_BOUND", 1303, 65839},
        {"LIBZARN_PARAM_PATTERN_SETTINGS", 1383, 65919},
        // Error codes and their four DISPID ranges.
        {"LIBZARN_OK", 2000, 0},
        {"LIBZARN_ERROR_DENIED_IN_OPENED_SHIFT", 2083, 83},
        {"LIBZARN_ERROR_TOO_MUCH_REREGISTRATIONS", 2085, 85},
        {"LIBZARN_ERROR_INVALID_RNM_VATIN", 2088, 88},
        {"LIBZARN_ERROR_NO_MORE_REPORTS", 2091, 91},
        {"LIBZARN_ERROR_NEED_FULL_RESET", 2095, 95},
        {"LIBZARN_ERROR_DISCOUNT_CANCELLATION_DENIED", 2097, 97},
        {"LIBZARN_ERROR_WAIT_FOR_REBOOT", 2188, 188},
        {"LIBZARN_ERROR_INVALID_FFD_VERSION", 2190, 190},
        {"LIBZARN_ERROR_NEED_CANCEL_DOCUMENT", 2203, 203},
        {"LIBZARN_ERROR_DOCUMENT_CANCELED", 2249, 249},
        {"LIBZARN_ERROR_NON_PRINTABLE_CHAR", 2271, 271},
        {"TXT_ERROR_INVALID_USER_TAG", 2272, 272},
        {"LIBZARN_ERROR_BASE_MARKING", 2900, 400},
        {"LIBZARN_ERROR_MARKING_END", 2999, 499},
        {"LIBZARN_ERROR_BASE_WEB", 3000, 500},
        {"LIBZARN_ERROR_WEB_END", 3099, 599},
        {"LIBZARN_ERROR_USERS_SCRIPTS_BASE", 8000, 1000},
        {"LIBZARN_ERROR_USERS_SCRIPTS_END", 8999, 1999},
        {"LIBZARN_ERROR_BASE_RPC", 9000, 600},
        {"LIBZARN_ERROR_RCP_SERVER_BUSY", 9001, 601},
        {"LIBZARN_ERROR_RPC_END", 9099, 699},
        // Irregular families in full.
        {"LIBZARN_OFD_CHANNEL_NONE", 5300, 0},
        {"LIBZARN_OFD_CHANNEL_USB", 5301, 1},
        {"LIBZARN_OFD_CHANNEL_PROTO", 5302, 2},
        {"LIBZARN_OFD_CHANNEL_AUTO", 5303, 2},
        {"LIBZARN_UC_OTHERS", 7500, -1},
        {"LIBZARN_MCT12_AUTO", 7800, 256},
        {"LIBZARN_MCT12_UNKNOWN", 7801, 0},
        {"LIBZARN_MCT12_SHORT", 7802, 1},
        {"LIBZARN_MCT12_88_CHECK", 7803, 2},
        {"LIBZARN_MCT12_44_NO_CHECK", 7804, 3},
        {"LIBZARN_MCT12_44_CHECK", 7805, 4},
        {"LIBZARN_MCT12_4_NO_CHECK", 7806, 5},
        {"LIBZARN_RT_CLOSED", 6100, 0},
        {"LIBZARN_RT_SELL", 6101, 1},
        {"LIBZARN_RT_SELL_RETURN", 6102, 2},
        {"LIBZARN_RT_SELL_CORRECTION", 6103, 7},
        {"LIBZARN_RT_SELL_RETURN_CORRECTION", 6104, 8},
        {"LIBZARN_RT_BUY", 6105, 4},
        {"LIBZARN_RT_BUY_RETURN", 6106, 5},
        {"LIBZARN_RT_BUY_CORRECTION", 6107, 9},
        {"LIBZARN_RT_BUY_RETURN_CORRECTION", 6108, 10},
        {"LIBZARN_RT_FN_DOCUMENT_TLVS", 5501, 1},
        {"LIBZARN_RT_FN_REGISTRATION_TLVS", 5505, 5},
        {"LIBZARN_RT_RUN_COMMAND", 5511, 11},
        {"LIBZARN_DT_PICTURE_INFO", 4903, 3},
        {"LIBZARN_DT_REGISTRATIONS_SUM", 4905, 5},
        {"LIBZARN_DT_FONT_INFO", 4947, 47},
        {"LIBZARN_DT_LAST_SENT_ISM_NOTICE_DATE_TIME", 4949, 49},
        {"LIBZARN_DT_OFD_EXCHANGE_STATUS", 6429, 11},
        {"LIBZARN_DT_DOCUMENT_COPY", 6435, 21},
        {"LIBZARN_FWT_FIRMWARE", 7140, 0},
        {"LIBZARN_FWT_SCRIPTS", 7142, 2},
        {"LIBZARN_IU_PIECE", 7820, 0},
        {"LIBZARN_IU_GRAM", 7825, 10},
        {"LIBZARN_IU_TON", 7827, 12},
        {"LIBZARN_IU_SQUARE_CENTIMETER", 7835, 30},
        {"LIBZARN_IU_GKAL", 7846, 51},
        {"LIBZARN_IU_SECOND", 7853, 73},
        {"LIBZARN_IU_KILOBYTE", 7860, 80},
        {"LIBZARN_IU_TERABYTE", 7863, 83},
        {"LIBZARN_IU_OTHER", 7870, 255},
        {"LIBZARN_FNS_POSTFISCAL_MODE", 6003, 7},
        {"LIBZARN_FFD_1_0_5", 6202, 105},
        {"LIBZARN_MES_UNCHANGED", 7810, 255},
        {"LIBZARN_MES_PIECE_SOLD", 7811, 1},
        {"LIBZARN_PORT_BR_115200", 5907, 115200},
        {"LIBZARN_MODEL_UNKNOWN", 5800, 0},
        {"LIBZARN_MODEL_RUVO_AUTO", 5823, 500},
        {"LIBZARN_PLATFORM_UNKNOWN", 8021, 0},
        {"LIBZARN_PLATFORM_25", 8022, 25},
        {"LIBZARN_LOG_ERROR", 5600, 0},
    };
    for (const Row& r : rows)
        QTest::newRow(r.name) << r.name << r.dispId << r.value;
}

void Zarn10ConstantsTest::gapsAndIrregularMembers()
{
    QFETCH(QString, name);
    QFETCH(int, dispId);
    QFETCH(int, value);
    // The name is looked up by its Latin-1 bytes, and null means it is missing.
    const ZarnConstant* c = constant(name.toLatin1().constData());
    QVERIFY(c != nullptr);
    QCOMPARE(c->dispId, dispId);
    QCOMPARE(c->value, value);
    // Only setting keys carry text, so none of these rows may have any.
    QVERIFY(c->text == nullptr);
    // The lookup by DISPID must return the very same entry, which ties each DISPID to one
    // constant.
    QCOMPARE(findZarnConstant(dispId), c);
}

// DISPIDs 5700 to 5727 must be the 28 setting keys, each with text equal to the key at the same
// index.
void Zarn10ConstantsTest::settingKeysInFull()
{
    const char* keys[] = {"LibraryPath", "Model", "Port", "BaudRate", "Bits", "Parity", "StopBits", "IPAddress",
        "IPPort", "MACAddress", "ComFile", "UsbDevicePath", "AutoEnableBluetooth", "AutoDisableBluetooth",
        "AccessPassword", "UserPassword", "OfdChannel", "ExistedComFiles", "ScriptsPath", "DocumentsJournalPath",
        "UseDocumentsJournal", "AutoReconnect", "InvertCashDrawerStatus", "RemoteServerAddr",
        "RemoteServerConnectionTimeout", "ValidateMarksWithFnmOnly", "AutoMeasurementUnit", "SilentReboot"};
    for (int i = 0; i < 28; ++i) {
        const ZarnConstant* c = findZarnConstant(5700 + i);
        QVERIFY(c != nullptr && c->text != nullptr);
        QCOMPARE(QString::fromLatin1(c->text), QString::fromLatin1(keys[i]));
    }
    // Constant names and key texts need not match word for word. The VALIDATE_MARK name carries
    // the key "ValidateMarksWithFnmOnly".
    QCOMPARE(QString::fromLatin1(constant("LIBZARN_SETTING_COM_FILE")->text), QStringLiteral("ComFile"));
    QCOMPARE(QString::fromLatin1(constant("LIBZARN_SETTING_VALIDATE_MARK_WITH_FNM_ONLY")->text),
        QStringLiteral("ValidateMarksWithFnmOnly"));
}

void Zarn10ConstantsTest::namesAndDispIdsAreUnique()
{
    std::set<std::string> names;
    std::set<DISPID> ids;
    for (const ZarnConstant& c : zarnConstants()) {
        QVERIFY2(names.insert(c.name).second, c.name);
        QVERIFY2(ids.insert(c.dispId).second, c.name);
        // Method DISPIDs end at 220, the last one checked in interfaceMemberOrder.
        QVERIFY2(c.dispId > 220, c.name); // clear of the method DISPIDs
    }
    // 1154 names in all, the same count as the property getters of each interface.
    QCOMPARE(static_cast<int>(names.size()), 1154);
}

void Zarn10ConstantsTest::interfaceMemberOrder()
{
    // Types at index 3 and 5 are the two dispatch interfaces checked below.
    const TypeLibraryDescription library = buildZarn10TypeLibrary();
    QCOMPARE(library.types.size(), size_t(6));
    const char* names[] = {"CompReg", "IComponentRegistrar", "Zarn", "IZarn", "ZarnNamed", "IZarnNamed"};
    for (int i = 0; i < 6; ++i)
        QCOMPARE(QString::fromStdString(library.types[i].name), QString::fromLatin1(names[i]));
    QVERIFY(library.types[3].flags & TYPEFLAG_FDUAL);
    QVERIFY(library.types[3].flags & TYPEFLAG_FNONEXTENSIBLE);
    // The registrar interface must stay extensible, unlike IZarn.
    QVERIFY(!(library.types[1].flags & TYPEFLAG_FNONEXTENSIBLE));

    // Both interfaces share one layout. The named one adds initWithID at DISPID 9 in front of it.
    for (int which : {3, 5}) {
        const std::vector<FunctionDescription>& f = library.types[which].functions;
        const bool named = which == 5;
        size_t i = 0;
        if (named) {
            QCOMPARE(QString::fromStdString(f[0].name), QStringLiteral("initWithID"));
            QCOMPARE(f[0].memberId, 9);
            QCOMPARE(QString::fromStdString(f[1].params.at(0).name), QStringLiteral("id"));
            i = 1;
        }
        // Thirty methods with consecutive DISPIDs 10 to 39.
        for (DISPID id = 10; id <= 39; ++id, ++i)
            QCOMPARE(f[i].memberId, id);
        // Constants ascending, the settings last.
        DISPID previous = 0;
        bool inSettings = false;
        size_t constants = 0;
        // The property getters hold the constants in ascending DISPID order, and then the
        // settings, again ascending from 5700. Once a setting is seen, every later getter must be
        // a setting.
        for (; i < f.size() && f[i].invokeKind == DISPATCH_PROPERTYGET; ++i, ++constants) {
            const bool setting = f[i].memberId >= 5700 && f[i].memberId <= 5727;
            if (setting && !inSettings) {
                inSettings = true;
                previous = 0;
            }
            QVERIFY(setting == inSettings);
            QVERIFY(f[i].memberId > previous);
            previous = f[i].memberId;
            QCOMPARE(QString::fromStdString(f[i].params.at(0).name), QStringLiteral("pVal"));
            // Settings return their key as a BSTR, and the other constants return a 32-bit value.
            QCOMPARE(f[i].params.at(0).type, VARTYPE(setting ? VT_BSTR : VT_I4));
        }
        QCOMPARE(constants, size_t(1154));
        // After the getters come 109 functions from DISPID 101 to 220, the same number as
        // zarnCommands.
        QCOMPARE(f.size() - i, size_t(109));
        QCOMPARE(f[i].memberId, 101);
        QCOMPARE(f.back().memberId, 220);
    }
    // In IZarn, index 0 is DISPID 10, so index 17 is DISPID 27.
    const FunctionDescription& writeLog = library.types[3].functions[17];
    QCOMPARE(QString::fromStdString(writeLog.name), QStringLiteral("writeLog"));
    QCOMPARE(writeLog.params.size(), size_t(4));
    QCOMPARE(QString::fromStdString(writeLog.params[3].name), QStringLiteral("result"));
    QVERIFY(writeLog.params[3].isRetval());
}

void Zarn10ConstantsTest::commandEntryNames()
{
    // Each entry name is libzarn_ followed by the command name with every capital turned into an
    // underscore and a small letter.
    QCOMPARE(zarnCommandEntryName("processJson"), std::string("libzarn_process_json"));
    QCOMPARE(zarnCommandEntryName("execDriverScriptById"), std::string("libzarn_exec_driver_script_by_id"));
    QCOMPARE(zarnCommandEntryName("open"), std::string("libzarn_open"));
    QCOMPARE(zarnCommands().size(), size_t(109));
}

// Runs the slots without a GUI. The moc include is needed because Q_OBJECT is declared in this
// .cpp.
QTEST_GUILESS_MAIN(Zarn10ConstantsTest)
#include "Zarn10ConstantsTest.moc"
