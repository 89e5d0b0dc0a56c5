// Brivane: the bridge service's program.
#include "LogManager.h"
#include "Service.h"

int main(int argc, char* argv[])
{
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
