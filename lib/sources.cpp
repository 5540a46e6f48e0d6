// Sources: the registry and assignment, the per-source buffer queue,
// playback control and queries, and the source groups.
#include "tav-internal.h"

#include <cstring>

using namespace tav;

namespace tav {

TavSource *assignedSourceAt(TavEngineState *state, uint16_t sourceIndex) {
    if (!state || sourceIndex == 0 || sourceIndex >= state->sourcesUse) return nullptr;
    TavSource *source = &state->sources[sourceIndex];
    return source->occupied && source->retainCount ? source : nullptr;
}

float gainFactorOf(EnginePrivate *engine, const TavSource &source, uint16_t sourceIndex) {
    const float own = sourceIndex < engine->sourceExtrasSize
                          ? engine->sourceExtras[sourceIndex].gainFactor
                          : 1.0f;
    const float group = source.groupIndex < TAV_SRC_GROUPS_COUNT
                            ? engine->groupGainFactors[source.groupIndex]
                            : 1.0f;
    return group * own;
}

void applyGain(EnginePrivate *engine, uint16_t sourceIndex) {
    const TavSource &source = engine->pub.sources[sourceIndex];
    // A group index outside the table has no volume: such a source is silent.
    const bool known = source.groupIndex < TAV_SRC_GROUPS_COUNT;
    const TavSrcGroup group = known ? __tavSrcGroups[source.groupIndex] : TavSrcGroup{};
    alSourcef(source.idSourceAL, AL_GAIN,
              gainOf(source.volume, group.enabled, group.volume) *
                  gainFactorOf(engine, source, sourceIndex));
}

void noteAssignment(EnginePrivate *engine, uint16_t sourceIndex) {
    if (sourceIndex >= engine->sourceExtrasSize) return;
    engine->sourceExtras[sourceIndex] = SourceExtra{1.0f, nextSerial()};
}

}  // namespace tav

namespace {

uint16_t indexOf(const TavEngineState *state, const TavSource *source, uint16_t given) {
    if (state->sources && source >= state->sources && source < state->sources + state->sourcesUse)
        return static_cast<uint16_t>(source - state->sources);
    return given;
}

ALint sourceState(const TavSource &source) {
    ALint alState = 0;
    alGetSourcei(source.idSourceAL, AL_SOURCE_STATE, &alState);
    return alState;
}

// Makes sure the queue has room for one more entry, growing it by 4. False
// when the queue is at its largest or the array cannot grow.
bool reserveQueueEntry(TavSource *source) {
    if (source->queueUse < source->queueSize) return true;
    if (source->queueSize >= kQueueLimit) return false;
    const uint16_t size = static_cast<uint16_t>(source->queueSize + kQueueGrowth);
    auto *grown = static_cast<uint16_t *>(std::realloc(source->queue, size * sizeof(uint16_t)));
    if (!grown) return false;
    source->queue = grown;
    source->queueSize = size;
    return true;
}

// Appends an entry and takes the queue's reference on the buffer.
bool addQueueEntry(EnginePrivate *engine, TavSource *source, TavBuffer *buffer,
                   uint16_t bufferIndex) {
    if (!reserveQueueEntry(source)) return false;
    source->queue[source->queueUse++] = bufferIndex;
    ++buffer->retainCount;
    setBufferState(engine, buffer, TAV_BUFFER_STATE_QUEUED);
    return true;
}

// Gives back the buffers of entries [first, first + count): each goes back to
// state 51 (unless already released) and loses the queue's reference. Entries that no longer name a
// buffer are dropped silently. With `unqueue`, each is also unqueued from the
// OpenAL source.
void giveBackEntries(EnginePrivate *engine, TavSource *source, uint32_t first, uint32_t count,
                     bool unqueue) {
    TavEngineState &state = engine->pub;
    for (uint32_t i = first; i < first + count; ++i) {
        TavBuffer *buffer = bufferAt(&state, source->queue[i]);
        if (!buffer) continue;
        // One released too often while attached stays released: the tick
        // deletes it once OpenAL has let go of it.
        if (buffer->state != TAV_BUFFER_STATE_RELEASED)
            setBufferState(engine, buffer, TAV_BUFFER_STATE_LOADED);
        if (unqueue) {
            ALuint name = buffer->idBufferAL;
            alSourceUnqueueBuffers(source->idSourceAL, 1, &name);
        }
        releaseBuffer(engine, buffer);
    }
}

void endQueueIfEmpty(TavSource *source) {
    if (source->queueUse == 0) source->queueType = TAV_QUEUE_NONE;
}

// Takes entries [first, first + count) out of the record, giving their
// buffers back (and, with `unqueue`, unqueueing each from OpenAL).
void removeEntries(EnginePrivate *engine, TavSource *source, uint32_t first, uint32_t count,
                   bool unqueue) {
    giveBackEntries(engine, source, first, count, unqueue);
    const uint32_t after = source->queueUse - first - count;
    std::memmove(source->queue + first, source->queue + first + count, after * sizeof(uint16_t));
    source->queueUse = static_cast<uint16_t>(source->queueUse - count);
    endQueueIfEmpty(source);
}

void removeOldest(EnginePrivate *engine, TavSource *source, uint32_t count, bool unqueue = true) {
    if (count > source->queueUse) count = source->queueUse;
    if (count == 0) return;
    removeEntries(engine, source, 0, count, unqueue);
}

// Detaches everything. OpenAL lets go of buffers only on a source that is
// stopped or was never played, and a stream that was never played reports
// none of its buffers as processed: so a playing or paused source is stopped
// and all buffers are detached at once. The request to play stays, so the
// next attach or append restarts it.
void clearQueue(EnginePrivate *engine, TavSource *source) {
    if (source->queueType == TAV_QUEUE_NONE) return;
    const ALint alState = sourceState(*source);
    if (alState == AL_PLAYING || alState == AL_PAUSED) alSourceStop(source->idSourceAL);
    alSourcei(source->idSourceAL, AL_BUFFER, 0);
    giveBackEntries(engine, source, 0, source->queueUse, false);
    source->queueUse = 0;
    source->queueType = TAV_QUEUE_NONE;
}

// Takes the `count` oldest buffers, which OpenAL has played, off a stream
// and counts them for the next report. Without `unqueue` OpenAL has already
// let go of them.
void takeOffPlayed(EnginePrivate *engine, TavSource *source, uint32_t count,
                   bool unqueue = true) {
    removeOldest(engine, source, count, unqueue);
    source->buffersUnqueuedPending = static_cast<uint16_t>(source->buffersUnqueuedPending + count);
    engine->reportsMayBePending = true;
}

// A lost playback device stops every source, and OpenAL Soft then reports
// every buffer queued on a stream as processed, played or not. A stream that
// seems to have played out whole therefore keeps its buffers unless the
// device is still there (the question costs one call, only when a stream ran
// dry; the tick reports the loss itself).
bool playbackGone(EnginePrivate *engine) {
    return engine->playbackLost || !deviceConnected(engine->pub.device);
}

// Takes the buffers OpenAL reports as played off a stream source.
void reclaimPlayedBuffers(EnginePrivate *engine, TavSource *source) {
    ALint processed = 0;
    alGetSourceiv(source->idSourceAL, AL_BUFFERS_PROCESSED, &processed);
    if (processed <= 0) return;
    if (static_cast<uint32_t>(processed) >= source->queueUse && playbackGone(engine)) return;
    takeOffPlayed(engine, source, static_cast<uint32_t>(processed));
}

// Takes entries [first, first + count) off the queue and leaves OpenAL's
// queue equal to the record's. OpenAL lets go only of the oldest buffers it
// has played; for anything else every buffer is taken off the OpenAL source
// and the ones left are queued again. A stopped source counts every buffer
// it holds as played and a rewound one none, so a running (playing or
// paused) stream is stopped and rewound: the buffers left that it had
// already played come off as played (the tick reports them), and a playing
// stream starts again at the oldest buffer left that it had not played. A
// paused one stays stopped there until it is played again.
void trimQueue(EnginePrivate *engine, TavSource *source, uint32_t first, uint32_t count) {
    const ALint alState = sourceState(*source);
    ALint played = 0;
    alGetSourceiv(source->idSourceAL, AL_BUFFERS_PROCESSED, &played);
    const uint32_t processed = played > 0 ? static_cast<uint32_t>(played) : 0;
    if (first == 0 && count <= processed) {
        removeEntries(engine, source, 0, count, true);
        return;
    }
    const bool running = alState == AL_PLAYING || alState == AL_PAUSED;
    if (running) alSourceStop(source->idSourceAL);
    alSourcei(source->idSourceAL, AL_BUFFER, 0);
    removeEntries(engine, source, first, count, false);
    if (running) {
        // The entries before `first` are the ones left from before the cut.
        const uint32_t playedLeft =
            first == 0 ? 0 : (processed < first ? processed : first);
        if (playedLeft) takeOffPlayed(engine, source, playedLeft, false);
        alSourceRewind(source->idSourceAL);
    }
    TavEngineState &state = engine->pub;
    for (uint16_t i = 0; i < source->queueUse; ++i) {
        const TavBuffer *buffer = bufferAt(&state, source->queue[i]);
        if (!buffer) continue;
        ALuint name = buffer->idBufferAL;
        alSourceQueueBuffers(source->idSourceAL, 1, &name);
    }
    if (alState == AL_PLAYING && source->queueUse) alSourcePlay(source->idSourceAL);
}

bool holdsStream(const TavSource &source) {
    return source.occupied && source.queueUse != 0 && source.queueType == TAV_QUEUE_STREAM;
}

// A source asked to play starts again when something new is attached.
void restartIfRequested(const TavSource &source) {
    if (source.playRequested && sourceState(source) != AL_PLAYING)
        alSourcePlay(source.idSourceAL);
}

// The sum of f(buffer) over the queue's buffers that can be measured.
template <typename Total, typename Measure>
Total sumOverQueue(TavEngineState *state, const TavSource &source, Measure measure) {
    Total total = 0;
    for (uint16_t i = 0; i < source.queueUse; ++i) {
        const TavBuffer *buffer = bufferAt(state, source.queue[i]);
        if (buffer && buffer->audioDesc.blockAlign) total += measure(*buffer);
    }
    return total;
}

void setGroupGains(TavEngineState *state, uint8_t groupIndex, uint8_t enabled, float volume) {
    for (uint16_t i = 1; i < state->sourcesUse; ++i) {
        const TavSource &source = state->sources[i];
        if (source.occupied && source.groupIndex == groupIndex)
            alSourcef(source.idSourceAL, AL_GAIN,
                      gainOf(source.volume, enabled, volume) *
                          gainFactorOf(priv(state), source, i));
    }
}

}  // namespace

namespace tav {

void reportUnqueuedBuffers(TavEngine *engine) {
    EnginePrivate *self = priv(engine);
    if (!self->reportsMayBePending) return;
    // Reclaims made by callbacks during the walk set the flag again.
    self->reportsMayBePending = false;
    bool leftPending = false;
    TavEngineState *state = engine->state;
    const uint16_t use = state->sourcesUse;
    for (uint16_t i = 1; i < use; ++i) {
        TavSource &source = state->sources[i];
        if (!source.occupied || !source.buffersUnqueuedPending) continue;
        if (!source.retainCount) {
            leftPending = true;  // an idle pooled source keeps its count
            continue;
        }
        // The reported count is taken off before the owner is told: the
        // callback may end this assignment, and a new one may take the slot
        // with a count of its own. Buffers reclaimed during the callback are
        // counted afresh and flag the next walk.
        const uint16_t count = source.buffersUnqueuedPending;
        source.buffersUnqueuedPending = 0;
        if (!source.bufferUnqueuedCallback) continue;
        source.bufferUnqueuedCallback(engine, source.bufferUnqueuedCallbackData, i, count);
        // The callback may have ended the engine (tavFinalize), perhaps
        // starting another on the same handle: nothing of the state this
        // walk began with is left to walk.
        if (engine->state != state) return;
    }
    if (leftPending) self->reportsMayBePending = true;
}

uint32_t finalizeAllSources(TavEngine *engine) {
    TavEngineState *state = engine->state;
    if (!state->sources) return 0;
    uint32_t finalized = 0;
    // A release callback may assign a new source, in a slot the walk has
    // already passed or beyond the use count it started with: walk again
    // until a walk finds nothing left.
    for (bool found = true; found;) {
        found = false;
        for (uint16_t i = 1; i < state->sourcesUse; ++i) {
            if (!state->sources[i].occupied) continue;
            __tavSourceFinalize(engine, &state->sources[i], i, 0);
            ++finalized;
            found = true;
        }
    }
    std::free(state->sources);
    state->sources = nullptr;
    return finalized;
}

}  // namespace tav

// --- Records and assignment -------------------------------------------------

TAV_API void __tavSourceInit(TavSource *source) {
    *source = TavSource{};
    source->occupied = 1;
    source->queueType = TAV_QUEUE_NONE;
    source->volume = 1.0f;
    source->retainCount = 1;
}

TAV_API uint16_t __tavSourceAdd(TavEngineState *state, const TavSource *source) {
    EnginePrivate *self = priv(state);
    if (source->buffersUnqueuedPending) self->reportsMayBePending = true;
    return slotTableInsert(state->sources, state->sourcesUse, state->sourcesSize,
                           self->sourcesCapacity, self->sourcesFirstFree, *source);
}

TAV_API uint16_t __tavSourceAssign(TavEngine *engine, uint8_t reuseFromPool, uint8_t groupIndex,
                                   TavSourceReleaseCallback releaseCallback,
                                   void *releaseCallbackData, uint16_t,
                                   TavBufferUnqueuedCallback bufferUnqueuedCallback,
                                   void *bufferUnqueuedCallbackData) {
    if (groupIndex >= TAV_SRC_GROUPS_COUNT) return 0;
    TavEngineState *state = engine->state;
    for (uint16_t i = 1; reuseFromPool && i < state->sourcesUse; ++i) {
        TavSource *source = &state->sources[i];
        if (!source->occupied || source->retainCount || !source->isReusable) continue;
        if (source->releaseCallback) {
            // Cleared first: an assignment made by the callback must not
            // call it again.
            const TavSourceReleaseCallback previous = source->releaseCallback;
            source->releaseCallback = nullptr;
            previous(engine, source->releaseCallbackData, i);
            source = &state->sources[i];
            if (source->retainCount) continue;  // the callback took this slot
        }
        source->groupIndex = groupIndex;
        source->releaseCallback = releaseCallback;
        source->releaseCallbackData = releaseCallbackData;
        source->bufferUnqueuedCallback = bufferUnqueuedCallback;
        source->bufferUnqueuedCallbackData = bufferUnqueuedCallbackData;
        // What the source's previous owner had not been told of is no
        // business of the new one.
        source->buffersUnqueuedPending = 0;
        source->retainCount = 1;
        noteAssignment(priv(state), i);
        applyGain(priv(state), i);
        return i;
    }

    ALuint id = 0;
    const ALenum error = generateName(alGenSources, id);
    if (error != AL_NO_ERROR) {
        logError("Tav ERROR, alGenSources failed with error #%d\n", error);
        return 0;
    }
    TavSource record;
    __tavSourceInit(&record);
    record.idSourceAL = id;
    record.groupIndex = groupIndex;
    record.releaseCallback = releaseCallback;
    record.releaseCallbackData = releaseCallbackData;
    record.bufferUnqueuedCallback = bufferUnqueuedCallback;
    record.bufferUnqueuedCallbackData = bufferUnqueuedCallbackData;
    const uint16_t index = __tavSourceAdd(state, &record);
    if (!index) {
        alDeleteSources(1, &id);
        return 0;
    }
    noteAssignment(priv(state), index);
    applyGain(priv(state), index);
    return index;
}

TAV_API void __tavSourceRetain(TavSource *source) { ++source->retainCount; }

TAV_API void __tavSourceRelease(TavEngine *engine, TavSource *source, uint16_t sourceIndex) {
    if (source->retainCount == 0) return;  // a count never goes below 0
    if (--source->retainCount == 0)
        __tavSourceFinalize(engine, source, sourceIndex, source->isReusable);
}

TAV_API void __tavSourceFinalize(TavEngine *engine, TavSource *source, uint16_t sourceIndex,
                                 uint8_t keepForReuse) {
    TavEngineState *state = engine->state;
    const uint16_t index = indexOf(state, source, sourceIndex);
    if (source->playRequested) alSourceStop(source->idSourceAL);
    if (source->queue) {
        clearQueue(priv(state), source);
        std::free(source->queue);
        source->queue = nullptr;
        source->queueUse = 0;
        source->queueSize = 0;
    }
    // The record is brought to its final state before the owner is told:
    // a pooled source is idle again during the callback, and an assignment
    // made by the callback may take it for its new owner.
    const TavSourceReleaseCallback releaseCallback = source->releaseCallback;
    void *const releaseCallbackData = source->releaseCallbackData;
    source->releaseCallback = nullptr;
    source->releaseCallbackData = nullptr;
    // Back in the pool, a source does not start by itself for its next
    // owner when a buffer is attached.
    if (keepForReuse) source->playRequested = 0;
    if (releaseCallback) releaseCallback(engine, releaseCallbackData, index);
    if (keepForReuse) return;
    source = &state->sources[index];  // the callback may have moved the table
    alDeleteSources(1, &source->idSourceAL);
    source->idSourceAL = 0;
    source->occupied = 0;
    noteSlotFreed(priv(state)->sourcesFirstFree, index);
}

TAV_API uint16_t tavSourceAssignStatic(TavEngine *engine, uint8_t reuseFromPool,
                                       uint8_t groupIndex,
                                       TavSourceReleaseCallback releaseCallback,
                                       void *releaseCallbackData) {
    if (!stateOf(engine)) return 0;
    return __tavSourceAssign(engine, reuseFromPool, groupIndex, releaseCallback,
                             releaseCallbackData, 1, nullptr, nullptr);
}

TAV_API uint16_t tavSourceAssignStream(TavEngine *engine, uint8_t reuseFromPool,
                                       uint8_t groupIndex,
                                       TavSourceReleaseCallback releaseCallback,
                                       void *releaseCallbackData, uint16_t queueSizeHint,
                                       TavBufferUnqueuedCallback bufferUnqueuedCallback,
                                       void *bufferUnqueuedCallbackData) {
    if (!stateOf(engine)) return 0;
    return __tavSourceAssign(engine, reuseFromPool, groupIndex, releaseCallback,
                             releaseCallbackData, queueSizeHint, bufferUnqueuedCallback,
                             bufferUnqueuedCallbackData);
}

TAV_API uint32_t tavSourceRetainCount(TavEngine *engine, uint16_t sourceIndex) {
    const TavSource *source = assignedSourceAt(stateOf(engine), sourceIndex);
    return source ? source->retainCount : 0;
}

TAV_API void tavSourceRetain(TavEngine *engine, uint16_t sourceIndex) {
    TavSource *source = assignedSourceAt(stateOf(engine), sourceIndex);
    if (source) __tavSourceRetain(source);
}

TAV_API void tavSourceRelease(TavEngine *engine, uint16_t sourceIndex) {
    TavSource *source = assignedSourceAt(stateOf(engine), sourceIndex);
    if (source) __tavSourceRelease(engine, source, sourceIndex);
}

// --- Buffer queue -------------------------------------------------------------

TAV_API void __tavSrcQueueAddBuffer(TavSource *source, TavBuffer *buffer, uint16_t bufferIndex) {
    addQueueEntry(engineOwningBuffer(buffer), source, buffer, bufferIndex);
}

TAV_API void __tavSrcQueueSetUniqueBuffer(TavSource *source, TavBuffer *buffer,
                                          uint16_t bufferIndex) {
    if (addQueueEntry(engineOwningBuffer(buffer), source, buffer, bufferIndex))
        source->queueType = TAV_QUEUE_STATIC;
}

TAV_API void __tavSrcQueueAddStreamBuffer(TavSource *source, TavBuffer *buffer,
                                          uint16_t bufferIndex) {
    if (addQueueEntry(engineOwningBuffer(buffer), source, buffer, bufferIndex))
        source->queueType = TAV_QUEUE_STREAM;
}

TAV_API void __tavSrcQueueClear(TavEngineState *state, TavSource *source, uint16_t) {
    clearQueue(priv(state), source);
}

TAV_API void __tavSrcQueueRemoveBuffersOldest(TavEngineState *state, TavSource *source, uint16_t,
                                              uint32_t count) {
    if (count > source->queueUse) count = source->queueUse;
    if (count) trimQueue(priv(state), source, 0, count);
}

TAV_API void __tavSrcQueueRemoveBuffersNewest(TavEngineState *state, TavSource *source, uint16_t,
                                              uint32_t count) {
    if (count > source->queueUse) count = source->queueUse;
    if (count) trimQueue(priv(state), source, source->queueUse - count, count);
}

TAV_API void __tavSreamsOpenALRemoveProcecedBuffers(TavEngine *engine) {
    TavEngineState *state = engine->state;
    for (uint16_t i = 1; i < state->sourcesUse; ++i) {
        if (holdsStream(state->sources[i])) reclaimPlayedBuffers(priv(state), &state->sources[i]);
    }
}

TAV_API uint16_t __tavSrcQueueFirstBuffer(TavSource *source) {
    return source->queueUse ? source->queue[0] : 0;
}

TAV_API uint8_t tavSourceSetBuffer(TavEngine *engine, uint16_t sourceIndex, uint16_t bufferIndex) {
    TavSource *source = assignedSourceAt(stateOf(engine), sourceIndex);
    if (!source) return 0;
    clearQueue(priv(engine), source);
    if (bufferIndex == 0) {
        alSourcei(source->idSourceAL, AL_BUFFER, 0);
        return 1;
    }
    TavBuffer *buffer = bufferAt(engine->state, bufferIndex);
    if (!buffer || !reserveQueueEntry(source)) return 0;
    clearPendingAlError();
    alSourcei(source->idSourceAL, AL_BUFFER, static_cast<ALint>(buffer->idBufferAL));
    if (alGetError() != AL_NO_ERROR) return 0;
    addQueueEntry(priv(engine), source, buffer, bufferIndex);
    source->queueType = TAV_QUEUE_STATIC;
    restartIfRequested(*source);
    return 1;
}

TAV_API uint8_t tavSourceStreamAppendBuffer(TavEngine *engine, uint16_t sourceIndex,
                                            uint16_t bufferIndex) {
    TavSource *source = assignedSourceAt(stateOf(engine), sourceIndex);
    if (!source) return 0;
    TavBuffer *buffer = bufferAt(engine->state, bufferIndex);
    if (!buffer || buffer->state != TAV_BUFFER_STATE_LOADED || !reserveQueueEntry(source)) return 0;
    // A stream that ran dry still holds what it played; restarting it would
    // play that again. Take it off first (OpenAL would also count the new
    // buffer as processed if it were queued onto the stopped source first).
    if (holdsStream(*source) && sourceState(*source) == AL_STOPPED)
        reclaimPlayedBuffers(priv(engine), source);
    clearPendingAlError();
    ALuint name = buffer->idBufferAL;
    alSourceQueueBuffers(source->idSourceAL, 1, &name);
    const ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        logError("Tav ERROR, ERROR '%s' alSourceQueueBuffers\n", alErrorText(error));
        return 0;
    }
    addQueueEntry(priv(engine), source, buffer, bufferIndex);
    source->queueType = TAV_QUEUE_STREAM;
    if (source->playRequested) {
        const ALint alState = sourceState(*source);
        // Stopped with older buffers still queued: the mixer ran out of
        // sound between the check above and the queueing, so everything
        // before the new buffer has been played (and OpenAL now reports all
        // of it processed). Only the new buffer may play on the restart.
        if (alState == AL_STOPPED && source->queueUse > 1 && !playbackGone(priv(engine)))
            takeOffPlayed(priv(engine), source, source->queueUse - 1u);
        if (alState != AL_PLAYING) alSourcePlay(source->idSourceAL);
    }
    return 1;
}

TAV_API uint8_t tavSourceEmptyQueue(TavEngine *engine, uint16_t sourceIndex) {
    TavSource *source = assignedSourceAt(stateOf(engine), sourceIndex);
    if (!source) return 0;
    clearQueue(priv(engine), source);
    return 1;
}

TAV_API uint8_t tavSourceHaveBuffer(TavEngine *engine, uint16_t sourceIndex, uint16_t bufferIndex) {
    const TavSource *source = assignedSourceAt(stateOf(engine), sourceIndex);
    if (!source) return 0;
    for (uint16_t i = 0; i < source->queueUse; ++i)
        if (source->queue[i] == bufferIndex) return 1;
    return 0;
}

// --- Playback control and queries ----------------------------------------------

TAV_API void tavSourceSetRepeat(TavEngine *engine, uint16_t sourceIndex, uint8_t repeat) {
    const TavSource *source = assignedSourceAt(stateOf(engine), sourceIndex);
    if (source) alSourcei(source->idSourceAL, AL_LOOPING, repeat ? AL_TRUE : AL_FALSE);
}

TAV_API uint32_t tavSourceGetSamples(TavEngine *engine, uint16_t sourceIndex) {
    const TavSource *source = assignedSourceAt(stateOf(engine), sourceIndex);
    if (!source) return 0;
    return sumOverQueue<uint32_t>(engine->state, *source, [](const TavBuffer &buffer) {
        return buffer.dataBytes / buffer.audioDesc.blockAlign;
    });
}

TAV_API uint32_t tavSourceGetBytes(TavEngine *engine, uint16_t sourceIndex) {
    const TavSource *source = assignedSourceAt(stateOf(engine), sourceIndex);
    if (!source) return 0;
    return sumOverQueue<uint32_t>(engine->state, *source,
                                  [](const TavBuffer &buffer) { return buffer.dataBytes; });
}

TAV_API float tavSourceGetSeconds(TavEngine *engine, uint16_t sourceIndex) {
    const TavSource *source = assignedSourceAt(stateOf(engine), sourceIndex);
    if (!source) return 0.0f;
    return sumOverQueue<float>(engine->state, *source, [](const TavBuffer &buffer) {
        const TavAudioDesc &desc = buffer.audioDesc;
        if (!desc.samplesPerSec) return 0.0f;
        return static_cast<float>(buffer.dataBytes) / static_cast<float>(desc.blockAlign) /
               static_cast<float>(desc.samplesPerSec);
    });
}

TAV_API float tavSourceGetVoume(TavEngine *engine, uint16_t sourceIndex) {
    const TavSource *source = assignedSourceAt(stateOf(engine), sourceIndex);
    return source ? source->volume : 0.0f;
}

TAV_API void tavSourceSetVolume(TavEngine *engine, uint16_t sourceIndex, float volume) {
    TavSource *source = assignedSourceAt(stateOf(engine), sourceIndex);
    if (!source) return;
    source->volume = volume;
    applyGain(priv(engine), sourceIndex);
}

TAV_API uint16_t tavSourceGetBuffersCount(TavEngine *engine, uint16_t sourceIndex) {
    const TavSource *source = assignedSourceAt(stateOf(engine), sourceIndex);
    return source ? source->queueUse : 0;
}

namespace {

// The OpenAL integer property of a source that holds at least one buffer.
uint32_t queriedOffset(TavEngineState *state, uint16_t sourceIndex, ALenum property) {
    const TavSource *source = assignedSourceAt(state, sourceIndex);
    if (!source || !source->queueUse) return 0;
    ALint value = 0;
    alGetSourcei(source->idSourceAL, property, &value);
    return static_cast<uint32_t>(value);
}

}  // namespace

TAV_API uint32_t tavSourceGetOffsetSamples(TavEngine *engine, uint16_t sourceIndex) {
    return queriedOffset(stateOf(engine), sourceIndex, AL_SAMPLE_OFFSET);
}

TAV_API uint32_t tavSourceGetOffsetBytes(TavEngine *engine, uint16_t sourceIndex) {
    return queriedOffset(stateOf(engine), sourceIndex, AL_BYTE_OFFSET);
}

TAV_API void tavSourceSetOffsetSamples(TavEngine *engine, uint16_t sourceIndex, uint32_t offset) {
    const TavSource *source = assignedSourceAt(stateOf(engine), sourceIndex);
    if (source && source->queueUse)
        alSourcei(source->idSourceAL, AL_SAMPLE_OFFSET, static_cast<ALint>(offset));
}

TAV_API void tavSourcePlay(TavEngine *engine, uint16_t sourceIndex) {
    TavSource *source = assignedSourceAt(stateOf(engine), sourceIndex);
    if (!source) return;
    if (source->queueUse) alSourcePlay(source->idSourceAL);
    source->playRequested = 1;
}

TAV_API uint8_t tavSourceIsPlaying(TavEngine *engine, uint16_t sourceIndex) {
    const TavSource *source = assignedSourceAt(stateOf(engine), sourceIndex);
    return source && sourceState(*source) == AL_PLAYING ? 1 : 0;
}

TAV_API void tavSourcePause(TavEngine *engine, uint16_t sourceIndex) {
    TavSource *source = assignedSourceAt(stateOf(engine), sourceIndex);
    if (!source) return;
    alSourcePause(source->idSourceAL);
    source->playRequested = 1;
}

TAV_API void tavSourceStop(TavEngine *engine, uint16_t sourceIndex) {
    TavSource *source = assignedSourceAt(stateOf(engine), sourceIndex);
    if (!source) return;
    alSourceStop(source->idSourceAL);
    source->playRequested = 0;
}

TAV_API void tavSourceRewind(TavEngine *engine, uint16_t sourceIndex) {
    const TavSource *source = assignedSourceAt(stateOf(engine), sourceIndex);
    if (source) alSourceRewind(source->idSourceAL);
}

// --- Groups -----------------------------------------------------------------------

TAV_API uint8_t tavSrcGroupIsEnabled(TavEngine *engine, uint8_t groupIndex) {
    if (!stateOf(engine)) return 0;
    return groupIndex < TAV_SRC_GROUPS_COUNT ? __tavSrcGroups[groupIndex].enabled : 0;
}

TAV_API float tavSrcGroupGetVolume(TavEngine *engine, uint8_t groupIndex) {
    if (!stateOf(engine)) return 0.0f;
    return groupIndex < TAV_SRC_GROUPS_COUNT ? __tavSrcGroups[groupIndex].volume : 0.0f;
}

TAV_API void tavSrcGroupSetEnabled(TavEngine *engine, uint8_t groupIndex, uint8_t enabled) {
    TavEngineState *state = stateOf(engine);
    if (!state || groupIndex >= TAV_SRC_GROUPS_COUNT) return;
    TavSrcGroup &group = __tavSrcGroups[groupIndex];
    setGroupGains(state, groupIndex, enabled, group.volume);
    group.enabled = enabled;
}

TAV_API void tavSrcGroupSetVolume(TavEngine *engine, uint8_t groupIndex, float volume) {
    TavEngineState *state = stateOf(engine);
    if (!state || groupIndex >= TAV_SRC_GROUPS_COUNT) return;
    TavSrcGroup &group = __tavSrcGroups[groupIndex];
    if (group.enabled) setGroupGains(state, groupIndex, group.enabled, volume);
    group.volume = volume;
}
