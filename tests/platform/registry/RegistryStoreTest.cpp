// Registry store: keys and values, the classes-root view, damaged hive files,
// several writers at once, and the reg command over the store.
#include "RegistryHiveFile.h"
#include "RegistryStore.h"
#include "TestHostEnvironment.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <memory>
#include <vector>

// Each slot runs against a fresh TestHostEnvironment made in init and dropped in cleanup, so hive
// files written by one test never reach the next; the reg tests run the real command as a child
// process.
class RegistryStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void valuesAndKeysIgnoreCaseAndSurviveReload();
    void deleteTreeRemovesSubKeysOnly();
    void classesRootPrefersPerUserKeys();
    void escapedTextsRoundTrip();
    void damagedHiveIsReportedAndLeftUntouched_data();
    void damagedHiveIsReportedAndLeftUntouched();
    void concurrentWritersLoseNothing();
    void regCommandAddsQueriesAndDeletes();
    void regCommandRefusesBadInput();

private:
    QProcess* runReg(const QStringList& arguments, int* exitCode, QByteArray* output = nullptr);

    std::unique_ptr<TestHostEnvironment> m_host;
};

void RegistryStoreTest::init()
{
    // Replacing the pointer makes a new environment for each slot; cleanup resets it so the old
    // one is destroyed before the next init.
    m_host = std::make_unique<TestHostEnvironment>();
    QVERIFY(m_host->isValid());
}

void RegistryStoreTest::cleanup()
{
    m_host.reset();
}

// Runs reg from the folder TestHostEnvironment::binDir names and blocks for up to 30 seconds;
// exitCode becomes -1 when it does not finish in time, otherwise the program's exit code. The
// QProcess is parented to the test object, so it lives as long as that object and callers may
// ignore the returned pointer.
QProcess* RegistryStoreTest::runReg(const QStringList& arguments, int* exitCode, QByteArray* output)
{
    auto* process = new QProcess(this);
    process->start(TestHostEnvironment::binDir() + QStringLiteral("/reg"), arguments);
    // Closing standard input gives reg an immediate end of file, so any question it asks gets no
    // answer; the add without /f further down relies on this.
    process->closeWriteChannel();
    if (!process->waitForFinished(30000))
        *exitCode = -1;
    else
        *exitCode = process->exitCode();
    if (output != nullptr)
        *output = process->readAllStandardOutput() + process->readAllStandardError();
    return process;
}

void RegistryStoreTest::valuesAndKeysIgnoreCaseAndSurviveReload()
{
    RegistryStore store;
    // Writing to a path whose keys don't exist yet creates them along the way; the deleteTree test
    // below depends on the same behaviour for A\B.
    QCOMPARE(store.writeValue(RegistryHive::LocalMachine, "SOFTWARE\\Ruvo\\Drivers\\10.0\\KKT", "INSTALL_DIR",
                 "/opt/Ruvo/Drivers10/KKT"),
        ERROR_SUCCESS);
    // An empty value name addresses the key's default value, which is read and deleted below like
    // any named value.
    QCOMPARE(store.writeValue(RegistryHive::LocalMachine, "SOFTWARE\\Ruvo", "", "default"), ERROR_SUCCESS);

    // A second store object reads the files afresh.
    RegistryStore other;
    std::string data;
    // Key path and value name are given in other letter cases than written, yet the value is
    // found.
    QCOMPARE(other.readValue(RegistryHive::LocalMachine, "software\\ruvo\\DRIVERS\\10.0\\kkt", "install_dir", data),
        ERROR_SUCCESS);
    QCOMPARE(data, std::string("/opt/Ruvo/Drivers10/KKT"));
    QCOMPARE(other.readValue(RegistryHive::LocalMachine, "SOFTWARE\\Ruvo", "", data), ERROR_SUCCESS);
    QCOMPARE(data, std::string("default"));
    // Names keep the case they were created with.
    std::vector<std::string> names;
    // The environment is fresh, so Ruvo is the only subkey under SOFTWARE, listed as "Ruvo"
    // although asked for under "software".
    QCOMPARE(other.listSubKeys(RegistryHive::LocalMachine, "software", names), ERROR_SUCCESS);
    QCOMPARE(names, std::vector<std::string>{"Ruvo"});

    // Three ways to miss: an absent value in an existing key, an absent key, and the right path in
    // the other hive; each gives ERROR_FILE_NOT_FOUND rather than an empty value.
    QCOMPARE(other.readValue(RegistryHive::LocalMachine, "SOFTWARE\\Ruvo", "missing", data), ERROR_FILE_NOT_FOUND);
    QCOMPARE(other.readValue(RegistryHive::LocalMachine, "SOFTWARE\\Nothing", "", data), ERROR_FILE_NOT_FOUND);
    QCOMPARE(other.readValue(RegistryHive::CurrentUser, "SOFTWARE\\Ruvo", "", data), ERROR_FILE_NOT_FOUND);
    // Deleting the default value succeeds, and a read afterwards misses it just as for a named
    // value.
    QCOMPARE(other.deleteValue(RegistryHive::LocalMachine, "SOFTWARE\\Ruvo", ""), ERROR_SUCCESS);
    QCOMPARE(other.readValue(RegistryHive::LocalMachine, "SOFTWARE\\Ruvo", "", data), ERROR_FILE_NOT_FOUND);
}

void RegistryStoreTest::deleteTreeRemovesSubKeysOnly()
{
    RegistryStore store;
    QCOMPARE(store.writeValue(RegistryHive::LocalMachine, "A\\B\\C", "v", "1"), ERROR_SUCCESS);
    QCOMPARE(store.writeValue(RegistryHive::LocalMachine, "A\\D", "v", "2"), ERROR_SUCCESS);
    // The lower-case path still matches; C goes together with B, while the sibling D under A
    // stays.
    QCOMPARE(store.deleteTree(RegistryHive::LocalMachine, "a\\b"), ERROR_SUCCESS);
    QCOMPARE(store.keyExists(RegistryHive::LocalMachine, "A\\B"), ERROR_FILE_NOT_FOUND);
    QCOMPARE(store.keyExists(RegistryHive::LocalMachine, "A\\D"), ERROR_SUCCESS);
    // A second delete of the same tree reports the key as missing instead of succeeding again.
    QCOMPARE(store.deleteTree(RegistryHive::LocalMachine, "A\\B"), ERROR_FILE_NOT_FOUND);
}

// The ClassesRoot view is expected to act as the union of Software\Classes in both hives, with a
// CurrentUser key shadowing the LocalMachine one of the same name.
void RegistryStoreTest::classesRootPrefersPerUserKeys()
{
    RegistryStore store;
    QCOMPARE(store.writeValue(RegistryHive::LocalMachine, "Software\\Classes\\AddIn.X\\CLSID", "", "machine"),
        ERROR_SUCCESS);
    QCOMPARE(store.writeValue(RegistryHive::LocalMachine, "Software\\Classes\\Only.Machine", "", "m"), ERROR_SUCCESS);
    std::string data;
    // Only the machine hive has AddIn.X at this point, so the view returns "machine".
    QCOMPARE(store.readValue(RegistryHive::ClassesRoot, "AddIn.X\\CLSID", "", data), ERROR_SUCCESS);
    QCOMPARE(data, std::string("machine"));

    QCOMPARE(
        store.writeValue(RegistryHive::CurrentUser, "Software\\Classes\\AddIn.X\\CLSID", "", "user"), ERROR_SUCCESS);
    // Now the user hive has the same key, and its "user" value wins over the machine one.
    QCOMPARE(store.readValue(RegistryHive::ClassesRoot, "AddIn.X\\CLSID", "", data), ERROR_SUCCESS);
    QCOMPARE(data, std::string("user"));

    std::vector<std::string> names;
    // Listing the view's root merges the two hives: AddIn.X, present in both, appears once next to
    // the machine-only Only.Machine.
    QCOMPARE(store.listSubKeys(RegistryHive::ClassesRoot, "", names), ERROR_SUCCESS);
    QCOMPARE(names, (std::vector<std::string>{"AddIn.X", "Only.Machine"}));

    // Writes through the view go to the machine classes unless the user has the key.
    QCOMPARE(store.writeValue(RegistryHive::ClassesRoot, "New.Key", "", "n"), ERROR_SUCCESS);
    // The write through the view to a key the user hive lacks is found under the machine's
    // Software\Classes.
    QCOMPARE(store.readValue(RegistryHive::LocalMachine, "Software\\Classes\\New.Key", "", data), ERROR_SUCCESS);
}

void RegistryStoreTest::escapedTextsRoundTrip()
{
    RegistryStore store;
    // Holds backslashes, quotation marks, a newline, a tab, brackets, an equals sign, an at sign
    // and non-ASCII bytes, the characters most likely to clash with the hive file's own syntax;
    // the key and value names below carry brackets and marks too.
    const std::string awkward = "C:\\Program Files\\\"quoted\"\n\ttab [x] = @ \xd0\x9a\xd0\x9a\xd0\x9c";
    QCOMPARE(store.writeValue(RegistryHive::CurrentUser, "Key [with] brackets", "name \"q\"", awkward), ERROR_SUCCESS);
    std::string data;
    QCOMPARE(store.readValue(RegistryHive::CurrentUser, "Key [with] brackets", "name \"q\"", data), ERROR_SUCCESS);
    QCOMPARE(data, awkward);
}

// Each row is a LocalMachine hive file the reader must refuse: no header line, an unclosed string,
// an unknown escape, a name without "=", and raw binary.
void RegistryStoreTest::damagedHiveIsReportedAndLeftUntouched_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("no header") << QByteArray("[SOFTWARE]\n");
    QTest::newRow("unterminated value") << QByteArray("RUVO REGISTRY 1\n[A]\n\"v\"=\"open\n");
    QTest::newRow("bad escape") << QByteArray("RUVO REGISTRY 1\n[A]\n\"v\"=\"\\q\"\n");
    QTest::newRow("missing equals") << QByteArray("RUVO REGISTRY 1\n[A]\n\"v\" \"x\"\n");
    // The literal is split so the hex escape ends before the following letters, and the explicit
    // size of 8 keeps the bytes after the embedded zero, which a plain C string would cut off.
    QTest::newRow("binary") << QByteArray("\x7f"
                                          "ELF\x02\x01\x01\x00",
        8);
}

void RegistryStoreTest::damagedHiveIsReportedAndLeftUntouched()
{
    QFETCH(QByteArray, content);
    RegistryStore store;
    // Asked before the damaged content is written; the same path is compared with the host's
    // registry folder afterwards.
    const QString file = QString::fromStdString(store.hiveFile(RegistryHive::LocalMachine));
    QVERIFY(m_host->writeFile(QStringLiteral("registry/HKEY_LOCAL_MACHINE.reg"), content));
    QCOMPARE(QString::fromStdString(store.hiveFile(RegistryHive::LocalMachine)),
        m_host->registryDir() + "/HKEY_LOCAL_MACHINE.reg");

    std::string data;
    // Both reading and writing refuse the damaged hive with ERROR_BADDB, and the file must still
    // hold exactly the bytes written, so a failed write never replaces it.
    QCOMPARE(store.readValue(RegistryHive::LocalMachine, "A", "v", data), ERROR_BADDB);
    QCOMPARE(store.writeValue(RegistryHive::LocalMachine, "A", "v", "new"), ERROR_BADDB);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), content);
    // The per-user hive is a file of its own and still works.
    QCOMPARE(store.writeValue(RegistryHive::CurrentUser, "A", "v", "new"), ERROR_SUCCESS);
}

void RegistryStoreTest::concurrentWritersLoseNothing()
{
    // Each reg process adds its own value; under the lock none overwrites another's change.
    constexpr int writers = 12;
    std::vector<QProcess*> processes;
    // All twelve processes are started before any is waited for, so they run at the same time; /f
    // keeps each from asking before it writes.
    for (int i = 0; i < writers; ++i) {
        auto* process = new QProcess(this);
        process->start(TestHostEnvironment::binDir() + QStringLiteral("/reg"),
            {QStringLiteral("add"), QStringLiteral("HKLM\\SOFTWARE\\Ruvo\\Ports"), QStringLiteral("/v"),
                QStringLiteral("COM%1").arg(i), QStringLiteral("/d"), QString::number(i), QStringLiteral("/f")});
        processes.push_back(process);
    }
    for (QProcess* process : processes) {
        // A writer that timed out or failed already fails the test here, before the count.
        QVERIFY(process->waitForFinished(30000));
        QCOMPARE(process->exitCode(), 0);
    }
    RegistryStore store;
    std::vector<std::pair<std::string, std::string>> values;
    // Exactly twelve values, COM0 to COM11, must be listed; a lost update would leave fewer.
    QCOMPARE(store.listValues(RegistryHive::LocalMachine, "SOFTWARE\\Ruvo\\Ports", values), ERROR_SUCCESS);
    QCOMPARE(static_cast<int>(values.size()), writers);
}

void RegistryStoreTest::regCommandAddsQueriesAndDeletes()
{
    int rc = 0;
    QByteArray out;
    // The data with a blank travels as one argument, since QProcess passes each list item
    // separately.
    runReg(
        {"add", "HKLM\\SOFTWARE\\Ruvo\\Drivers\\10.0\\KKT", "/v", "INSTALL_DIR", "/d", "/opt/with blank", "/f"}, &rc);
    QCOMPARE(rc, 0);
    // The query uses the long hive name where the add used HKLM; both name the same hive. The
    // match expects name, type and data separated by four spaces.
    runReg({"query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Ruvo\\Drivers\\10.0\\KKT", "/v", "INSTALL_DIR"}, &rc, &out);
    QCOMPARE(rc, 0);
    QVERIFY2(out.contains("    INSTALL_DIR    REG_SZ    /opt/with blank"), out.constData());

    // Without /f an existing value is not overwritten when the answer is not yes.
    runReg({"add", "HKLM\\SOFTWARE\\Ruvo\\Drivers\\10.0\\KKT", "/v", "INSTALL_DIR", "/d", "other"}, &rc, &out);
    // reg still exits 0 when it declines, so only the stored value shows that nothing changed.
    QCOMPARE(rc, 0);
    std::string data;
    RegistryStore store;
    QCOMPARE(store.readValue(RegistryHive::LocalMachine, "SOFTWARE\\Ruvo\\Drivers\\10.0\\KKT", "INSTALL_DIR", data),
        ERROR_SUCCESS);
    QCOMPARE(data, std::string("/opt/with blank"));

    // Querying the parent key lists its subkey by its full path with the long hive name.
    runReg({"query", "HKLM\\SOFTWARE\\Ruvo"}, &rc, &out);
    QCOMPARE(rc, 0);
    QVERIFY2(out.contains("HKEY_LOCAL_MACHINE\\SOFTWARE\\Ruvo\\Drivers"), out.constData());

    runReg({"delete", "HKLM\\SOFTWARE\\Ruvo\\Drivers\\10.0\\KKT", "/v", "INSTALL_DIR", "/f"}, &rc);
    QCOMPARE(rc, 0);
    // After the value is deleted the query fails with exit code 1, and the message may come from
    // either stream since runReg joins them.
    runReg({"query", "HKLM\\SOFTWARE\\Ruvo\\Drivers\\10.0\\KKT", "/v", "INSTALL_DIR"}, &rc, &out);
    QCOMPARE(rc, 1);
    QVERIFY(out.contains("unable to find"));
    // Deleting the key without /v removes it with all its subkeys; the store object made before
    // this still reports it missing.
    runReg({"delete", "HKLM\\SOFTWARE\\Ruvo", "/f"}, &rc);
    QCOMPARE(rc, 0);
    QCOMPARE(store.keyExists(RegistryHive::LocalMachine, "SOFTWARE\\Ruvo"), ERROR_FILE_NOT_FOUND);
}

void RegistryStoreTest::regCommandRefusesBadInput()
{
    int rc = 0;
    QByteArray out;
    // Each call has one thing wrong (an unknown hive prefix, an unknown verb, a REG_DWORD add
    // without /v or /f, a delete of a key that doesn't exist), and each gets exit code 1.
    runReg({"add", "HKXX\\Key", "/v", "a", "/d", "b", "/f"}, &rc);
    QCOMPARE(rc, 1);
    runReg({"frobnicate", "HKLM\\Key"}, &rc);
    QCOMPARE(rc, 1);
    runReg({"add", "HKLM\\Key", "/t", "REG_DWORD", "/d", "1"}, &rc);
    QCOMPARE(rc, 1);
    runReg({"delete", "HKLM\\Missing", "/f"}, &rc);
    QCOMPARE(rc, 1);
    // With the machine hive overwritten by text lacking a header, an otherwise valid add fails and
    // its output mentions the damage.
    QVERIFY(m_host->writeFile(QStringLiteral("registry/HKEY_LOCAL_MACHINE.reg"), "garbage"));
    runReg({"add", "HKLM\\Key", "/v", "a", "/d", "b", "/f"}, &rc, &out);
    QCOMPARE(rc, 1);
    QVERIFY2(out.contains("damaged"), out.constData());
}

QTEST_GUILESS_MAIN(RegistryStoreTest)
#include "RegistryStoreTest.moc"
