// One-shots: sounds played once on sources borrowed from the engine's pool,
// given back by the tick when they have ended.
//
// Each engine's playing one-shots are kept in a registry found by the
// engine's state pointer. A one-shot leaves its registry exactly once, by
// whichever comes first: the tick finds it stopped, it is stopped by
// identifier or group, or tavFinalize finalises its source (the source's
// release callback). Its owner is told at that moment, so every finished
// callback runs once and none runs after tavFinalize has returned; a registry
// that has emptied is dropped, so nothing of an ended engine stays behind.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "placement.h"

namespace {

struct OneShot {
    uint32_t id;
    uint16_t sourceIndex;
    uint8_t groupIndex;
    TsndOneShotFinishedCallback finished;
    void *finishedData;
};

struct Registry {
    const TavEngineState *state;
    std::vector<OneShot> playing;
    // Tick walks over `playing` in progress: the registry stays while one
    // runs, even when callbacks empty it.
    uint32_t walks;
};

// Engines may live on different threads: the list of registries is locked.
// A registry itself is only touched from calls on its own engine.
pthread_mutex_t registriesLock = PTHREAD_MUTEX_INITIALIZER;
std::vector<std::unique_ptr<Registry>> registries;

struct RegistriesGuard {
    RegistriesGuard() { pthread_mutex_lock(&registriesLock); }
    ~RegistriesGuard() { pthread_mutex_unlock(&registriesLock); }
};

// Identifiers are process-wide, so that one from another engine or an ended
// one-shot finds nothing for about four billion plays.
std::atomic<uint32_t> lastId{0};

uint32_t newId() {
    uint32_t id = lastId.fetch_add(1, std::memory_order_relaxed) + 1;
    while (id == 0) id = lastId.fetch_add(1, std::memory_order_relaxed) + 1;
    return id;
}

Registry *registryOf(const TavEngineState *state) {
    RegistriesGuard hold;
    for (const std::unique_ptr<Registry> &registry : registries)
        if (registry->state == state) return registry.get();
    return nullptr;
}

Registry *addRegistry(const TavEngineState *state) {
    RegistriesGuard hold;
    registries.push_back(std::unique_ptr<Registry>(new Registry{state, {}, 0}));
    return registries.back().get();
}

void dropIfUnused(Registry *registry) {
    if (!registry->playing.empty() || registry->walks) return;
    RegistriesGuard hold;
    for (size_t i = 0; i < registries.size(); ++i) {
        if (registries[i].get() != registry) continue;
        registries[i] = std::move(registries.back());
        registries.pop_back();
        return;
    }
}

// Takes entry `i` off the registry (the last entry takes its place) and
// returns it.
OneShot removeAt(Registry *registry, size_t i) {
    const OneShot shot = registry->playing[i];
    registry->playing[i] = registry->playing.back();
    registry->playing.pop_back();
    return shot;
}

// As removeAt; the registry may be gone afterwards.
OneShot takeOff(Registry *registry, size_t i) {
    const OneShot shot = removeAt(registry, i);
    dropIfUnused(registry);
    return shot;
}

size_t findShot(const Registry &registry, uint32_t id) {
    for (size_t i = 0; i < registry.playing.size(); ++i)
        if (registry.playing[i].id == id) return i;
    return registry.playing.size();
}

void *idAsData(uint32_t id) { return reinterpret_cast<void *>(static_cast<uintptr_t>(id)); }
uint32_t idOfData(void *data) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
}

// A one-shot taken off its registry ends: its owner is told, then the source
// goes back (stopped first when it was stopped early).
void finish(TavEngine *engine, const OneShot &shot, uint8_t stopped) {
    if (stopped) tavSourceStop(engine, shot.sourceIndex);
    if (shot.finished) shot.finished(engine, shot.finishedData, shot.id, stopped);
    tavSourceRelease(engine, shot.sourceIndex);
}

// The release callback of every one-shot's source. A one-shot still in its
// registry here is being ended by tavFinalize: its owner is told, and the
// source is left to the engine, which is finalising it.
void sourceFinalized(TavEngine *engine, void *data, uint16_t) {
    Registry *registry = registryOf(engine->state);
    if (!registry) return;
    const size_t i = findShot(*registry, idOfData(data));
    if (i == registry->playing.size()) return;  // ended before: nothing left to do
    const OneShot shot = takeOff(registry, i);
    if (shot.finished) shot.finished(engine, shot.finishedData, shot.id, 1);
}

// Whether OpenAL has stopped the one-shot's source. A query OpenAL does not
// answer (no current context) leaves it playing.
bool hasEnded(const TavEngineState *state, uint16_t sourceIndex) {
    ALint alState = AL_PLAYING;
    alGetSourcei(state->sources[sourceIndex].idSourceAL, AL_SOURCE_STATE, &alState);
    return alState != AL_PLAYING && alState != AL_PAUSED;
}

bool isVolume(float volume) { return volume >= 0.0f && volume <= 3.4e38f; }

}  // namespace

extern "C" {

TSND_API void tsndTick(TavEngine *engine) {
    if (!engine || !engine->state) return;
    tavTick(engine);
    Registry *registry = registryOf(engine->state);
    if (!registry || !engine->state->contextIsActive) return;
    ++registry->walks;
    // Callbacks may play and stop one-shots: the vector may change under the
    // walk, which therefore goes by index and reads the entry afresh.
    for (size_t i = 0; i < registry->playing.size() && engine->state;) {
        if (!hasEnded(engine->state, registry->playing[i].sourceIndex)) {
            ++i;
            continue;
        }
        finish(engine, takeOff(registry, i), 0);
    }
    --registry->walks;
    dropIfUnused(registry);
}

TSND_API uint32_t tsndOneShotPlay(TavEngine *engine, uint16_t bufferIndex, uint8_t groupIndex,
                                  float volume, float pitch, float pan,
                                  TsndOneShotFinishedCallback finishedCallback,
                                  void *finishedCallbackData) {
    if (!engine || !engine->state || groupIndex >= TAV_SRC_GROUPS_COUNT || !isVolume(volume) ||
        !tsnd::isPitch(pitch) || tavBufferRetainCount(engine, bufferIndex) == 0)
        return 0;
    const uint32_t id = newId();
    const uint16_t sourceIndex =
        tavSourceAssignStatic(engine, 1, groupIndex, sourceFinalized, idAsData(id));
    if (!sourceIndex) return 0;
    if (!tavSourceSetBuffer(engine, sourceIndex, bufferIndex)) {
        tavSourceRelease(engine, sourceIndex);
        return 0;
    }
    // Whatever the source's previous owner left is undone.
    tavSourceSetRepeat(engine, sourceIndex, 0);
    tavSourceSetVolume(engine, sourceIndex, volume);
    const ALuint alSource = engine->state->sources[sourceIndex].idSourceAL;
    tsnd::setPitchAL(alSource, pitch);
    tsnd::setPanAL(alSource, pan);
    tsnd::resetSourceSpace(engine, sourceIndex);

    Registry *registry = registryOf(engine->state);
    if (!registry) registry = addRegistry(engine->state);
    registry->playing.push_back(
        OneShot{id, sourceIndex, groupIndex, finishedCallback, finishedCallbackData});
    tavSourcePlay(engine, sourceIndex);
    return id;
}

TSND_API void tsndOneShotStop(TavEngine *engine, uint32_t oneShot) {
    if (!engine || !engine->state || oneShot == 0) return;
    Registry *registry = registryOf(engine->state);
    if (!registry) return;
    const size_t i = findShot(*registry, oneShot);
    if (i < registry->playing.size()) finish(engine, takeOff(registry, i), 1);
}

TSND_API void tsndOneShotStopGroup(TavEngine *engine, uint8_t groupIndex) {
    if (!engine || !engine->state) return;
    Registry *registry = registryOf(engine->state);
    if (!registry) return;
    // All of the group is taken off before the first callback, which could
    // play new sounds in the group: those go on playing.
    std::vector<OneShot> stopped;
    for (size_t i = 0; i < registry->playing.size();) {
        if (registry->playing[i].groupIndex != groupIndex) {
            ++i;
            continue;
        }
        stopped.push_back(removeAt(registry, i));
    }
    dropIfUnused(registry);
    for (const OneShot &shot : stopped) finish(engine, shot, 1);
}

TSND_API uint32_t tsndOneShotCount(TavEngine *engine) {
    if (!engine || !engine->state) return 0;
    const Registry *registry = registryOf(engine->state);
    return registry ? static_cast<uint32_t>(registry->playing.size()) : 0;
}

}  // extern "C"
