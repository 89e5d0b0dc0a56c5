// The unit files of the systemd backend are what systemd accepts: unit
// names, ExecStart quoting, and systemd's own verdict where it is installed.
#include "SystemdServices.h"

#include "TestHostEnvironment.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

// systemd's complaints about a unit file: empty when it takes the file as it
// is. Warnings are printed, not reflected in the exit code.
QString verify(const QString& unitPath)
{
    QProcess process;
    // Merging stderr into stdout lets readAll capture systemd's warnings, which it prints without
    // changing the exit code.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // --man=no stops verify from running man to check the pages a unit lists under Documentation=,
    // so missing man pages on the test host raise no complaints.
    process.start(QStringLiteral("systemd-analyze"), {QStringLiteral("verify"), QStringLiteral("--man=no"), unitPath});
    // A run that takes longer than 60 seconds is reported as a non-empty message, so the caller's
    // comparison with an empty string fails instead of hanging.
    if (!process.waitForFinished(60000))
        return QStringLiteral("systemd-analyze did not finish");
    const QString output = QString::fromLocal8Bit(process.readAll()).trimmed();
    // A non-zero exit gets an "exit N:" prefix, so a failure is non-empty even when systemd
    // printed nothing. After a zero exit, any printed warnings are returned, and only an empty
    // string means the unit was taken as it is.
    return process.exitCode() == 0 ? output : QStringLiteral("exit %1: %2").arg(process.exitCode()).arg(output);
}

} // namespace

class SystemdServicesTest : public QObject
{
    Q_OBJECT

private slots:
    void unitNames_data();
    void unitNames();
    void systemdAcceptsTheUnits();
    void udevAcceptsTheRule();
};

// Each row pairs a service name with the unit file name that unitName must produce for it.
void SystemdServicesTest::unitNames_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("unit");
    // Plain letters are kept and only lowercased.
    QTest::newRow("plain") << "Vyx"
                           << "vyx.service";
    // A space and parentheses each become a \xNN escape of their byte, and letters are still
    // lowercased.
    QTest::newRow("framework's install name") << "Vyx (v8625)"
                                              << "vyx\\x20\\x28v8625\\x29.service";
    // A leading dot is escaped as well.
    QTest::newRow("leading dot") << ".x"
                                 << "\\x2ex.service";
    // Each byte of the name's UTF-8 encoding is escaped separately, so one non-ASCII character
    // takes two escapes here.
    QTest::newRow("non-ASCII") << QString::fromUtf8("Служба")
                               << "\\xd1\\x81\\xd0\\xbb\\xd1\\x83\\xd0\\xb6\\xd0\\xb1\\xd0\\xb0.service";
}

void SystemdServicesTest::unitNames()
{
    QFETCH(QString, service);
    QFETCH(QString, unit);
    QCOMPARE(SystemdServices::unitName(service), unit);
}

void SystemdServicesTest::systemdAcceptsTheUnits()
{
    // Hosts without systemd skip this test rather than fail it.
    if (QStandardPaths::findExecutable(QStringLiteral("systemd-analyze")).isEmpty())
        QSKIP("systemd-analyze is not installed");
    TestHostEnvironment env;
    // systemd checks that the program exists and runs.
    const QString program = env.root() + QStringLiteral("/Program Files/Ruvo/Brivane");
    QVERIFY(env.writeFile(QStringLiteral("Program Files/Ruvo/Brivane"), "#!/bin/sh\n"));
    // Adds the owner-execute bit to whatever permissions the new file already has.
    QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner));

    const QString unitPath = env.root() + QStringLiteral("/vyx.service");
    // The command line has a quoted path containing a space, a percent sign, a $ variable and
    // escaped quotes. ExecStart syntax treats each of these specially, so unitText has to write
    // them so that systemd-analyze accepts the result.
    const ServiceControl::Record record{QStringLiteral("Vyx"),
        QStringLiteral("\"%1\" -e \"100%\" $HOME \\\"q\\\"").arg(program), ServiceControl::StartType::Auto};
    // The file name matches unitPath, which verify checks.
    QVERIFY(env.writeFile(QStringLiteral("vyx.service"), SystemdServices::unitText(record).toUtf8()));
    // An empty result means systemd had no complaint at all, not even a warning.
    QCOMPARE(verify(unitPath), QString());

    // The unit that the bridge's package installs, with its program here.
    QFile packaged(QStringLiteral(PACKAGED_UNIT));
    QVERIFY(packaged.open(QIODevice::ReadOnly));
    QByteArray text = packaged.readAll();
    // The packaged unit points at an install path, so the script is copied into the test root and
    // the path is rewritten to it. This lets the existence check pass without installing anything.
    QVERIFY(QFile::copy(program, env.root() + QStringLiteral("/Brivane")));
    text.replace("/usr/sbin/Brivane", (env.root() + QStringLiteral("/Brivane")).toUtf8());
    // Overwrites the same vyx.service, so the second verify at unitPath checks the packaged text.
    QVERIFY(env.writeFile(QStringLiteral("vyx.service"), text));
    QCOMPARE(verify(unitPath), QString());
}

void SystemdServicesTest::udevAcceptsTheRule()
{
    QProcess probe;
    // verify --help exits 0 only where udevadm has the verify subcommand, so a failed probe skips
    // the test.
    probe.start(QStringLiteral("udevadm"), {QStringLiteral("verify"), QStringLiteral("--help")});
    if (!probe.waitForFinished() || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        QSKIP("udevadm verify is not available (it came with systemd 253)");
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("udevadm"), {QStringLiteral("verify"), QStringLiteral(UDEV_RULE)});
    QVERIFY(process.waitForFinished(60000));
    // On failure, udevadm's merged output becomes the test's failure message.
    QVERIFY2(process.exitCode() == 0, process.readAll().constData());
}

QTEST_GUILESS_MAIN(SystemdServicesTest)
#include "SystemdServicesTest.moc"
