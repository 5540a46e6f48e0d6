// What the buffer registry adds on top of OpenAL: creating, loading and
// releasing N buffers and ticking until the tick has deleted them all
// (N = 1,000 and 60,000), through the library, against the OpenAL calls a
// careful program makes for the same buffers itself: alGenBuffers and
// alBufferData, each followed by one alGetError, and alDeleteBuffers.
//
// A third side makes the direct calls plus an alGetError before each checked
// call, which is how the library keeps an error left pending by an earlier
// unchecked call from being taken for its own: it shows how much of the
// library's extra time that clearing accounts for.
//
// Each side starts every round on a fresh device and context (the library
// side on a fresh engine, whose table starts at two slots), made outside the
// timed part. The sides run interleaved (A B C A B C ..., rotating which goes
// first) in one process, and the medians of the rounds and their ratios to
// the direct side are printed. Run it on OpenAL Soft's null backend (see
// run-bench.sh).
#include "bench-timing.h"
#include "quiet-finalize.h"
#include "tavelo-audio.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// 20 ms of mono 16-bit sound at 22050 Hz: a small buffer, so that the
// per-buffer work around the copy is what the comparison sees.
const TavAudioDesc kMono16{1, 1, 16, 22050, 2};
constexpr uint32_t kBytes = 882;
constexpr int kTicksToDeletion = 8;

struct Size {
    uint32_t buffers;
    int rounds;
};
const Size kSizes[] = {{1000, 101}, {60000, 21}};

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "buffers_bench: %s\n", what);
    std::exit(1);
}

const std::vector<uint8_t> &samples() {
    static const std::vector<uint8_t> bytes(kBytes, 0x40);
    return bytes;
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double throughTheLibrary(uint32_t count) {
    TavEngine engine;
    if (!tavInit(&engine, 0)) fail("tavInit failed");
    const Clock::time_point start = Clock::now();
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t index = tavBufferWithData(&engine, &kMono16, samples().data(), kBytes);
        if (!index) fail("tavBufferWithData failed");
        tavBufferRelease(&engine, index);
    }
    for (int t = 0; t < kTicksToDeletion; ++t) tavTick(&engine);
    const double spent = millisecondsSince(start);
    TavStatusDesc status;
    tavGetStatusDesc(&engine, &status);
    if (status.countPlayBuffers != 0) fail("the ticks left buffers undeleted");
    bench::finalizeQuietly(&engine);
    return spent;
}

// The direct side, with or without clearing a pending error before each
// checked call.
double directCalls(uint32_t count, bool clearFirst) {
    ALCdevice *device = alcOpenDevice(nullptr);
    ALCcontext *context = device ? alcCreateContext(device, nullptr) : nullptr;
    if (!context || !alcMakeContextCurrent(context)) fail("cannot open the device");
    const Clock::time_point start = Clock::now();
    std::vector<ALuint> names;
    names.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        ALuint name = 0;
        if (clearFirst) alGetError();
        alGenBuffers(1, &name);
        if (alGetError() != AL_NO_ERROR) fail("alGenBuffers failed");
        if (clearFirst) alGetError();
        alBufferData(name, AL_FORMAT_MONO16, samples().data(), kBytes, kMono16.samplesPerSec);
        if (alGetError() != AL_NO_ERROR) fail("alBufferData failed");
        names.push_back(name);
    }
    for (ALuint name : names) alDeleteBuffers(1, &name);
    const double spent = millisecondsSince(start);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
    return spent;
}

void compare(const Size &size) {
    const uint32_t count = size.buffers;
    const std::vector<bench::Side> sides = {
        {"through the library", [count] { return throughTheLibrary(count); }},
        {"direct + clearing alGetError", [count] { return directCalls(count, true); }},
        {"direct OpenAL calls", [count] { return directCalls(count, false); }},
    };
    const std::vector<double> medians = bench::interleavedMedians(sides, size.rounds);
    const double direct = medians.back();
    std::printf("%u buffers of %u bytes: create, load, release, delete (%d rounds)\n", size.buffers,
                kBytes, size.rounds);
    for (size_t side = 0; side < sides.size(); ++side) {
        const double m = medians[side];
        std::printf("  %-30s median %9.3f ms  %7.1f ns per buffer  ratio %.3f\n",
                    sides[side].name, m, m * 1e6 / size.buffers, m / direct);
    }
    std::fflush(stdout);
}

}  // namespace

// For a run under a profiler, a first argument sets the rounds of every size
// and a second one keeps only that size: `buffers_bench 3 1000`.
int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 0;
    const long only = argc > 2 ? std::atol(argv[2]) : 0;
    for (Size size : kSizes) {
        if (only > 0 && size.buffers != static_cast<uint32_t>(only)) continue;
        if (rounds > 0) size.rounds = rounds;
        compare(size);
    }
    return 0;
}
