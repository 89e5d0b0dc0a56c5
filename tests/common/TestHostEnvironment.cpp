/*
 * Creates the redirected folder layout inside a QTemporaryDir and points the host variables at it,
 * so the code under test and any child process that inherits the environment use it. The
 * destructor unsets every variable in redirectedVariables rather than restoring earlier values.
 * binDir and libDir are static and depend only on RUVO_BIN_DIR or RUVO_LIB_DIR, or on the
 * application folder.
 */
#include "TestHostEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
// These are the variables the destructor unsets; a variable the constructor sets but this list
// lacks would outlive the object.
const char* const redirectedVariables[] = {
    "PROGRAMDATA",
    "RUVO_COM_DIR",
    "RUVO_REGISTRY_DIR",
    "RUVO_SERVICES_DIR",
    "RUVO_PROGRAM_FILES",
    "RUVO_PROGRAM_FILES_X86",
    "RUVO_SYSFS_ROOT",
    "RUVO_DEV_ROOT",
    "RUVO_SERVICE_BACKEND",
    "RUVO_SYSTEMD_UNIT_DIR",
};
}

TestHostEnvironment::TestHostEnvironment()
{
    // Without a temporary folder, nothing is created or exported and isValid() is false; the
    // destructor still unsets the variables.
    if (!m_dir.isValid())
        return;
    // This also creates programData; unitDir is left for the service layer to create.
    QDir().mkpath(vyxDir());
    QDir().mkpath(comDir());
    QDir().mkpath(registryDir());
    QDir().mkpath(servicesDir());
    QDir().mkpath(programFiles());
    QDir().mkpath(programFilesX86());
    QDir().mkpath(sysfsRoot() + QStringLiteral("/class/tty"));
    QDir().mkpath(devRoot());
    qputenv("PROGRAMDATA", programData().toLocal8Bit());
    qputenv("RUVO_COM_DIR", comDir().toLocal8Bit());
    qputenv("RUVO_REGISTRY_DIR", registryDir().toLocal8Bit());
    qputenv("RUVO_SERVICES_DIR", servicesDir().toLocal8Bit());
    qputenv("RUVO_PROGRAM_FILES", programFiles().toLocal8Bit());
    qputenv("RUVO_PROGRAM_FILES_X86", programFilesX86().toLocal8Bit());
    // An empty device tree: no test sees the machine's own serial ports.
    qputenv("RUVO_SYSFS_ROOT", sysfsRoot().toLocal8Bit());
    qputenv("RUVO_DEV_ROOT", devRoot().toLocal8Bit());
    // The built-in service records, even on a host where systemd runs; a
    // test of the systemd backend asks for it and puts a stand-in
    // systemctl in front.
    qputenv("RUVO_SERVICE_BACKEND", "records");
    qputenv("RUVO_SYSTEMD_UNIT_DIR", unitDir().toLocal8Bit());
}

TestHostEnvironment::~TestHostEnvironment()
{
    for (const char* name : redirectedVariables)
        qunsetenv(name);
}

bool TestHostEnvironment::writeFile(const QString& relativePath, const QByteArray& content) const
{
    const QString path = root() + QLatin1Char('/') + relativePath;
    // Missing parent folders of the file are created first, and a short write counts as failure.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(content) == content.size();
}

QByteArray TestHostEnvironment::registryContent() const
{
    QByteArray content;
    // Only *.reg files, in name order, each preceded by its name line: "a.reg" holding "x" adds
    // "a.reg\nx", so equal stores give equal bytes.
    const QStringList files = QDir(registryDir()).entryList({QStringLiteral("*.reg")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        QFile file(registryDir() + QLatin1Char('/') + name);
        if (file.open(QIODevice::ReadOnly))
            content += name.toUtf8() + "\n" + file.readAll();
    }
    return content;
}

QString TestHostEnvironment::binDir()
{
    const QString fromCtest = qEnvironmentVariable("RUVO_BIN_DIR");
    return fromCtest.isEmpty() ? QCoreApplication::applicationDirPath() : fromCtest;
}

QString TestHostEnvironment::libDir()
{
    const QString fromCtest = qEnvironmentVariable("RUVO_LIB_DIR");
    // Without RUVO_LIB_DIR, the lib folder is a sibling of the program folder: a program in
    // build/bin gives build/bin/../lib.
    return fromCtest.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/../lib") : fromCtest;
}
