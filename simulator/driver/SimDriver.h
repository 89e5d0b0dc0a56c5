// The simulated driver's process-wide part: the state file and the live
// handles, each handle being the address of its session. Every entry point
// holds lock() while it works, so callers on several threads are safe.
#pragma once

#include "SimSession.h"
#include "SimStateFile.h"

#include <map>
#include <memory>
#include <mutex>

class SimDriver
{
public:
    static SimDriver& instance();

    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock<std::recursive_mutex>(m_mutex); }

    SimStateFile& state() { return m_state; }

    SimSession* create(const QString& id);
    // The session behind a handle, null for an unknown or destroyed one.
    SimSession* find(void* handle) const;
    bool destroy(void* handle);

private:
    SimDriver() = default;

    std::recursive_mutex m_mutex;
    SimStateFile m_state;
    std::map<void*, std::unique_ptr<SimSession>> m_sessions;
    int m_nextSerial = 1;
};
