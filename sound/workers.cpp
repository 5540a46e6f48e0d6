// The worker pool: a queue of jobs and the threads that take them.
#include "workers.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tsnd {

namespace {

constexpr unsigned kMaxWorkers = 64;

class Pool {
public:
    bool run(Job job) {
        std::unique_lock<std::mutex> hold(lock_);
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
        if (running_) growTo(wanted_ ? wanted_ : defaultWorkerCount());
        wake_.notify_all();
    }

    unsigned size() {
        std::lock_guard<std::mutex> hold(lock_);
        return wanted_ ? wanted_ : defaultWorkerCount();
    }

private:
    // Starts threads until `count` run; false when not even one runs. The
    // threads are detached: one stuck inside a library at exit is not
    // waited for.
    bool growTo(unsigned count) {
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

    bool tooMany() const { return running_ > (wanted_ ? wanted_ : defaultWorkerCount()); }

    void work() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait(hold, [this] { return !jobs_.empty() || tooMany(); });
            if (tooMany()) break;
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            hold.unlock();
            job();
            job = nullptr;
            hold.lock();
        }
        --running_;
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    unsigned running_ = 0;
    unsigned wanted_ = 0; // 0: the default
};

// Made on first use and never destroyed: its detached threads may still
// wait in it while the process exits.
Pool &pool() {
    static Pool *const instance = new Pool;
    return *instance;
}

} // namespace

bool runOnWorker(Job job) { return pool().run(std::move(job)); }

unsigned defaultWorkerCount() {
    const unsigned processors = std::thread::hardware_concurrency();
    return std::clamp(processors > 1 ? processors - 1 : 1u, 1u, 4u);
}

void setWorkerCount(unsigned count) { pool().resize(count); }

unsigned workerCount() { return pool().size(); }

} // namespace tsnd
