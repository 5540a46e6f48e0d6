// What the engine adds on top of OpenAL on its two hot source paths:
//  (a) tavTick on an engine with 256 stream sources (2 buffers queued each,
//      not playing) and 10,000 idle loaded buffers, against the 256
//      alGetSourceiv(AL_BUFFERS_PROCESSED) queries such a tick has to make;
//  (b) a play / set-volume / stop pass over 64 sources through the library,
//      against the same OpenAL calls made directly;
//  (c) tavTick on an idle engine (8 pooled sources, nothing else), against
//      one alcGetIntegerv(ALC_CONNECTED) on its device: what asking whether
//      the device is still connected would add to a tick that asked every
//      time (the tick asks every 16th time).
// The sides of each comparison are measured interleaved (A B A B ...) in one
// process so that they see the same machine state; the medians of the
// per-operation times and their ratios are printed.
//
// Run it on OpenAL Soft's null backend with room for 256+ sources (see
// run-bench.sh, which writes such a configuration).
#include "bench-timing.h"
#include "tavelo-audio-internal.h"

#include <AL/al.h>
#include <AL/alext.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

constexpr uint16_t kStreamSources = 256;
constexpr uint32_t kIdleBuffers = 10000;
constexpr uint16_t kPlaySources = 64;
constexpr int kRounds = 2001;
constexpr int kTicksPerRound = 20;
constexpr int kPassesPerRound = 5;

const TavAudioDesc kMono16{1, 1, 16, 22050, 2};

using Clock = std::chrono::steady_clock;

// Keeps the direct loops' results alive.
volatile ALint sink;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "sources_bench: %s\n", what);
    std::exit(1);
}

uint16_t loadedBuffer(TavEngine *engine, uint32_t frames) {
    const std::vector<int16_t> silence(frames);
    const uint16_t index = tavBufferWithData(engine, &kMono16, silence.data(), frames * 2);
    if (!index) fail("cannot load a buffer");
    return index;
}

// Nanoseconds per operation of `ops` operations done by `run`.
double timePerOp(const std::function<void()> &run, int ops) {
    const Clock::time_point start = Clock::now();
    run();
    const std::chrono::duration<double, std::nano> spent = Clock::now() - start;
    return spent.count() / ops;
}

// A side of a comparison: one round of its work, timed as a whole and
// reported per operation.
struct Work {
    const char *name;
    std::function<void()> run;
};

// Times the sides in interleaved rounds and prints each side's median and its
// ratio to the median of the last side (the bare OpenAL calls).
void compare(const char *title, const char *unit, int opsPerRound, const std::vector<Work> &sides) {
    std::vector<bench::Side> timed;
    for (const Work &work : sides) {
        const auto round = [&work, opsPerRound] { return timePerOp(work.run, opsPerRound); };
        timed.push_back({work.name, round});
    }
    const std::vector<double> medians = bench::interleavedMedians(timed, kRounds);
    std::printf("%s\n", title);
    for (size_t side = 0; side < sides.size(); ++side)
        std::printf("  %-28s median %10.1f ns per %s\n", sides[side].name, medians[side], unit);
    for (size_t side = 0; side + 1 < sides.size(); ++side)
        std::printf("  ratio of medians, %s / %s: %.3f\n", sides[side].name, sides.back().name,
                    medians[side] / medians.back());
}

void benchTick() {
    TavEngine engine;
    if (!tavInit(&engine, kStreamSources)) fail("tavInit failed");
    std::vector<ALuint> alSources;
    for (uint16_t i = 0; i < kStreamSources; ++i) {
        const uint16_t source =
            tavSourceAssignStream(&engine, 1, 0, nullptr, nullptr, 2, nullptr, nullptr);
        if (!source) fail("cannot assign 256 stream sources (raise `sources` in the config)");
        for (int queued = 0; queued < 2; ++queued) {
            const uint16_t buffer = loadedBuffer(&engine, 64);
            if (!tavSourceStreamAppendBuffer(&engine, source, buffer)) fail("append refused");
            tavBufferRelease(&engine, buffer);  // the queue holds it now
        }
        alSources.push_back(engine.state->sources[source].idSourceAL);
    }
    for (uint32_t i = 0; i < kIdleBuffers; ++i) loadedBuffer(&engine, 16);

    // The reclaim step alone shows how the tick's cost splits between its
    // OpenAL queries with the walk around them and its report walk.
    compare("(a) tavTick: 256 stream sources x 2 queued buffers, 10,000 idle buffers", "tick",
            kTicksPerRound,
            {{"tavTick",
              [&] {
                  for (int t = 0; t < kTicksPerRound; ++t) tavTick(&engine);
              }},
             {"stream reclaim step only",
              [&] {
                  for (int t = 0; t < kTicksPerRound; ++t)
                      __tavSreamsOpenALRemoveProcecedBuffers(&engine);
              }},
             {"256 alGetSourceiv",
              [&] {
                  for (int t = 0; t < kTicksPerRound; ++t) {
                      for (ALuint id : alSources) {
                          ALint processed = 0;
                          alGetSourceiv(id, AL_BUFFERS_PROCESSED, &processed);
                          sink = processed;
                      }
                  }
              }}});

    // Nothing played, so every tick must have left the queues as they were.
    for (uint16_t i = 1; i <= kStreamSources; ++i)
        if (tavSourceGetBuffersCount(&engine, i) != 2) fail("a tick changed a queue");
    tavFinalize(&engine);
}

void benchPlayback() {
    TavEngine engine;
    if (!tavInit(&engine, kPlaySources)) fail("tavInit failed");
    std::vector<uint16_t> sources;
    std::vector<ALuint> alSources;
    const uint16_t buffer = loadedBuffer(&engine, 2205);
    for (uint16_t i = 0; i < kPlaySources; ++i) {
        const uint16_t source = tavSourceAssignStatic(&engine, 1, 0, nullptr, nullptr);
        if (!source || !tavSourceSetBuffer(&engine, source, buffer)) fail("cannot set up a source");
        sources.push_back(source);
        alSources.push_back(engine.state->sources[source].idSourceAL);
    }
    // The direct side computes the gain as the engine does, from group 0.
    const float groupVolume = tavSrcGroupGetVolume(&engine, 0);

    compare("(b) play / set volume / stop across 64 sources", "pass of 64 sources",
            kPassesPerRound,
            {{"through the engine",
              [&] {
                  for (int pass = 0; pass < kPassesPerRound; ++pass) {
                      const float volume = pass & 1 ? 0.5f : 0.75f;
                      for (uint16_t source : sources) {
                          tavSourcePlay(&engine, source);
                          tavSourceSetVolume(&engine, source, volume);
                          tavSourceStop(&engine, source);
                      }
                  }
              }},
             {"direct OpenAL calls",
              [&] {
                  for (int pass = 0; pass < kPassesPerRound; ++pass) {
                      const float volume = pass & 1 ? 0.5f : 0.75f;
                      for (ALuint id : alSources) {
                          alSourcePlay(id);
                          alSourcef(id, AL_GAIN, volume * groupVolume);
                          alSourceStop(id);
                      }
                  }
              }}});
    tavFinalize(&engine);
}

void benchConnectionQuestion() {
    TavEngine engine;
    if (!tavInit(&engine, 8)) fail("tavInit failed");
    ALCdevice *device = engine.state->device;
    compare("(c) an idle tick and one question whether the device is connected", "call",
            kTicksPerRound,
            {{"idle tavTick",
              [&] {
                  for (int t = 0; t < kTicksPerRound; ++t) tavTick(&engine);
              }},
             {"alcGetIntegerv(ALC_CONNECTED)",
              [&] {
                  for (int t = 0; t < kTicksPerRound; ++t) {
                      ALCint connected = 0;
                      alcGetIntegerv(device, ALC_CONNECTED, 1, &connected);
                      sink = connected;
                  }
              }}});
    tavFinalize(&engine);
}

}  // namespace

int main() {
    benchTick();
    benchPlayback();
    benchConnectionQuestion();
    return 0;
}
