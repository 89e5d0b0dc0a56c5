// The one way a worker is wired to the thread it runs in.
#pragma once

class IWorker;
class QThread;

// Moves the worker into the thread (which must not be running yet). The
// thread's start runs the worker's start(), the thread's end runs its stop();
// the worker's finished() quits the thread and deletes the worker (deferred,
// in its thread), and the ended thread deletes itself (deferred, in the
// thread that owns the QThread object). Neither needs an owner afterwards.
void bindToThread(IWorker* worker, QThread* thread);
