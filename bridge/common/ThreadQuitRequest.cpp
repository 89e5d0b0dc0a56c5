#include "ThreadQuitRequest.h"

#include <QEventLoop>
#include <QMetaObject>

bool isQuitRequestedForCurrentThread()
{
    // Qt keeps the request private, but a new event loop refuses to run
    // (returns -1 at once) while it is pending. Otherwise the loop handles
    // what is queued and leaves on the exit queued behind it.
    QEventLoop probe;
    QMetaObject::invokeMethod(&probe, [&probe] { probe.exit(0); }, Qt::QueuedConnection);
    return probe.exec() == -1;
}
