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
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "async-load.h"
#include "control.h"
#include "engine-records.h"
#include "placement.h"
#include "sound-internal.h"
#include "space.h"
#include "tavelo-audio-ext.h"

namespace {

struct OneShot {
    uint32_t id;
    uint16_t sourceIndex;
    uint8_t groupIndex;
    TsndOneShotFinishedCallback finished;
    void *finishedData;
};

struct Registry : tsnd::EngineRecord {
    std::vector<OneShot> playing;
    bool unused() const { return playing.empty(); }
};

// No end action: every one-shot leaves its registry inside tavFinalize, from
// its source's release callback, and the registry goes with the last one.
tsnd::EngineRecords<Registry> registries;

tsnd::IdCounter oneShotIds;

// Takes entry `i` off the registry (the last entry takes its place) and
// returns it.
OneShot removeAt(Registry *registry, size_t i) {
    const OneShot shot = registry->playing[i];
    registry->playing[i] = registry->playing.back();
    registry->playing.pop_back();
    return shot;
}

// As removeAt; the registry may be gone afterwards.
OneShot takeOff(TavEngine *engine, Registry *registry, size_t i) {
    const OneShot shot = removeAt(registry, i);
    registries.dropIfUnused(engine, registry);
    return shot;
}

// Puts a started one-shot in its engine's registry; false (the source given
// back, the error line written) when memory runs out.
bool enlist(TavEngine *engine, const OneShot &shot, const char *function) {
    Registry *registry = registries.obtain(engine);
    if (!registry) {
        tavSourceRelease(engine, shot.sourceIndex);
        tsnd::reportError(TSND_ERROR_OUT_OF_MEMORY, function, "(one-shot)", "out of memory");
        return false;
    }
    registry->playing.push_back(shot);
    return true;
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
    Registry *registry = registries.find(engine);
    if (!registry) return;
    const size_t i = findShot(*registry, idOfData(data));
    if (i == registry->playing.size()) return;  // ended before: nothing left to do
    const OneShot shot = takeOff(engine, registry, i);
    if (shot.finished) shot.finished(engine, shot.finishedData, shot.id, 1);
}

// Whether OpenAL has stopped the one-shot's source. A query OpenAL does not
// answer (no current context) leaves it playing.
bool hasEnded(const TavEngineState *state, uint16_t sourceIndex) {
    ALint alState = AL_PLAYING;
    alGetSourcei(state->sources[sourceIndex].idSourceAL, AL_SOURCE_STATE, &alState);
    return alState != AL_PLAYING && alState != AL_PAUSED;
}

// What a one-shot starts with, from either play call.
struct Settings {
    uint8_t groupIndex = 0;
    float volume = 1.0f;
    float pitch = 1.0f;
    float pan = 0.0f;
    float fadeInSeconds = 0.0f;
    bool positioned = false;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    tsnd::PlaySpace space;
};

// Why a play is refused, or null.
const char *refusal(TavEngine *engine, uint16_t bufferIndex, const Settings &settings) {
    if (!engine || !engine->state) return "no engine";
    if (tavBufferRetainCount(engine, bufferIndex) == 0) return "not a loaded buffer";
    if (settings.groupIndex >= TAV_SRC_GROUPS_COUNT) return "not a group (0..7)";
    if (!tsnd::isVolume(settings.volume)) return "the volume is negative or not finite";
    if (!tsnd::isPitch(settings.pitch)) return "the pitch is not above 0 and finite";
    if (!(settings.fadeInSeconds >= 0.0f) || !std::isfinite(settings.fadeInSeconds))
        return "the fade-in time is negative or not finite";
    if (settings.positioned &&
        !(std::isfinite(settings.x) && std::isfinite(settings.y) && std::isfinite(settings.z)))
        return "the position is not finite";
    return nullptr;
}

uint32_t start(TavEngine *engine, uint16_t bufferIndex, const Settings &settings,
               TsndOneShotFinishedCallback finishedCallback, void *finishedCallbackData,
               const char *function) {
    char what[32];
    std::snprintf(what, sizeof what, "buffer %u", static_cast<unsigned>(bufferIndex));
    if (const char *reason = refusal(engine, bufferIndex, settings)) {
        tsnd::refuse(TSND_ERROR_BAD_ARGUMENT, function, what, "%s", reason);
        return 0;
    }
    if (tsnd::refusesPlaySpace(engine, settings.space, function, what)) return 0;
    const uint32_t id = oneShotIds.next();
    const uint16_t sourceIndex =
        tavSourceAssignStatic(engine, 1, settings.groupIndex, sourceFinalized, idAsData(id));
    if (!sourceIndex) return 0;
    if (!tavSourceSetBuffer(engine, sourceIndex, bufferIndex)) {
        tavSourceRelease(engine, sourceIndex);
        return 0;
    }
    // Whatever the source's previous owner left is undone (its fade level
    // is 1 again with the assignment).
    tavSourceSetRepeat(engine, sourceIndex, 0);
    tavSourceSetVolume(engine, sourceIndex, settings.volume);
    tsnd::resetSourceSpace(engine, sourceIndex);
    if (!tsnd::applyPlaySpace(engine, sourceIndex, settings.space)) {
        tavSourceRelease(engine, sourceIndex);
        return 0;
    }
    const ALuint alSource = engine->state->sources[sourceIndex].idSourceAL;
    tsnd::setPitchAL(alSource, settings.pitch);
    if (settings.positioned)
        tsndSourceSetPosition(engine, sourceIndex, settings.x, settings.y, settings.z);
    else
        tsnd::setPanAL(alSource, settings.pan);
    // Silent before it plays: OpenAL Soft does not ramp a voice's first gain.
    const bool fadesIn = settings.fadeInSeconds > 0.0f;
    if (fadesIn && (!tavSourceSetGainFactor(engine, sourceIndex, 0.0f) ||
                    !tsnd::fadeSource(engine, sourceIndex, 1.0f, settings.fadeInSeconds,
                                      tsnd::FadeCurve::Linear, nullptr, nullptr))) {
        tavSourceRelease(engine, sourceIndex);
        tsnd::reportError(TSND_ERROR_OUT_OF_MEMORY, function, "(fade)", "out of memory");
        return 0;
    }

    if (!enlist(engine, OneShot{id, sourceIndex, settings.groupIndex, finishedCallback,
                                finishedCallbackData}, function))
        return 0;
    tavSourcePlay(engine, sourceIndex);
    return id;
}

// The source of a playing one-shot of this engine, or 0.
uint16_t sourceOfShot(TavEngine *engine, uint32_t oneShot) {
    if (!engine || !engine->state || oneShot == 0) return 0;
    const Registry *registry = registries.find(engine);
    if (!registry) return 0;
    const size_t i = findShot(*registry, oneShot);
    return i < registry->playing.size() ? registry->playing[i].sourceIndex : 0;
}

void fadeThenStop(TavEngine *engine, void *data, uint16_t, bool reached) {
    if (reached) tsndOneShotStop(engine, idOfData(data));
}

void fadeThenPause(TavEngine *engine, void *data, uint16_t sourceIndex, bool reached) {
    if (!reached || sourceOfShot(engine, idOfData(data)) != sourceIndex) return;
    tavSourcePause(engine, sourceIndex);
    tavSourceSetGainFactor(engine, sourceIndex, 1.0f);
}

}  // namespace

extern "C" {

TSND_API void tsndTick(TavEngine *engine) {
    if (!engine || !engine->state) return;
    tavTick(engine);
    // A stream's end callback may have ended the engine.
    if (!engine->state || !engine->state->contextIsActive) return;
    tsnd::tickStreams(engine);
    if (!engine->state) return;
    tsnd::deliverLoads(engine);
    if (!engine->state) return;
    tsnd::advanceFades(engine);
    if (!engine->state) return;
    Registry *registry = registries.find(engine);
    if (!registry) return;
    const tsnd::EngineRecords<Registry>::Walk walk(registries, engine, registry);
    // Callbacks may play and stop one-shots: the vector may change under the
    // walk, which therefore goes by index and reads the entry afresh.
    for (size_t i = 0; i < registry->playing.size() && engine->state;) {
        if (!hasEnded(engine->state, registry->playing[i].sourceIndex)) {
            ++i;
            continue;
        }
        finish(engine, takeOff(engine, registry, i), 0);
    }
}

TSND_API uint32_t tsndOneShotPlay(TavEngine *engine, uint16_t bufferIndex, uint8_t groupIndex,
                                  float volume, float pitch, float pan,
                                  TsndOneShotFinishedCallback finishedCallback,
                                  void *finishedCallbackData) {
    Settings settings;
    settings.groupIndex = groupIndex;
    settings.volume = volume;
    settings.pitch = pitch;
    settings.pan = pan;
    return start(engine, bufferIndex, settings, finishedCallback, finishedCallbackData,
                 "tsndOneShotPlay");
}

TSND_API void tsndPlayOptionsInit(TsndPlayOptions *options) {
    if (!options) return;
    *options = TsndPlayOptions{};
    options->size = sizeof(TsndPlayOptions);
    options->volume = 1.0f;
    options->pitch = 1.0f;
    options->sendLevel = 1.0f;
    options->resampler = -1;
}

TSND_API uint32_t tsndOneShotPlayWith(TavEngine *engine, uint16_t bufferIndex,
                                      const TsndPlayOptions *options,
                                      TsndOneShotFinishedCallback finishedCallback,
                                      void *finishedCallbackData) {
    static const char *const kFunction = "tsndOneShotPlayWith";
    // The first version of the record ends with z; later fields a caller
    // does not know keep their defaults.
    constexpr size_t kFirstSize = offsetof(TsndPlayOptions, z) + sizeof(float);
    if (!options || options->size < kFirstSize || options->size > sizeof(TsndPlayOptions)) {
        tsnd::refuse(TSND_ERROR_BAD_ARGUMENT, kFunction, "(options)", "%s",
                     options ? "the options' size is not one this library knows"
                             : "no options");
        return 0;
    }
    TsndPlayOptions known;
    tsndPlayOptionsInit(&known);
    std::memcpy(&known, options, options->size);
    Settings settings;
    settings.groupIndex = known.groupIndex;
    settings.volume = known.volume;
    settings.pitch = known.pitch;
    settings.pan = known.pan;
    settings.fadeInSeconds = known.fadeInSeconds;
    settings.positioned = known.positioned != 0;
    settings.x = known.x;
    settings.y = known.y;
    settings.z = known.z;
    settings.space.filter = known.filter;
    settings.space.environment = known.environment;
    settings.space.sendLevel = known.sendLevel;
    settings.space.distance = known.distance;
    settings.space.velocity[0] = known.velocityX;
    settings.space.velocity[1] = known.velocityY;
    settings.space.velocity[2] = known.velocityZ;
    settings.space.resampler = known.resampler;
    return start(engine, bufferIndex, settings, finishedCallback, finishedCallbackData, kFunction);
}

TSND_API uint8_t tsndOneShotState(TavEngine *engine, uint32_t oneShot) {
    const uint16_t sourceIndex = sourceOfShot(engine, oneShot);
    if (!sourceIndex) return TSND_ONESHOT_UNKNOWN;
    ALint alState = AL_PLAYING;
    alGetSourcei(engine->state->sources[sourceIndex].idSourceAL, AL_SOURCE_STATE, &alState);
    if (alState == AL_PAUSED) return TSND_ONESHOT_PAUSED;
    return tsnd::isFading(engine, sourceIndex) ? TSND_ONESHOT_FADING : TSND_ONESHOT_PLAYING;
}

TSND_API uint8_t tsndOneShotFade(TavEngine *engine, uint32_t oneShot, float level, float seconds,
                                 uint8_t then) {
    static const char *const kFunction = "tsndOneShotFade";
    const uint16_t sourceIndex = sourceOfShot(engine, oneShot);
    const char *reason = nullptr;
    if (!sourceIndex)
        reason = "not a playing one-shot";
    else if (!(level >= 0.0f) || !std::isfinite(level))
        reason = "the level is negative or not finite";
    else if (!(seconds >= 0.0f) || !std::isfinite(seconds))
        reason = "the time is negative or not finite";
    else if (then > TSND_FADE_RELEASE)
        reason = "unknown action after the fade";
    if (reason) {
        char what[32];
        std::snprintf(what, sizeof what, "one-shot %lu", static_cast<unsigned long>(oneShot));
        tsnd::refuse(TSND_ERROR_BAD_ARGUMENT, kFunction, what, "%s", reason);
        return 0;
    }
    tsnd::FadeDone done = nullptr;
    if (then == TSND_FADE_PAUSE) done = fadeThenPause;
    if (then == TSND_FADE_STOP || then == TSND_FADE_RELEASE) done = fadeThenStop;
    if (!tsnd::fadeSource(engine, sourceIndex, level, seconds, tsnd::FadeCurve::Linear, done,
                          idAsData(oneShot))) {
        tsnd::reportError(TSND_ERROR_OUT_OF_MEMORY, kFunction, "(fade)", "out of memory");
        return 0;
    }
    return 1;
}

TSND_API uint8_t tsndOneShotStopFaded(TavEngine *engine, uint32_t oneShot) {
    return tsndOneShotFade(engine, oneShot, 0.0f, TSND_STOP_FADE_SECONDS, TSND_FADE_STOP);
}

TSND_API void tsndOneShotPause(TavEngine *engine, uint32_t oneShot) {
    if (const uint16_t sourceIndex = sourceOfShot(engine, oneShot))
        tavSourcePause(engine, sourceIndex);
}

TSND_API void tsndOneShotResume(TavEngine *engine, uint32_t oneShot) {
    const uint16_t sourceIndex = sourceOfShot(engine, oneShot);
    if (!sourceIndex) return;
    ALint alState = 0;
    alGetSourcei(engine->state->sources[sourceIndex].idSourceAL, AL_SOURCE_STATE, &alState);
    if (alState == AL_PAUSED) tavSourcePlay(engine, sourceIndex);
}

TSND_API void tsndOneShotStop(TavEngine *engine, uint32_t oneShot) {
    if (!engine || !engine->state || oneShot == 0) return;
    Registry *registry = registries.find(engine);
    if (!registry) return;
    const size_t i = findShot(*registry, oneShot);
    if (i < registry->playing.size()) finish(engine, takeOff(engine, registry, i), 1);
}

TSND_API void tsndOneShotStopGroup(TavEngine *engine, uint8_t groupIndex) {
    if (!engine || !engine->state) return;
    Registry *registry = registries.find(engine);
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
    registries.dropIfUnused(engine, registry);
    for (const OneShot &shot : stopped) finish(engine, shot, 1);
}

TSND_API uint32_t tsndOneShotCount(TavEngine *engine) {
    if (!engine || !engine->state) return 0;
    const Registry *registry = registries.find(engine);
    return registry ? static_cast<uint32_t>(registry->playing.size()) : 0;
}

}  // extern "C"
