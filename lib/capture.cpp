// Capture: the default capture device read in chunks of a fixed number of
// sample frames into a ring of preallocated entries.
#include "tav-internal.h"

#include <cstring>

using namespace tav;

namespace {

void freeRing(TavEngineState *state) {
    if (!state->captureBuffers) return;
    for (uint16_t i = 0; i < state->captureBuffersSize; ++i) std::free(state->captureBuffers[i].data);
    std::free(state->captureBuffers);
    state->captureBuffers = nullptr;
    state->captureBuffersSize = 0;
    state->captureBuffersFilled = 0;
}

// Allocates a ring of `count` empty entries of `entryBytes` each. False (and
// nothing left allocated) when memory runs out.
bool allocateRing(TavEngineState *state, const TavAudioDesc &desc, uint16_t count,
                  uint32_t entryBytes) {
    auto *ring = static_cast<TavCaptureBuffer *>(std::calloc(count, sizeof(TavCaptureBuffer)));
    if (!ring) return false;
    state->captureBuffers = ring;
    state->captureBuffersSize = count;
    for (uint16_t i = 0; i < count; ++i) {
        ring[i].dataBytes = entryBytes;
        ring[i].data = std::malloc(entryBytes);
        ring[i].state = TAV_CAPTURE_STATE_EMPTY;
        ring[i].audioDesc = desc;
        if (!ring[i].data) {
            freeRing(state);
            return false;
        }
    }
    return true;
}

void freeCarry(EnginePrivate *engine) {
    std::free(engine->captureCarry);
    engine->captureCarry = nullptr;
    engine->captureCarryFrames = 0;
    engine->captureCarryCapacity = 0;
}

// Room for everything the device can hold on top of what may wait for a
// whole entry. OpenAL Soft keeps the buffer size it is given as sample
// frames, and never less than a tenth of a second.
bool allocateCarry(EnginePrivate *engine, const TavAudioDesc &desc, uint32_t entryFrames) {
    const TavEngineState &state = engine->pub;
    const uint32_t tenth = desc.samplesPerSec / 10u;
    const uint32_t deviceFrames =
        state.captureDeviceBufferSize > tenth ? state.captureDeviceBufferSize : tenth;
    engine->captureFrameBytes = uint32_t(desc.channels) * (desc.bitsPerSample / 8u);
    engine->captureCarryCapacity = deviceFrames + entryFrames;
    engine->captureCarryFrames = 0;
    engine->captureCarry = static_cast<uint8_t *>(
        std::malloc(size_t(engine->captureCarryCapacity) * engine->captureFrameBytes));
    return engine->captureCarry != nullptr;
}

void closeCaptureDevice(TavEngineState *state) {
    if (!alcCaptureCloseDevice(state->captureDevice))
        logError("Tav ERROR, alcCaptureCloseDevice failed\n");
    state->captureDeviceBufferSize = 0;
    state->captureDevice = nullptr;
    state->captureInProgress = 0;
    freeCarry(priv(state));
}

bool ringFull(const TavEngineState *state) {
    return state->captureBuffersFilled == state->captureBuffersSize;
}

// Reads everything the device holds into the carry, once that makes at
// least one whole entry; otherwise reads nothing.
//
// Never leave a part of what the device holds behind. OpenAL Soft 1.19.1's
// PulseAudio capture hands out the server's fragments (about 50 ms each)
// and keeps the fragment it has started on "peeked" - acquired from the
// memory it shares with the server - until it has been read to its end.
// When the server goes away, libpulse's own thread, holding its main loop
// lock, waits in pa_memimport_free for every acquired block to be released;
// the peeked fragment never is (the stream has failed, so pa_stream_drop
// refuses), so that thread waits for ever, and alcCaptureStop and
// alcCaptureCloseDevice then wait for its lock: tavFinalize would never
// return. Reading whole entries only (as the ring is filled) leaves such a
// fragment behind nearly every time; reading everything the device reports
// ends every read at the end of a fragment. (Shown with the capture kit:
// tests/loss_test.cpp kills the server under every kind of capture.)
//
// A read that the loss overtook may hold less than it was asked for, so it
// is not kept: the device is asked after each read whether it is still
// connected.
void readDeviceOut(EnginePrivate *engine) {
    TavEngineState &state = engine->pub;
    ALCint available = 0;
    alcGetIntegerv(state.captureDevice, ALC_CAPTURE_SAMPLES, 1, &available);
    if (available <= 0 ||
        uint32_t(available) + engine->captureCarryFrames < state.captureSamplesPerBuffer)
        return;
    const uint32_t room = engine->captureCarryCapacity - engine->captureCarryFrames;
    const uint32_t frames = uint32_t(available) < room ? uint32_t(available) : room;
    alcCaptureSamples(state.captureDevice,
                      engine->captureCarry + size_t(engine->captureCarryFrames) *
                                                 engine->captureFrameBytes,
                      static_cast<ALCsizei>(frames));
    if (!deviceConnected(state.captureDevice)) {
        noteCaptureLost(engine);
        return;
    }
    engine->captureCarryFrames += frames;
}

// Moves the oldest entry's worth of frames out of the carry into `entry`.
void takeEntryFromCarry(EnginePrivate *engine, TavCaptureBuffer &entry) {
    const uint32_t frames = engine->pub.captureSamplesPerBuffer;
    const size_t bytes = size_t(frames) * engine->captureFrameBytes;
    std::memcpy(entry.data, engine->captureCarry, bytes);
    engine->captureCarryFrames -= frames;
    std::memmove(engine->captureCarry, engine->captureCarry + bytes,
                 size_t(engine->captureCarryFrames) * engine->captureFrameBytes);
}

uint16_t ringIndexAfter(const TavEngineState *state, uint32_t first, uint32_t steps) {
    uint32_t index = first + steps;
    if (index >= state->captureBuffersSize) index -= state->captureBuffersSize;
    return static_cast<uint16_t>(index);
}

}  // namespace

namespace tav {

uint8_t openCapture(TavEngine *engine, const char *deviceName, const TavAudioDesc *audioDesc,
                    uint16_t buffersCount, uint16_t samplesPerBuffer, TavCaptureCallback callback,
                    void *callbackData) {
    TavEngineState *state = stateOf(engine);
    if (!state || !audioDesc) return 0;
    const ALenum format = alFormatOf(*audioDesc);
    if (state->captureDevice || !buffersCount || !samplesPerBuffer || !format) return 0;
    if (deviceName && !deviceListed(captureDeviceList(), deviceName)) {
        logError("Tav ERROR, tavCaptureInitWithDevice, \"%s\": no such capture device\n",
                 deviceName);
        return 0;
    }

    const uint32_t entryBytes =
        uint32_t(samplesPerBuffer) * audioDesc->channels * (audioDesc->bitsPerSample / 8);
    // The device holds two chunks; the size is given in bytes as it is.
    state->captureDeviceBufferSize = 2 * entryBytes;
    state->captureDevice = alcCaptureOpenDevice(deviceName, audioDesc->samplesPerSec, format,
                                                static_cast<ALCsizei>(state->captureDeviceBufferSize));
    if (!state->captureDevice) {
        logError("Tav ERROR, alcCaptureOpenDevice failed\n");
        state->captureDeviceBufferSize = 0;
        return 0;
    }
    state->captureFormat = *audioDesc;
    state->captureInProgress = 0;
    state->captureSamplesPerBuffer = samplesPerBuffer;
    freeRing(state);
    state->captureBuffersFirst = 0;
    state->captureBuffersFilled = 0;
    priv(state)->captureLost = false;
    if (!allocateCarry(priv(state), *audioDesc, samplesPerBuffer) ||
        !allocateRing(state, *audioDesc, buffersCount, entryBytes)) {
        closeCaptureDevice(state);
        return 0;
    }
    state->captureCallback = callback;
    state->captureCallbackData = callbackData;
    return 1;
}

}  // namespace tav

TAV_API uint8_t tavCaptureInit(TavEngine *engine, const TavAudioDesc *audioDesc,
                               uint16_t buffersCount, uint16_t samplesPerBuffer,
                               TavCaptureCallback callback, void *callbackData) {
    return openCapture(engine, nullptr, audioDesc, buffersCount, samplesPerBuffer, callback,
                       callbackData);
}

TAV_API void tavCaptureFinalize(TavEngine *engine) {
    TavEngineState *state = stateOf(engine);
    if (!state) return;
    if (state->captureDevice) {
        // A lost device has nothing left to stop.
        if (!priv(state)->captureLost) alcCaptureStop(state->captureDevice);
        closeCaptureDevice(state);
    }
    freeRing(state);
}

TAV_API uint8_t tavCaptureIsOnProgress(TavEngine *engine) {
    const TavEngineState *state = stateOf(engine);
    return state ? state->captureInProgress : 0;
}

TAV_API uint8_t tavCaptureStart(TavEngine *engine) {
    TavEngineState *state = stateOf(engine);
    if (!state || !state->captureDevice) return 0;
    // A capture device reports through its own error state, not the
    // playback context's.
    alcGetError(state->captureDevice);
    alcCaptureStart(state->captureDevice);
    const ALCenum error = alcGetError(state->captureDevice);
    if (error != ALC_NO_ERROR) {
        logError("Tav ERROR, Could not start audio capture error#(%d)\n", error);
        return 0;
    }
    state->captureInProgress = 1;
    return 1;
}

TAV_API void tavCaptureStop(TavEngine *engine) {
    TavEngineState *state = stateOf(engine);
    if (!state || !state->captureDevice) return;
    if (!priv(state)->captureLost) alcCaptureStop(state->captureDevice);
    state->captureInProgress = 0;
}

TAV_API void __tavCaptureOpenALMoveSamplesToBuffers(TavEngine *engine) {
    TavEngineState *state = engine->state;
    EnginePrivate *self = priv(state);
    // A pump from inside the capture callback (a filled-entries query)
    // hands nothing over: the ring moves on only past its oldest entry, so
    // chunks delivered by a nested pump would stay filled behind the one
    // being delivered. The delivering pump goes on with them itself.
    if (self->captureDelivering || ringFull(state)) return;
    const uint32_t chunk = state->captureSamplesPerBuffer;
    // While the carry still holds a whole entry the device is left alone:
    // the carry then never has to take more than the device can hold.
    if (self->captureCarryFrames < chunk && !self->captureLost) readDeviceOut(self);
    while (self->captureCarryFrames >= chunk && !ringFull(state)) {
        const uint16_t index =
            ringIndexAfter(state, state->captureBuffersFirst, state->captureBuffersFilled);
        TavCaptureBuffer &entry = state->captureBuffers[index];
        // The carry is up to date before the callback runs.
        takeEntryFromCarry(self, entry);
        entry.state = TAV_CAPTURE_STATE_FILLED;
        ++state->captureBuffersFilled;
        if (state->captureCallback) {
            self->captureDelivering = true;
            state->captureCallback(engine, state->captureCallbackData, entry.audioDesc, entry.data,
                                   entry.dataBytes, state->captureSamplesPerBuffer);
            self->captureDelivering = false;
            // The callback may have released entries itself, this one
            // included: the ring moves on only past an entry that is still
            // the oldest filled one.
            if (state->captureBuffersFilled && state->captureBuffersFirst == index &&
                entry.state == TAV_CAPTURE_STATE_FILLED) {
                entry.state = TAV_CAPTURE_STATE_EMPTY;
                state->captureBuffersFirst = ringIndexAfter(state, state->captureBuffersFirst, 1);
                --state->captureBuffersFilled;
            }
        }
    }
}

namespace tav {

// What the device delivered before it was lost stays: whole entries that
// wait in the carry are still put into the ring; a part of one is dropped,
// so that no entry is ever delivered half filled.
void noteCaptureLost(EnginePrivate *engine) {
    if (engine->captureLost) return;
    engine->captureLost = true;
    const uint32_t chunk = engine->pub.captureSamplesPerBuffer;
    engine->captureCarryFrames -= engine->captureCarryFrames % chunk;
    logError("Tav ERROR, alcGetIntegerv(ALC_CONNECTED): the capture device is disconnected\n");
}

}  // namespace tav

TAV_API uint16_t tavCaptureFilledBuffersCount(TavEngine *engine) {
    TavEngineState *state = stateOf(engine);
    if (!state || !state->captureDevice) return 0;
    __tavCaptureOpenALMoveSamplesToBuffers(engine);
    return state->captureBuffersFilled;
}

TAV_API uint32_t tavCaptureFilledBuffersSamples(TavEngine *engine) {
    TavEngineState *state = stateOf(engine);
    if (!state || !state->captureDevice) return 0;
    __tavCaptureOpenALMoveSamplesToBuffers(engine);
    return state->captureBuffersFilled * state->captureSamplesPerBuffer;
}

TAV_API float tavCaptureFilledBuffersSeconds(TavEngine *engine) {
    TavEngineState *state = stateOf(engine);
    if (!state || !state->captureDevice || !state->captureFormat.samplesPerSec) return 0.0f;
    return static_cast<float>(tavCaptureFilledBuffersSamples(engine)) /
           static_cast<float>(state->captureFormat.samplesPerSec);
}

TAV_API void tavCaptureFilledBuffersRelease(TavEngine *engine, uint32_t count) {
    TavEngineState *state = stateOf(engine);
    if (!state) return;
    const uint32_t n = count < state->captureBuffersFilled ? count : state->captureBuffersFilled;
    for (uint32_t i = 0; i < n; ++i)
        state->captureBuffers[ringIndexAfter(state, state->captureBuffersFirst, i)].state =
            TAV_CAPTURE_STATE_EMPTY;
    state->captureBuffersFirst = ringIndexAfter(state, state->captureBuffersFirst, n);
    state->captureBuffersFilled = static_cast<uint16_t>(state->captureBuffersFilled - n);
}
