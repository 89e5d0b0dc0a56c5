// Waiting for something the event loop brings about.
#pragma once

#include <functional>

// Handles events until `condition` holds (checked every 5 ms) or `timeoutMs`
// has passed; returns whether it holds.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs);
