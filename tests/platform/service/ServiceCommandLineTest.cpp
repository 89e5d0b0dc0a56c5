// Reading binPath command lines: quoted and unquoted programs, blanks in
// paths, arguments with quotation marks and backslashes, and broken lines.
#include "ServiceCommandLine.h"

#include <QTest>

class ServiceCommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
};

// Each row gives a binPath line, the program and arguments expected from it, and whether it is
// valid; a path counts as existing only if parse() lists it in its predicate.
void ServiceCommandLineTest::parse_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("valid");

    const QString blanks = QStringLiteral("/opt/Program Files/Ruvo/Brivane");
    QTest::newRow("plain") << "/opt/Ruvo/Brivane"
                           << "/opt/Ruvo/Brivane" << QStringList() << true;
    QTest::newRow("quoted") << "\"/opt/Ruvo/Brivane\""
                            << "/opt/Ruvo/Brivane" << QStringList() << true;
    QTest::newRow("quoted with blanks and arguments")
        << "\"" + blanks + "\" -e \"a b\"" << blanks << QStringList{"-e", "a b"} << true;
    QTest::newRow("unquoted with blanks, existing") << blanks << blanks << QStringList() << true;
    // Two blanks before -e give no empty argument; a run of blanks separates just like one.
    QTest::newRow("unquoted with blanks and arguments")
        << blanks + "  -e x" << blanks << QStringList{"-e", "x"} << true;
    // "/opt/Program" exists too: the longer existing path wins.
    QTest::newRow("unquoted, shorter prefix also a file")
        << "/opt/Program Files/Ruvo/Brivane -e" << blanks << QStringList{"-e"} << true;
    // With no prefix of the line naming an existing file, the program ends at the first blank.
    QTest::newRow("unquoted, nothing exists: first word") << "/none/x -e"
                                                          << "/none/x" << QStringList{"-e"} << true;
    QTest::newRow("leading blanks") << "   \"/opt/Ruvo/Brivane\"\t-e"
                                    << "/opt/Ruvo/Brivane" << QStringList{"-e"} << true;
    QTest::newRow("escaped marks and backslashes")
        << R"("/opt/Ruvo/Brivane" a\"b c\\"d e" f\\g "")"
        << "/opt/Ruvo/Brivane" << QStringList{"a\"b", "c\\d e", "f\\\\g", ""} << true;
    QTest::newRow("no closing mark") << "\"/opt/Ruvo/Brivane -e"
                                     << "" << QStringList() << false;
    // A closing mark must be followed by a blank or the end of the line.
    QTest::newRow("text glued to the mark") << "\"/opt/Ruvo/Brivane\"x"
                                            << "" << QStringList() << false;
    // The program and the argument before the break are still reported, though the line is
    // invalid.
    QTest::newRow("open argument") << "/opt/Ruvo/Brivane \"-e"
                                   << "/opt/Ruvo/Brivane" << QStringList{"-e"} << false;
    QTest::newRow("empty") << "  "
                           << "" << QStringList() << false;
    QTest::newRow("empty quotes") << "\"\" -e"
                                  << "" << QStringList() << false;
}

void ServiceCommandLineTest::parse()
{
    QFETCH(QString, line);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, valid);
    const QStringList files{QStringLiteral("/opt/Ruvo/Brivane"), QStringLiteral("/opt/Program"),
        QStringLiteral("/opt/Program Files/Ruvo/Brivane")};
    const ServiceCommandLine parsed =
        ServiceCommandLine::parse(line, [&](const QString& path) { return files.contains(path); });
    QCOMPARE(parsed.isValid(), valid);
    // Invalid rows with an expected program, such as "open argument", also check the partial
    // result; the other invalid rows check only validity.
    if (!program.isEmpty() || valid) {
        QCOMPARE(parsed.program(), program);
        QCOMPARE(parsed.arguments(), arguments);
    }
}

QTEST_GUILESS_MAIN(ServiceCommandLineTest)
#include "ServiceCommandLineTest.moc"
