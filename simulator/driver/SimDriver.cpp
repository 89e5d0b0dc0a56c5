/*
 * Creates, finds and destroys sessions in one process-wide map. Erasing an entry lets its
 * unique_ptr free the session, and the driver itself is built on first use of instance().
 */
#include "SimDriver.h"

SimDriver& SimDriver::instance()
{
    static SimDriver driver;
    return driver;
}

SimSession* SimDriver::create(const QString& id)
{
    // Serials start at 1, so 0 never names a live session.
    auto session = std::make_unique<SimSession>(m_state, m_nextSerial++, id);
    SimSession* raw = session.get();
    m_sessions.emplace(static_cast<void*>(raw), std::move(session));
    return raw;
}

SimSession* SimDriver::find(void* handle) const
{
    const auto it = m_sessions.find(handle);
    return it == m_sessions.end() ? nullptr : it->second.get();
}

bool SimDriver::destroy(void* handle)
{
    return m_sessions.erase(handle) != 0;
}
