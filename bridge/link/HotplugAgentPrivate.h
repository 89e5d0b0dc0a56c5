// The hot-plug agent's private part: it owns the polling thread.
#pragma once

#include <memory>

class HotplugListener;
class Poller;

class HotplugAgentPrivate
{
public:
    HotplugAgentPrivate(HotplugListener* listener, int pollIntervalMs);
    virtual ~HotplugAgentPrivate();

private:
    std::unique_ptr<Poller> m_poller;
};
