// Feeds every input to tsndBufferFromMemory as a whole sound file, on one
// engine (null backend) started once. Checks that a load either fails with a
// "Tav ERROR, " message naming the input and leaves no buffer, or gives one
// buffer whose description and size are those the file information reports
// (16-bit PCM, 1 or 2 channels, frames x block size); the buffer is then
// released and ticked away, so the engine holds nothing between inputs.
// The same image is then opened as a stream (which reads the loop the file
// carries: Ogg comments, WAV and AIFF instrument chunks) and closed: a loop
// it reports lies within the stream, and nothing is left behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz-check.h"
#include "tavelo-sound.h"

namespace {

TavEngine engine;

void check(bool condition, const char *what) {
    if (!condition) fuzzcheck::violated("sound_memory_fuzz", what);
}

uint16_t buffersHeld() {
    TavStatusDesc status{};
    tavGetStatusDesc(&engine, &status);
    return status.countPlayBuffers;
}

void finalize() { tavFinalize(&engine); }

void tickBuffersAway() {
    for (int i = 0; i < 9; ++i) tavTick(&engine);
}

void checkStream(const uint8_t *bytes, size_t size) {
    TsndStream *stream = tsndStreamOpenMemory(&engine, bytes, size, "input", 0, nullptr, nullptr);
    if (!stream) return;
    uint64_t start = 0, end = 0;
    tsndStreamGetLoopPoints(stream, &start, &end);
    check(start < end && end <= tsndStreamInfo(stream)->frames, "a loop outside the stream");
    tsndStreamClose(stream);
    tickBuffersAway();
    check(buffersHeld() == 0, "a closed stream left a buffer");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // OpenAL Soft's null backend only, whatever the machine's configuration.
    setenv("ALSOFT_DRIVERS", "null", 1);
    setenv("ALSOFT_CONF", "/dev/null", 1);
    if (!tavInit(&engine, 0)) {
        std::fprintf(stderr, "sound_memory_fuzz: tavInit failed on the null backend\n");
        std::exit(1);
    }
    std::atexit(finalize);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    TsndFileInfo info;
    std::memset(&info, 0xA5, sizeof info);
    const TsndFileInfo untouched = info;
    const uint16_t buffer = tsndBufferFromMemory(&engine, bytes, size, "input", &info);
    if (!buffer) {
        check(std::memcmp(&info, &untouched, sizeof info) == 0, "a failed load wrote the info");
        check(std::strncmp(tsndLastError(), "Tav ERROR, tsndBufferFromMemory, \"input\": ", 42) == 0,
              "a failed load gave no named error");
        check(buffersHeld() == 0, "a failed load left a buffer");
        checkStream(bytes, size);
        return 0;
    }
    const TavAudioDesc desc = tavBufferAudioDesc(&engine, buffer);
    check(std::memcmp(&desc, &info.audioDesc, sizeof desc) == 0, "the buffer's description");
    check(desc.samplesFormat == 1 && desc.bitsPerSample == 16 &&
              (desc.channels == 1 || desc.channels == 2) && desc.blockAlign == 2 * desc.channels &&
              desc.samplesPerSec > 0,
          "not 16-bit PCM, mono or stereo");
    check(info.frames > 0 && info.fileFrames > 0 && info.fileChannels > 0, "an empty sound");
    check(info.title[TSND_TEXT_MAX - 1] == '\0' && info.artist[TSND_TEXT_MAX - 1] == '\0' &&
              info.container[TSND_TEXT_MAX - 1] == '\0' &&
              info.encoding[TSND_TEXT_MAX - 1] == '\0',
          "an unterminated text");
    const double seconds = static_cast<double>(info.frames) / desc.samplesPerSec;
    const double bufferSeconds = tavBufferSeconds(&engine, buffer);
    check(bufferSeconds > seconds * 0.999 - 1e-6 && bufferSeconds < seconds * 1.001 + 1e-6,
          "the buffer's length is not the frames reported");
    tavBufferRelease(&engine, buffer);
    tickBuffersAway();
    check(buffersHeld() == 0, "the released buffer was not deleted");
    checkStream(bytes, size);
    return 0;
}
