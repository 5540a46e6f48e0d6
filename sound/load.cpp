// Whole files into one engine buffer, and a file's information.
#include <cstdio>
#include <cstdlib>

#include "sound-internal.h"

namespace {

using tsnd::Decoder;

// Room is grown in steps, not taken at once for the frames a file declares:
// a damaged header may declare far more than the file holds.
constexpr uint64_t kFirstRoomFrames = 1u << 16;

bool engineUsable(const TavEngine *engine) { return engine && engine->state; }

// Decodes everything and hands it to the engine as one buffer; 0 after an
// error was reported.
uint16_t loadAll(TavEngine *engine, Decoder &decoder, const char *function, TsndFileInfo *info) {
    const TsndFileInfo &fileInfo = decoder.info();
    const uint64_t frames = fileInfo.frames;
    const uint32_t frameBytes = fileInfo.audioDesc.blockAlign;
    if (frames > UINT32_MAX / frameBytes) {
        tsnd::reportError(TSND_ERROR_TOO_LARGE, function, decoder.name(),
                          "%llu frames are more than one buffer holds; stream the file",
                          static_cast<unsigned long long>(frames));
        return 0;
    }
    int16_t *samples = nullptr;
    uint64_t room = 0, done = 0;
    while (done < frames) {
        if (done == room) {
            room = room ? room * 2 : kFirstRoomFrames;
            if (room > frames) room = frames;
            void *grown = std::realloc(samples, room * frameBytes);
            if (!grown) {
                std::free(samples);
                tsnd::reportError(TSND_ERROR_OUT_OF_MEMORY, function, decoder.name(), "out of memory for %llu frames",
                                  static_cast<unsigned long long>(room));
                return 0;
            }
            samples = static_cast<int16_t *>(grown);
        }
        const int64_t got = decoder.read(samples + done * fileInfo.audioDesc.channels,
                                         room - done, function);
        if (got <= 0) break;
        done += static_cast<uint64_t>(got);
    }
    // fileInfo.frames, not `frames`: where the count was an estimate, the
    // decoder has made it what decoded.
    uint16_t buffer = 0;
    if (done == fileInfo.frames) {
        buffer = tavBufferWithData(engine, &fileInfo.audioDesc, samples,
                                   static_cast<uint32_t>(done * frameBytes));
        if (!buffer)
            tsnd::reportError(TSND_ERROR_ENGINE, function, decoder.name(),
                              "the engine did not take the sound");
    }
    std::free(samples);
    if (buffer && info) *info = fileInfo;
    return buffer;
}

} // namespace

extern "C" {

TSND_API uint8_t tsndFileInfoRead(const char *path, TsndFileInfo *info) {
    Decoder decoder;
    if (!decoder.openPath("tsndFileInfoRead", path)) return 0;
    if (info) *info = decoder.info();
    return 1;
}

TSND_API uint16_t tsndBufferFromFile(TavEngine *engine, const char *path, TsndFileInfo *info) {
    if (!engineUsable(engine)) return 0;
    Decoder decoder;
    if (!decoder.openPath("tsndBufferFromFile", path)) return 0;
    return loadAll(engine, decoder, "tsndBufferFromFile", info);
}

TSND_API uint16_t tsndBufferFromMemory(TavEngine *engine, const void *data, size_t dataBytes,
                                       const char *name, TsndFileInfo *info) {
    if (!engineUsable(engine)) return 0;
    Decoder decoder;
    if (!decoder.openMemory("tsndBufferFromMemory", data, dataBytes, name)) return 0;
    return loadAll(engine, decoder, "tsndBufferFromMemory", info);
}

} // extern "C"
