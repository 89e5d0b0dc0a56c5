// The `sc` program run as the manager and administrators run it: its
// command lines, output and exit codes.
#include "ServiceControl.h"

#include "TestHostEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

namespace {

// The defaults, -1 and no output, are what runSc returns when sc does not finish within 30
// seconds.
struct Run
{
    int exitCode = -1;
    QString output;
};

Run runSc(
    const QStringList& arguments, const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // Merged channels put error text into output, so the FAILED checks see it whichever stream sc
    // writes to.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(TestHostEnvironment::binDir() + QStringLiteral("/sc"), arguments);
    if (!process.waitForFinished(30000))
        return {};
    return {process.exitCode(), QString::fromLocal8Bit(process.readAll())};
}

// A program that writes its arguments, one a line, to `out` and then idles.
QString writeArgumentsProgram(const TestHostEnvironment& env, const QString& relative, const QString& out)
{
    // The arguments go to a .part file first and are then renamed, so out appears only when
    // complete and the polling check never reads half a file. The endless loop then keeps the
    // process alive, like a running service, until it is stopped.
    const QByteArray body = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out.toLocal8Bit() +
        ".part'\nmv '" + out.toLocal8Bit() + ".part' '" + out.toLocal8Bit() + "'\nwhile :; do sleep 1; done\n";
    // An empty path is returned if the script cannot be written.
    if (!env.writeFile(relative, body))
        return {};
    const QString path = env.root() + QLatin1Char('/') + relative;
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    return path;
}

QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Empty lines, including the one after the final newline, are dropped.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A missing file reads as empty, which equals the expected value for a program given no
    // arguments.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class ScToolTest : public QObject
{
    Q_OBJECT

private slots:
    void binPathIsACommandLine_data();
    void binPathIsACommandLine();
    void systemdBackendDrivesUnits();
};

void ScToolTest::binPathIsACommandLine_data()
{
    QTest::addColumn<QString>("binPathTemplate"); // %1: the program path
    QTest::addColumn<QByteArray>("arguments");
    // The program's path contains a blank (Program Files), so these rows check that binPath is
    // treated as a command line. Quoted arguments keep their blanks, so "two words" arrives as one
    // argument.
    QTest::newRow("quoted path") << "\"%1\"" << QByteArray();
    QTest::newRow("quoted path and arguments") << "\"%1\" -e \"two words\"" << QByteArray("-e\ntwo words\n");
    // As the manager's shell call delivers it: the marks already taken off.
    QTest::newRow("unquoted path with blanks") << "%1" << QByteArray();
    QTest::newRow("unquoted path with blanks and an argument") << "%1 -e" << QByteArray("-e\n");
}

void ScToolTest::binPathIsACommandLine()
{
    QFETCH(QString, binPathTemplate);
    QFETCH(QByteArray, arguments);
    TestHostEnvironment env;
    const QString out = env.root() + QStringLiteral("/arguments");
    const QString program = writeArgumentsProgram(env, QStringLiteral("Program Files/Ruvo/Brivane/Brivane"), out);
    const QString binPath = binPathTemplate.arg(program);

    Run run = runSc({QStringLiteral("create"), QStringLiteral("Vyx"), QStringLiteral("start="),
        QStringLiteral("demand"), QStringLiteral("binPath="), binPath});
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    // The stored binary path is binPath exactly as given, quotes included.
    QCOMPARE(ServiceControl::binaryPath(QStringLiteral("Vyx")), binPath);
    run = runSc({QStringLiteral("start"), QStringLiteral("Vyx")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    QVERIFY(run.output.contains(QLatin1String("4  RUNNING")));
    // The program may write out only after sc has returned, so the check polls.
    QTRY_VERIFY(QFile::exists(out));
    QCOMPARE(readAll(out), arguments);
    run = runSc({QStringLiteral("stop"), QStringLiteral("Vyx")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
}

void ScToolTest::systemdBackendDrivesUnits()
{
    TestHostEnvironment env;
    const QString state = env.root() + QStringLiteral("/systemctl");
    QVERIFY(QDir().mkpath(state + QStringLiteral("/packaged")));
    QProcessEnvironment systemd = QProcessEnvironment::systemEnvironment();
    // RUVO_SERVICE_BACKEND selects the systemd backend. The same tool run without it reports the
    // records backend.
    systemd.insert(QStringLiteral("RUVO_SERVICE_BACKEND"), QStringLiteral("systemd"));
    systemd.insert(QStringLiteral("SYSTEMCTL_STATE"), state);
    systemd.insert(
        QStringLiteral("PATH"), QStringLiteral(SYSTEMCTL_STAND_IN_DIR ":") + systemd.value(QStringLiteral("PATH")));
    const QString calls = state + QStringLiteral("/calls");
    // The calls that change something (state queries left out).
    auto takeCalls = [&] {
        QStringList lines = readLines(calls);
        lines.removeIf([](const QString& line) { return line.startsWith(QLatin1String("show ")); });
        // Removing the file after reading means each takeCalls returns only the calls made since
        // the previous one.
        QFile::remove(calls);
        return lines;
    };
    // splitCommand suits these plain lines. The create lines, whose binPath holds quotes and a
    // percent sign, are passed as ready lists instead.
    auto sc = [&](const QString& line) { return runSc(QProcess::splitCommand(line), systemd); };

    Run run = sc(QStringLiteral("backend"));
    QCOMPARE(run.output, QStringLiteral("systemd\n"));
    QCOMPARE(runSc({QStringLiteral("backend")}).output, QStringLiteral("records\n"));

    const QString program =
        writeArgumentsProgram(env, QStringLiteral("Program Files/Brivane"), env.root() + QStringLiteral("/out"));
    const QStringList create{QStringLiteral("create"), QStringLiteral("Vyx"), QStringLiteral("start="),
        QStringLiteral("auto"), QStringLiteral("binPath="), QStringLiteral("\"%1\" -e 100%").arg(program)};
    run = runSc(create, systemd);
    QCOMPARE(run.output, QStringLiteral("[SC] CreateService SUCCESS\n"));
    QCOMPARE(run.exitCode, 0);
    // An auto-start create reloads systemd and enables the unit, whose name is the service name in
    // lower case.
    QCOMPARE(takeCalls(), (QStringList{QStringLiteral("daemon-reload"), QStringLiteral("enable -- vyx.service")}));
    const QString unit = readAll(env.unitDir() + QStringLiteral("/vyx.service"));
    for (const QString& line :
        {QStringLiteral("ExecStart=\"%1\" \"-e\" \"100%%\"").arg(program), QStringLiteral("Restart=on-failure"),
            QStringLiteral("KillSignal=SIGTERM"), QStringLiteral("LimitNOFILE=65536")})
        QVERIFY2(unit.contains(QLatin1Char('\n') + line + QLatin1Char('\n')),
            qPrintable(line + QStringLiteral(" in\n") + unit));
    run = runSc(create, systemd);
    // Creating the same service again fails with 1073, the Win32 code for a service that already
    // exists.
    QVERIFY(run.exitCode != 0 && run.output.contains(QLatin1String("FAILED 1073")));

    // The lower-case name finds the service, and the answer gives the name as it was created.
    run = sc(QStringLiteral("query vyx"));
    QVERIFY2(
        run.output.contains(QLatin1String("SERVICE_NAME: Vyx\n")) && run.output.contains(QLatin1String(": 1  STOPPED")),
        qPrintable(run.output));
    // Drops the calls made by create and query, so the check after start sees only its own.
    takeCalls();
    run = sc(QStringLiteral("start Vyx"));
    QVERIFY2(run.exitCode == 0 && run.output.contains(QLatin1String(": 4  RUNNING")), qPrintable(run.output));
    QVERIFY(run.output.contains(QLatin1String("PID                : 4242")));
    QVERIFY(takeCalls().contains(QStringLiteral("start -- vyx.service")));
    run = sc(QStringLiteral("start Vyx"));
    // A second start fails with 1056, the Win32 code for a service already running.
    QVERIFY(run.exitCode != 0 && run.output.contains(QLatin1String("FAILED 1056")));
    run = sc(QStringLiteral("stop Vyx"));
    QVERIFY2(run.exitCode == 0 && run.output.contains(QLatin1String(": 1  STOPPED")), qPrintable(run.output));
    QVERIFY(takeCalls().contains(QStringLiteral("stop -- vyx.service")));

    run = sc(QStringLiteral("delete Vyx"));
    QCOMPARE(run.output, QStringLiteral("[SC] DeleteService SUCCESS\n"));
    QVERIFY(!QFile::exists(env.unitDir() + QStringLiteral("/vyx.service")));
    const QStringList deleteCalls = takeCalls();
    QVERIFY(deleteCalls.contains(QStringLiteral("disable -- vyx.service")));
    // The unit is disabled and its file removed before the final daemon-reload.
    QCOMPARE(deleteCalls.last(), QStringLiteral("daemon-reload"));
    // After that the service is unknown: 1060, the Win32 code for a service that does not exist.
    QVERIFY(sc(QStringLiteral("query Vyx")).output.contains(QLatin1String("FAILED 1060")));

    // A demand service is not enabled; a start that systemd refuses fails.
    run = runSc({QStringLiteral("create"), QStringLiteral("Spare"), QStringLiteral("start="), QStringLiteral("demand"),
                    QStringLiteral("binPath="), program},
        systemd);
    QCOMPARE(run.exitCode, 0);
    // A demand service is only made known to systemd, never enabled.
    QCOMPARE(takeCalls(), QStringList{QStringLiteral("daemon-reload")});
    // A spare.service.fail file in the state directory makes the start of that unit fail, and sc
    // passes on systemctl's message.
    QVERIFY(QFile(state + QStringLiteral("/spare.service.fail")).open(QIODevice::WriteOnly));
    run = sc(QStringLiteral("start Spare"));
    QVERIFY2(run.exitCode != 0 && run.output.contains(QLatin1String("Job for spare.service failed")),
        qPrintable(run.output));

    // A unit that a package installed is served, but not deleted.
    QVERIFY(env.writeFile(QStringLiteral("systemctl/packaged/pkg.service"),
        readAll(env.unitDir() + QStringLiteral("/spare.service")).replace("Name=Spare", "Name=Pkg")));
    QVERIFY(sc(QStringLiteral("query Pkg")).output.contains(QLatin1String(": 1  STOPPED")));
    run = sc(QStringLiteral("delete Pkg"));
    // Deleting it fails with 5, the Win32 access-denied code.
    QVERIFY(run.exitCode != 0 && run.output.contains(QLatin1String("FAILED 5")));
}

QTEST_GUILESS_MAIN(ScToolTest)
#include "ScToolTest.moc"
