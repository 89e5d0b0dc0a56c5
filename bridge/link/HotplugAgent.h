// Watches the machine for registers plugged in and out, on a polling thread
// of its own, and tells the listener (the service) about each of them.
#pragma once

#include <memory>

class HotplugAgentPrivate;
class HotplugListener;

class HotplugAgent
{
public:
    // Starts polling at once, at the creator's thread priority. The listener
    // must outlive the agent; it is called on the polling thread.
    explicit HotplugAgent(HotplugListener* listener, int pollIntervalMs = 1000);
    // Stops polling and waits for the polling thread to end: no call of the
    // listener runs after this returns.
    ~HotplugAgent();

    HotplugAgent(const HotplugAgent&) = delete;
    HotplugAgent& operator=(const HotplugAgent&) = delete;

private:
    std::unique_ptr<HotplugAgentPrivate> d;
};
