// Streams: a file played through one engine stream source. The decoding
// (file reads, conversion, resampling) runs as jobs on the library's
// workers, which keep a number of decoded blocks ready in the stream's feed;
// the caller's thread only hands ready blocks to the engine: inside the tick
// (the source's buffers-unqueued callback and tsndTick's walk over the
// engine's streams) and in the calls that start or move the stream. No
// libsndfile or libsoxr call is made on the caller's thread after the
// opening, and the caller never waits for a job: a job holds a shared
// reference on the feed it fills, so closing a stream only tells the job to
// stop and lets it free the feed.
//
// The sound queued in OpenAL is a ring of engine buffers of about 100 ms
// each, as many as the stream's buffering asks for (made as the first
// blocks come); each block is loaded into a spare one and appended, and the
// engine buffers are loaded again once played. A block never spans a loop
// seam, except that a loop body shorter than a block is repeated whole
// within one.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <AL/alext.h>

#include "control.h"
#include "engine-records.h"
#include "loop-tags.h"
#include "placement.h"
#include "sound-internal.h"
#include "workers.h"

namespace {

constexpr uint32_t kBlocksPerSecond = 10;
// Rides out a stall of the caller's thread of one second without a gap,
// with room for a late tick and a late job.
constexpr double kDefaultBuffering = 1.5;
constexpr double kMinBuffering = 0.2;
constexpr double kMaxBuffering = 30.0;
// Where streaming failures are reported: the tick, which meets them.
const char *const kTick = "tavTick";

// A place in the stream: a frame of the file (at the engine's rate) and the
// loop passes made before it since the stream was last moved.
struct Cursor {
    uint64_t frame = 0;
    uint64_t pass = 0;
};

// Where a block's sound is in the file.
struct Span {
    uint64_t start = 0;     // the frame of its first sample
    uint64_t end = 0;       // the frame after its last one (for repeats: the loop end)
    uint64_t pass = 0;      // loop passes before its first frame
    uint64_t loopStart = 0; // for repeats: the loop body's first frame
    uint32_t repeats = 0;   // 0: frames start..end; n: n whole loop bodies
    uint32_t skip = 0;      // for repeats: frames of the first body left out
    uint32_t frames = 0;
};

struct Block {
    uint64_t epoch = 0; // the stream's placement it belongs to
    Span span;
    std::vector<int16_t> samples;
};

// A loop body decoded once, played from memory while the stream loops.
struct Body {
    uint64_t start = 0, end = 0;
    bool complete = false;
    std::vector<int16_t> samples;
};

// What a job needs from the stream's latest requests.
struct Request {
    uint64_t version;
    Cursor at;
    bool looping;
    uint64_t loopStart, loopEnd;
    uint32_t blockFrames;
    uint64_t bodyLimit;
    const char *function;
};

// What a stream's jobs share with it. Fields marked "locked" are read and
// written under `lock`; the decoder and the loop body belong to the one
// job running at a time; the rest does not change after the opening.
struct Feed {
    std::mutex lock;
    bool cancelled = false;         // locked: the stream is closed or ended
    bool jobRunning = false;        // locked
    uint64_t epoch = 0;             // locked: bumped whenever the stream is moved
    uint64_t version = 0;           // locked: bumped whenever the cursor is moved
    Cursor at;                      // locked: where the next block starts
    bool looping = false;           // locked
    uint64_t loopStart = 0;         // locked
    uint64_t loopEnd = 0;           // locked
    uint32_t readyLimit = 0;        // locked: blocks kept ready
    const char *function = kTick;   // locked: named by a failure of the next block
    std::deque<Block> ready;        // locked
    tsnd::Failure failure;          // locked
    uint64_t failureEpoch = 0;      // locked
    // locked: where the length libsndfile only estimated (an MP3 without a
    // frame count) turned out to end, as the decoder counts it then; 0 until
    // the decoding gets there.
    uint64_t foundFrames = 0, foundFileFrames = 0;
    double foundSeconds = 0.0;

    tsnd::Decoder decoder;
    Body body;
    std::vector<unsigned char> image; // the file for a stream from memory

    // The stream's frames: fixed at the opening, but for a length found to
    // be shorter than estimated, which the job itself sets (under the lock).
    uint64_t frames = 0;
    uint32_t channels = 0;
    uint32_t blockFrames = 0;

    bool wantsMore() const {
        return !cancelled && !failure && ready.size() < readyLimit &&
               (looping || at.frame < frames);
    }
    // A job is started once half of the ready blocks have gone, and then
    // fills them all: a few starts a second, not one per block.
    bool wantsJob() const { return wantsMore() && ready.size() <= readyLimit / 2; }
    Request request() const {
        return Request{version, at,          looping, loopStart, loopEnd, blockFrames,
                       static_cast<uint64_t>(readyLimit) * blockFrames, function};
    }
    bool make(const Request &request, Block &block, Cursor &next, tsnd::Failure &failed,
              bool &endFound);
    void capture(const Request &request, const Block &block);
    void settleLength(uint64_t end);
};

// Makes the block that starts at the request's cursor: from the loop body in
// memory when it is there, else decoded from the file. False with `failed`
// described when the file cannot be read on.
//
// Where the file's length was an estimate and its sound ends before it,
// `endFound` is set: the block ends there (false without a failure when
// nothing of it is left), and the feed's length is to be settled.
bool Feed::make(const Request &request, Block &block, Cursor &next, tsnd::Failure &failed,
                bool &endFound) {
    uint64_t at = request.at.frame, pass = request.at.pass;
    if (request.looping && at >= request.loopEnd) {
        at = request.loopStart;
        ++pass;
    }
    Span &span = block.span;
    span.start = at;
    span.pass = pass;
    span.loopStart = request.loopStart;
    const uint64_t length = request.loopEnd - request.loopStart;
    const bool fromBody = request.looping && body.complete && body.start == request.loopStart &&
                          body.end == request.loopEnd && at >= body.start && at < body.end;
    if (fromBody && at == body.start && length < request.blockFrames) {
        span.repeats = static_cast<uint32_t>(request.blockFrames / length);
        span.frames = static_cast<uint32_t>(span.repeats * length);
        span.end = body.end;
        block.samples.resize(static_cast<size_t>(span.frames) * channels);
        for (uint32_t i = 0; i < span.repeats; ++i)
            std::copy(body.samples.begin(), body.samples.end(),
                      block.samples.begin() + static_cast<long>(i * body.samples.size()));
        next = Cursor{body.end, pass + span.repeats - 1};
        return true;
    }
    const uint64_t limit = request.looping ? request.loopEnd : frames;
    span.frames = static_cast<uint32_t>(std::min<uint64_t>(request.blockFrames, limit - at));
    span.end = at + span.frames;
    next = Cursor{span.end, pass};
    block.samples.resize(static_cast<size_t>(span.frames) * channels);
    if (fromBody) {
        const auto first = body.samples.begin() + static_cast<long>((at - body.start) * channels);
        std::copy(first, first + static_cast<long>(block.samples.size()), block.samples.begin());
        return true;
    }
    if (decoder.position() != at && !decoder.seek(at, request.function)) {
        failed = decoder.failure();
        return false;
    }
    const int64_t got = decoder.read(block.samples.data(), span.frames, request.function);
    if (got < 0) {
        failed = decoder.failure();
        return false;
    }
    endFound = static_cast<uint64_t>(got) < span.frames && !decoder.failure() &&
               decoder.info().frames == at + static_cast<uint64_t>(got) && at + got > 0;
    if (endFound) {
        span.frames = static_cast<uint32_t>(got);
        span.end = at + span.frames;
        next = Cursor{span.end, pass};
        block.samples.resize(static_cast<size_t>(span.frames) * channels);
        if (got == 0) return false;
    }
    if (static_cast<uint64_t>(got) != span.frames) {
        tsnd::describeFailure(failed, TSND_ERROR_TRUNCATED, request.function, decoder.name(),
                              "the file gives no sound at frame %llu",
                              static_cast<unsigned long long>(at + static_cast<uint64_t>(got)));
        return false;
    }
    capture(request, block);
    return true;
}

// Keeps what a decoded block holds of a loop body short enough to be played
// from memory, so that every later pass is the very sound of this one.
void Feed::capture(const Request &request, const Block &block) {
    if (request.loopEnd - request.loopStart > request.bodyLimit) return;
    if (body.start != request.loopStart || body.end != request.loopEnd) {
        body = Body{};
        body.start = request.loopStart;
        body.end = request.loopEnd;
    }
    if (body.complete) return;
    const Span &span = block.span;
    const uint64_t have = body.start + body.samples.size() / channels;
    if (span.start > have || span.end <= have) return;
    const uint64_t until = std::min(span.end, body.end);
    const auto first = block.samples.begin() + static_cast<long>((have - span.start) * channels);
    body.samples.insert(body.samples.end(), first,
                        first + static_cast<long>((until - have) * channels));
    body.complete = until == body.end;
}

// The sound ends at `end`, before the length the file estimated: the feed
// (and, through foundFrames, the stream on the caller's thread) ends or
// loops there. Under the lock.
void Feed::settleLength(uint64_t end) {
    frames = end;
    foundFrames = end;
    foundFileFrames = decoder.info().fileFrames;
    foundSeconds = decoder.info().seconds;
    loopEnd = std::min(loopEnd, end);
    if (loopStart >= loopEnd) loopStart = 0;
}

// A job: blocks until the feed has enough, the stream moved away from it
// only discarding the block in hand.
void runJob(const std::shared_ptr<Feed> &feed) {
    std::unique_lock<std::mutex> hold(feed->lock);
    while (feed->wantsMore()) {
        const Request request = feed->request();
        hold.unlock();
        Block block;
        Cursor next;
        tsnd::Failure failed;
        bool endFound = false;
        const bool made = feed->make(request, block, next, failed, endFound);
        hold.lock();
        if (endFound) feed->settleLength(block.span.end);
        if (feed->version != request.version) continue;
        // Nothing was left before the end found: on from there.
        if (!made && !failed) continue;
        if (!made) {
            feed->failure = failed;
            feed->failureEpoch = feed->epoch;
            break;
        }
        block.epoch = feed->epoch;
        feed->at = next;
        feed->function = kTick;
        feed->ready.push_back(std::move(block));
    }
    feed->jobRunning = false;
}

// Starts a job when the feed wants more and none runs. A pool that cannot
// start a thread fails the stream.
void wakeFeed(const std::shared_ptr<Feed> &feed) {
    {
        std::lock_guard<std::mutex> hold(feed->lock);
        if (feed->jobRunning || !feed->wantsJob()) return;
        feed->jobRunning = true;
    }
    if (tsnd::runOnWorker([feed] { runJob(feed); })) return;
    std::lock_guard<std::mutex> hold(feed->lock);
    feed->jobRunning = false;
    tsnd::describeFailure(feed->failure, TSND_ERROR_ENGINE, kTick, feed->decoder.name(),
                          "no worker thread could be started to decode the stream");
    feed->failureEpoch = feed->epoch;
}

enum class State { Stopped, Playing, Paused, Ended, Failed };

// A block queued on the source, in its engine buffer. Its samples are kept
// so that the part not yet heard can be queued again.
struct Slot {
    uint16_t buffer = 0;
    Span span;
    std::vector<int16_t> samples;
};

void onUnqueued(TavEngine *engine, void *data, uint16_t sourceIndex, uint16_t count);
void onSourceReleased(TavEngine *engine, void *data, uint16_t sourceIndex);

} // namespace

struct TsndStream {
    TavEngine *engine = nullptr; // null once the engine has ended
    std::shared_ptr<Feed> feed;
    TsndFileInfo info{};
    char name[TSND_TEXT_MAX * 2] = {};
    uint16_t source = 0;
    std::deque<Slot> queued;     // on the source's queue, oldest first
    std::vector<uint16_t> spare; // engine buffers not queued
    uint32_t ringSize = 0;       // engine buffers held, queued or spare
    uint32_t ringWanted = 0;     // engine buffers the buffering asks for
    double buffering = kDefaultBuffering;
    uint32_t blockFrames = 0;
    State state = State::Stopped;
    bool armed = false; // the source is asked to play (played or paused since its last stop)
    bool looping = false;
    uint64_t loopStart = 0, loopEnd = 0;
    uint64_t epoch = 0;
    Cursor tail;          // where the sound after the queued blocks starts
    uint64_t heard = 0;   // the position last read while the device was there
    uint64_t stoppedAt = 0; // the position of an ended or failed stream
    tsnd::Failure failure; // why it failed, or a failure met while sound is still queued
    TsndStreamEndCallback endCallback = nullptr;
    void *endCallbackData = nullptr;
    LPALGETSOURCEDVSOFT sourceDoubles = nullptr; // AL_SOFT_source_latency's query, when offered
    // The stream's own fade (tsndStreamFade): what it does at its target.
    uint8_t fadeThen = TSND_FADE_HOLD;
    float fadeTarget = 1.0f;
};

namespace {

// --- the streams of each engine, walked by tsndTick ------------------------------

struct StreamList : tsnd::EngineRecord {
    std::vector<TsndStream *> streams; // null: closed during a walk
    bool unused() const {
        return std::none_of(streams.begin(), streams.end(),
                            [](const TsndStream *stream) { return stream != nullptr; });
    }
};

// No end action: every stream leaves its list inside tavFinalize, through
// its source's release callback.
tsnd::EngineRecords<StreamList> streamLists;

// The entries of streams closed during a walk go once no walk holds the list.
void compact(StreamList &list) {
    if (list.walks) return;
    list.streams.erase(std::remove(list.streams.begin(), list.streams.end(), nullptr),
                       list.streams.end());
}

bool enlist(TsndStream *stream) {
    StreamList *list = streamLists.obtain(stream->engine);
    if (!list) return false;
    list->streams.push_back(stream);
    return true;
}

void delist(TsndStream *stream) {
    StreamList *list = streamLists.find(stream->engine);
    if (!list) return;
    std::replace(list->streams.begin(), list->streams.end(), stream,
                 static_cast<TsndStream *>(nullptr));
    compact(*list);
    streamLists.dropIfUnused(stream->engine, list);
}

// --- the queue -------------------------------------------------------------------

bool usable(const TsndStream *stream) { return stream && stream->engine; }
bool finished(const TsndStream *stream) {
    return stream->state == State::Ended || stream->state == State::Failed;
}

uint64_t loopLength(const Span &span) { return span.end - span.loopStart; }

// The loop passes of a block's first and last frames.
uint64_t firstPass(const Span &span) {
    return span.pass + (span.repeats ? span.skip / loopLength(span) : 0);
}
uint64_t lastPass(const Span &span) {
    return span.pass + (span.repeats ? (span.skip + span.frames - 1) / loopLength(span) : 0);
}

// Blocks the engine has taken off the source (played) leave the queue,
// oldest first; their buffers are spare again, or given back when the
// buffering was made smaller.
void reclaim(TsndStream *stream) {
    const uint16_t left = tavSourceGetBuffersCount(stream->engine, stream->source);
    while (stream->queued.size() > left) {
        const uint16_t buffer = stream->queued.front().buffer;
        stream->queued.pop_front();
        if (stream->ringSize > stream->ringWanted) {
            tavBufferRelease(stream->engine, buffer);
            --stream->ringSize;
        } else {
            stream->spare.push_back(buffer);
        }
    }
}

// The queued block being heard (its index) and the frames heard of it:
// from the source's offset, which counts from the oldest block still
// queued. The queue's size when nothing is queued, or when a playing
// source has played everything it was given. The offset is read before
// the state: OpenAL reads 0 for a source that has just stopped.
size_t slotHeard(TsndStream *stream, uint64_t &into) {
    if (stream->queued.empty()) return 0;
    uint64_t offset = tavSourceGetOffsetSamples(stream->engine, stream->source);
    if (stream->state == State::Playing && stream->armed &&
        !tavSourceIsPlaying(stream->engine, stream->source))
        return stream->queued.size();
    for (size_t i = 0; i < stream->queued.size(); ++i) {
        const uint32_t frames = stream->queued[i].span.frames;
        if (offset < frames) {
            into = offset;
            return i;
        }
        offset -= frames;
    }
    return stream->queued.size();
}

// A frame counted on past the end of a pass: a looping stream is in its
// next pass.
uint64_t inStream(const TsndStream *stream, uint64_t frame) {
    if (stream->looping && frame >= stream->loopEnd) return stream->loopStart;
    return std::min(frame, stream->info.frames);
}

uint64_t positionNow(TsndStream *stream) {
    if (finished(stream)) return stream->stoppedAt;
    uint64_t into = 0;
    const size_t heard = slotHeard(stream, into);
    if (heard == stream->queued.size()) return inStream(stream, stream->tail.frame);
    const Span &span = stream->queued[heard].span;
    if (span.repeats) return span.loopStart + (span.skip + into) % loopLength(span);
    return span.start + into;
}

// The loop pass being heard.
uint64_t passNow(TsndStream *stream) {
    uint64_t into = 0;
    const size_t heard = slotHeard(stream, into);
    if (heard == stream->queued.size()) return stream->tail.pass;
    const Span &span = stream->queued[heard].span;
    return span.pass + (span.repeats ? (span.skip + into) / loopLength(span) : 0);
}

// Takes everything off the source, which is left stopped at its start and
// not asked to play, so that appending does not start it.
void emptySource(TsndStream *stream) {
    tavSourceStop(stream->engine, stream->source);
    tavSourceEmptyQueue(stream->engine, stream->source);
    // Rewound to its initial state: a stopped OpenAL stream counts whatever
    // is queued onto it as played.
    tavSourceRewind(stream->engine, stream->source);
    stream->armed = false;
    for (const Slot &slot : stream->queued) stream->spare.push_back(slot.buffer);
    stream->queued.clear();
}

// Moves the stream to `frame`: the queue emptied, the blocks made for the
// old place dropped, the workers sent on from there. `function` names a
// failure to get there.
void moveTo(TsndStream *stream, uint64_t frame, const char *function) {
    emptySource(stream);
    stream->tail = Cursor{frame, 0};
    stream->failure = tsnd::Failure{};
    Feed &feed = *stream->feed;
    {
        std::lock_guard<std::mutex> hold(feed.lock);
        stream->epoch = ++feed.epoch;
        ++feed.version;
        feed.at = stream->tail;
        feed.function = function;
        feed.ready.clear();
        feed.failure = tsnd::Failure{};
    }
    wakeFeed(stream->feed);
}

// A stream that ends loses its fade: the level is left where the fade
// would have left the silent stream (its target, or 1 after a fade to pause
// or stop), so that playing it again is not at some level in between.
void dropFade(TsndStream *stream) {
    if (!tsnd::isFading(stream->engine, stream->source)) return;
    tsnd::setFadeLevel(stream->engine, stream->source,
                       stream->fadeThen == TSND_FADE_HOLD ? stream->fadeTarget : 1.0f);
}

// Ends the stream: what the feed and the source still hold is dropped, and
// the owner is told. A failure's line is written now.
void endStream(TsndStream *stream, State state, uint64_t at) {
    const bool failed = state == State::Failed;
    stream->state = state;
    stream->stoppedAt = at;
    dropFade(stream);
    {
        std::lock_guard<std::mutex> hold(stream->feed->lock);
        stream->feed->ready.clear();
    }
    if (failed) {
        if (!stream->queued.empty()) emptySource(stream);
        tsnd::report(stream->failure);
    }
    if (stream->endCallback)
        stream->endCallback(stream->engine, stream->endCallbackData, stream,
                            failed ? TSND_END_ERROR : TSND_END_PLAYED_OUT,
                            failed ? stream->failure.line : nullptr);
}

// Loads a block into a spare engine buffer, or a new one while the ring is
// smaller than the buffering asks for, and queues it. A playing stream's
// source starts with it if it was waiting for sound.
bool queueBlock(TsndStream *stream, Block &block) {
    const TavAudioDesc &desc = stream->info.audioDesc;
    const uint32_t bytes = block.span.frames * desc.blockAlign;
    uint16_t buffer = 0;
    if (!stream->spare.empty()) {
        buffer = stream->spare.back();
        if (!tavBufferSetData(stream->engine, buffer, &desc, block.samples.data(), bytes))
            buffer = 0;
        else
            stream->spare.pop_back();
    } else if ((buffer = tavBufferWithData(stream->engine, &desc, block.samples.data(), bytes))) {
        ++stream->ringSize;
    }
    if (!buffer || !tavSourceStreamAppendBuffer(stream->engine, stream->source, buffer)) {
        if (buffer) stream->spare.push_back(buffer);
        tsnd::describeFailure(stream->failure, TSND_ERROR_ENGINE, kTick, stream->name,
                              "the engine did not take the next buffer");
        return false;
    }
    stream->queued.push_back(Slot{buffer, block.span, std::move(block.samples)});
    const Span &span = block.span;
    stream->tail = Cursor{span.end, span.pass + (span.repeats ? span.repeats - 1 : 0)};
    return true;
}

bool mayQueue(const TsndStream *stream) {
    return !(stream->state == State::Paused && stream->armed);
}

// The length the decoding found where the file only estimated one becomes
// the stream's (its information and loop end included). Under the feed's
// lock.
void learnLength(TsndStream *stream, const Feed &feed) {
    stream->info.frames = feed.foundFrames;
    stream->info.fileFrames = feed.foundFileFrames;
    stream->info.seconds = feed.foundSeconds;
    stream->loopEnd = feed.loopEnd;
    stream->loopStart = feed.loopStart;
}

// Hands the ready blocks of the stream's place to the engine, as many as it
// has spare buffers for, and notes a failure the workers met there.
void handOver(TsndStream *stream) {
    Feed &feed = *stream->feed;
    Block taken[8];
    for (;;) {
        size_t count = 0;
        {
            std::lock_guard<std::mutex> hold(feed.lock);
            while (!feed.ready.empty() && feed.ready.front().epoch != stream->epoch)
                feed.ready.pop_front();
            if (feed.foundFrames && feed.foundFrames != stream->info.frames) learnLength(stream, feed);
            if (feed.failure && feed.failureEpoch == stream->epoch && feed.ready.empty() &&
                !stream->failure)
                stream->failure = feed.failure;
            if (!mayQueue(stream)) return;
            const size_t free = stream->queued.size() < stream->ringWanted
                                    ? stream->ringWanted - stream->queued.size()
                                    : 0;
            const size_t room = std::min<size_t>(free, 8);
            while (count < room && !feed.ready.empty()) {
                taken[count++] = std::move(feed.ready.front());
                feed.ready.pop_front();
            }
        }
        if (count == 0) return;
        for (size_t i = 0; i < count; ++i)
            if (!stream->failure && !queueBlock(stream, taken[i])) break;
        if (stream->failure) return;
    }
}

// Where the oldest queued block starts: what has been heard when the last
// block before it finished, known without asking OpenAL.
uint64_t heardSoFar(const TsndStream *stream) {
    if (stream->queued.empty()) return inStream(stream, stream->tail.frame);
    const Span &span = stream->queued.front().span;
    return span.repeats ? span.loopStart + span.skip % loopLength(span) : span.start;
}

// Ends a stream whose playback device is gone. What OpenAL reports of a
// lost device's sources is no longer what was heard: the position stays
// where it was last known.
void loseDevice(TsndStream *stream) {
    tsnd::describeFailure(stream->failure, TSND_ERROR_DEVICE_LOST, kTick, stream->name,
                          "the playback device is gone");
    {
        std::lock_guard<std::mutex> hold(stream->feed->lock);
        stream->feed->cancelled = true;
    }
    // The engine keeps a lost device's queues as they are; the buffers go
    // back with the source when the stream is closed.
    for (const Slot &slot : stream->queued) stream->spare.push_back(slot.buffer);
    stream->queued.clear();
    endStream(stream, State::Failed, stream->heard);
}

// The stream's work on the caller's thread: played blocks off, ready blocks
// on, more asked of the workers; the end found. `connected`: the engine's
// device was found connected just before.
void pump(TsndStream *stream, bool connected) {
    if (!usable(stream) || finished(stream)) return;
    if (!connected) {
        loseDevice(stream);
        return;
    }
    reclaim(stream);
    if (stream->state == State::Playing) stream->heard = heardSoFar(stream);
    handOver(stream);
    wakeFeed(stream->feed);
    if (stream->state != State::Playing) {
        if (stream->failure) endStream(stream, State::Failed, positionNow(stream));
        return;
    }
    if (!stream->queued.empty()) return;
    // Everything given has been played.
    if (stream->failure)
        endStream(stream, State::Failed, inStream(stream, stream->tail.frame));
    else if (!stream->looping && stream->tail.frame >= stream->info.frames)
        endStream(stream, State::Ended, stream->info.frames);
}

// Inside tavTick. A device lost since the last tick makes OpenAL report
// every queued buffer as played: the connection is asked first.
void onUnqueued(TavEngine *engine, void *data, uint16_t, uint16_t) {
    pump(static_cast<TsndStream *>(data), tsndEngineIsConnected(engine) != 0);
}

// The engine finalises the source: on tsndStreamClose, or with the engine
// in tavFinalize, which deletes every buffer itself.
void onSourceReleased(TavEngine *, void *data, uint16_t) {
    TsndStream *stream = static_cast<TsndStream *>(data);
    delist(stream);
    {
        std::lock_guard<std::mutex> hold(stream->feed->lock);
        stream->feed->cancelled = true;
        stream->feed->ready.clear();
    }
    stream->engine = nullptr;
    stream->source = 0;
    stream->queued.clear();
    stream->spare.clear();
    stream->ringSize = 0;
}

uint32_t ringFor(double seconds) {
    return static_cast<uint32_t>(std::ceil(seconds * kBlocksPerSecond - 1e-9));
}

// What the stream holds in the engine, given back (the feed goes with the
// source's release callback).
void releaseAll(TsndStream *stream) {
    TavEngine *engine = stream->engine;
    std::vector<uint16_t> buffers = stream->spare;
    for (const Slot &slot : stream->queued) buffers.push_back(slot.buffer);
    if (stream->source) {
        // Nothing the fades and pauses keep may point at the stream after it.
        tsnd::cancelFade(engine, stream->source);
        tsnd::setPlaybackHook(engine, stream->source, nullptr, nullptr);
        tavSourceRelease(engine, stream->source);
    } else {
        onSourceReleased(engine, stream, 0);
    }
    for (const uint16_t buffer : buffers) tavBufferRelease(engine, buffer);
}

// --- pause-all, group fades and the stream's own fades ------------------------------

// The stream's play state is its own: pause-all and group fades go through
// the stream calls (control.h's playback hook), and so does a stream fade's
// action. Only a stream that plays or is paused is stopped: a stopped one
// keeps the place it was sought to, an ended one stays ended.
void stopIfGoing(TsndStream *stream) {
    if (stream->state == State::Playing || stream->state == State::Paused)
        tsndStreamStop(stream);
}

bool hookPause(TavEngine *, void *owner, uint16_t) {
    TsndStream *stream = static_cast<TsndStream *>(owner);
    if (stream->state != State::Playing) return false;
    tsndStreamPause(stream);
    return true;
}

void hookResume(TavEngine *, void *owner, uint16_t) {
    TsndStream *stream = static_cast<TsndStream *>(owner);
    if (stream->state == State::Paused) tsndStreamPlay(stream);
}

void hookStop(TavEngine *, void *owner, uint16_t) { stopIfGoing(static_cast<TsndStream *>(owner)); }

const tsnd::PlaybackHook kStreamHook = {hookPause, hookResume, hookStop};

// Inside tsndTick, once the stream's fade has reached its target. After a
// pause or a stop the level is 1 again, the stream being silent.
void streamFadeDone(TavEngine *engine, void *data, uint16_t source, bool reached) {
    TsndStream *stream = static_cast<TsndStream *>(data);
    if (!reached || stream->fadeThen == TSND_FADE_HOLD) return;
    if (stream->fadeThen == TSND_FADE_PAUSE)
        tsndStreamPause(stream);
    else
        stopIfGoing(stream);
    tsnd::setFadeLevel(engine, source, 1.0f);
}

// The engine a stream may be opened on: one that started.
bool engineRefused(TavEngine *engine, const char *function, const char *name) {
    if (!engine || !engine->state) {
        tsnd::refuse(TSND_ERROR_BAD_ARGUMENT, function, name, "no engine given");
        return true;
    }
    if (!engine->state->context || !engine->state->device) {
        tsnd::refuse(TSND_ERROR_ENGINE, function, name, "the engine did not start");
        return true;
    }
    return false;
}

// Opens the decoder (done by `open`) and reads the file's loop, then makes
// the source and sets the workers going on the first blocks (the ring's
// engine buffers are made as those come).
TsndStream *openStream(TavEngine *engine, uint8_t groupIndex, TsndStreamEndCallback endCallback,
                       void *endCallbackData, const char *function, const char *name,
                       bool (*open)(Feed &feed, const char *function, const void *data,
                                    size_t bytes, const char *name),
                       const void *data, size_t bytes) {
    if (engineRefused(engine, function, name)) return nullptr;
    if (groupIndex >= TAV_SRC_GROUPS_COUNT) {
        tsnd::refuse(TSND_ERROR_BAD_ARGUMENT, function, name, "group %u is not 0..7",
                     unsigned(groupIndex));
        return nullptr;
    }
    TsndStream *stream = new (std::nothrow) TsndStream;
    std::shared_ptr<Feed> feed(stream ? new (std::nothrow) Feed : nullptr);
    if (!feed) {
        delete stream;
        tsnd::reportError(TSND_ERROR_OUT_OF_MEMORY, function, name, "out of memory");
        return nullptr;
    }
    if (!open(*feed, function, data, bytes, name)) {
        delete stream;
        return nullptr;
    }
    feed->decoder.keepFailures();
    stream->engine = engine;
    stream->feed = feed;
    stream->endCallback = endCallback;
    stream->endCallbackData = endCallbackData;
    stream->info = feed->decoder.info();
    std::snprintf(stream->name, sizeof stream->name, "%s", feed->decoder.name());
    const TavAudioDesc &desc = stream->info.audioDesc;
    stream->blockFrames = (desc.samplesPerSec + kBlocksPerSecond - 1) / kBlocksPerSecond;
    stream->ringWanted = ringFor(stream->buffering);
    stream->loopEnd = stream->info.frames;
    tsnd::fileLoop(feed->decoder, feed->image.empty() ? static_cast<const char *>(data) : nullptr,
                   feed->image.data(), feed->image.size(), stream->loopStart, stream->loopEnd);
    if (alIsExtensionPresent("AL_SOFT_source_latency"))
        stream->sourceDoubles =
            reinterpret_cast<LPALGETSOURCEDVSOFT>(alGetProcAddress("alGetSourcedvSOFT"));
    feed->frames = stream->info.frames;
    feed->channels = desc.channels;
    feed->blockFrames = stream->blockFrames;
    feed->loopStart = stream->loopStart;
    feed->loopEnd = stream->loopEnd;
    feed->readyLimit = stream->ringWanted;
    stream->source =
        tavSourceAssignStream(engine, 0, groupIndex, onSourceReleased, stream, 0, onUnqueued,
                              stream);
    if (!stream->source || !enlist(stream)) {
        tsnd::reportError(TSND_ERROR_ENGINE, function, stream->name,
                          "the engine has no room for the stream");
        releaseAll(stream);
        delete stream;
        return nullptr;
    }
    if (!tsnd::setPlaybackHook(engine, stream->source, &kStreamHook, stream)) {
        tsnd::reportError(TSND_ERROR_OUT_OF_MEMORY, function, stream->name, "out of memory");
        releaseAll(stream);
        delete stream;
        return nullptr;
    }
    tsndSourceJoinSpace(engine, stream->source);
    wakeFeed(feed);
    return stream;
}

bool openPath(Feed &feed, const char *function, const void *path, size_t, const char *) {
    return feed.decoder.openPath(function, static_cast<const char *>(path));
}

bool openImage(Feed &feed, const char *function, const void *data, size_t bytes,
               const char *name) {
    if (data && bytes) {
        const unsigned char *first = static_cast<const unsigned char *>(data);
        feed.image.assign(first, first + bytes);
    }
    return feed.decoder.openMemory(function, feed.image.data(), feed.image.size(), name);
}

// A refused call on a stream: kept as the last error, no line.
void refuseOn(const TsndStream *stream, const char *function, const char *reason) {
    tsnd::refuse(TSND_ERROR_BAD_ARGUMENT, function, stream ? stream->name : nullptr, "%s", reason);
}

bool refusedNull(const TsndStream *stream, const char *function) {
    if (stream) return false;
    tsnd::refuse(TSND_ERROR_BAD_ARGUMENT, function, nullptr, "no stream given");
    return true;
}

bool refusedEnded(const TsndStream *stream, const char *function) {
    if (refusedNull(stream, function)) return true;
    if (stream->engine) return false;
    tsnd::refuse(TSND_ERROR_ENGINE, function, stream->name, "the engine has ended");
    return true;
}

// A stream that may be faded (or played by a fade): open, on a live
// engine, not failed (tsndLastError then set to its failure, as by
// tsndStreamPlay); `seconds` >= 0 and finite.
bool fadeRefused(TsndStream *stream, const char *function, float seconds) {
    if (refusedEnded(stream, function)) return true;
    if (stream->state == State::Failed) {
        tsnd::remember(stream->failure);
        return true;
    }
    if (seconds >= 0.0f && std::isfinite(seconds)) return false;
    refuseOn(stream, function, "the time is negative or not finite");
    return true;
}

// Starts the stream's fade to `level`, to do `then` there.
bool startFade(TsndStream *stream, const char *function, float level, float seconds,
               uint8_t then) {
    if (!tsnd::fadeSource(stream->engine, stream->source, level, seconds, tsnd::FadeCurve::Linear,
                          streamFadeDone, stream)) {
        tsnd::reportError(TSND_ERROR_OUT_OF_MEMORY, function, stream->name, "out of memory");
        return false;
    }
    stream->fadeThen = then;
    stream->fadeTarget = level;
    return true;
}

// OpenAL lets go only of played buffers: to take later loop passes off, the
// source is frozen and its queue made again from the part of the block
// being heard not yet played, followed by the blocks of passes up to
// `pass` (a block of whole short loops cut after that pass). The new queue
// starts at a buffer's start, so OpenAL starts it without the fade-in it
// gives a source started at an offset: the sound goes on sample for sample.
void requeueUpTo(TsndStream *stream, uint64_t pass) {
    const bool playing = stream->state == State::Playing && stream->armed;
    if (playing) tavSourcePause(stream->engine, stream->source);
    const State state = stream->state;
    stream->state = State::Paused; // the offset of a frozen source is read
    uint64_t into = 0;
    const size_t heard = slotHeard(stream, into);
    stream->state = state;
    std::deque<Slot> kept;
    for (size_t i = heard; i < stream->queued.size(); ++i)
        if (firstPass(stream->queued[i].span) <= pass) kept.push_back(std::move(stream->queued[i]));
    emptySource(stream);
    const TavAudioDesc &desc = stream->info.audioDesc;
    for (size_t i = 0; i < kept.size(); ++i) {
        Slot &slot = kept[i];
        Span &span = slot.span;
        const uint64_t skip = i == 0 ? into : 0;
        const uint64_t keep = span.repeats && lastPass(span) > pass
                                  ? (pass - span.pass + 1) * loopLength(span) - span.skip
                                  : span.frames;
        if (skip == 0 && keep == span.frames) continue;
        slot.samples.resize(static_cast<size_t>(keep) * desc.channels);
        slot.samples.erase(slot.samples.begin(),
                           slot.samples.begin() + static_cast<long>(skip * desc.channels));
        span.frames = static_cast<uint32_t>(keep - skip);
        if (span.repeats)
            span.skip += static_cast<uint32_t>(skip);
        else
            span.start += skip;
        tavBufferSetData(stream->engine, slot.buffer, &desc, slot.samples.data(),
                         span.frames * desc.blockAlign);
    }
    for (Slot &slot : kept) {
        stream->spare.erase(std::find(stream->spare.begin(), stream->spare.end(), slot.buffer));
        tavSourceStreamAppendBuffer(stream->engine, stream->source, slot.buffer);
        stream->queued.push_back(std::move(slot));
    }
    if (playing) {
        tavSourcePlay(stream->engine, stream->source);
        stream->armed = true;
    }
    if (!stream->queued.empty()) stream->tail = Cursor{stream->queued.back().span.end, pass};
}

// Takes off the source and the feed what belongs to loop passes after the
// one being heard, and sends the workers on from the end of that pass.
void endLoopingAfterThisPass(TsndStream *stream) {
    const uint64_t pass = passNow(stream);
    Feed &feed = *stream->feed;
    {
        std::lock_guard<std::mutex> hold(feed.lock);
        feed.looping = false;
        while (!feed.ready.empty() && firstPass(feed.ready.back().span) > pass)
            feed.ready.pop_back();
        ++feed.version;
        if (!feed.ready.empty()) {
            const Span &last = feed.ready.back().span;
            feed.at = Cursor{last.end, pass};
        } else {
            const bool later = std::any_of(
                stream->queued.begin(), stream->queued.end(),
                [&](const Slot &slot) { return lastPass(slot.span) > pass; });
            if (later || feed.at.pass > pass) {
                // The end of the last queued block of this pass.
                uint64_t end = stream->tail.frame;
                for (const Slot &slot : stream->queued)
                    if (firstPass(slot.span) <= pass) end = slot.span.end;
                feed.at = Cursor{end, pass};
            }
        }
    }
    const bool later = std::any_of(stream->queued.begin(), stream->queued.end(),
                                   [&](const Slot &slot) { return lastPass(slot.span) > pass; });
    if (later) requeueUpTo(stream, pass);
    wakeFeed(stream->feed);
}

} // namespace

namespace tsnd {

void tickStreams(TavEngine *engine) {
    StreamList *list = streamLists.find(engine);
    if (!list) return;
    compact(*list);
    const tsnd::EngineRecords<StreamList>::Walk walk(streamLists, engine, list);
    const bool connected = tsndEngineIsConnected(engine) != 0;
    // End callbacks may close and open streams: the walk goes by index and
    // reads each entry afresh.
    for (size_t i = 0; i < list->streams.size(); ++i)
        if (list->streams[i]) pump(list->streams[i], connected);
}

} // namespace tsnd

extern "C" {

TSND_API TsndStream *tsndStreamOpen(TavEngine *engine, const char *path, uint8_t groupIndex,
                                    TsndStreamEndCallback endCallback, void *endCallbackData) {
    return openStream(engine, groupIndex, endCallback, endCallbackData, "tsndStreamOpen", path,
                      openPath, path, 0);
}

TSND_API TsndStream *tsndStreamOpenMemory(TavEngine *engine, const void *data, size_t dataBytes,
                                          const char *name, uint8_t groupIndex,
                                          TsndStreamEndCallback endCallback,
                                          void *endCallbackData) {
    return openStream(engine, groupIndex, endCallback, endCallbackData, "tsndStreamOpenMemory",
                      name ? name : "(memory)", openImage, data, dataBytes);
}

TSND_API void tsndStreamClose(TsndStream *stream) {
    if (!stream) return;
    if (stream->engine) releaseAll(stream);
    delete stream;
}

TSND_API uint8_t tsndStreamPlay(TsndStream *stream) {
    static const char *const kFunction = "tsndStreamPlay";
    if (refusedEnded(stream, kFunction)) return 0;
    if (stream->state == State::Failed) {
        tsnd::remember(stream->failure);
        return 0;
    }
    if (stream->state == State::Playing) return 1;
    if (stream->state == State::Ended) moveTo(stream, 0, kFunction);
    // Played before more is appended: OpenAL plays a source that is played
    // while playing again from its start.
    stream->state = State::Playing;
    tavSourcePlay(stream->engine, stream->source);
    stream->armed = true;
    handOver(stream);
    return 1;
}

TSND_API void tsndStreamPause(TsndStream *stream) {
    if (refusedEnded(stream, "tsndStreamPause") || stream->state != State::Playing) return;
    tavSourcePause(stream->engine, stream->source);
    stream->state = State::Paused;
}

TSND_API void tsndStreamStop(TsndStream *stream) {
    if (refusedEnded(stream, "tsndStreamStop") || stream->state == State::Failed) return;
    moveTo(stream, 0, "tsndStreamStop");
    stream->state = State::Stopped;
    stream->heard = 0;
}

TSND_API uint8_t tsndStreamIsPlaying(TsndStream *stream) {
    return usable(stream) && stream->state == State::Playing;
}

TSND_API TsndStreamState tsndStreamState(TsndStream *stream) {
    if (!stream) return TSND_STREAM_STOPPED;
    if (!stream->engine && stream->state != State::Failed) return TSND_STREAM_ENDED;
    switch (stream->state) {
    case State::Playing: return TSND_STREAM_PLAYING;
    case State::Paused: return TSND_STREAM_PAUSED;
    case State::Ended: return TSND_STREAM_ENDED;
    case State::Failed: return TSND_STREAM_FAILED;
    case State::Stopped: break;
    }
    return stream->engine ? TSND_STREAM_STOPPED : TSND_STREAM_ENDED;
}

TSND_API void tsndStreamSetVolume(TsndStream *stream, float volume) {
    static const char *const kFunction = "tsndStreamSetVolume";
    if (refusedEnded(stream, kFunction)) return;
    if (!tsnd::isVolume(volume)) {
        refuseOn(stream, kFunction, "the volume is not finite and 0 or more");
        return;
    }
    tavSourceSetVolume(stream->engine, stream->source, volume);
}

TSND_API float tsndStreamGetVolume(TsndStream *stream) {
    return usable(stream) ? tavSourceGetVoume(stream->engine, stream->source) : 0.0f;
}

TSND_API void tsndStreamSetLooping(TsndStream *stream, uint8_t looping) {
    if (refusedEnded(stream, "tsndStreamSetLooping")) return;
    const bool on = looping != 0;
    if (on == stream->looping) return;
    stream->looping = on;
    if (!on && !finished(stream)) {
        endLoopingAfterThisPass(stream);
        return;
    }
    // What the workers made ready ran on past the loop's end: it is made
    // again, looping, from the end of the sound already queued (which plays
    // as it is).
    Feed &feed = *stream->feed;
    {
        std::lock_guard<std::mutex> hold(feed.lock);
        feed.looping = on;
        if (!finished(stream)) {
            ++feed.version;
            feed.ready.clear();
            feed.at = stream->tail;
            feed.failure = tsnd::Failure{};
        }
    }
    if (!finished(stream)) wakeFeed(stream->feed);
}

TSND_API uint8_t tsndStreamIsLooping(TsndStream *stream) {
    return usable(stream) && stream->looping;
}

TSND_API uint8_t tsndStreamSetLoopPoints(TsndStream *stream, uint64_t startFrame,
                                         uint64_t endFrame) {
    static const char *const kFunction = "tsndStreamSetLoopPoints";
    if (refusedEnded(stream, kFunction)) return 0;
    if (endFrame == 0) endFrame = stream->info.frames;
    if (startFrame >= endFrame || endFrame > stream->info.frames) {
        refuseOn(stream, kFunction, "the loop is not within the stream");
        return 0;
    }
    stream->loopStart = startFrame;
    stream->loopEnd = endFrame;
    if (finished(stream)) {
        std::lock_guard<std::mutex> hold(stream->feed->lock);
        stream->feed->loopStart = startFrame;
        stream->feed->loopEnd = endFrame;
        return 1;
    }
    // The sound already queued plays as it is; what follows it is made
    // again with the new loop.
    Feed &feed = *stream->feed;
    {
        std::lock_guard<std::mutex> hold(feed.lock);
        feed.loopStart = startFrame;
        feed.loopEnd = endFrame;
        ++feed.version;
        feed.ready.clear();
        feed.at = stream->tail;
        feed.failure = tsnd::Failure{};
    }
    wakeFeed(stream->feed);
    return 1;
}

TSND_API void tsndStreamGetLoopPoints(TsndStream *stream, uint64_t *startFrame,
                                      uint64_t *endFrame) {
    if (startFrame) *startFrame = stream ? stream->loopStart : 0;
    if (endFrame) *endFrame = stream ? stream->loopEnd : 0;
}

TSND_API uint8_t tsndStreamSetBuffering(TsndStream *stream, double seconds) {
    static const char *const kFunction = "tsndStreamSetBuffering";
    if (refusedEnded(stream, kFunction)) return 0;
    if (!(seconds >= kMinBuffering && seconds <= kMaxBuffering)) {
        refuseOn(stream, kFunction, "the buffering is not 0.2 to 30 seconds");
        return 0;
    }
    stream->buffering = seconds;
    stream->ringWanted = ringFor(seconds);
    while (stream->ringSize > stream->ringWanted && !stream->spare.empty()) {
        tavBufferRelease(stream->engine, stream->spare.back());
        stream->spare.pop_back();
        --stream->ringSize;
    }
    {
        std::lock_guard<std::mutex> hold(stream->feed->lock);
        stream->feed->readyLimit = stream->ringWanted;
    }
    wakeFeed(stream->feed);
    return 1;
}

TSND_API double tsndStreamGetBuffering(TsndStream *stream) {
    return stream ? stream->buffering : 0.0;
}

TSND_API uint8_t tsndStreamSeekFrame(TsndStream *stream, uint64_t frame) {
    static const char *const kFunction = "tsndStreamSeekFrame";
    if (refusedEnded(stream, kFunction)) return 0;
    if (frame >= stream->info.frames) {
        tsnd::refuse(TSND_ERROR_BAD_ARGUMENT, kFunction, stream->name,
                     "frame %llu is not in the stream (%llu frames)",
                     static_cast<unsigned long long>(frame),
                     static_cast<unsigned long long>(stream->info.frames));
        return 0;
    }
    if (stream->state == State::Failed) {
        tsnd::remember(stream->failure);
        return 0;
    }
    const bool playing = stream->state == State::Playing;
    moveTo(stream, frame, kFunction);
    if (stream->state == State::Ended) stream->state = State::Stopped;
    stream->heard = frame;
    handOver(stream);
    if (playing) {
        tavSourcePlay(stream->engine, stream->source);
        stream->armed = true;
    }
    return 1;
}

TSND_API uint8_t tsndStreamSeekSeconds(TsndStream *stream, double seconds) {
    if (refusedEnded(stream, "tsndStreamSeekSeconds")) return 0;
    if (!(seconds >= 0.0)) {
        refuseOn(stream, "tsndStreamSeekSeconds", "the time is not 0 or more");
        return 0;
    }
    const double frame = seconds * stream->info.audioDesc.samplesPerSec;
    const double last = static_cast<double>(stream->info.frames);
    return tsndStreamSeekFrame(stream, frame >= last ? stream->info.frames
                                                     : static_cast<uint64_t>(frame + 0.5));
}

TSND_API uint64_t tsndStreamPositionFrames(TsndStream *stream) {
    if (!stream) return 0;
    if (!stream->engine) return finished(stream) ? stream->stoppedAt : stream->heard;
    reclaim(stream);
    return positionNow(stream);
}

TSND_API double tsndStreamPositionSeconds(TsndStream *stream) {
    if (!stream) return 0.0;
    return static_cast<double>(tsndStreamPositionFrames(stream)) /
           stream->info.audioDesc.samplesPerSec;
}

TSND_API double tsndStreamLatencySeconds(TsndStream *stream) {
    if (!usable(stream) || !stream->sourceDoubles) return 0.0;
    ALdouble offsetAndLatency[2] = {0.0, 0.0};
    stream->sourceDoubles(stream->engine->state->sources[stream->source].idSourceAL,
                          AL_SEC_OFFSET_LATENCY_SOFT, offsetAndLatency);
    return offsetAndLatency[1] > 0.0 ? offsetAndLatency[1] : 0.0;
}

TSND_API double tsndStreamHeardSeconds(TsndStream *stream) {
    const double position = tsndStreamPositionSeconds(stream);
    if (!usable(stream) || stream->state != State::Playing) return position;
    const double rate = stream->info.audioDesc.samplesPerSec;
    double heard = position - tsndStreamLatencySeconds(stream);
    // Just after a seam the sound leaving the device is the previous pass's.
    const double loopStart = stream->loopStart / rate;
    if (stream->looping && heard < loopStart && position >= loopStart)
        heard += (stream->loopEnd - stream->loopStart) / rate;
    return heard > 0.0 ? heard : 0.0;
}

TSND_API double tsndStreamDurationSeconds(TsndStream *stream) {
    return stream ? stream->info.seconds : 0.0;
}

TSND_API const TsndFileInfo *tsndStreamInfo(TsndStream *stream) {
    return stream ? &stream->info : nullptr;
}

TSND_API uint16_t tsndStreamSource(TsndStream *stream) { return stream ? stream->source : 0; }

TSND_API uint8_t tsndStreamFade(TsndStream *stream, float level, float seconds, uint8_t then) {
    static const char *const kFunction = "tsndStreamFade";
    if (fadeRefused(stream, kFunction, seconds)) return 0;
    if (!(level >= 0.0f && std::isfinite(level))) {
        refuseOn(stream, kFunction, "the level is negative or not finite");
        return 0;
    }
    if (then > TSND_FADE_STOP) {
        refuseOn(stream, kFunction,
                 then == TSND_FADE_RELEASE ? "a stream's source is its own: it cannot be released"
                                           : "unknown action after the fade");
        return 0;
    }
    return startFade(stream, kFunction, level, seconds, then) ? 1 : 0;
}

TSND_API uint8_t tsndStreamPlayFadeIn(TsndStream *stream, float seconds) {
    static const char *const kFunction = "tsndStreamPlayFadeIn";
    if (fadeRefused(stream, kFunction, seconds)) return 0;
    // A playing stream rises from where it is; another starts from silence.
    const bool starts = stream->state != State::Playing;
    const float level = tsndSourceGetFadeLevel(stream->engine, stream->source);
    if (starts) tsnd::setFadeLevel(stream->engine, stream->source, 0.0f);
    if (!startFade(stream, kFunction, 1.0f, seconds, TSND_FADE_HOLD)) {
        if (starts) tsnd::setFadeLevel(stream->engine, stream->source, level);
        return 0;
    }
    if (starts) tsndStreamPlay(stream);
    return 1;
}

TSND_API uint8_t tsndStreamStopFaded(TsndStream *stream) {
    return tsndStreamFade(stream, 0.0f, TSND_STOP_FADE_SECONDS, TSND_FADE_STOP);
}

TSND_API uint8_t tsndStreamCrossfade(TsndStream *from, TsndStream *to, float seconds) {
    static const char *const kFunction = "tsndStreamCrossfade";
    if (refusedEnded(from, kFunction) || fadeRefused(to, kFunction, seconds)) return 0;
    if (from == to) {
        refuseOn(to, kFunction, "a stream cannot crossfade to itself");
        return 0;
    }
    if (from->engine->state != to->engine->state) {
        refuseOn(to, kFunction, "the two streams play on different engines");
        return 0;
    }
    TavEngine *engine = to->engine;
    const bool starts = to->state != State::Playing;
    const float level = tsndSourceGetFadeLevel(engine, to->source);
    if (starts) tsnd::setFadeLevel(engine, to->source, 0.0f);
    if (!tsnd::crossfadeSources(engine, from->source, to->source, 1.0f, seconds, streamFadeDone,
                                from, streamFadeDone, to)) {
        if (starts) tsnd::setFadeLevel(engine, to->source, level);
        tsnd::reportError(TSND_ERROR_OUT_OF_MEMORY, kFunction, to->name, "out of memory");
        return 0;
    }
    from->fadeThen = TSND_FADE_STOP;
    from->fadeTarget = 0.0f;
    to->fadeThen = TSND_FADE_HOLD;
    to->fadeTarget = 1.0f;
    if (starts) tsndStreamPlay(to);
    return 1;
}

} // extern "C"
