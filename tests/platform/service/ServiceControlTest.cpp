// The service control layer with real processes: records, start, stop,
// the state of dead and stubborn processes, and the boot-time start.
#include "ServiceControl.h"

#include "TestHostEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A service program: a shell script, started with no arguments.
QString writeProgram(const TestHostEnvironment& env, const QString& name, const QByteArray& body)
{
    // Written below the environment root's bin folder with a sh shebang; an empty path comes back
    // when the write fails.
    const QString relative = QStringLiteral("bin/") + name;
    if (!env.writeFile(relative, "#!/bin/sh\n" + body + "\n"))
        return {};
    const QString path = env.root() + QLatin1Char('/') + relative;
    // The execute bits for owner and group are added to whatever permissions the file already has.
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeGroup);
    return path;
}

// Gone, or a zombie that nobody has reaped yet.
bool hasEnded(qint64 pid)
{
    // The state letter follows the command name's closing parenthesis and one blank; lastIndexOf
    // is used because the name itself may hold ')' or blanks. A stat file that cannot be opened
    // means the process is gone.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

qint64 startTicks(qint64 pid)
{
    // After ") " the fields start at the state, field 3, so index 19 of the split is field 22, the
    // start time in clock ticks since boot; 0 comes back when the process is gone.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2).split(' ').value(19).toLongLong();
}

bool isAlive(qint64 pid)
{
    // Signal 0 only checks that the pid exists and may be signalled; a zombie passes that check,
    // hence the extra stat test.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 && !hasEnded(pid);
}

ServiceControl::Record record(
    const QString& name, const QString& path, ServiceControl::StartType type = ServiceControl::StartType::Demand)
{
    // Demand is the default start type, so only records made with Auto take part in the boot-time
    // start.
    return ServiceControl::Record{name, path, type};
}

} // namespace

class ServiceControlTest : public QObject
{
    Q_OBJECT

private slots:
    void lifecycleAndItsErrors();
    void deadProcessCountsAsStopped();
    void stopGivesUpOnProcessThatIgnoresTerm();
    void startsAutomaticServicesOnly();
    void refusesWhatOthersCouldChange_data();
    void refusesWhatOthersCouldChange();
    void signalsOnlyTheRecordedProcess();
};

void ServiceControlTest::lifecycleAndItsErrors()
{
    TestHostEnvironment env;
    const QString program = writeProgram(env, QStringLiteral("idle"), "while :; do sleep 1; done");
    QString error;

    QVERIFY(ServiceControl::create(record(QStringLiteral("Vyx"), program, ServiceControl::StartType::Auto), &error));
    // Names match without regard to case: Vyx is found as vyx and VYX, and creating vyx fails as a
    // duplicate.
    QVERIFY(ServiceControl::exists(QStringLiteral("vyx")));
    QCOMPARE(ServiceControl::binaryPath(QStringLiteral("VYX")), program);
    QVERIFY(!ServiceControl::create(record(QStringLiteral("vyx"), program), &error));
    QCOMPARE(ServiceControl::lastError(), ServiceControl::errorServiceExists);
    // An empty name, a slash, two dots and a backslash are each refused with errorInvalidName.
    for (const QString& bad : {QString(), QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral("a\\b")}) {
        QVERIFY(!ServiceControl::create(record(bad, program), &error));
        QCOMPARE(ServiceControl::lastError(), ServiceControl::errorInvalidName);
    }

    // A new record is Stopped, and stopping it then fails with errorServiceNotActive.
    QCOMPARE(ServiceControl::query(QStringLiteral("Vyx")), ServiceControl::State::Stopped);
    QVERIFY(!ServiceControl::stop(QStringLiteral("Vyx"), &error));
    QCOMPARE(ServiceControl::lastError(), ServiceControl::errorServiceNotActive);

    QVERIFY2(ServiceControl::start(QStringLiteral("Vyx"), &error), qPrintable(error));
    QCOMPARE(ServiceControl::query(QStringLiteral("Vyx")), ServiceControl::State::Running);
    const qint64 pid = ServiceControl::processId(QStringLiteral("Vyx"));
    QVERIFY(pid > 0);
    // A second start while running fails instead of launching another process.
    QVERIFY(!ServiceControl::start(QStringLiteral("Vyx"), &error));
    QCOMPARE(ServiceControl::lastError(), ServiceControl::errorServiceAlreadyRunning);

    QVERIFY2(ServiceControl::stop(QStringLiteral("Vyx"), &error), qPrintable(error));
    QCOMPARE(ServiceControl::query(QStringLiteral("Vyx")), ServiceControl::State::Stopped);
    // hasEnded also accepts a zombie, so the check doesn't depend on who reaps the child.
    QVERIFY(hasEnded(pid));

    QVERIFY(ServiceControl::remove(QStringLiteral("Vyx"), &error));
    QVERIFY(!ServiceControl::exists(QStringLiteral("Vyx")));
    // Removing again, and starting after removal, both report errorServiceDoesNotExist.
    QVERIFY(!ServiceControl::remove(QStringLiteral("Vyx"), &error));
    QCOMPARE(ServiceControl::lastError(), ServiceControl::errorServiceDoesNotExist);
    QVERIFY(!ServiceControl::start(QStringLiteral("Vyx"), &error));
    QCOMPARE(ServiceControl::lastError(), ServiceControl::errorServiceDoesNotExist);

    // A relative program would be found from the caller's working folder.
    QVERIFY(!ServiceControl::create(record(QStringLiteral("Rel"), QStringLiteral("bin/idle")), &error));
    // The relative path is refused at create time and leaves no record behind.
    QCOMPARE(ServiceControl::lastError(), ServiceControl::errorInvalidParameter);
    QVERIFY(!ServiceControl::exists(QStringLiteral("Rel")));

    // A binary that is missing or not executable is refused at start.
    QVERIFY(
        ServiceControl::create(record(QStringLiteral("Gone"), env.root() + QStringLiteral("/bin/missing")), &error));
    // The missing program passes create and is only refused at start, with errorFileNotFound.
    QVERIFY(!ServiceControl::start(QStringLiteral("Gone"), &error));
    QCOMPARE(ServiceControl::lastError(), ServiceControl::errorFileNotFound);
}

void ServiceControlTest::deadProcessCountsAsStopped()
{
    TestHostEnvironment env;
    QString error;
    // The program exits at once with status 3, without any stop request.
    QVERIFY(ServiceControl::create(
        record(QStringLiteral("Brief"), writeProgram(env, QStringLiteral("brief"), "exit 3")), &error));
    QVERIFY2(ServiceControl::start(QStringLiteral("Brief"), &error), qPrintable(error));
    // Whether or not anybody reaps it, an ended process is stopped.
    QTRY_COMPARE_WITH_TIMEOUT(ServiceControl::query(QStringLiteral("Brief")), ServiceControl::State::Stopped, 10000);
    // A stopped service reports process id 0.
    QCOMPARE(ServiceControl::processId(QStringLiteral("Brief")), 0);
    QVERIFY(!ServiceControl::stop(QStringLiteral("Brief"), &error));
    QCOMPARE(ServiceControl::lastError(), ServiceControl::errorServiceNotActive);
    // And it can be started again.
    QVERIFY2(ServiceControl::start(QStringLiteral("Brief"), &error), qPrintable(error));
}

void ServiceControlTest::stopGivesUpOnProcessThatIgnoresTerm()
{
    TestHostEnvironment env;
    QString error;
    const QString ready = env.root() + QStringLiteral("/ready");
    // The marker path goes into the script inside single quotes, and the touch comes after the
    // trap, so waiting for the file keeps the stop below from reaching the shell before TERM is
    // ignored.
    const QString program = writeProgram(env, QStringLiteral("stubborn"),
        "trap '' TERM\ntouch '" + ready.toLocal8Bit() + "'\nwhile :; do sleep 1; done");
    QVERIFY(ServiceControl::create(record(QStringLiteral("Stubborn"), program), &error));
    QVERIFY2(ServiceControl::start(QStringLiteral("Stubborn"), &error), qPrintable(error));
    const qint64 pid = ServiceControl::processId(QStringLiteral("Stubborn"));
    // The shell ignores TERM once it has written the marker.
    QTRY_VERIFY(QFile::exists(ready));

    // Given a wait of 300, stop fails with errorServiceRequestTimeout and the service stays
    // Running.
    QVERIFY(!ServiceControl::stop(QStringLiteral("Stubborn"), &error, 300));
    QCOMPARE(ServiceControl::lastError(), ServiceControl::errorServiceRequestTimeout);
    QCOMPARE(ServiceControl::query(QStringLiteral("Stubborn")), ServiceControl::State::Running);
    // Without a wait the request is only delivered.
    QVERIFY(ServiceControl::stop(QStringLiteral("Stubborn"), &error, 0));
    QCOMPARE(ServiceControl::query(QStringLiteral("Stubborn")), ServiceControl::State::Running);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // QTRY polls because the killed process ends asynchronously before the state turns Stopped.
    QTRY_COMPARE(ServiceControl::query(QStringLiteral("Stubborn")), ServiceControl::State::Stopped);
}

void ServiceControlTest::startsAutomaticServicesOnly()
{
    TestHostEnvironment env;
    const QString program = writeProgram(env, QStringLiteral("idle"), "while :; do sleep 1; done");
    // A and B share one program; C is Auto but points at a path that doesn't exist, so its
    // boot-time start fails.
    QVERIFY(ServiceControl::create(record(QStringLiteral("A"), program, ServiceControl::StartType::Auto)));
    QVERIFY(ServiceControl::create(record(QStringLiteral("B"), program, ServiceControl::StartType::Demand)));
    QVERIFY(ServiceControl::create(
        record(QStringLiteral("C"), env.root() + QStringLiteral("/none"), ServiceControl::StartType::Auto)));
    // The lists come out as A, B, C here; automaticServices leaves out the Demand record B.
    QCOMPARE(ServiceControl::services(), QStringList({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    QCOMPARE(ServiceControl::automaticServices(), QStringList({QStringLiteral("A"), QStringLiteral("C")}));

    QStringList errors;
    // The returned list names the services that failed to start, C only, and one error text is
    // added for it.
    QCOMPARE(ServiceControl::startAutomaticServices(&errors), QStringList({QStringLiteral("C")}));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(ServiceControl::query(QStringLiteral("A")), ServiceControl::State::Running);
    QCOMPARE(ServiceControl::query(QStringLiteral("B")), ServiceControl::State::Stopped);
    // A second boot-time start leaves the running one alone.
    const qint64 pid = ServiceControl::processId(QStringLiteral("A"));
    ServiceControl::startAutomaticServices();
    QCOMPARE(ServiceControl::processId(QStringLiteral("A")), pid);

    // stopAllServices returns an empty list here, and A is stopped afterwards.
    QCOMPARE(ServiceControl::stopAllServices(), QStringList());
    QCOMPARE(ServiceControl::query(QStringLiteral("A")), ServiceControl::State::Stopped);
}

void ServiceControlTest::refusesWhatOthersCouldChange_data()
{
    // What is done to the installed service before it is started as root.
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("expectedError");
    const int denied = ServiceControl::errorAccessDenied;
    // Each row is a shell command run in the environment root after create and before start; all
    // rows down to the record store leave the program, its folder, its link target or the record
    // store open to change by someone other than root, and start must refuse with
    // errorAccessDenied.
    QTest::newRow("program writable by all") << "chmod o+w bin/idle" << denied;
    // A uid other than root's is made owner of the program.
    QTest::newRow("program of another user") << "chown 65534 bin/idle" << denied;
    QTest::newRow("program writable by a group") << "chgrp 100 bin/idle; chmod g+w bin/idle" << denied;
    QTest::newRow("folder writable by all") << "chmod 0777 bin" << denied;
    QTest::newRow("link into a folder writable by all")
        << "mkdir -m 0777 open; mv bin/idle open/idle; ln -s ../open/idle bin/idle" << denied;
    QTest::newRow("record store writable by all") << "chmod 0777 services" << denied;
    // A record file replaced by a symbolic link is treated as no record at all.
    QTest::newRow("record is a link") << "mv services/Vyx.service elsewhere; ln -s ../elsewhere services/Vyx.service"
                                      << ServiceControl::errorServiceDoesNotExist;
    // With no change, lastError must be 0 and start must succeed, showing the checks don't refuse
    // a sound install.
    QTest::newRow("nothing (the check lets a sound install run)") << "true" << 0;
}

void ServiceControlTest::refusesWhatOthersCouldChange()
{
    // Skipped unless the effective user is root.
    if (::geteuid() != 0)
        QSKIP("the checks apply to callers that are root");
    QFETCH(QString, change);
    QFETCH(int, expectedError);
    TestHostEnvironment env;
    const QString program = writeProgram(env, QStringLiteral("idle"), "while :; do sleep 1; done");
    QVERIFY(ServiceControl::create(record(QStringLiteral("Vyx"), program)));

    QProcess shell;
    shell.setWorkingDirectory(env.root());
    // -e makes the shell stop at the first failing command, so a nonzero exit means the change was
    // not made completely.
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-ec"), change});
    QVERIFY(shell.waitForFinished() && shell.exitCode() == 0);

    QString error;
    const bool started = ServiceControl::start(QStringLiteral("Vyx"), &error);
    // On success lastError is compared with 0, so a successful start leaves it at zero.
    QCOMPARE(ServiceControl::lastError(), expectedError);
    QCOMPARE(started, expectedError == 0);
    // The started service is stopped again so no process outlives the row.
    if (started)
        QVERIFY(ServiceControl::stop(QStringLiteral("Vyx"), &error));
    else
        QVERIFY2(!error.isEmpty(), "a refusal says why");
}

void ServiceControlTest::signalsOnlyTheRecordedProcess()
{
    TestHostEnvironment env;
    const QString program = writeProgram(env, QStringLiteral("idle"), "while :; do sleep 1; done");
    QVERIFY(ServiceControl::create(record(QStringLiteral("Vyx"), program)));
    QString error;
    QVERIFY2(ServiceControl::start(QStringLiteral("Vyx"), &error), qPrintable(error));
    const qint64 service = ServiceControl::processId(QStringLiteral("Vyx"));
    // The record is pointed elsewhere below: the service is ended by hand,
    // whatever the outcome.
    auto endService = qScopeGuard([service] { ::kill(static_cast<pid_t>(service), SIGKILL); });

    // A bystander, and the record pointed at it: first as a reused pid (its
    // start time differs from the recorded one), then with its start time
    // copied too (its program still differs).
    QProcess bystander;
    bystander.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(bystander.waitForStarted());
    const qint64 pid = bystander.processId();
    const QString path = env.servicesDir() + QStringLiteral("/Vyx.service");
    // The record is a JSON file; the lambda keeps its other fields and replaces only pid and
    // startTicks.
    auto pointRecordAt = [&](qint64 ticks) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        object.insert(QStringLiteral("pid"), pid);
        object.insert(QStringLiteral("startTicks"), ticks);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(object).toJson());
    };

    // One tick off: the pid counts as reused, so the service reads as Stopped and stop reports
    // errorServiceNotActive without touching the bystander.
    pointRecordAt(startTicks(pid) - 1);
    QCOMPARE(ServiceControl::query(QStringLiteral("Vyx")), ServiceControl::State::Stopped);
    QVERIFY(!ServiceControl::stop(QStringLiteral("Vyx"), &error));
    QCOMPARE(ServiceControl::lastError(), ServiceControl::errorServiceNotActive);

    pointRecordAt(startTicks(pid));
    // With pid and start time matching, stop still refuses with errorAccessDenied because the
    // program differs, and the bystander stays alive.
    QVERIFY(!ServiceControl::stop(QStringLiteral("Vyx"), &error));
    QCOMPARE(ServiceControl::lastError(), ServiceControl::errorAccessDenied);
    QVERIFY(isAlive(pid));

    // The bystander is ended and reaped here; the scope guard ends the original service when the
    // function returns.
    bystander.kill();
    bystander.waitForFinished();
}

QTEST_GUILESS_MAIN(ServiceControlTest)
#include "ServiceControlTest.moc"
