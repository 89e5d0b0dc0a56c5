// The automation objects end to end, as a script host uses them: the module
// registered with regsvr32, the driver's INSTALL_DIR set with reg, objects
// created by ProgID in autocall and called by name, the simulated driver
// recording what reaches it.
#include "SimDriverSetup.h"
#include "TestHostEnvironment.h"
#include "ZarnMethodTable.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace {

// The plain class is usable as soon as it is created, while the named one answers E_HANDLE until
// initWithID succeeds, as namedObjectGate checks.
const QString plainProgId = QStringLiteral("AddIn.Zarn10");
const QString namedProgId = QStringLiteral("AddIn.NamedZarn10");

struct Outcome
{
    QString name;   // symbolic HRESULT
    QString result; // text after " = ", null without one
};

struct Run
{
    int exitCode = -1;
    QList<Outcome> outcomes;
    QStringList calls; // logged by the simulated driver, create and destroy of handles included
};

// Runs autocall with one line per call on standard input.
Run autocall(const SimDriverSetup& sim, const QString& progId, const QStringList& lines)
{
    // Drains whatever earlier runs logged, so run.calls holds only this run's calls.
    sim.takeCalls();
    Run run;
    QProcess process;
    process.start(TestHostEnvironment::binDir() + QStringLiteral("/autocall"), {progId});
    // On a start or finish timeout the run keeps exitCode -1 and no outcomes, which makes the
    // callers' exit-code comparisons fail.
    if (!process.waitForStarted(30000))
        return run;
    // Closing the write channel after the final newline signals the end of input to autocall.
    process.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    process.closeWriteChannel();
    if (!process.waitForFinished(60000))
        return run;
    run.exitCode = process.exitCode();
    const QStringList output =
        QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : output) {
        Outcome outcome;
        // The second space-separated field is the symbolic name, e.g. "0x80004005 E_FAIL" gives
        // "E_FAIL".
        outcome.name = line.section(QLatin1Char(' '), 1, 1);
        const qsizetype equals = line.indexOf(QLatin1String(" = "));
        // Without " = " the result stays a null QString, which tests use to tell "no result" apart
        // from an empty result.
        if (equals >= 0)
            outcome.result = line.mid(equals + 3);
        run.outcomes << outcome;
    }
    run.calls = sim.takeCalls();
    return run;
}

// The calls of a run without the handle's own life.
QStringList methodCalls(const Run& run)
{
    QStringList calls;
    for (const QString& call : run.calls) {
        // The prefix test also drops libzarn_create_with_id, so handles made by initWithID vanish
        // from the filtered list as well.
        if (!call.startsWith(QLatin1String("libzarn_create")) && !call.startsWith(QLatin1String("libzarn_destroy")))
            calls << call;
    }
    return calls;
}

QStringList names(const Run& run)
{
    QStringList list;
    for (const Outcome& outcome : run.outcomes)
        list << outcome.name;
    return list;
}

// Counts up from 00 in uppercase hex and wraps after FF, e.g. hexBytes(5) is "00 01 02 03 04".
QString hexBytes(int count)
{
    QStringList bytes;
    for (int i = 0; i < count; ++i)
        bytes << QStringLiteral("%1").arg(i % 256, 2, 16, QLatin1Char('0')).toUpper();
    return bytes.join(QLatin1Char(' '));
}

// The log line written when the wrapper rejects a VARIANT, with %1 as its VARTYPE: 0 for VT_EMPTY,
// and 24593 = 0x6011 = VT_BYREF|VT_ARRAY|VT_UI1 for bytes by reference. The plain class writes it
// through libzarn_log_write without a handle.
const QString refused =
    QStringLiteral("libzarn_log_write \"COM-OBJECT\" 0 \"Неподдерживаемый тип параметра в COM-обертке: %1\"");

} // namespace

class ZarnMethodsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void setParamConversions_data();
    void setParamConversions();
    void hexTextAndBufferRules();
    void installDirAndMissingPieces();
    void namedObjectGate();
    void everyCommandReachesItsEntryPoint();
    void badInputGivesClearResults();

private:
    TestHostEnvironment m_host;
    // Created only after the host has checked valid, and kept for the whole test case so the
    // environment variables stay set for every autocall.
    std::unique_ptr<SimDriverSetup> m_sim;
};

void ZarnMethodsTest::initTestCase()
{
    QVERIFY(m_host.isValid());
    m_sim = std::make_unique<SimDriverSetup>(m_host);
    QProcess regsvr32;
    // Registers the module silently once, so that every later autocall can create the objects by
    // ProgID.
    regsvr32.start(TestHostEnvironment::binDir() + QStringLiteral("/regsvr32"),
        {QStringLiteral("/s"), TestHostEnvironment::libDir() + QStringLiteral("/addin_zarn10_x64.so")});
    QVERIFY(regsvr32.waitForFinished(30000));
    QCOMPARE(regsvr32.exitCode(), 0);
}

void ZarnMethodsTest::init()
{
    // Each test starts from the complete driver build and an empty state, because some tests
    // change INSTALL_DIR or the state.
    QVERIFY(SimDriverSetup::setInstallDir(SimDriverSetup::installDir()));
    QVERIFY(m_sim->writeState("{}"));
}

void ZarnMethodsTest::setParamConversions_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("calls");

    // Every accepted integer reaches the driver as set_param_int on handle #1. The rows accept 0
    // to 4294967295 whatever the declared type, and reject -1 as well as 2^32.
    const QString toInt = QStringLiteral("libzarn_set_param_int #1 65536 %1");
    QTest::newRow("-1 as I4") << "i4:-1"
                              << "E_INVALIDARG" << QStringList();
    QTest::newRow("4294967295 as UI4") << "ui4:4294967295"
                                       << "S_OK" << QStringList{toInt.arg("4294967295")};
    QTest::newRow("2^32 as I8") << "i8:4294967296"
                                << "E_INVALIDARG" << QStringList();
    QTest::newRow("2^32-1 as I8") << "i8:4294967295"
                                  << "S_OK" << QStringList{toInt.arg("4294967295")};
    QTest::newRow("2^32 as UI8") << "ui8:4294967296"
                                 << "E_INVALIDARG" << QStringList();
    QTest::newRow("-1 as I4 by reference") << "ref:i4:-1"
                                           << "E_INVALIDARG" << QStringList();
    QTest::newRow("7 as I4 by reference") << "ref:i4:7"
                                          << "S_OK" << QStringList{toInt.arg("7")};
    QTest::newRow("BSTR") << "bstr:\"два слова\""
                          << "S_OK" << QStringList{QStringLiteral("libzarn_set_param_str #1 65536 \"два слова\"")};
    QTest::newRow("BSTR by reference") << "ref:bstr:abc"
                                       << "S_OK"
                                       << QStringList{QStringLiteral("libzarn_set_param_str #1 65536 \"abc\"")};
    // Both the empty VARIANT and a reference to one are refused with type 0, and nothing reaches
    // set_param.
    QTest::newRow("empty") << "empty"
                           << "E_INVALIDARG" << QStringList{refused.arg("0")};
    QTest::newRow("reference to an empty VARIANT") << "ref:empty"
                                                   << "E_INVALIDARG" << QStringList{refused.arg("0")};
    // Currency reaches the driver through set_param_double with its value unchanged.
    QTest::newRow("currency 523.251") << "cy:523.251"
                                      << "S_OK"
                                      << QStringList{QStringLiteral("libzarn_set_param_double #1 65536 523.251")};
    QTest::newRow("double") << "r8:0.1"
                            << "S_OK" << QStringList{QStringLiteral("libzarn_set_param_double #1 65536 0.1")};
    QTest::newRow("date") << "date:2024-05-06T07:08:09"
                          << "S_OK"
                          << QStringList{QStringLiteral("libzarn_set_param_datetime #1 65536 2024 5 6 7 8 9")};
    QTest::newRow("bool") << "bool:true"
                          << "S_OK" << QStringList{QStringLiteral("libzarn_set_param_bool #1 65536 1")};
    QTest::newRow("bytes") << "bytes:0aff01"
                           << "S_OK" << QStringList{QStringLiteral("libzarn_set_param_bytearray #1 65536 3 0A FF 01")};
    // An empty byte string passes a null pointer and a length of 0.
    QTest::newRow("no bytes") << "bytes:"
                              << "S_OK" << QStringList{QStringLiteral("libzarn_set_param_bytearray #1 65536 null 0")};
    QTest::newRow("bytes by reference") << "ref:bytes:01"
                                        << "E_INVALIDARG" << QStringList{refused.arg("24593")};
}

void ZarnMethodsTest::setParamConversions()
{
    QFETCH(QString, argument);
    QFETCH(QString, expected);
    QFETCH(QStringList, calls);
    // Each row makes one setParam call on parameter 65536 with the row's argument.
    const Run run = autocall(*m_sim, plainProgId, {QStringLiteral("call setParam i4:65536 ") + argument});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(names(run), QStringList{expected});
    QCOMPARE(methodCalls(run), calls);
}

void ZarnMethodsTest::hexTextAndBufferRules()
{
    // 200 characters, 120 of them Cyrillic.
    const QString longText = QString(120, QChar(u'ж')) + QString(80, QLatin1Char('z'));
    // Outcome indices: 1 reads back the hex written at 0; 2 reads parameter 65537, which was never
    // set; 5, 7 and 9 read back 65540, 65541 and 65542.
    const Run run = autocall(*m_sim, plainProgId,
        {QStringLiteral("call setParamStrHex i4:65536 \"bstr: 0a  ff 1 \""),
            QStringLiteral("call getParamStringHex i4:65536"), QStringLiteral("call getParamStringHex i4:65537"),
            QStringLiteral("call setNonPrintableParamStrHex i4:65538 bstr:\"\""),
            QStringLiteral("call setParam i4:65540 bstr:") + longText, QStringLiteral("call getParamString i4:65540"),
            QStringLiteral("call setParam i4:65541 \"bytes:") + hexBytes(200) + QLatin1Char('"'),
            QStringLiteral("call getParamByteArray i4:65541"),
            QStringLiteral("call setParam i4:65542 bytes:0001020304"),
            QStringLiteral("call getParamByteArray i4:65542")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.outcomes.size(), 10);
    for (const Outcome& outcome : run.outcomes)
        QCOMPARE(outcome.name, QStringLiteral("S_OK"));
    // The loose hex text " 0a  ff 1 " yields three bytes: extra spaces are ignored and "1" becomes
    // "01".
    QCOMPARE(run.outcomes.at(1).result, QStringLiteral("0A FF 01"));
    QVERIFY(!run.outcomes.at(2).result.isNull());
    // A parameter that was never set yields a result that is present but empty.
    QCOMPARE(run.outcomes.at(2).result, QString());
    QCOMPARE(run.outcomes.at(5).result, longText);
    QCOMPARE(run.outcomes.at(7).result, hexBytes(200));
    QCOMPARE(run.outcomes.at(9).result, hexBytes(5));

    const QStringList calls = methodCalls(run);
    QCOMPARE(calls.at(0), QStringLiteral("libzarn_set_param_bytearray #1 65536 3 0A FF 01"));
    QVERIFY(calls.contains(QStringLiteral("libzarn_set_non_printable_param_bytearray #1 65538 null 0")));
    // Second calls of the buffer rules, with exactly the room asked for.
    QVERIFY(calls.contains(QStringLiteral("libzarn_get_param_str #1 65540 201")));
    // Reading 200 bytes needed a second call sized exactly 200, and reading 200 characters needed
    // one sized 201. Five bytes fit the first buffer, so no second call is made for them.
    QVERIFY(calls.contains(QStringLiteral("libzarn_get_param_bytearray #1 65541 200")));
    QVERIFY(!calls.contains(QStringLiteral("libzarn_get_param_bytearray #1 65542 5")));
}

void ZarnMethodsTest::installDirAndMissingPieces()
{
    // With or without a trailing separator the same library is found.
    for (const QString& dir : {SimDriverSetup::installDir(), SimDriverSetup::installDir() + QLatin1Char('/')}) {
        QVERIFY(SimDriverSetup::setInstallDir(dir));
        const Run run = autocall(*m_sim, plainProgId, {QStringLiteral("call version")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.outcomes.at(0).name, QStringLiteral("S_OK"));
        QCOMPARE(run.outcomes.at(0).result, QStringLiteral("10.10.2.0"));
        // The handle is created with the object and destroyed when autocall ends.
        QCOMPARE(run.calls.first(), QStringLiteral("libzarn_create #1"));
        QCOMPARE(run.calls.last(), QStringLiteral("libzarn_destroy #1"));
    }

    // A driver without some entry points: only their methods fail, and the
    // range check still comes first.
    QVERIFY(SimDriverSetup::setInstallDir(SimDriverSetup::installDir(QStringLiteral("zarn10sim-partial"))));
    // Expected outcomes: the three missing entry points give E_FAIL. setUserParam with -1 gives
    // E_INVALIDARG even though its integer entry point is missing, while 1 gives E_FAIL. The
    // string form and open succeed, and open returns "0".
    Run run = autocall(*m_sim, plainProgId,
        {QStringLiteral("call beep"), QStringLiteral("call version"), QStringLiteral("call errorRecommendation"),
            QStringLiteral("call setUserParam i4:1 i4:-1"), QStringLiteral("call setUserParam i4:1 i4:1"),
            QStringLiteral("call setUserParam i4:1 bstr:x"), QStringLiteral("call open")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(names(run), (QStringList{"E_FAIL", "E_FAIL", "E_FAIL", "E_INVALIDARG", "E_FAIL", "S_OK", "S_OK"}));
    QCOMPARE(run.outcomes.last().result, QStringLiteral("0"));

    // writeLog of the plain class needs no handle.
    QVERIFY(SimDriverSetup::setInstallDir(SimDriverSetup::installDir()));
    // After destroy, writeLog and logWrite still succeed. Both go to libzarn_log_write, which
    // takes no handle.
    run = autocall(*m_sim, plainProgId,
        {QStringLiteral("call destroy"), QStringLiteral("call writeLog bstr:tag i4:2 bstr:\"текст записи\""),
            QStringLiteral("call logWrite bstr:tag i4:3 bstr:x")});
    QCOMPARE(names(run), (QStringList{"S_OK", "S_OK", "S_OK"}));
    QCOMPARE(run.outcomes.at(1).result, QStringLiteral("0"));
    QCOMPARE(methodCalls(run),
        (QStringList{QStringLiteral("libzarn_log_write \"tag\" 2 \"текст записи\""),
            QStringLiteral("libzarn_log_write \"tag\" 3 \"x\"")}));

    // Creation fails with E_FAIL without the value, without the library, and
    // with the library's answer when the handle cannot be made.
    const struct
    {
        QString installDir;
        QByteArray state;
        QString expected;
    } failures[] = {
        {QString(), "{}", QStringLiteral("0x80004005 E_FAIL")},
        {m_host.root(), "{}", QStringLiteral("0x80004005 E_FAIL")},
        {SimDriverSetup::installDir(), R"({"createResult": -2})", QStringLiteral("0x80070057 E_INVALIDARG")},
        {SimDriverSetup::installDir(), R"({"createResult": 3})", QStringLiteral("0x80004005 E_FAIL")},
    };
    for (const auto& failure : failures) {
        // An empty installDir stands for deleting the key.
        if (failure.installDir.isEmpty())
            QVERIFY(SimDriverSetup::removeInstallDir());
        else
            QVERIFY(SimDriverSetup::setInstallDir(failure.installDir));
        QVERIFY(m_sim->writeState(failure.state));
        QProcess process;
        process.start(
            TestHostEnvironment::binDir() + QStringLiteral("/autocall"), {plainProgId, QStringLiteral("call open")});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 1);
        // The whole output is the creation failure's HRESULT, as code and name.
        QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()).trimmed(), failure.expected);
    }
}

void ZarnMethodsTest::namedObjectGate()
{
    // Constants need no initialisation; a never-initialised object makes no
    // call to the library at all, not even destroy.
    Run run = autocall(*m_sim, namedProgId,
        {QStringLiteral("get LIBZARN_PARAM_TEXT"), QStringLiteral("call version"),
            QStringLiteral("call writeLog bstr:t i4:0 bstr:m"), QStringLiteral("call setParam i4:1 i4:-1"),
            QStringLiteral("call destroy")});
    // setParam with -1 gives E_HANDLE, not E_INVALIDARG, so the handle check comes before the
    // range check. destroy on a never-initialised object succeeds without calling the library.
    QCOMPARE(names(run), (QStringList{"S_OK", "E_HANDLE", "E_HANDLE", "E_HANDLE", "S_OK"}));
    QCOMPARE(run.outcomes.at(0).result, QStringLiteral("65536"));
    QCOMPARE(run.calls, QStringList());

    // create(id) makes a handle but the object stays closed; a refused id
    // leaves it closed; initWithID opens it.
    run = autocall(*m_sim, namedProgId,
        {QStringLiteral("call create bstr:R1"), QStringLiteral("call open"),
            QStringLiteral("call initWithID bstr:\"\""), QStringLiteral("call open"),
            QStringLiteral("call initWithID bstr:R2"), QStringLiteral("call open"),
            QStringLiteral("call setParam i4:65536 empty"), QStringLiteral("call destroy"),
            QStringLiteral("call isOpened")});
    // The initWithID with an empty id gets a null handle from create_with_id and gives
    // E_INVALIDARG. The refusal from setParam is logged through log_write_ex on handle #2. After
    // destroy, isOpened reports false and passes a null handle. Handle #1 from create never opens
    // anything.
    QCOMPARE(names(run),
        (QStringList{"S_OK", "E_HANDLE", "E_INVALIDARG", "E_HANDLE", "S_OK", "S_OK", "E_INVALIDARG", "S_OK", "S_OK"}));
    QCOMPARE(run.outcomes.at(5).result, QStringLiteral("0"));
    QCOMPARE(run.outcomes.at(8).result, QStringLiteral("false"));
    QCOMPARE(run.calls,
        (QStringList{QStringLiteral("libzarn_create_with_id #1 \"R1\""),
            QStringLiteral("libzarn_create_with_id null \"\""), QStringLiteral("libzarn_create_with_id #2 \"R2\""),
            QStringLiteral("libzarn_open #2"),
            QStringLiteral(
                "libzarn_log_write_ex #2 \"COM-OBJECT\" 0 \"Неподдерживаемый тип параметра в COM-обертке: 0\""),
            QStringLiteral("libzarn_destroy #2"), QStringLiteral("libzarn_is_opened null")}));
}

void ZarnMethodsTest::everyCommandReachesItsEntryPoint()
{
    QStringList lines;
    QStringList expected;
    for (const ZarnCommand& command : zarnCommands()) {
        const QString method = QLatin1String(command.name);
        lines << QStringLiteral("call ") + method;
        QString entryPoint = method;
        // Turns camelCase into snake_case, e.g. "errorRecommendation" becomes
        // "libzarn_error_recommendation #1". Each command is called without arguments.
        entryPoint.replace(QRegularExpression(QStringLiteral("([A-Z])")), QStringLiteral("_\\1"));
        expected << QStringLiteral("libzarn_") + entryPoint.toLower() + QStringLiteral(" #1");
    }
    // The command table is expected to hold 109 entries.
    QCOMPARE(lines.size(), 109);

    const Run plain = autocall(*m_sim, plainProgId, lines);
    QCOMPARE(plain.outcomes.size(), 109);
    for (int i = 0; i < plain.outcomes.size(); ++i) {
        // The failure message names the script line that failed.
        QVERIFY2(plain.outcomes.at(i).name == QLatin1String("S_OK"), qPrintable(lines.at(i)));
        QVERIFY2(!plain.outcomes.at(i).result.isNull(), qPrintable(lines.at(i)));
    }
    QCOMPARE(methodCalls(plain), expected);

    // The named object reaches the same entry points once open, none before.
    QStringList namedLines = lines;
    namedLines.prepend(QStringLiteral("call initWithID bstr:K1"));
    // Layout: 109 uninitialised calls, then initWithID at index 109, then the same 109 calls
    // again, 219 in all.
    namedLines = lines + namedLines;
    const Run named = autocall(*m_sim, namedProgId, namedLines);
    QCOMPARE(named.outcomes.size(), 219);
    for (int i = 0; i < 109; ++i)
        QCOMPARE(named.outcomes.at(i).name, QStringLiteral("E_HANDLE"));
    for (int i = 109; i < 219; ++i)
        QCOMPARE(named.outcomes.at(i).name, QStringLiteral("S_OK"));
    // The filtered list equals the plain run's: the first half reaches no entry point, and
    // create_with_id is filtered out.
    QCOMPARE(methodCalls(named), expected);
}

void ZarnMethodsTest::badInputGivesClearResults()
{
    // Makes the simulated driver claim huge buffer sizes for 65536 and 65537, which must come back
    // as E_OUTOFMEMORY for both string and byte reads.
    QVERIFY(m_sim->writeState(R"({"bufferClaims": {"65536": 2147483647, "65537": 200000000}})"));
    // Expected outcomes: a missing argument gives DISP_E_BADPARAMCOUNT and a string index gives
    // DISP_E_TYPEMISMATCH. The three calls with empty arguments give S_OK, and an unknown name
    // gives DISP_E_UNKNOWNNAME. The final getParamBool shows the object still works after these
    // errors.
    const Run run = autocall(*m_sim, plainProgId,
        {QStringLiteral("call getParamStr i4:65536"), QStringLiteral("call getParamByteArray i4:65536"),
            QStringLiteral("call getParamStringHex i4:65537"), QStringLiteral("call getParamString i4:65537"),
            QStringLiteral("call setParam i4:1"), QStringLiteral("call getParamInt bstr:abc"),
            QStringLiteral("call setSettings empty"), QStringLiteral("call setParamStrHex i4:1 empty"),
            QStringLiteral("call setSingleSetting empty empty"), QStringLiteral("call noSuchMethod"),
            QStringLiteral("call getParamBool i4:1")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(names(run),
        (QStringList{"E_OUTOFMEMORY", "E_OUTOFMEMORY", "E_OUTOFMEMORY", "E_OUTOFMEMORY", "DISP_E_BADPARAMCOUNT",
            "DISP_E_TYPEMISMATCH", "S_OK", "S_OK", "S_OK", "DISP_E_UNKNOWNNAME", "S_OK"}));
}

// Runs without a GUI application object. The moc include is needed because the Q_OBJECT class is
// declared in this source file.
QTEST_GUILESS_MAIN(ZarnMethodsTest)
#include "ZarnMethodsTest.moc"
