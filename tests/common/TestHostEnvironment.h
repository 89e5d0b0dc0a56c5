// Redirects every host folder into a fresh temporary folder for the life of
// the object, so no test touches /var/lib, /opt or a real registry store.
#pragma once

#include <QString>
#include <QTemporaryDir>

class TestHostEnvironment
{
public:
    TestHostEnvironment();
    ~TestHostEnvironment();

    TestHostEnvironment(const TestHostEnvironment&) = delete;
    TestHostEnvironment& operator=(const TestHostEnvironment&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString programData() const { return m_dir.path() + QStringLiteral("/ProgramData"); }
    QString comDir() const { return m_dir.path() + QStringLiteral("/com"); }
    QString registryDir() const { return m_dir.path() + QStringLiteral("/registry"); }
    QString servicesDir() const { return m_dir.path() + QStringLiteral("/services"); }
    QString programFiles() const { return m_dir.path() + QStringLiteral("/ProgramFiles"); }
    QString programFilesX86() const { return m_dir.path() + QStringLiteral("/ProgramFilesX86"); }
    // Folder of the systemd units that the service layer writes (not created).
    QString unitDir() const { return m_dir.path() + QStringLiteral("/systemd"); }
    // The kernel's device tree and the device nodes seen by the device map.
    QString sysfsRoot() const { return m_dir.path() + QStringLiteral("/sys"); }
    QString devRoot() const { return m_dir.path() + QStringLiteral("/dev"); }
    // $PROGRAMDATA/Ruvo/Vyx, created.
    QString vyxDir() const { return programData() + QStringLiteral("/Ruvo/Vyx"); }

    // Every hive file of the registry store, names and content, in name
    // order: for comparing whole stores before and after an operation.
    QByteArray registryContent() const;

    // Writes a file relative to root(), creating its folders.
    bool writeFile(const QString& relativePath, const QByteArray& content) const;

    // Folder of the programs of this build (RUVO_BIN_DIR set by CTest).
    static QString binDir();
    static QString libDir();

private:
    QTemporaryDir m_dir;
};
