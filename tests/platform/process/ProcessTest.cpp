// The process snapshot and termination by image name against real
// processes, and the host's answers for privileges and the desktop opener.
#include "DesktopOpener.h"
#include "Privileges.h"
#include "ProcessTable.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

class TestProcess : public QObject
{
    Q_OBJECT

private slots:
    void snapshotNamesProcessesByTheirProgramFile()
    {
        const QList<ProcessTable::Entry> entries = ProcessTable::snapshot();
        QVERIFY(!entries.isEmpty());
        for (qsizetype i = 1; i < entries.size(); ++i)
            QVERIFY(entries.at(i - 1).pid < entries.at(i).pid);
        const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        QCOMPARE(ProcessTable::imageName(::getpid()), self);
        QVERIFY(ProcessTable::imageName(0).isEmpty());
    }

    void killsTheFirstProcessOfThatNameOnly()
    {
        // Two copies of one program under a name no other process has; the
        // name is longer than the kernel's 15-character short name.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString name = QStringLiteral("RuvoProcessProbe%1").arg(::getpid());
        const QString program = dir.filePath(name);
        QVERIFY(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
        QProcess first;
        QProcess second;
        first.start(program, {QStringLiteral("60")});
        QVERIFY(first.waitForStarted());
        second.start(program, {QStringLiteral("60")});
        QVERIFY(second.waitForStarted());

        // The snapshot goes by process id, so the lower id is ended first.
        QProcess& lower = first.processId() < second.processId() ? first : second;
        QProcess& higher = &lower == &first ? second : first;
        QVERIFY(ProcessTable::killProcessByName(name.toUpper()));
        QVERIFY(lower.waitForFinished(10000));
        QCOMPARE(lower.exitStatus(), QProcess::CrashExit);
        QCOMPARE(higher.state(), QProcess::Running);

        QVERIFY(ProcessTable::killProcessByName(name));
        QVERIFY(higher.waitForFinished(10000));
        QVERIFY(!ProcessTable::killProcessByName(name));
    }

    void hostHasNoPrivilegesAndOpensOnlyWhatExists()
    {
        QString error;
        QVERIFY(!Privileges::enablePrivilege(0, QStringLiteral("SeDebugPrivilege"), true, &error));
        QVERIFY(error.contains(QStringLiteral("SeDebugPrivilege")));
        QVERIFY(!DesktopOpener::open(QStringLiteral("/no/such/folder/anywhere")));
    }
};

QTEST_GUILESS_MAIN(TestProcess)
#include "ProcessTest.moc"
