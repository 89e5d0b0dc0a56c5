// The one way the workers pause: the calling thread keeps handling its
// queued notifications while it waits.
#pragma once

// Returns after at least `milliseconds` ms. Meanwhile every event posted to
// the calling thread (queued calls, timers, socket notifications) is handled
// as it arrives. An idle wait sleeps in the thread's event dispatcher until
// the deadline, so hundreds of waiting workers cost next to nothing.
// It works inside a thread's started() handler and keeps waiting even after
// the thread has been asked to quit (the caller decides when to stop).
// A value of 0 or less only handles the events already pending.
void waitProcessingEvents(int milliseconds);
