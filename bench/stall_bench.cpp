// What a stalled frame does to the music: a stream plays in a 60 Hz game loop
// that stalls once (a level load, a long frame), through OpenAL Soft's
// wave-file writer, and the longest silence in what was written after the
// music started is the gap the stall made. One row per stall length, each in
// a process of its own (OpenAL Soft reads its configuration once per
// process). The music is a continuous tone, so any silence is a gap.
//
//   stall_bench [STALL_MS...]          (default: 300 400 600 1000)
//   stall_bench --row STALL_MS DIR     (one row; used by the above)
#include "quiet-finalize.h"
#include "tavelo-audio.h"
#include "tavelo-sound.h"

#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRate = 22050;
constexpr double kMusicSeconds = 12.0;
constexpr double kStallAt = 3.0;      // seconds into playing
constexpr double kAfterStall = 2.5;   // seconds played on after the stall
constexpr int kFrameMs = 16;          // the game loop's frame
constexpr int kQuiet = 2;             // a sample this close to 0 is silence

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "stall_bench: %s\n", what.c_str());
    std::exit(1);
}

// A 12-second Ogg Vorbis file of a 440 Hz tone at a steady level.
void writeMusic(const std::string &path) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) fail("cannot write " + path + ": " + sf_strerror(nullptr));
    std::vector<float> samples(static_cast<size_t>(kMusicSeconds * kRate));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / kRate));
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

void writeConfig(const std::string &path, const std::string &output) {
    FILE *file = std::fopen(path.c_str(), "w");
    if (!file) fail("cannot write " + path);
    std::fprintf(file,
                 "[general]\ndrivers = wave\nfrequency = %d\nchannels = mono\n"
                 "sample-type = int16\ndither = false\noutput-limiter = false\n"
                 "[wave]\nfile = %s\n",
                 kRate, output.c_str());
    std::fclose(file);
}

// The samples of a 16-bit mono WAV file, from its data chunk to the end of
// the file.
std::vector<int16_t> readOutput(const std::string &path) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) fail("no output in " + path);
    std::vector<unsigned char> bytes;
    unsigned char block[65536];
    for (size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;)
        bytes.insert(bytes.end(), block, block + n);
    std::fclose(file);
    size_t at = 12;
    while (at + 8 <= bytes.size() && std::memcmp(&bytes[at], "data", 4) != 0) {
        uint32_t size;
        std::memcpy(&size, &bytes[at + 4], 4);
        at += 8 + size + (size & 1);
    }
    if (at + 8 > bytes.size()) fail("no data chunk in " + path);
    std::vector<int16_t> samples((bytes.size() - at - 8) / 2);
    std::memcpy(samples.data(), &bytes[at + 8], samples.size() * 2);
    return samples;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Plays the music and stalls once; prints the longest gap in milliseconds.
int row(int stallMs, const std::string &dir) {
    const std::string music = dir + "/music.ogg";
    const std::string output = dir + "/out-" + std::to_string(stallMs) + ".wav";
    const std::string config = dir + "/alsoft-" + std::to_string(stallMs) + ".conf";
    writeConfig(config, output);
    setenv("ALSOFT_CONF", config.c_str(), 1);

    TavEngine engine = {};
    if (!tavInit(&engine, 4)) fail("no engine");
    TsndStream *stream = tsndStreamOpen(&engine, music.c_str(), 0, nullptr, nullptr);
    if (!stream || !tsndStreamPlay(stream)) fail(tsndLastError());
    const Clock::time_point start = Clock::now();
    bool stalled = false;
    for (;;) {
        const double played = std::chrono::duration<double>(Clock::now() - start).count();
        if (played > kStallAt + stallMs / 1000.0 + kAfterStall) break;
        if (!stalled && played >= kStallAt) {
            stalled = true;
            sleepMs(stallMs);
        }
        tsndTick(&engine);
        sleepMs(kFrameMs);
    }
    tsndStreamClose(stream);
    bench::finalizeQuietly(&engine);

    const std::vector<int16_t> samples = readOutput(output);
    size_t first = 0;
    while (first < samples.size() && std::abs(samples[first]) <= kQuiet) ++first;
    size_t longest = 0, run = 0;
    for (size_t i = first; i < samples.size(); ++i) {
        run = std::abs(samples[i]) <= kQuiet ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    // The end of the file is the end of the run, not a gap.
    const bool endsQuiet = run > 0 && run == longest;
    std::printf("| %d ms | %s |\n", stallMs,
                first == samples.size() ? "no sound at all"
                : longest * 1000 / kRate < 2 || endsQuiet
                    ? "none"
                    : (std::to_string(longest * 1000 / kRate) + " ms").c_str());
    std::fflush(stdout);
    return 0;
}

int spawnRow(const char *self, int stallMs, const std::string &dir) {
    const std::string stall = std::to_string(stallMs);
    char *argv[] = {const_cast<char *>(self), const_cast<char *>("--row"),
                    const_cast<char *>(stall.c_str()), const_cast<char *>(dir.c_str()), nullptr};
    pid_t child;
    if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0)
        fail("cannot start a row");
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--row") == 0) return row(std::atoi(argv[2]), argv[3]);

    std::vector<int> stalls;
    for (int i = 1; i < argc; ++i) stalls.push_back(std::atoi(argv[i]));
    if (stalls.empty()) stalls = {300, 400, 600, 1000};
    char dirTemplate[] = "/tmp/stall-bench-XXXXXX";
    if (!mkdtemp(dirTemplate)) fail("no scratch folder");
    const std::string dir = dirTemplate;
    writeMusic(dir + "/music.ogg");
    std::printf("| main-thread stall | music gap in the output |\n|---|---|\n");
    std::fflush(stdout);
    int failures = 0;
    for (int stall : stalls) failures += spawnRow(argv[0], stall, dir) != 0;
    std::string clean = "rm -rf '" + dir + "'";
    if (std::system(clean.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    return failures ? 1 : 0;
}
