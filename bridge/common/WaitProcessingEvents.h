// The one way the workers pause: the calling thread keeps handling its
// queued notifications while it waits.
#pragma once

#include <functional>

// Returns after at least `milliseconds` ms. Meanwhile every event posted to
// the calling thread (queued calls, timers, socket notifications) is handled
// as it arrives. An idle wait sleeps in the thread's event dispatcher until
// the deadline, so hundreds of waiting workers cost next to nothing.
// It works inside a thread's started() handler and keeps waiting even after
// the thread has been asked to quit (the caller decides when to stop).
// A value of 0 or less only handles the events already pending.
void waitProcessingEvents(int milliseconds);

// Handles the calling thread's events until `done` answers true or, when
// `milliseconds` is 0 or more, until that time has passed; a negative value
// waits without a time limit. `done` is asked before the first sleep and
// again after every batch of events, so whatever can make it true must
// arrive as an event (a queued call, a timer) or wake the thread. An idle
// wait sleeps in the thread's event dispatcher. Returns the last answer of
// `done`.
bool waitProcessingEventsUntil(int milliseconds, const std::function<bool()>& done);
