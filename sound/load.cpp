// Whole files into one engine buffer, and a file's information.
#include <cstdio>
#include <cstdlib>

#include "whole-load.h"
#include "workers.h"

namespace tsnd {

namespace {

// Room is grown in steps, not taken at once for the frames a file declares:
// a damaged header may declare far more than the file holds.
constexpr uint64_t kFirstRoomFrames = 1u << 16;
// Frames decoded between two looks at `stop`: about a second of sound.
constexpr uint64_t kStepFrames = 1u << 16;

} // namespace

// free pairs with the realloc in decodeWhole, which hands its block over; a null pointer is fine
// here.
Decoded::~Decoded() { std::free(samples); }

bool decodeWhole(Decoder &decoder, const char *function, Decoded &out, Failure &failure,
                 const std::atomic<bool> *stop) {
    // A reference, not a copy: the decoder may correct the frame count while reading, and the
    // check after the loop must see that.
    const TsndFileInfo &fileInfo = decoder.info();
    const uint64_t frames = fileInfo.frames;
    const uint32_t frameBytes = fileInfo.audioDesc.blockAlign;
    // Dividing the limit instead of multiplying the frames keeps a huge declared count from
    // overflowing and slipping past the check.
    if (frames > kMaxBufferBytes / frameBytes) {
        describeFailure(failure, TSND_ERROR_TOO_LARGE, function, decoder.name(),
                        "%llu frames (%llu bytes) are more than one buffer holds (%llu bytes); "
                        "stream the file",
                        static_cast<unsigned long long>(frames),
                        static_cast<unsigned long long>(frames * frameBytes),
                        static_cast<unsigned long long>(kMaxBufferBytes));
        return false;
    }
    int16_t *samples = nullptr;
    uint64_t room = 0, done = 0;
    while (done < frames) {
        // Looked at once before each step, so a cancelled load still finishes the step under way.
        // With a null `stop`, as loadAll passes, the load can't be cancelled.
        if (stop && (stop->load(std::memory_order_relaxed) || workersStopping())) {
            std::free(samples);
            describeFailure(failure, TSND_ERROR_CANCELLED, function, decoder.name(),
                            "the load was cancelled");
            return false;
        }
        if (done == room) {
            // Doubles up to the declared count: for 150000 frames the room goes 65536, 131072,
            // 150000. The first pass comes here too, with done and room both 0, and realloc of
            // null allocates.
            room = room ? room * 2 : kFirstRoomFrames;
            if (room > frames) room = frames;
            // Kept apart from `samples`, because a failed realloc leaves the old block allocated
            // and it must still be freed.
            void *grown = std::realloc(samples, room * frameBytes);
            if (!grown) {
                std::free(samples);
                describeFailure(failure, TSND_ERROR_OUT_OF_MEMORY, function, decoder.name(),
                                "out of memory for %llu frames",
                                static_cast<unsigned long long>(room));
                return false;
            }
            samples = static_cast<int16_t *>(grown);
        }
        // No more than the free room, so a read can't run past the block.
        const uint64_t step = room - done < kStepFrames ? room - done : kStepFrames;
        const int64_t got =
            decoder.read(samples + done * fileInfo.audioDesc.channels, step, function);
        // End of file and a decoding error both stop the loop; the check below tells whether what
        // was decoded suffices.
        if (got <= 0) break;
        done += static_cast<uint64_t>(got);
        if (stop) noteWorkerProgress();
    }
    // fileInfo.frames, not `frames`: where the count was an estimate, the
    // decoder has made it what decoded.
    if (done < fileInfo.frames) {
        // A short sound is dropped whole. The decoder's own failure, if it has one, says more than
        // the general truncation message.
        std::free(samples);
        failure = decoder.failure();
        if (!failure)
            describeFailure(failure, TSND_ERROR_TRUNCATED, function, decoder.name(),
                            "the file ends after %llu of its %llu frames",
                            static_cast<unsigned long long>(done),
                            static_cast<unsigned long long>(frames));
        return false;
    }
    // Written only on success, and the block now belongs to `out`. A file of 0 frames skips the
    // loop and succeeds with null samples and 0 bytes.
    out.info = fileInfo;
    out.samples = samples;
    out.bytes = static_cast<uint32_t>(done * frameBytes);
    return true;
}

// Returns 0 with `failure` filled in when the engine refuses; the samples stay with `decoded`
// either way.
uint16_t bufferOf(TavEngine *engine, const Decoded &decoded, const char *function,
                  const char *name, Failure &failure) {
    const uint16_t buffer =
        tavBufferWithData(engine, &decoded.info.audioDesc, decoded.samples, decoded.bytes);
    if (!buffer)
        describeFailure(failure, TSND_ERROR_ENGINE, function, name,
                        "the engine did not take the sound");
    return buffer;
}

} // namespace tsnd

namespace {

using tsnd::Decoder;

bool engineUsable(const TavEngine *engine) { return engine && engine->state; }

// Decodes everything and hands it to the engine as one buffer; 0 after an
// error was reported.
uint16_t loadAll(TavEngine *engine, Decoder &decoder, const char *function, TsndFileInfo *info) {
    tsnd::Decoded decoded;
    tsnd::Failure failure;
    uint16_t buffer = 0;
    // True from loadMapped means it has dealt with the file, even if it failed and left buffer 0.
    // False comes before it reads any frames, so decodeWhole still starts at the beginning.
    if (!tsnd::loadMapped(engine, decoder, function, buffer, failure))
        buffer = tsnd::decodeWhole(decoder, function, decoded, failure, nullptr)
                     ? tsnd::bufferOf(engine, decoded, function, decoder.name(), failure)
                     : 0;
    if (!buffer) {
        tsnd::report(failure);
        return 0;
    }
    // Read after decoding, so a frame count that was an estimate is the real one by now; on
    // failure the caller's record is left as it was.
    if (info) *info = decoder.info();
    return buffer;
}

} // namespace

extern "C" {

TSND_API uint8_t tsndFileInfoRead(const char *path, TsndFileInfo *info) {
    Decoder decoder;
    // Opening is enough to fill the information; no sound is decoded here.
    if (!decoder.openPath("tsndFileInfoRead", path)) return 0;
    if (info) *info = decoder.info();
    return 1;
}

TSND_API uint16_t tsndBufferFromFile(TavEngine *engine, const char *path, TsndFileInfo *info) {
    // An unusable engine gives 0 before the file is opened, and without an error line.
    if (!engineUsable(engine)) return 0;
    Decoder decoder;
    if (!decoder.openPath("tsndBufferFromFile", path)) return 0;
    decoder.keepFailures();
    return loadAll(engine, decoder, "tsndBufferFromFile", info);
}

TSND_API uint16_t tsndBufferFromMemory(TavEngine *engine, const void *data, size_t dataBytes,
                                       const char *name, TsndFileInfo *info) {
    if (!engineUsable(engine)) return 0;
    Decoder decoder;
    if (!decoder.openMemory("tsndBufferFromMemory", data, dataBytes, name)) return 0;
    // Called once the open has succeeded: from here loadAll takes the failure from the decoder and
    // reports it.
    decoder.keepFailures();
    return loadAll(engine, decoder, "tsndBufferFromMemory", info);
}

} // extern "C"
