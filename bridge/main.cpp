// Brivane: the bridge service's program.
#include "LogManager.h"
#include "ResourceLimits.h"
#include "Service.h"

#include <QtGlobal>

int main(int argc, char* argv[])
{
    // Qt's plain UNIX event dispatcher rather than the GLib one: the bridge
    // uses nothing of GLib, and the plain one costs less for each of the
    // workers' many short pauses. Threads read the variable when they start,
    // so it stays set for the whole run; a value set by the caller wins.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");

    ResourceLimits::ignoreFileSizeSignal();

    int result = 0;
    {
        Service service(argc, argv);
        result = service.exec();
    }
    // Releases the appenders, which waits for the packing of a file rolled
    // over in the last moments.
    LogManager::resetConfiguration();
    return result;
}
