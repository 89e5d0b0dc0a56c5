// Lets a loop that runs inside a thread's handler notice that the thread has
// been asked to quit, so it can return and let the thread end.
#pragma once

// True once quit() or exit() has been called for the calling thread (or, on
// the main thread, the application has been asked to quit) and the thread
// has not yet entered a new event loop. Handles the calling thread's pending
// events as a side effect.
bool isQuitRequestedForCurrentThread();
