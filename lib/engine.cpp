// Engine start-up, context switch, capability report, tick, status summary
// and shutdown.
#include "tav-internal.h"

#include <cstdio>
#include <cstring>
#include <pthread.h>

using namespace tav;

// Carries an engine from start-up to shutdown. startEngine allocates the private state and its
// tables, adds the engine to a process-wide list, and only then opens the OpenAL device, makes a
// context current, probes it and fills the source pool. While it runs, tavTick does the recurring
// work, and the status calls read the same tables, where slot 0 is never used. tavFinalize takes
// everything down in dependency order: hooks, capture, sources, buffers, context, device, list
// entry, memory. The group table below belongs to no single engine; all of them share it.
TAV_API TavSrcGroup __tavSrcGroups[TAV_SRC_GROUPS_COUNT];

namespace {

// The live engine list is the only state shared between engines besides the
// group table; engines may live on different threads, so it is locked.
pthread_mutex_t liveEnginesLock = PTHREAD_MUTEX_INITIALIZER;
// Head of a singly linked list threaded through nextLive, newest engine first.
EnginePrivate *liveEngines = nullptr;

// Holds the lock for one scope, so the early returns inside the list walks release it too. The
// mutex is not recursive: code that holds a guard must not call another function that takes one.
struct LiveEnginesGuard {
    LiveEnginesGuard() { pthread_mutex_lock(&liveEnginesLock); }
    ~LiveEnginesGuard() { pthread_mutex_unlock(&liveEnginesLock); }
};

// Because the table is shared, starting a second engine also puts back the enabled flag and volume
// that were set while the first one ran.
void resetSourceGroups() {
    for (TavSrcGroup &group : __tavSrcGroups) {
        group.enabled = 1;
        group.volume = 1.0f;
    }
}

// Needs a current context: alIsExtensionPresent asks the current context, while the ALC query asks
// the device it is given.
uint32_t probeCapabilities(ALCdevice *device) {
    uint32_t caps = 0;
    if (alcIsExtensionPresent(device, "ALC_EXT_CAPTURE") ||
        alcIsExtensionPresent(device, "ALC_EXT_capture"))
        caps |= TAV_CAPS_CAPTURE;
    if (alIsExtensionPresent("AL_EXT_STATIC_BUFFER")) caps |= TAV_CAPS_STATIC_BUFFER;
    if (alIsExtensionPresent("AL_EXT_OFFSET")) caps |= TAV_CAPS_OFFSET;
    return caps;
}

// Pre-makes up to `count` pooled sources. Running out of OpenAL sources or
// table room only ends the pool early.
void makeSourcePool(TavEngineState *state, uint16_t count) {
    for (uint16_t made = 0; made < count; ++made) {
        ALuint id = 0;
        if (generateName(alGenSources, id) != AL_NO_ERROR) return;
        TavSource record;
        __tavSourceInit(&record);
        record.idSourceAL = id;
        record.isReusable = 1;
        // Reusable with a retain count of 0 is an idle pooled source: the status report counts it
        // as reusable but not as assigned.
        record.retainCount = 0;
        if (!__tavSourceAdd(state, &record)) {
            // The name did not get into the table, so no later teardown would find it; it has to
            // be deleted here.
            alDeleteSources(1, &id);
            return;
        }
    }
}

const char *orNone(const char *text) { return text ? text : "(none)"; }

// Prints a device list (names ended by a zero byte, the list by an empty
// name) with its count.
void printDeviceList(const char *title, const char *list) {
    if (!list) {
        std::printf("  %s: (none)\n", title);
        return;
    }
    int count = 0;
    // Each step skips a name and its zero byte, and an empty name ends the walk. For "A", "BC" and
    // the closing empty name the count is 2; a list that starts with the empty name gives 0.
    for (const char *name = list; *name; name += std::strlen(name) + 1) ++count;
    std::printf("  %s (%d):\n", title, count);
    for (const char *name = list; *name; name += std::strlen(name) + 1)
        std::printf("    %s\n", name);
}

}  // namespace

namespace tav {

void registerEngine(EnginePrivate *engine) {
    LiveEnginesGuard hold;
    engine->nextLive = liveEngines;
    liveEngines = engine;
}

// Walks the links rather than the engines, so removing the head needs no special case. An engine
// that is not in the list changes nothing.
void unregisterEngine(EnginePrivate *engine) {
    LiveEnginesGuard hold;
    for (EnginePrivate **link = &liveEngines; *link; link = &(*link)->nextLive) {
        if (*link == engine) {
            *link = engine->nextLive;
            return;
        }
    }
}

// Finds the owner by address: the buffer must lie inside an engine's table of buffersSize slots. A
// pointer outside every table, null included, gives nullptr.
EnginePrivate *engineOwningBuffer(const TavBuffer *buffer) {
    LiveEnginesGuard hold;
    for (EnginePrivate *engine = liveEngines; engine; engine = engine->nextLive) {
        const TavBuffer *table = engine->pub.buffers;
        if (table && buffer >= table && buffer < table + engine->pub.buffersSize) return engine;
    }
    return nullptr;
}

bool deviceConnected(ALCdevice *device) {
    // Preset to true, so a device that cannot answer the query leaves the value alone and counts
    // as connected.
    ALCint connected = ALC_TRUE;
    alcGetIntegerv(device, ALC_CONNECTED, 1, &connected);
    return connected != ALC_FALSE;
}

void checkDeviceConnections(EnginePrivate *engine) {
    // Counts down so that the devices are not queried on each tick. If the interval were 3, the
    // first two calls would leave 2 and 1 and return, and the third would reach 0, restart the
    // count and check. The counter must start above 0, which startEngine sees to.
    if (--engine->ticksUntilConnectionCheck) return;
    engine->ticksUntilConnectionCheck = kConnectionCheckTicks;
    TavEngineState &state = engine->pub;
    // The flag stays set once the loss is seen, so the error is logged once, and tavTick reads it
    // to leave the queues alone.
    if (!engine->playbackLost && state.device && !deviceConnected(state.device)) {
        engine->playbackLost = true;
        logError("Tav ERROR, alcGetIntegerv(ALC_CONNECTED): the playback device is disconnected\n");
    }
    if (!engine->captureLost && state.captureDevice && !deviceConnected(state.captureDevice))
        noteCaptureLost(engine);
}

const char *alErrorText(ALenum error) {
    const ALchar *text = alGetString(error);
    return text ? text : "(unknown error)";
}

// Gives 0 for whatever has no format here. Two channels at 16 bits give AL_FORMAT_STEREO16; two
// channels at 24 bits give 0.
ALenum alFormatOf(const TavAudioDesc &desc) {
    if (desc.samplesFormat != 1) return 0;
    if (desc.channels == 1 && desc.bitsPerSample == 8) return AL_FORMAT_MONO8;
    if (desc.channels == 1 && desc.bitsPerSample == 16) return AL_FORMAT_MONO16;
    if (desc.channels == 2 && desc.bitsPerSample == 8) return AL_FORMAT_STEREO8;
    if (desc.channels == 2 && desc.bitsPerSample == 16) return AL_FORMAT_STEREO16;
    return 0;
}

}  // namespace tav

namespace tav {

// Failures come in two kinds. When memory runs out, everything is freed and engine->state is null.
// When OpenAL fails, 0 is returned but the state stays allocated and registered, and the caller
// must end it with endFailedStart or tavFinalize.
uint8_t startEngine(TavEngine *engine, uint16_t maxSources, const char *deviceName) {
    if (!engine) return 0;
    // Zeroed memory matters: the teardown paths test the device and context pointers to learn how
    // far the start got.
    auto *self = static_cast<EnginePrivate *>(std::calloc(1, sizeof(EnginePrivate)));
    engine->state = self ? &self->pub : nullptr;
    // The group table is reset on every call, whatever happens next.
    resetSourceGroups();
    if (!self) return 0;

    TavEngineState *state = &self->pub;
    // The sources table has room for slot 0 and the pool; a pool never
    // exceeds what a table can index.
    const uint16_t poolSize = maxSources < kTableLimit ? maxSources : kTableLimit - 1;
    state->sourcesUse = 1;
    // Slot 0 takes one place, so a pool of 16 needs 17 slots. Without a pool the table still gets
    // 2, leaving one usable slot.
    state->sourcesSize = poolSize == 0 ? 2 : static_cast<uint16_t>(poolSize + 1);
    state->sources = static_cast<TavSource *>(std::malloc(state->sourcesSize * sizeof(TavSource)));
    state->buffersUse = 1;
    state->buffersSize = 2;
    state->buffers = static_cast<TavBuffer *>(std::malloc(state->buffersSize * sizeof(TavBuffer)));
    // The engine is not registered yet, so freeing is enough here; free accepts the pointer that
    // may be null.
    if (!state->sources || !state->buffers) {
        std::free(state->sources);
        std::free(state->buffers);
        std::free(self);
        engine->state = nullptr;
        return 0;
    }
    // malloc leaves the slots unset. Only slot 0 is marked, since the table walks stop at
    // sourcesUse and buffersUse, which are both 1 now.
    state->sources[0].occupied = 0;
    state->buffers[0].occupied = 0;
    // The factors are multiplied into the gain, so the zeros from calloc would silence every
    // group.
    for (float &factor : self->groupGainFactors) factor = 1.0f;
    self->sourcesFirstFree = 1;
    self->buffersFirstFree = 1;
    self->sourcesCapacity = state->sourcesSize;
    self->buffersCapacity = state->buffersSize;
    self->ticksUntilConnectionCheck = kConnectionCheckTicks;
    registerEngine(self);

    // A null name asks OpenAL for its default device.
    state->device = alcOpenDevice(deviceName);
    if (!state->device) {
        logError("Tav ERROR, OpenAL::alcOpenDevice failed.\n");
        return 0;
    }
    state->context = alcCreateContext(state->device, nullptr);
    if (!state->context) {
        logError("Tav ERROR, OpenAL::alcCreateContext failed\n");
        return 0;
    }
    if (!alcMakeContextCurrent(state->context)) {
        logError("Tav ERROR, OpenAL::alcMakeContextCurrent failed\n");
        return 0;
    }
    // Reached only with the context current, which both the capability probe and the making of
    // sources depend on.
    state->contextIsActive = 1;
    state->caps = probeCapabilities(state->device);
    makeSourcePool(state, poolSize);
    return 1;
}

// Removes what a failed startEngine left behind, so the caller ends up with a null state. After an
// allocation failure there is no state and nothing happens.
void endFailedStart(TavEngine *engine) {
    TavEngineState *state = stateOf(engine);
    if (!state) return;
    finalizeAllSources(engine);
    destroyAllBuffers(priv(state));
    // A context that could not be made current is not the current one.
    if (state->context) alcDestroyContext(state->context);
    if (state->device && !alcCloseDevice(state->device))
        logError("Tav ERROR, alcCloseDevice failed\n");
    // Must come before the free, or later walks of the live list would read released memory.
    unregisterEngine(priv(state));
    std::free(priv(state));
    engine->state = nullptr;
}

}  // namespace tav

// A result of 0 does not mean that nothing is held: if OpenAL failed after the allocation,
// engine->state stays set until tavFinalize frees it.
TAV_API uint8_t tavInit(TavEngine *engine, uint16_t maxSources) {
    return startEngine(engine, maxSources, nullptr);
}

// Reports the engine's own flag, kept by start-up, activate, deactivate and finalize; OpenAL
// itself is not asked.
TAV_API uint8_t tavContextIsActive(TavEngine *engine) {
    const TavEngineState *state = stateOf(engine);
    return state ? state->contextIsActive : 0;
}

TAV_API uint8_t tavContextActivate(TavEngine *engine) {
    // A start-up that failed before making a context leaves nothing to make
    // current; making the null context current would release another
    // engine's context.
    if (!stateOf(engine) || !engine->state->context) return 0;
    if (!alcMakeContextCurrent(engine->state->context)) {
        logError("Tav ERROR, OpenAL::alcMakeContextCurrent(context) failed\n");
        return 0;
    }
    engine->state->contextIsActive = 1;
    return 1;
}

TAV_API uint8_t tavContextDeactivate(TavEngine *engine) {
    if (!stateOf(engine)) return 0;
    if (!alcMakeContextCurrent(nullptr)) {
        logError("Tav ERROR, OpenAL::alcMakeContextCurrent(NULL) failed\n");
        return 0;
    }
    engine->state->contextIsActive = 0;
    return 1;
}

TAV_API uint32_t tavCapabilities(TavEngine *engine) {
    const TavEngineState *state = stateOf(engine);
    return state ? state->caps : 0;
}

TAV_API void tavPrintCaps(TavEngine *engine) {
    TavEngineState *state = stateOf(engine);
    if (!state || !state->context) return;

    // These strings describe the current context, whereas the ALC queries below name the device.
    // With no context current they come back null and print as "(none)".
    const char *version = alGetString(AL_VERSION);
    const char *renderer = alGetString(AL_RENDERER);
    const char *vendor = alGetString(AL_VENDOR);
    const char *extensions = alGetString(AL_EXTENSIONS);
    const char *alcExtensions = alcGetString(state->device, ALC_EXTENSIONS);
    ALCint major = 0, minor = 0;
    alcGetIntegerv(state->device, ALC_MAJOR_VERSION, 1, &major);
    alcGetIntegerv(state->device, ALC_MINOR_VERSION, 1, &minor);
    const char *defaultDevice = alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER);
    const char *devices = alcGetString(nullptr, ALC_DEVICE_SPECIFIER);

    std::printf("OpenAL capabilities\n");
    std::printf("  AL version: %s\n", orNone(version));
    std::printf("  AL renderer: %s\n", orNone(renderer));
    std::printf("  AL vendor: %s\n", orNone(vendor));
    std::printf("  AL extensions: %s\n", orNone(extensions));
    std::printf("  ALC version: %d.%d\n", major, minor);
    std::printf("  ALC extensions: %s\n", orNone(alcExtensions));
    std::printf("  default playback device: %s\n", orNone(defaultDevice));
    printDeviceList("playback devices", devices);
    if (state->caps & TAV_CAPS_CAPTURE)
        printDeviceList("capture devices", alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER));
    else
        std::printf("  capture devices: (no capture extension)\n");
    std::fflush(stdout);
}

TAV_API void tavTick(TavEngine *engine) {
    if (!stateOf(engine)) return;
    EnginePrivate *self = priv(engine);
    // Runs first, so a loss found on this tick already keeps the playback queues untouched further
    // down.
    checkDeviceConnections(self);
    ageReleasedBuffers(self);
    if (engine->state->captureDevice) __tavCaptureOpenALMoveSamplesToBuffers(engine);
    // A lost playback device plays nothing more, yet OpenAL Soft counts the
    // buffers queued on its sources as played: the queues stay as they are.
    if (!self->playbackLost) __tavSreamsOpenALRemoveProcecedBuffers(engine);
    // Last: its callbacks may end the engine.
    reportUnqueuedBuffers(engine);
}

// Without a running engine the status is filled with zeros rather than left as it was.
TAV_API void tavGetStatusDesc(TavEngine *engine, TavStatusDesc *status) {
    if (!status) return;
    const TavEngineState *state = stateOf(engine);
    if (!state) {
        *status = TavStatusDesc{};
        return;
    }
    const uint16_t sourcesUse = state->sourcesUse;
    const uint16_t buffersUse = state->buffersUse;
    const uint16_t ringSize = state->captureBuffersSize;
    *status = TavStatusDesc{};

    for (uint16_t i = 1; i < sourcesUse; ++i) {
        const TavSource &source = state->sources[i];
        if (!source.occupied) continue;
        ++status->countSources;
        // The counts overlap: a pooled streaming source in use adds to the total, reusable,
        // assigned and stream counts alike.
        if (source.isReusable) ++status->countSourcesReusable;
        if (source.retainCount) ++status->countSourcesAssigned;
        if (source.queueType == TAV_QUEUE_STATIC) ++status->countSourcesStatic;
        if (source.queueType == TAV_QUEUE_STREAM) ++status->countSourcesStream;
    }
    for (uint16_t i = 1; i < buffersUse; ++i) {
        const TavBuffer &buffer = state->buffers[i];
        if (!buffer.occupied) continue;
        ++status->countPlayBuffers;
        status->sizePlayBuffers += buffer.dataBytes;
        // A part of the total, not an addition to it: buffers of 4000 bytes with a data pointer
        // and 1000 without one give sizes of 5000 and 4000.
        if (buffer.dataPointer) status->sizePlayBuffersAtSW += buffer.dataBytes;
    }
    // The capture device's own buffer opens the total, but it is not part of the AtSW figure,
    // which sums only ring entries that hold data.
    status->sizeRecBuffers = state->captureDeviceBufferSize;
    for (uint16_t i = 0; i < ringSize; ++i) {
        const TavCaptureBuffer &entry = state->captureBuffers[i];
        ++status->countRecBuffers;
        status->sizeRecBuffers += entry.dataBytes;
        if (entry.data) status->sizeRecBuffersAtSW += entry.dataBytes;
    }
}

TAV_API void tavDbgPrintSourcesStatus(TavEngine *engine) {
    const TavEngineState *state = stateOf(engine);
    if (!state) return;
    std::printf("index  AL-id  retain  pooled  queue  buffers  play  group  volume\n");
    for (uint16_t i = 1; i < state->sourcesUse; ++i) {
        const TavSource &s = state->sources[i];
        if (!s.occupied) continue;
        std::printf("%5u  %5u  %6u  %6u  %5c  %7u  %4u  %5u  %6.3f\n", i, s.idSourceAL,
                    s.retainCount, s.isReusable, s.queueType, s.queueUse, s.playRequested,
                    s.groupIndex, static_cast<double>(s.volume));
    }
    std::fflush(stdout);
}

// Also serves an engine whose tavInit failed part way, hence the checks for a missing context. A
// second call finds a null state and returns.
TAV_API void tavFinalize(TavEngine *engine) {
    TavEngineState *state = stateOf(engine);
    if (!state) return;

    // What others keep for the engine ends while the engine is still whole.
    runFinalizeHooks(engine);
    tavCaptureFinalize(engine);
    // Every source lets go of its buffers (and its owner is told) before any
    // buffer is deleted.
    const uint32_t sources = finalizeAllSources(engine);
    // A release callback may have opened a capture again.
    tavCaptureFinalize(engine);
    const uint32_t buffers = destroyAllBuffers(priv(state));
    logWarning("Tav WARNING, tavFinalize, forced elimination of %d sources and %d buffers.\n",
               static_cast<int>(sources), static_cast<int>(buffers));

    // An engine whose start failed before it made a context has none to
    // release: making no context current would take another engine's away.
    if (state->context && !alcMakeContextCurrent(nullptr)) {
        logError("Tav ERROR, alcMakeContextCurrent(NULL) failed\n");
    } else {
        // A context must not be destroyed while it is current, so the context and device are
        // closed only once the release has worked.
        state->contextIsActive = 0;
        if (state->context) alcDestroyContext(state->context);
        if (!alcCloseDevice(state->device)) logError("Tav ERROR, alcCloseDevice failed\n");
    }
    unregisterEngine(priv(state));
    std::free(priv(state)->sourceExtras);
    std::free(priv(state));
    engine->state = nullptr;
}
