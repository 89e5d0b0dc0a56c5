// autocall's command line and its script line parser.
#include "AutocallLine.h"
#include "TestHostEnvironment.h"

#include <QProcess>
#include <QTest>

class AutocallTest : public QObject
{
    Q_OBJECT

private slots:
    void helpPrintsUsage_data();
    void helpPrintsUsage();
    void parsesLines_data();
    void parsesLines();
};

// Both spellings of the option run the same checks.
void AutocallTest::helpPrintsUsage_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("long") << QStringLiteral("--help");
    QTest::newRow("short") << QStringLiteral("-h");
}

// The option is answered before any object is created: no HRESULT line.
void AutocallTest::helpPrintsUsage()
{
    QFETCH(QString, option);
    TestHostEnvironment host;
    QProcess process;
    process.start(TestHostEnvironment::binDir() + QStringLiteral("/autocall"), {option});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY2(out.startsWith(QLatin1String("Usage: autocall PROGID")), qPrintable(out));
    QVERIFY(out.contains(QLatin1String("call METHOD")));
    QVERIFY(!out.contains(QLatin1String("0x")));
    // The usage goes to standard output only; anything on standard error fails the test.
    QVERIFY(process.readAllStandardError().isEmpty());
}

void AutocallTest::parsesLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    // Each argument as its VARIANT type and text.
    QTest::addColumn<QStringList>("arguments");
    const int skip = int(AutocallLine::Kind::Skip);
    const int get = int(AutocallLine::Kind::Get);
    const int call = int(AutocallLine::Kind::Call);
    const int malformed = int(AutocallLine::Kind::Malformed);
    // Only spaces, tabs and CR separate tokens, so a line of them yields no tokens and is skipped.
    QTest::newRow("blank") << QStringLiteral(" \t ") << skip << QString() << QStringList();
    // A leading # on the first token makes the whole line a comment, whatever follows.
    QTest::newRow("comment") << QStringLiteral("# call open") << skip << QString() << QStringList();
    QTest::newRow("get") << QStringLiteral("get LIBZARN_PARAM_TEXT") << get << QStringLiteral("LIBZARN_PARAM_TEXT")
                         << QStringList();
    // get takes exactly one name; with none, or with more than one, the line is malformed.
    QTest::newRow("get without name") << QStringLiteral("get") << malformed << QString() << QStringList();
    // The numbers are VARTYPE values: 3 is VT_I4, 19 is VT_UI4, 11 is VT_BOOL, 8209 is
    // VT_ARRAY|VT_UI1 (8192 + 17) and 0 is VT_EMPTY. The quotes keep "bytes:0a ff" as one token.
    // bool takes -1 as true, and the bytes read back in upper case with a blank between them.
    QTest::newRow("typed arguments") << QStringLiteral(
                                            "call setParam i4:-5 ui4:4294967295 bool:-1 \"bytes:0a ff\" empty")
                                     << call << QStringLiteral("setParam")
                                     << QStringList{QStringLiteral("3:-5"), QStringLiteral("19:4294967295"),
                                            QStringLiteral("11:true"), QStringLiteral("8209:0A FF"),
                                            QStringLiteral("0:")};
    QTest::newRow("quotes and escapes") << QStringLiteral(R"(call writeLog "bstr:a \"b\" \\c")") << call
                                        << QStringLiteral("writeLog") << QStringList{QStringLiteral(R"(8:a "b" \c)")};
    // ref: adds VT_BYREF (16384), so 16392 is a reference to a BSTR. ref:empty becomes 16396, a
    // reference to a VARIANT, because an empty value has no storage of its own to point at.
    QTest::newRow("by reference") << QStringLiteral("call setParam i4:1 ref:bstr:x ref:empty") << call
                                  << QStringLiteral("setParam")
                                  << QStringList{
                                         QStringLiteral("3:1"), QStringLiteral("16392:x"), QStringLiteral("16396:")};
    // A quote left open makes the whole line fail to split.
    QTest::newRow("unterminated quote") << QStringLiteral("call a \"bstr:x") << malformed << QString() << QStringList();
    QTest::newRow("unknown type") << QStringLiteral("call a i16:1") << malformed << QString() << QStringList();
    // 2147483648 is one past INT32_MAX: it fits a long long but fails the range check.
    QTest::newRow("i4 out of range") << QStringLiteral("call a i4:2147483648") << malformed << QString()
                                     << QStringList();
    // Three hex digits cannot make whole bytes.
    QTest::newRow("odd hex digits") << QStringLiteral("call a bytes:0A1") << malformed << QString() << QStringList();
    QTest::newRow("bad reference after a good one")
        << QStringLiteral("call a ref:i4:1 ref:r8:x") << malformed << QString() << QStringList();
    QTest::newRow("unknown verb") << QStringLiteral("put a i4:1") << malformed << QString() << QStringList();
}

void AutocallTest::parsesLines()
{
    QFETCH(QString, line);
    QFETCH(int, kind);
    QFETCH(QString, name);
    QFETCH(QStringList, arguments);
    AutocallLine parsed(line.toStdString());
    QCOMPARE(int(parsed.kind()), kind);
    QCOMPARE(QString::fromStdString(parsed.name()), name);
    QStringList actual;
    // Each argument becomes its VARIANT type number, a colon and its text, the same form as the
    // data rows.
    for (const ComVariant& argument : parsed.arguments())
        actual << QString::number(argument.type()) + QLatin1Char(':') + QString::fromStdString(argument.text());
    QCOMPARE(actual, arguments);
}

QTEST_GUILESS_MAIN(AutocallTest)
#include "AutocallTest.moc"
