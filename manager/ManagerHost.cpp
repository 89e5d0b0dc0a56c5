// The real host facilities of the manager.
#include "ManagerHost.h"

#include "DesktopOpener.h"
#include "ProcessTable.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

ManagerHost ManagerHost::production()
{
    ManagerHost host;
    // Blocks the calling thread; no window messages are handled meanwhile.
    host.sleep = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
    host.processEvents = [] { QCoreApplication::processEvents(); };
    host.shellOpen = [](const QString& program, const QString& parameters) {
        QProcess process;
        process.setProgram(program);
        // splitCommand honours double quotes, so the parameters a "b c" give two arguments, a and
        // b c.
        process.setArguments(QProcess::splitCommand(parameters));
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        // All three standard streams go to the null device; startDetached returns at once and
        // gives false only when the program could not start.
        return process.startDetached();
    };
    host.openFolder = [](const QString& folder) { return DesktopOpener::open(folder); };
    host.killProcessByName = [](const QString& imageName) { return ProcessTable::killProcessByName(imageName); };
    return host;
}
