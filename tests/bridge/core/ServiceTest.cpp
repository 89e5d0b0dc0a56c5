// The console flag of the service, set by "-e" or "-exec" anywhere among
// the arguments.
#include "Service.h"

#include <QTest>

class ServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void consoleFlag_data();
    void consoleFlag();
};

// Only exact "-e" or "-exec" turns console on, at any position; other case, a longer word or an
// embedded "-e" do not.
void ServiceTest::consoleFlag_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("console");

    QTest::newRow("no argument") << QStringList() << false;
    QTest::newRow("-e") << QStringList{"-e"} << true;
    QTest::newRow("-exec after another") << QStringList{"-c", "5", "-exec"} << true;
    QTest::newRow("-E") << QStringList{"-E"} << false;
    QTest::newRow("-ex") << QStringList{"-ex"} << false;
    QTest::newRow("-e inside a word") << QStringList{"x-e"} << false;
}

void ServiceTest::consoleFlag()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, console);
    // The byte arrays stay alive in storage so the argv pointers remain valid. The program name
    // comes first and a null ends the list, as in main; for {"-e"} argc is 2.
    QList<QByteArray> storage{"Brivane"};
    for (const QString& argument : arguments)
        storage << argument.toLocal8Bit();
    QList<char*> argv;
    for (QByteArray& argument : storage)
        argv << argument.data();
    argv << nullptr;
    const Service service(int(storage.size()), argv.data());
    QCOMPARE(service.isConsole(), console);
    // The object and service names do not depend on the arguments.
    QCOMPARE(service.objectName(), QStringLiteral("Vyx"));
    QCOMPARE(service.serviceName(), QStringLiteral("Vyx (v8625)"));
}

QTEST_GUILESS_MAIN(ServiceTest)
#include "ServiceTest.moc"
