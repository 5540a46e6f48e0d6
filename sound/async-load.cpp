// Asynchronous loads: a file (or a copy of a file image) is opened, decoded
// and converted by a job on the worker pool; the engine buffer is made in a
// later tick on the caller's thread, where the callback runs.
//
// What the caller's thread and the job share is one Work record, owned by
// both (shared_ptr): the job writes its result and then sets `finished`; the
// caller reads the result only after seeing `finished`. A request that is
// cancelled, or whose engine ends, is dropped by the caller's side at once
// and its job told to stop at its next step; whichever side lets go last
// frees the record, so nothing waits for a worker and nothing is left.
//
// Each engine's requests are kept in a registry found by the engine's state
// pointer (engine-records.h), registered with the engine's finalize hooks
// while it has requests.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "async-load.h"
#include "engine-records.h"
#include "tavelo-audio-ext.h"
#include "whole-load.h"
#include "workers.h"

namespace {

constexpr const char *kFromPath = "tsndBufferLoadAsync";
constexpr const char *kFromMemory = "tsndBufferLoadMemoryAsync";

struct Work {
    Work() = default;
    ~Work() { std::free(image); }
    Work(const Work &) = delete;
    Work &operator=(const Work &) = delete;

    // Set before the job is queued, then only read.
    const char *function = nullptr;
    char name[TSND_TEXT_MAX * 2] = {}; // the path, or the name of the file image
    unsigned char *image = nullptr;    // the copied file image (the job frees it early)
    size_t imageBytes = 0;
    bool named = false; // a file image given a name
    // Written by the job before `finished`, read by the caller's thread after.
    tsnd::Decoded decoded;
    tsnd::Failure failure;
    // Set by the caller's thread: the job stops at its next step.
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
};

struct Request {
    uint32_t id;
    std::shared_ptr<Work> work;
    TsndLoadCallback callback;
    void *callbackData;
};

struct Registry : tsnd::EngineRecord {
    std::vector<Request> pending;
    bool unused() const { return pending.empty(); }
};

void engineEnds(TavEngine *engine, Registry &registry);

// A registry without requests is dropped, with its finalize hook.
tsnd::EngineRecords<Registry> registries(engineEnds);
using Walk = tsnd::EngineRecords<Registry>::Walk;

tsnd::IdCounter requestIds;

size_t findRequest(const Registry &registry, uint32_t id) {
    for (size_t i = 0; i < registry.pending.size(); ++i)
        if (registry.pending[i].id == id) return i;
    return registry.pending.size();
}

// Takes entry `i` off the registry (the last entry takes its place).
Request takeAt(Registry *registry, size_t i) {
    Request request = std::move(registry->pending[i]);
    if (i + 1 != registry->pending.size()) registry->pending[i] = std::move(registry->pending.back());
    registry->pending.pop_back();
    return request;
}

// --- the worker's side ---------------------------------------------------------

void decodeOnWorker(Work &work) {
    tsnd::Decoder decoder;
    decoder.keepFailures();
    const bool opened =
        work.image ? decoder.openMemory(work.function, work.image, work.imageBytes,
                                        work.named ? work.name : nullptr)
                   : decoder.openPath(work.function, work.name);
    if (!opened)
        work.failure = decoder.failure();
    else
        tsnd::decodeWhole(decoder, work.function, work.decoded, work.failure, &work.cancelled);
}

void runJob(const std::shared_ptr<Work> &work) {
    if (!work->cancelled.load(std::memory_order_relaxed)) decodeOnWorker(*work);
    // The image is needed no longer; the caller's side never reads it.
    std::free(work->image);
    work->image = nullptr;
    work->finished.store(true, std::memory_order_release);
}

// --- the caller's side ---------------------------------------------------------

// A cancelled request's callback: the load never completes.
void tellCancelled(TavEngine *engine, const Request &request, const char *function) {
    request.work->cancelled.store(true, std::memory_order_relaxed);
    tsnd::Failure cancelled;
    tsnd::describeFailure(cancelled, TSND_ERROR_CANCELLED, function, request.work->name,
                          "the load was cancelled");
    request.callback(engine, request.callbackData, request.id, 0, TSND_ERROR_CANCELLED,
                     cancelled.line, nullptr);
}

// A finished decode becomes an engine buffer (or its failure is reported),
// then the callback runs.
void complete(TavEngine *engine, const Request &request) {
    Work &work = *request.work;
    tsnd::Failure failure = work.failure;
    uint16_t buffer = 0;
    if (!failure) buffer = tsnd::bufferOf(engine, work.decoded, work.function, work.name, failure);
    // The engine has its own copy: ours goes before the callback runs.
    std::free(work.decoded.samples);
    work.decoded.samples = nullptr;
    if (!buffer) {
        tsnd::report(failure);
        request.callback(engine, request.callbackData, request.id, 0, failure.code, failure.line,
                         nullptr);
        return;
    }
    request.callback(engine, request.callbackData, request.id, buffer, TSND_OK, nullptr,
                     &work.decoded.info);
}

// At the engine's end every request still pending is cancelled.
void engineEnds(TavEngine *engine, Registry &registry) {
    while (!registry.pending.empty()) {
        const Request request = takeAt(&registry, registry.pending.size() - 1);
        tellCancelled(engine, request, "tavFinalize");
    }
}

// Queues a load whose Work is filled in; 0 after an error was reported.
uint32_t start(TavEngine *engine, const std::shared_ptr<Work> &work, TsndLoadCallback callback,
               void *callbackData) {
    Registry *registry = registries.obtain(engine);
    if (!registry) {
        tsnd::reportError(TSND_ERROR_OUT_OF_MEMORY, work->function, work->name, "out of memory");
        return 0;
    }
    const uint32_t id = requestIds.next();
    registry->pending.push_back(Request{id, work, callback, callbackData});
    if (!tsnd::runOnWorker([work] { runJob(work); })) {
        registry->pending.pop_back();
        registries.dropIfUnused(engine, registry);
        tsnd::reportError(TSND_ERROR_UNAVAILABLE, work->function, work->name,
                          "no worker thread could be started");
        return 0;
    }
    return id;
}

std::shared_ptr<Work> newWork(const char *function, const char *name) {
    std::shared_ptr<Work> work(new (std::nothrow) Work);
    if (!work) {
        tsnd::reportError(TSND_ERROR_OUT_OF_MEMORY, function, name, "out of memory");
        return nullptr;
    }
    work->function = function;
    std::snprintf(work->name, sizeof work->name, "%s", name ? name : "(memory)");
    return work;
}

// An engine whose start failed before it had a context could never make
// the buffer: its requests are refused rather than left pending.
bool usable(const TavEngine *engine) { return engine && engine->state && engine->state->context; }

} // namespace

namespace tsnd {

void deliverLoads(TavEngine *engine) {
    Registry *registry = registries.find(engine);
    if (!registry || !engine->state->contextIsActive) return;
    const Walk walk(registries, engine, registry);
    // Callbacks may start, complete and cancel loads: the walk goes by index
    // and reads the entry afresh.
    for (size_t i = 0; i < registry->pending.size() && engine->state;) {
        if (!registry->pending[i].work->finished.load(std::memory_order_acquire)) {
            ++i;
            continue;
        }
        complete(engine, takeAt(registry, i));
    }
}

} // namespace tsnd

extern "C" {

TSND_API uint32_t tsndBufferLoadAsync(TavEngine *engine, const char *path,
                                      TsndLoadCallback callback, void *callbackData) {
    if (!usable(engine) || !callback) return 0;
    if (!path) {
        tsnd::reportError(TSND_ERROR_BAD_ARGUMENT, kFromPath, "(null)", "no path given");
        return 0;
    }
    std::shared_ptr<Work> work = newWork(kFromPath, path);
    return work ? start(engine, work, callback, callbackData) : 0;
}

TSND_API uint32_t tsndBufferLoadMemoryAsync(TavEngine *engine, const void *data, size_t dataBytes,
                                            const char *name, TsndLoadCallback callback,
                                            void *callbackData) {
    if (!usable(engine) || !callback) return 0;
    if (!data || dataBytes == 0) {
        tsnd::reportError(TSND_ERROR_BAD_ARGUMENT, kFromMemory, name, "no data given");
        return 0;
    }
    std::shared_ptr<Work> work = newWork(kFromMemory, name);
    if (!work) return 0;
    work->named = name != nullptr;
    work->image = static_cast<unsigned char *>(std::malloc(dataBytes));
    if (!work->image) {
        tsnd::reportError(TSND_ERROR_OUT_OF_MEMORY, kFromMemory, work->name,
                          "out of memory for a copy of %zu bytes", dataBytes);
        return 0;
    }
    std::memcpy(work->image, data, dataBytes);
    work->imageBytes = dataBytes;
    return start(engine, work, callback, callbackData);
}

TSND_API uint8_t tsndLoadCancel(TavEngine *engine, uint32_t request) {
    if (!usable(engine) || request == 0) return 0;
    Registry *registry = registries.find(engine);
    if (!registry) return 0;
    const size_t i = findRequest(*registry, request);
    if (i == registry->pending.size()) return 0;
    const Request cancelled = takeAt(registry, i);
    const Walk walk(registries, engine, registry);
    tellCancelled(engine, cancelled, "tsndLoadCancel");
    return 1;
}

TSND_API uint32_t tsndLoadsPending(TavEngine *engine) {
    if (!usable(engine)) return 0;
    const Registry *registry = registries.find(engine);
    return registry ? static_cast<uint32_t>(registry->pending.size()) : 0;
}

TSND_API void tsndSetWorkerThreads(unsigned count) { tsnd::setWorkerCount(count); }

TSND_API unsigned tsndWorkerThreads(void) { return tsnd::workerCount(); }

} // extern "C"
