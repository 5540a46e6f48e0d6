// Streams: a file played through one engine stream source from a ring of
// four engine buffers of about 100 ms each. The ring is filled when the
// stream is opened, stopped or sought, and refilled from the source's
// buffers-unqueued callback, so inside tavTick: each call decodes at most
// the ring's free buffers (400 ms of sound), never the whole file. The same
// four buffers are loaded again and appended again; nothing else is made
// while the stream plays.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "sound-internal.h"

namespace {

constexpr uint32_t kRingBuffers = 4;
constexpr uint32_t kBuffersPerSecond = 10;

enum class State { Stopped, Playing, Paused, Ended };

struct Slot {
    uint16_t buffer = 0;     // the engine buffer, one reference held by the stream
    bool queued = false;     // on the source's queue
    uint64_t startFrame = 0; // the file frame its first sample is
    uint32_t frames = 0;
};

void onUnqueued(TavEngine *engine, void *data, uint16_t sourceIndex, uint16_t count);
void onSourceReleased(TavEngine *engine, void *data, uint16_t sourceIndex);

} // namespace

struct TsndStream {
    TavEngine *engine = nullptr; // null once the engine has ended
    tsnd::Decoder *decoder = nullptr;
    TsndFileInfo info{};
    uint16_t source = 0;
    Slot ring[kRingBuffers];
    uint32_t head = 0;   // the oldest queued slot
    uint32_t queued = 0; // slots on the queue, from head on
    int16_t *scratch = nullptr;
    uint32_t framesPerBuffer = 0;
    State state = State::Stopped;
    bool looping = false;
    bool decodedAll = false; // a stream that does not loop has handed over its last frame
    char failure[512] = {};  // why decoding stopped early, "" when it did not
    TsndStreamEndCallback endCallback = nullptr;
    void *endCallbackData = nullptr;
};

namespace {

bool usable(const TsndStream *stream) { return stream && stream->engine; }

Slot &slotAt(TsndStream *stream, uint32_t fromHead) {
    return stream->ring[(stream->head + fromHead) % kRingBuffers];
}

// Slots the source has let go of (played, or dropped when it ran dry) are
// free again: they leave the queue oldest first.
void reclaim(TsndStream *stream) {
    while (stream->queued) {
        Slot &oldest = slotAt(stream, 0);
        if (tavSourceHaveBuffer(stream->engine, stream->source, oldest.buffer)) break;
        oldest.queued = false;
        stream->head = (stream->head + 1) % kRingBuffers;
        --stream->queued;
    }
}

// Decodes one buffer's worth into `out`; a looping stream goes on from
// frame 0 in the same buffer. Frames decoded, or -1 with stream->failure set.
int64_t decodeChunk(TsndStream *stream, int16_t *out, const char *function) {
    tsnd::Decoder &decoder = *stream->decoder;
    const uint32_t channels = stream->info.audioDesc.channels;
    uint64_t done = 0;
    while (done < stream->framesPerBuffer) {
        const int64_t got =
            decoder.read(out + done * channels, stream->framesPerBuffer - done, function);
        if (got < 0) {
            std::snprintf(stream->failure, sizeof stream->failure, "%s", tsndLastError());
            return -1;
        }
        done += static_cast<uint64_t>(got);
        if (done == stream->framesPerBuffer) break;
        if (!stream->looping) {
            stream->decodedAll = true;
            break;
        }
        if (!decoder.seek(0, function)) {
            std::snprintf(stream->failure, sizeof stream->failure, "%s", tsndLastError());
            return -1;
        }
    }
    return static_cast<int64_t>(done);
}

// Loads and appends every free slot, while there is sound left.
void fill(TsndStream *stream, const char *function) {
    reclaim(stream);
    while (stream->queued < kRingBuffers && !stream->decodedAll && !stream->failure[0]) {
        Slot &slot = slotAt(stream, stream->queued);
        const uint64_t start = stream->decoder->position();
        const int64_t frames = decodeChunk(stream, stream->scratch, function);
        if (frames <= 0) break;
        const uint32_t bytes = static_cast<uint32_t>(frames) * stream->info.audioDesc.blockAlign;
        if (!tavBufferSetData(stream->engine, slot.buffer, &stream->info.audioDesc,
                              stream->scratch, bytes) ||
            !tavSourceStreamAppendBuffer(stream->engine, stream->source, slot.buffer)) {
            tsnd::reportError(TSND_ERROR_ENGINE, function, stream->decoder->name(),
                              "the engine did not take the next buffer");
            std::snprintf(stream->failure, sizeof stream->failure, "%s", tsndLastError());
            break;
        }
        slot.queued = true;
        slot.startFrame = start;
        slot.frames = static_cast<uint32_t>(frames);
        ++stream->queued;
    }
}

// Empties the queue and fills it again from `frame`, the source stopped at
// its start (not asked to play, so that appending does not start it).
bool restartAt(TsndStream *stream, uint64_t frame, const char *function) {
    tavSourceStop(stream->engine, stream->source);
    tavSourceEmptyQueue(stream->engine, stream->source);
    // Rewound to its initial state: a stopped OpenAL stream counts whatever
    // is queued onto it as played.
    tavSourceRewind(stream->engine, stream->source);
    for (Slot &slot : stream->ring) slot.queued = false;
    stream->head = 0;
    stream->queued = 0;
    stream->decodedAll = false;
    stream->failure[0] = '\0';
    if (!stream->decoder->seek(frame, function)) return false;
    fill(stream, function);
    return !stream->failure[0] || stream->queued;
}

// A frame counted on past the end: a looping stream is in its next pass.
uint64_t inStream(const TsndStream *stream, uint64_t frame) {
    return stream->looping ? frame % stream->info.frames : std::min(frame, stream->info.frames);
}

void endStream(TsndStream *stream) {
    const bool failed = stream->failure[0] != '\0';
    stream->state = State::Ended;
    if (stream->endCallback)
        stream->endCallback(stream->engine, stream->endCallbackData, stream,
                            failed ? TSND_END_ERROR : TSND_END_PLAYED_OUT,
                            failed ? stream->failure : nullptr);
}

void onUnqueued(TavEngine *, void *data, uint16_t, uint16_t) {
    TsndStream *stream = static_cast<TsndStream *>(data);
    if (!usable(stream) || stream->state == State::Ended) return;
    fill(stream, "tavTick");
    const bool soundLeft = stream->queued || (!stream->decodedAll && !stream->failure[0]);
    if (stream->state == State::Playing && !soundLeft) endStream(stream);
}

// The engine finalises the source: on tsndStreamClose, or with the engine
// in tavFinalize, which deletes every buffer itself.
void onSourceReleased(TavEngine *, void *data, uint16_t) {
    TsndStream *stream = static_cast<TsndStream *>(data);
    delete stream->decoder;
    stream->decoder = nullptr;
    std::free(stream->scratch);
    stream->scratch = nullptr;
    stream->engine = nullptr;
    stream->source = 0;
    for (Slot &slot : stream->ring) slot = Slot{};
    stream->queued = 0;
}

// What the stream holds in the engine, given back (the decoder goes with
// the source's release callback).
void releaseAll(TsndStream *stream) {
    TavEngine *engine = stream->engine;
    Slot ring[kRingBuffers];
    for (uint32_t i = 0; i < kRingBuffers; ++i) ring[i] = stream->ring[i];
    if (stream->source) tavSourceRelease(engine, stream->source);
    onSourceReleased(engine, stream, 0);
    for (const Slot &slot : ring)
        if (slot.buffer) tavBufferRelease(engine, slot.buffer);
}

// The ring's first fill is decoded before anything is made in the engine: a
// file that breaks within it fails the opening and leaves the engine as it
// was. Then the four buffers (loaded with it, or silent when the file is
// shorter) and the source are made and the sound is queued.
bool startRing(TsndStream *stream, uint8_t groupIndex, const char *function) {
    stream->info = stream->decoder->info();
    const TavAudioDesc &desc = stream->info.audioDesc;
    stream->framesPerBuffer = (desc.samplesPerSec + kBuffersPerSecond - 1) / kBuffersPerSecond;
    const uint32_t bufferBytes = stream->framesPerBuffer * desc.blockAlign;
    const uint32_t bufferSamples = stream->framesPerBuffer * desc.channels;
    stream->scratch = static_cast<int16_t *>(std::malloc(bufferBytes));
    int16_t *first = static_cast<int16_t *>(std::calloc(kRingBuffers, bufferBytes));
    if (!stream->scratch || !first) {
        std::free(first);
        tsnd::reportError(TSND_ERROR_OUT_OF_MEMORY, function, stream->decoder->name(), "out of memory");
        return false;
    }
    uint32_t filled = 0;
    for (; filled < kRingBuffers && !stream->decodedAll; ++filled) {
        Slot &slot = stream->ring[filled];
        slot.startFrame = stream->decoder->position();
        const int64_t frames = decodeChunk(stream, first + filled * bufferSamples, function);
        if (frames < 0) {
            std::free(first);
            return false;
        }
        if (frames == 0) break;
        slot.frames = static_cast<uint32_t>(frames);
    }
    TavEngine *engine = stream->engine;
    bool made = true;
    for (uint32_t i = 0; made && i < kRingBuffers; ++i) {
        const uint32_t bytes = i < filled ? stream->ring[i].frames * desc.blockAlign : bufferBytes;
        stream->ring[i].buffer = tavBufferWithData(engine, &desc, first + i * bufferSamples, bytes);
        made = stream->ring[i].buffer != 0;
    }
    std::free(first);
    if (made)
        stream->source = tavSourceAssignStream(engine, 0, groupIndex, onSourceReleased, stream,
                                               kRingBuffers, onUnqueued, stream);
    tsndSourceJoinSpace(engine, stream->source);
    for (uint32_t i = 0; made && stream->source && i < filled; ++i) {
        made = tavSourceStreamAppendBuffer(engine, stream->source, stream->ring[i].buffer) != 0;
        stream->ring[i].queued = made;
        stream->queued += made ? 1 : 0;
    }
    if (!made || !stream->source) {
        tsnd::reportError(TSND_ERROR_ENGINE, function, stream->decoder->name(),
                          "the engine has no room for the stream");
        return false;
    }
    return true;
}

} // namespace

extern "C" {

TSND_API TsndStream *tsndStreamOpen(TavEngine *engine, const char *path, uint8_t groupIndex,
                                    TsndStreamEndCallback endCallback, void *endCallbackData) {
    static const char *const kFunction = "tsndStreamOpen";
    if (!engine || !engine->state || groupIndex >= TAV_SRC_GROUPS_COUNT) return nullptr;
    TsndStream *stream = new (std::nothrow) TsndStream;
    tsnd::Decoder *decoder = stream ? new (std::nothrow) tsnd::Decoder : nullptr;
    if (!decoder) {
        delete stream;
        tsnd::reportError(TSND_ERROR_OUT_OF_MEMORY, kFunction, path, "out of memory");
        return nullptr;
    }
    stream->engine = engine;
    stream->decoder = decoder;
    stream->endCallback = endCallback;
    stream->endCallbackData = endCallbackData;
    if (!decoder->openPath(kFunction, path) || !startRing(stream, groupIndex, kFunction)) {
        releaseAll(stream);
        delete stream;
        return nullptr;
    }
    return stream;
}

TSND_API void tsndStreamClose(TsndStream *stream) {
    if (!stream) return;
    if (stream->engine) releaseAll(stream);
    delete stream;
}

TSND_API uint8_t tsndStreamPlay(TsndStream *stream) {
    if (!usable(stream)) return 0;
    if (stream->state == State::Playing) return 1;
    if (stream->state == State::Ended && !restartAt(stream, 0, "tsndStreamPlay")) return 0;
    tavSourcePlay(stream->engine, stream->source);
    stream->state = State::Playing;
    return 1;
}

TSND_API void tsndStreamPause(TsndStream *stream) {
    if (!usable(stream) || stream->state != State::Playing) return;
    tavSourcePause(stream->engine, stream->source);
    stream->state = State::Paused;
}

TSND_API void tsndStreamStop(TsndStream *stream) {
    if (!usable(stream)) return;
    restartAt(stream, 0, "tsndStreamStop");
    stream->state = State::Stopped;
}

TSND_API uint8_t tsndStreamIsPlaying(TsndStream *stream) {
    return usable(stream) && stream->state == State::Playing;
}

TSND_API void tsndStreamSetVolume(TsndStream *stream, float volume) {
    if (usable(stream)) tavSourceSetVolume(stream->engine, stream->source, volume);
}

TSND_API float tsndStreamGetVolume(TsndStream *stream) {
    return usable(stream) ? tavSourceGetVoume(stream->engine, stream->source) : 0.0f;
}

TSND_API void tsndStreamSetLooping(TsndStream *stream, uint8_t looping) {
    if (!usable(stream)) return;
    stream->looping = looping != 0;
    // Turned on after the last frame was handed over: the next pass follows.
    if (stream->looping && stream->decodedAll && stream->state != State::Ended &&
        stream->decoder->seek(0, "tsndStreamSetLooping")) {
        stream->decodedAll = false;
        fill(stream, "tsndStreamSetLooping");
    }
}

TSND_API uint8_t tsndStreamIsLooping(TsndStream *stream) { return usable(stream) && stream->looping; }

TSND_API uint8_t tsndStreamSeekFrame(TsndStream *stream, uint64_t frame) {
    static const char *const kFunction = "tsndStreamSeekFrame";
    if (!usable(stream)) return 0;
    if (frame >= stream->info.frames) {
        tsnd::reportError(TSND_ERROR_BAD_ARGUMENT, kFunction, stream->decoder->name(),
                          "frame %llu is not in the stream (%llu frames)",
                          static_cast<unsigned long long>(frame),
                          static_cast<unsigned long long>(stream->info.frames));
        return 0;
    }
    const bool playing = stream->state == State::Playing;
    if (!restartAt(stream, frame, kFunction)) {
        stream->state = State::Ended;
        return 0;
    }
    if (playing)
        tavSourcePlay(stream->engine, stream->source);
    else if (stream->state == State::Ended)
        stream->state = State::Stopped;
    return 1;
}

TSND_API uint8_t tsndStreamSeekSeconds(TsndStream *stream, double seconds) {
    if (!usable(stream) || !(seconds >= 0.0)) return 0;
    const double frame = seconds * stream->info.audioDesc.samplesPerSec;
    const double last = static_cast<double>(stream->info.frames);
    return tsndStreamSeekFrame(stream, frame >= last ? stream->info.frames
                                                     : static_cast<uint64_t>(frame + 0.5));
}

TSND_API uint64_t tsndStreamPositionFrames(TsndStream *stream) {
    if (!usable(stream)) return 0;
    // An ended stream has played all it was handed over: a file that broke
    // stopped where its decoding did.
    if (stream->state == State::Ended)
        return stream->failure[0] ? inStream(stream, stream->decoder->position())
                                  : stream->info.frames;
    reclaim(stream);
    if (!stream->queued) return stream->decoder->position();
    // Frames handed over, less those still queued and not yet heard: the
    // source's offset counts from the start of the oldest queued buffer.
    // The offset is read first: OpenAL reads 0 for a source that has just
    // stopped, and a stream whose source is found stopped after the reading
    // has played all it was given.
    const uint32_t offset = tavSourceGetOffsetSamples(stream->engine, stream->source);
    if (stream->state == State::Playing && !tavSourceIsPlaying(stream->engine, stream->source)) {
        const Slot &last = slotAt(stream, stream->queued - 1);
        return inStream(stream, last.startFrame + last.frames);
    }
    return inStream(stream, slotAt(stream, 0).startFrame + offset);
}

TSND_API double tsndStreamPositionSeconds(TsndStream *stream) {
    if (!usable(stream)) return 0.0;
    return static_cast<double>(tsndStreamPositionFrames(stream)) /
           stream->info.audioDesc.samplesPerSec;
}

TSND_API double tsndStreamDurationSeconds(TsndStream *stream) {
    return stream ? stream->info.seconds : 0.0;
}

TSND_API const TsndFileInfo *tsndStreamInfo(TsndStream *stream) {
    return stream ? &stream->info : nullptr;
}

TSND_API uint16_t tsndStreamSource(TsndStream *stream) { return stream ? stream->source : 0; }

} // extern "C"
