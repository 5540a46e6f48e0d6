// The buffer registry: reference-counted OpenAL buffers in a slot table,
// with deletion deferred to the tick.
#include "tav-internal.h"


using namespace tav;

namespace tav {

TavBuffer *bufferAt(TavEngineState *state, uint16_t bufferIndex) {
    if (!state || bufferIndex == 0 || bufferIndex >= state->buffersUse) return nullptr;
    TavBuffer *buffer = &state->buffers[bufferIndex];
    return buffer->occupied ? buffer : nullptr;
}

namespace {

// Keeps the engine's counts of created and released slots true when an
// occupied slot enters (+1) or leaves (-1) `state`.
void countBufferState(EnginePrivate *engine, uint32_t state, int32_t delta) {
    if (state == TAV_BUFFER_STATE_CREATED) engine->buffersCreated += delta;
    if (state == TAV_BUFFER_STATE_RELEASED) engine->buffersReleased += delta;
}

}  // namespace

void setBufferState(EnginePrivate *engine, TavBuffer *buffer, uint32_t newState) {
    if (engine && buffer->occupied) {
        countBufferState(engine, buffer->state, -1);
        countBufferState(engine, newState, +1);
    }
    buffer->state = newState;
}

void releaseBuffer(EnginePrivate *engine, TavBuffer *buffer) {
    if (buffer->retainCount == 0) return;  // a count never goes below 0
    if (--buffer->retainCount == 0) {
        buffer->releasedTime = 0;
        setBufferState(engine, buffer, TAV_BUFFER_STATE_RELEASED);
    }
}

}  // namespace tav

namespace {

// Frees a slot whose OpenAL buffer is gone.
void forgetBuffer(EnginePrivate *engine, TavBuffer *buffer) {
    std::free(buffer->dataPointer);
    buffer->dataPointer = nullptr;
    if (engine && buffer->occupied) {
        // The state code stays in the freed slot; only the counts forget it.
        countBufferState(engine, buffer->state, -1);
        noteSlotFreed(engine->buffersFirstFree,
                      static_cast<uint16_t>(buffer - engine->pub.buffers));
    }
    buffer->occupied = 0;
}

void destroyBuffer(EnginePrivate *engine, TavBuffer *buffer) {
    ALuint name = buffer->idBufferAL;
    alDeleteBuffers(1, &name);
    forgetBuffer(engine, buffer);
}

// A buffer OpenAL refuses to delete is still attached to a source (it was
// released once too often). Its slot stays occupied and released, so that
// its index is not handed out while OpenAL holds it, and the next ticks try
// again; the refusal is written on the first try only.
void deleteReleasedAlone(EnginePrivate *engine, TavBuffer *buffer) {
    ALuint name = buffer->idBufferAL;
    alDeleteBuffers(1, &name);
    const ALenum error = alGetError();
    if (error == AL_NO_ERROR) {
        forgetBuffer(engine, buffer);
        return;
    }
    if (buffer->releasedTime - kTickMs <= kReleasedBufferMaxAgeMs)
        logError("Tav ERROR, alDeleteBuffers failed: #%d '%s' idBufferAL(%d)\n", error,
                 alErrorText(error), static_cast<int>(name));
}

// The released buffers one tick deletes, handed to OpenAL in batches: one
// call and one error check for many buffers.
constexpr uint16_t kDeletionBatch = 64;
struct DeletionBatch {
    ALuint names[kDeletionBatch];
    TavBuffer *buffers[kDeletionBatch];
    uint16_t count;
};

// OpenAL deletes all the buffers of a call or none; when it refuses, each is
// tried alone to find the ones it will not let go of.
void flushDeletions(EnginePrivate *engine, DeletionBatch &batch) {
    if (batch.count == 0) return;
    clearPendingAlError();
    alDeleteBuffers(batch.count, batch.names);
    const bool deleted = alGetError() == AL_NO_ERROR;
    for (uint16_t i = 0; i < batch.count; ++i) {
        if (deleted)
            forgetBuffer(engine, batch.buffers[i]);
        else
            deleteReleasedAlone(engine, batch.buffers[i]);
    }
    batch.count = 0;
}

void addDeletion(EnginePrivate *engine, DeletionBatch &batch, TavBuffer *buffer) {
    batch.names[batch.count] = buffer->idBufferAL;
    batch.buffers[batch.count++] = buffer;
    if (batch.count == kDeletionBatch) flushDeletions(engine, batch);
}

uint16_t createBuffer(EnginePrivate *engine) {
    ALuint name = 0;
    const ALenum error = generateName(alGenBuffers, name);
    if (error != AL_NO_ERROR) {
        logError("Tav ERROR, alGenBuffers failed: #%d '%s' idBufferAL(%d)\n", error,
                 alErrorText(error), static_cast<int>(name));
        return 0;
    }
    TavBuffer record{};
    record.occupied = 1;
    record.retainCount = 1;
    record.idBufferAL = name;
    record.state = TAV_BUFFER_STATE_CREATED;
    TavEngineState &state = engine->pub;
    const uint16_t index = slotTableInsert(state.buffers, state.buffersUse, state.buffersSize,
                                           engine->buffersCapacity, engine->buffersFirstFree,
                                           record);
    if (!index) {
        alDeleteBuffers(1, &name);
        return 0;
    }
    countBufferState(engine, TAV_BUFFER_STATE_CREATED, +1);
    return index;
}

// Where the error state is known to be clear (right after a new buffer was
// made), the clearing call is left out.
enum class PendingErrors { Possible, AlreadyRead };

uint8_t loadBuffer(EnginePrivate *engine, TavBuffer *buffer, const TavAudioDesc *desc,
                   const void *data, uint32_t dataBytes,
                   PendingErrors pending = PendingErrors::Possible) {
    const ALenum format = alFormatOf(*desc);
    if (!format) return 0;
    void *zeros = nullptr;
    if (!data && dataBytes) {
        zeros = std::calloc(dataBytes, 1);
        if (!zeros) return 0;
        data = zeros;
    }
    if (pending == PendingErrors::Possible) clearPendingAlError();
    alBufferData(buffer->idBufferAL, format, data, static_cast<ALsizei>(dataBytes),
                 desc->samplesPerSec);
    const ALenum error = alGetError();
    std::free(zeros);
    if (error != AL_NO_ERROR) {
        logError("Tav ERROR, alBufferData failed: #%d '%s'.\n", error, alErrorText(error));
        return 0;
    }
    buffer->audioDesc = *desc;
    std::free(buffer->dataPointer);
    buffer->dataPointer = nullptr;
    buffer->dataBytes = dataBytes;
    setBufferState(engine, buffer, TAV_BUFFER_STATE_LOADED);
    return 1;
}

}  // namespace

namespace tav {

void ageReleasedBuffers(EnginePrivate *engine) {
    // Visit released slots in index order and stop once all have been seen.
    uint32_t pending = engine->buffersReleased;
    TavEngineState &state = engine->pub;
    const uint16_t use = state.buffersUse;
    DeletionBatch deletions;
    deletions.count = 0;
    for (uint16_t i = 1; i < use && pending; ++i) {
        TavBuffer &buffer = state.buffers[i];
        if (!buffer.occupied || buffer.state != TAV_BUFFER_STATE_RELEASED) continue;
        --pending;
        buffer.releasedTime += kTickMs;
        if (buffer.releasedTime > kReleasedBufferMaxAgeMs) addDeletion(engine, deletions, &buffer);
    }
    flushDeletions(engine, deletions);
}

uint32_t destroyAllBuffers(EnginePrivate *engine) {
    TavEngineState &state = engine->pub;
    if (!state.buffers) return 0;
    uint32_t destroyed = 0;
    for (uint16_t i = 1; i < state.buffersUse; ++i) {
        if (!state.buffers[i].occupied) continue;
        destroyBuffer(engine, &state.buffers[i]);
        ++destroyed;
    }
    std::free(state.buffers);
    state.buffers = nullptr;
    return destroyed;
}

}  // namespace tav

TAV_API uint16_t __tavBufferCreate(TavEngineState *state) { return createBuffer(priv(state)); }

TAV_API void __tavBufferDestroy(TavBuffer *buffer, uint16_t) {
    destroyBuffer(engineOwningBuffer(buffer), buffer);
}

TAV_API void __tavBufferRetain(TavBuffer *buffer) { ++buffer->retainCount; }

TAV_API void __tavBufferRelease(TavBuffer *buffer, uint16_t) {
    releaseBuffer(engineOwningBuffer(buffer), buffer);
}

TAV_API uint8_t __tavBufferSetData(TavEngineState *, TavBuffer *buffer,
                                   const TavAudioDesc *audioDesc, const void *data,
                                   uint32_t dataBytes) {
    return loadBuffer(engineOwningBuffer(buffer), buffer, audioDesc, data, dataBytes);
}

TAV_API uint16_t tavBufferWithData(TavEngine *engine, const TavAudioDesc *audioDesc,
                                   const void *data, uint32_t dataBytes) {
    if (!stateOf(engine) || !audioDesc) return 0;
    EnginePrivate *self = priv(engine);
    TavEngineState &state = self->pub;
    // A slot left created but never loaded (only a direct __tavBufferCreate
    // does that) is filled first.
    uint32_t candidates = self->buffersCreated;
    for (uint16_t i = 1; i < state.buffersUse && candidates; ++i) {
        TavBuffer &buffer = state.buffers[i];
        if (!buffer.occupied || buffer.state != TAV_BUFFER_STATE_CREATED) continue;
        --candidates;
        if (loadBuffer(self, &buffer, audioDesc, data, dataBytes)) {
            ++buffer.retainCount;
            return i;
        }
    }
    const uint16_t index = createBuffer(self);
    if (!index) return 0;
    TavBuffer *buffer = &state.buffers[index];
    if (!loadBuffer(self, buffer, audioDesc, data, dataBytes, PendingErrors::AlreadyRead)) {
        // The tick deletes the refused slot after the usual grace time.
        releaseBuffer(self, buffer);
        return 0;
    }
    return index;
}

TAV_API uint8_t tavBufferSetData(TavEngine *engine, uint16_t bufferIndex,
                                 const TavAudioDesc *audioDesc, const void *data,
                                 uint32_t dataBytes) {
    TavBuffer *buffer = bufferAt(stateOf(engine), bufferIndex);
    // A released buffer has no owner left to load it for; loaded again, it
    // would never be deleted.
    if (!buffer || !audioDesc || buffer->state == TAV_BUFFER_STATE_RELEASED) return 0;
    return loadBuffer(priv(engine), buffer, audioDesc, data, dataBytes);
}

TAV_API uint32_t tavBufferRetainCount(TavEngine *engine, uint16_t bufferIndex) {
    const TavBuffer *buffer = bufferAt(stateOf(engine), bufferIndex);
    return buffer ? buffer->retainCount : 0;
}

TAV_API void tavBufferRetain(TavEngine *engine, uint16_t bufferIndex) {
    TavBuffer *buffer = bufferAt(stateOf(engine), bufferIndex);
    if (buffer && buffer->retainCount) ++buffer->retainCount;
}

TAV_API void tavBufferRelease(TavEngine *engine, uint16_t bufferIndex) {
    TavBuffer *buffer = bufferAt(stateOf(engine), bufferIndex);
    if (buffer) releaseBuffer(priv(engine), buffer);
}

TAV_API float tavBufferSeconds(TavEngine *engine, uint16_t bufferIndex) {
    const TavBuffer *buffer = bufferAt(stateOf(engine), bufferIndex);
    if (!buffer) return 0.0f;
    const TavAudioDesc &desc = buffer->audioDesc;
    if (!buffer->dataBytes || !desc.bitsPerSample || !desc.channels || !desc.samplesPerSec)
        return 0.0f;
    const uint32_t bytesPerSecond =
        uint32_t(desc.samplesPerSec) * desc.channels * desc.bitsPerSample / 8;
    return static_cast<float>(buffer->dataBytes) / static_cast<float>(bytesPerSecond);
}

TAV_API TavAudioDesc tavBufferAudioDesc(TavEngine *engine, uint16_t bufferIndex) {
    const TavBuffer *buffer = bufferAt(stateOf(engine), bufferIndex);
    return buffer ? buffer->audioDesc : TavAudioDesc{};
}
