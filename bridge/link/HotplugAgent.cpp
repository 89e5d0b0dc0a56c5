/*
 * Builds the private part, which creates the poller, sets its interval before starting its thread,
 * and on destruction resets the poller, whose destructor requests a stop and waits for the thread
 * to end.
 */
#include "HotplugAgent.h"

#include <QThread>

#include "HotplugAgentPrivate.h"
#include "Poller.h"

HotplugAgentPrivate::HotplugAgentPrivate(HotplugListener* listener, int pollIntervalMs)
    : m_poller(std::make_unique<Poller>(listener))
{
    m_poller->setPollInterval(pollIntervalMs);
    m_poller->start(QThread::InheritPriority);
}

HotplugAgentPrivate::~HotplugAgentPrivate()
{
    // The poller stops and is waited for as it goes.
    m_poller.reset();
}

HotplugAgent::HotplugAgent(HotplugListener* listener, int pollIntervalMs)
    : d(std::make_unique<HotplugAgentPrivate>(listener, pollIntervalMs))
{ }

HotplugAgent::~HotplugAgent() = default;
