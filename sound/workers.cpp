// The worker pool: a queue of jobs and the threads that take them.
#include "workers.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace tsnd {

namespace {

constexpr unsigned kMaxWorkers = 64;
// How long the exit waits for a running job to show progress.
constexpr std::chrono::milliseconds kProgressWait{100};

std::atomic<bool> stopping{false};
std::atomic<uint64_t> progress{0};

void stopPoolAtExit();

class Pool {
public:
    bool run(Job job) {
        std::unique_lock<std::mutex> hold(lock_);
        if (closed_) return false;
        jobs_.push_back(std::move(job));
        if (!growTo(wanted_ ? wanted_ : defaultWorkerCount())) {
            jobs_.pop_back();
            return false;
        }
        wake_.notify_one();
        return true;
    }

    void resize(unsigned count) {
        std::lock_guard<std::mutex> hold(lock_);
        wanted_ = count ? std::min(count, kMaxWorkers) : 0;
        if (running_ && !closed_) growTo(wanted_ ? wanted_ : defaultWorkerCount());
        wake_.notify_all();
    }

    unsigned size() {
        std::lock_guard<std::mutex> hold(lock_);
        return wanted_ ? wanted_ : defaultWorkerCount();
    }

    // Drops the queue and waits for the running jobs while they progress.
    void close() {
        std::deque<Job> dropped;
        std::unique_lock<std::mutex> hold(lock_);
        closed_ = true;
        stopping.store(true, std::memory_order_relaxed);
        dropped.swap(jobs_);
        wake_.notify_all();
        uint64_t seen = progress.load(std::memory_order_relaxed);
        while (busy_ && !idle_.wait_for(hold, kProgressWait, [this] { return busy_ == 0; })) {
            const uint64_t now = progress.load(std::memory_order_relaxed);
            if (now == seen) break;
            seen = now;
        }
        hold.unlock();
        // Dropped jobs free what they hold here, outside the lock.
    }

private:
    // Starts threads until `count` run; false when not even one runs. The
    // threads are detached: one stuck inside a library at exit is not
    // waited for beyond close().
    bool growTo(unsigned count) {
        if (!started_) {
            started_ = true;
            std::atexit(stopPoolAtExit);
        }
        while (running_ < count) {
            pthread_t thread;
            if (pthread_create(&thread, nullptr, &Pool::start, this) != 0) break;
            pthread_detach(thread);
            ++running_;
        }
        return running_ > 0;
    }

    static void *start(void *self) {
        static_cast<Pool *>(self)->work();
        return nullptr;
    }

    bool tooMany() const {
        return closed_ || running_ > (wanted_ ? wanted_ : defaultWorkerCount());
    }

    void work() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait(hold, [this] { return !jobs_.empty() || tooMany(); });
            if (tooMany()) break;
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            ++busy_;
            hold.unlock();
            job();
            job = nullptr;
            hold.lock();
            --busy_;
            progress.fetch_add(1, std::memory_order_relaxed);
            idle_.notify_all();
        }
        --running_;
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable idle_; // a job has finished
    std::deque<Job> jobs_;
    unsigned running_ = 0;
    unsigned busy_ = 0;   // threads running a job
    unsigned wanted_ = 0; // 0: the default
    bool started_ = false;
    bool closed_ = false;
};

// Made on first use and never destroyed: its detached threads may still
// wait in it while the process exits.
Pool &pool() {
    static Pool *const instance = new Pool;
    return *instance;
}

void stopPoolAtExit() { pool().close(); }

} // namespace

bool runOnWorker(Job job) { return pool().run(std::move(job)); }

unsigned defaultWorkerCount() {
    // The processors the process may run on (taskset, a container's CPU
    // set), not those of the machine.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    unsigned processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                              ? static_cast<unsigned>(CPU_COUNT(&allowed))
                              : std::thread::hardware_concurrency();
    return std::clamp(processors > 1 ? processors - 1 : 1u, 1u, 4u);
}

void setWorkerCount(unsigned count) { pool().resize(count); }

unsigned workerCount() { return pool().size(); }

bool workersStopping() { return stopping.load(std::memory_order_relaxed); }

void noteWorkerProgress() { progress.fetch_add(1, std::memory_order_relaxed); }

} // namespace tsnd
