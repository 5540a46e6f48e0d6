// The library's worker threads: file opening, decoding, conversion and
// resampling run here, off the caller's thread. A job never calls the engine
// or touches its records; what it makes is handed back to the caller's
// thread (inside tsndTick or the call that asks) through the job's owner.
#pragma once

#include <functional>

namespace tsnd {

using Job = std::function<void()>;

// Queues a job; jobs start in the order queued, several at once on as many
// threads as the pool has. The pool starts on first use with
// defaultWorkerCount() threads. False when no thread could be started (the
// job is not queued).
bool runOnWorker(Job job);

// Threads the pool starts with when nothing was asked: one per processor
// the process may run on (its affinity mask) beyond the caller's, at least
// one and at most four.
unsigned defaultWorkerCount();

// The pool's size from now on (1..64); a running pool grows at once and
// shrinks as threads finish their current job. 0 means the default.
void setWorkerCount(unsigned count);
unsigned workerCount();

// At process exit (an atexit handler, registered when the pool starts) the
// pool closes: queued jobs are dropped unrun, runOnWorker refuses new ones,
// and running jobs are asked to stop (workersStopping) and waited for as
// long as they make progress. A job that shows none for 100 ms is taken to
// be stuck inside a library and is left to the process's end, with what it
// holds. Jobs mark their progress with noteWorkerProgress between steps.
bool workersStopping();
void noteWorkerProgress();

} // namespace tsnd
