// Whether the process can still open a few descriptors. A thread's event
// loop that cannot get its wake-up descriptor ends the whole process, so
// work that needs new threads or sockets asks first and fails alone.
#pragma once

// True unless opening `count` descriptors at once fails for the process's
// or the system's open-file limit. Other failures are not this check's to
// judge and count as room.
bool descriptorsAvailable(int count);
