// Capture: the default capture device read in chunks of a fixed number of
// sample frames into a ring of preallocated entries.
#include "tav-internal.h"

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

void closeCaptureDevice(TavEngineState *state) {
    if (!alcCaptureCloseDevice(state->captureDevice))
        logError("Tav ERROR, alcCaptureCloseDevice failed\n");
    state->captureDeviceBufferSize = 0;
    state->captureDevice = nullptr;
    state->captureInProgress = 0;
}

uint16_t ringIndexAfter(const TavEngineState *state, uint32_t first, uint32_t steps) {
    uint32_t index = first + steps;
    if (index >= state->captureBuffersSize) index -= state->captureBuffersSize;
    return static_cast<uint16_t>(index);
}

}  // namespace

TAV_API uint8_t tavCaptureInit(TavEngine *engine, const TavAudioDesc *audioDesc,
                               uint16_t buffersCount, uint16_t samplesPerBuffer,
                               TavCaptureCallback callback, void *callbackData) {
    TavEngineState *state = stateOf(engine);
    if (!state || !audioDesc) return 0;
    const ALenum format = alFormatOf(*audioDesc);
    if (state->captureDevice || !buffersCount || !samplesPerBuffer || !format) return 0;

    const uint32_t entryBytes =
        uint32_t(samplesPerBuffer) * audioDesc->channels * (audioDesc->bitsPerSample / 8);
    // The device holds two chunks; the size is given in bytes as it is.
    state->captureDeviceBufferSize = 2 * entryBytes;
    state->captureDevice = alcCaptureOpenDevice(nullptr, audioDesc->samplesPerSec, format,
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
    if (!allocateRing(state, *audioDesc, buffersCount, entryBytes)) {
        closeCaptureDevice(state);
        return 0;
    }
    state->captureCallback = callback;
    state->captureCallbackData = callbackData;
    return 1;
}

TAV_API void tavCaptureFinalize(TavEngine *engine) {
    TavEngineState *state = stateOf(engine);
    if (!state) return;
    if (state->captureDevice) {
        alcCaptureStop(state->captureDevice);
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
    alcCaptureStop(state->captureDevice);
    state->captureInProgress = 0;
}

TAV_API void __tavCaptureOpenALMoveSamplesToBuffers(TavEngine *engine) {
    TavEngineState *state = engine->state;
    if (state->captureBuffersFilled == state->captureBuffersSize) return;
    ALCint available = 0;
    alcGetIntegerv(state->captureDevice, ALC_CAPTURE_SAMPLES, 1, &available);
    const ALCint chunk = static_cast<ALCint>(state->captureSamplesPerBuffer);
    while (available >= chunk && state->captureBuffersFilled != state->captureBuffersSize) {
        const uint16_t index =
            ringIndexAfter(state, state->captureBuffersFirst, state->captureBuffersFilled);
        TavCaptureBuffer &entry = state->captureBuffers[index];
        alcCaptureSamples(state->captureDevice, entry.data, chunk);
        entry.state = TAV_CAPTURE_STATE_FILLED;
        ++state->captureBuffersFilled;
        available -= chunk;
        if (state->captureCallback) {
            state->captureCallback(engine, state->captureCallbackData, entry.audioDesc, entry.data,
                                   entry.dataBytes, state->captureSamplesPerBuffer);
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
