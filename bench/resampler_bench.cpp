// What each of OpenAL Soft's resamplers costs the mixer: 64 looping sources
// of a 32000 Hz sound (resampled to the device's rate), each resampler in
// turn for three rounds of 2 s, interleaved; the process's CPU share over a
// round (OpenAL Soft's mixer thread does the work), median of the rounds.
//   resampler_bench   (run-bench.sh: null backend at 22050 Hz)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench-timing.h"
#include "tavelo-sound.h"

namespace {

constexpr int kSources = 64;
constexpr uint16_t kRate = 32000;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// One round: every source plays with `resampler` for two seconds.
double round(TavEngine &engine, const std::vector<uint16_t> &sources, int32_t resampler) {
    for (uint16_t source : sources)
        tsndSourceSetResampler(&engine, source, resampler);
    for (uint16_t source : sources)
        tavSourcePlay(&engine, source);
    const auto start = std::chrono::steady_clock::now();
    const double cpu = cpuSeconds();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
        tsndTick(&engine);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double share = 100.0 * (cpuSeconds() - cpu) / wall;
    for (uint16_t source : sources)
        tavSourceStop(&engine, source);
    return share;
}

} // namespace

int main() {
    TavEngine engine{};
    if (!tavInit(&engine, kSources)) {
        std::fprintf(stderr, "resampler_bench: no engine\n");
        return 1;
    }
    std::vector<int16_t> noise(kRate);
    uint32_t state = 1;
    for (int16_t &s : noise) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<int16_t>(int32_t(state >> 16) - 32768) / 64;
    }
    const TavAudioDesc desc{1, 1, 16, kRate, 2};
    const uint16_t buffer = tavBufferWithData(&engine, &desc, noise.data(), kRate * 2);
    std::vector<uint16_t> sources;
    for (int i = 0; i < kSources; ++i) {
        const uint16_t source = tavSourceAssignStatic(&engine, 1, 0, nullptr, nullptr);
        tavSourceSetBuffer(&engine, source, buffer);
        tavSourceSetRepeat(&engine, source, 1);
        sources.push_back(source);
    }
    tavBufferRelease(&engine, buffer);
    std::vector<bench::Side> sides;
    std::vector<std::string> names;
    for (uint32_t r = 0; r < tsndResamplerCount(&engine); ++r)
        names.push_back(tsndResamplerName(&engine, r));
    for (uint32_t r = 0; r < names.size(); ++r)
        sides.push_back({names[r].c_str(), [&, r] { return round(engine, sources, int32_t(r)); }});
    const std::vector<double> shares = bench::interleavedMedians(sides, 3);
    std::printf("%d sources of a %u Hz sound, process CPU share (median of 3 rounds of 2 s):\n",
                kSources, unsigned(kRate));
    for (size_t r = 0; r < shares.size(); ++r)
        std::printf("  %-16s %5.1f %%\n", names[r].c_str(), shares[r]);
    for (uint16_t source : sources)
        tavSourceRelease(&engine, source);
    tavFinalize(&engine);
    return 0;
}
