// Loading sound files into playable buffers, format by format: libtavelo-sound's
// tsndBufferFromFile (into an engine buffer) against what a user would pick
// instead, SDL_mixer 2.6 (Mix_LoadWAV, into a Mix_Chunk in the mixer's
// format) and ALURE 1.2 (alureCreateBufferFromFile, into an OpenAL buffer).
// For each format the same files are loaded by every side: a few hundred
// 1-second files, then a few 3-minute ones, all 48 kHz stereo, so that no
// side has to resample (SDL_mixer's device is opened at 48 kHz stereo
// 16-bit). The sides run interleaved, round after round, after one warm-up
// round that brings the files into the page cache; the medians per file and
// the ratio of libtavelo-sound to the faster peer are printed. Freeing what a
// round loaded is not timed.
//
// Then it measures what one playing stream costs: the CPU time of the process
// (and of its main thread alone, which decodes inside the tick) over some
// seconds of playing a 3-minute file on the null backend, less that of an
// engine that only ticks.
//
// The peers are loaded with dlopen, so the benchmark builds without them and
// skips a side, with a message, where its library is missing (run-bench.sh
// installs them when run as root). The files are written with libsndfile on
// the first run, into load-files/ beside the program.
//
// With --level it loads a level instead: 200 one-second files of five formats
// at once with tsndBufferLoadAsync on the default worker pool, against the
// synchronous loaders (libtavelo-sound's own, SDL_mixer, ALURE) loading the
// same files one after another; wall time from the first request to the last
// buffer.
//
// With --peak-memory it measures how far the peak resident size rises while
// one 3-minute 16-bit WAV file is loaded, every side in fresh processes.
//
//   load_bench [--loads | --stream-cpu | --level | --peak-memory] [--workers N] [FORMAT...]
//   (default: loads and streams, every format; --workers: the pool's size
//   instead of its default)
//   FORMAT: wav16 wavfloat flac vorbis opus mp3
#include "bench-timing.h"
#include "quiet-finalize.h"
#include "tavelo-audio.h"
#include "tavelo-sound.h"

#include <AL/al.h>
#include <dlfcn.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kShortFiles = 200;
constexpr double kShortSeconds = 1.0;
constexpr int kLongFiles = 3;
constexpr double kLongSeconds = 180.0;
constexpr int kShortRounds = 9;
constexpr int kLongRounds = 3;
constexpr double kStreamSeconds = 10.0;

struct Format {
    const char *name;  // on the command line
    const char *title; // in the report
    const char *extension;
    int sndfileFormat;
};
const Format kFormats[] = {
    {"wav16", "WAV 16-bit", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {"wavfloat", "WAV float", ".wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    {"flac", "FLAC 16-bit", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {"vorbis", "Ogg Vorbis", ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {"opus", "Opus", ".opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
    {"mp3", "MP3", ".mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
};

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "load_bench: %s\n", what.c_str());
    std::exit(1);
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// --- the files ----------------------------------------------------------------

std::string filesDir() {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) fail("cannot find the program's folder");
    self[length] = '\0';
    std::string dir(self);
    return dir.substr(0, dir.rfind('/')) + "/load-files";
}

bool exists(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && info.st_size > 0;
}

// Something like music to a codec: three voices whose notes change every
// quarter second, under a little noise, different in every file.
void writeSignal(SNDFILE *file, double seconds, unsigned seed) {
    constexpr sf_count_t kBlock = 4800;
    std::vector<float> block(kBlock * kChannels);
    const sf_count_t frames = static_cast<sf_count_t>(seconds * kRate);
    unsigned noise = seed * 2654435761u + 1;
    for (sf_count_t at = 0; at < frames; at += kBlock) {
        const sf_count_t count = std::min(kBlock, frames - at);
        for (sf_count_t i = 0; i < count; ++i) {
            const double t = static_cast<double>(at + i) / kRate;
            const int step = static_cast<int>(t * 4) + static_cast<int>(seed);
            double left = 0.0, right = 0.0;
            for (int voice = 0; voice < 3; ++voice) {
                const double hz = 110.0 * std::pow(2.0, ((step * (voice + 3)) % 24) / 12.0 + voice);
                const double tone = std::sin(2.0 * M_PI * hz * t) * 0.2;
                left += tone * (voice == 2 ? 0.4 : 1.0);
                right += tone * (voice == 0 ? 0.4 : 1.0);
            }
            noise = noise * 1664525u + 1013904223u;
            const double hiss = (static_cast<double>(noise >> 8) / (1u << 24) - 0.5) * 0.02;
            block[i * kChannels] = static_cast<float>(left + hiss);
            block[i * kChannels + 1] = static_cast<float>(right - hiss);
        }
        if (sf_writef_float(file, block.data(), count) != count) fail(sf_strerror(file));
    }
}

bool formatWritable(const Format &format) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = kChannels;
    info.format = format.sndfileFormat;
    return sf_format_check(&info) != 0;
}

// The format's files, written first where they are missing.
std::vector<std::string> filesOf(const Format &format, bool longOnes) {
    const std::string dir = filesDir();
    mkdir(dir.c_str(), 0755);
    const int count = longOnes ? kLongFiles : kShortFiles;
    std::vector<std::string> paths;
    for (int n = 0; n < count; ++n) {
        char name[64];
        std::snprintf(name, sizeof name, "/%s-%s-%03d%s", format.name, longOnes ? "3min" : "1s", n,
                      format.extension);
        const std::string path = dir + name;
        if (!exists(path)) {
            SF_INFO info{};
            info.samplerate = kRate;
            info.channels = kChannels;
            info.format = format.sndfileFormat;
            SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
            if (!file) fail("cannot write " + path + ": " + sf_strerror(nullptr));
            writeSignal(file, longOnes ? kLongSeconds : kShortSeconds, static_cast<unsigned>(n));
            sf_close(file);
        }
        paths.push_back(path);
    }
    return paths;
}

// --- the three sides ------------------------------------------------------------

// A peer's functions, found with dlopen; `missing` says why there are none.
struct SdlMixer {
    std::string missing;
    int (*SDL_Init)(uint32_t);
    void *(*SDL_RWFromFile)(const char *, const char *);
    const char *(*SDL_GetError)();
    int (*Mix_OpenAudio)(int, uint16_t, int, int);
    void *(*Mix_LoadWAV_RW)(void *, int);
    void (*Mix_FreeChunk)(void *);
};
struct Alure {
    std::string missing;
    ALuint (*alureCreateBufferFromFile)(const char *);
    const char *(*alureGetErrorString)();
};

template <typename Function>
bool find(void *library, const char *name, Function *&function, std::string &missing) {
    function = reinterpret_cast<Function *>(dlsym(library, name));
    if (!function) missing = std::string(name) + " not found";
    return function != nullptr;
}

constexpr uint32_t kSdlInitAudio = 0x10;
constexpr uint16_t kAudioS16 = 0x8010;

SdlMixer openSdlMixer() {
    SdlMixer sdl{};
    void *library = dlopen("libSDL2_mixer-2.0.so.0", RTLD_NOW);
    if (!library) {
        sdl.missing = "libSDL2_mixer-2.0.so.0 is not installed (Debian libsdl2-mixer-dev)";
        return sdl;
    }
    if (!find(library, "SDL_Init", sdl.SDL_Init, sdl.missing) ||
        !find(library, "SDL_RWFromFile", sdl.SDL_RWFromFile, sdl.missing) ||
        !find(library, "SDL_GetError", sdl.SDL_GetError, sdl.missing) ||
        !find(library, "Mix_OpenAudio", sdl.Mix_OpenAudio, sdl.missing) ||
        !find(library, "Mix_LoadWAV_RW", sdl.Mix_LoadWAV_RW, sdl.missing) ||
        !find(library, "Mix_FreeChunk", sdl.Mix_FreeChunk, sdl.missing))
        return sdl;
    // No sound card needed: SDL's dummy driver, opened in the files' format.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    if (sdl.SDL_Init(kSdlInitAudio) != 0 || sdl.Mix_OpenAudio(kRate, kAudioS16, kChannels, 4096) != 0)
        sdl.missing = std::string("cannot open SDL_mixer's audio: ") + sdl.SDL_GetError();
    return sdl;
}

Alure openAlure() {
    Alure alure{};
    void *library = dlopen("libalure.so.1", RTLD_NOW);
    if (!library) {
        alure.missing = "libalure.so.1 is not installed (Debian libalure-dev)";
        return alure;
    }
    find(library, "alureCreateBufferFromFile", alure.alureCreateBufferFromFile, alure.missing) &&
        find(library, "alureGetErrorString", alure.alureGetErrorString, alure.missing);
    return alure;
}

// One side of the load comparison: loads one file (false when it cannot)
// and frees everything a round loaded.
struct Loader {
    const char *name;
    std::string missing;
    std::function<bool(const std::string &)> load;
    std::function<void()> freeAll;
    std::function<std::string()> lastError;
};

std::vector<Loader> loaders(TavEngine *engine, const SdlMixer &sdl, const Alure &alure) {
    std::vector<Loader> sides;
    auto tavBuffers = std::make_shared<std::vector<uint16_t>>();
    sides.push_back({"libtavelo-sound", "",
                     [engine, tavBuffers](const std::string &path) {
                         const uint16_t buffer = tsndBufferFromFile(engine, path.c_str(), nullptr);
                         if (buffer) tavBuffers->push_back(buffer);
                         return buffer != 0;
                     },
                     [engine, tavBuffers] {
                         for (uint16_t buffer : *tavBuffers) tavBufferRelease(engine, buffer);
                         tavBuffers->clear();
                         // The tick deletes a released buffer a while later.
                         std::this_thread::sleep_for(std::chrono::milliseconds(260));
                         for (int t = 0; t < 8; ++t) tavTick(engine);
                     },
                     [] { return std::string(tsndLastError()); }});
    auto chunks = std::make_shared<std::vector<void *>>();
    sides.push_back({"SDL_mixer 2.6", sdl.missing,
                     [sdl, chunks](const std::string &path) {
                         void *chunk = sdl.Mix_LoadWAV_RW(sdl.SDL_RWFromFile(path.c_str(), "rb"), 1);
                         if (chunk) chunks->push_back(chunk);
                         return chunk != nullptr;
                     },
                     [sdl, chunks] {
                         for (void *chunk : *chunks) sdl.Mix_FreeChunk(chunk);
                         chunks->clear();
                     },
                     [sdl] { return std::string(sdl.SDL_GetError()); }});
    auto alBuffers = std::make_shared<std::vector<ALuint>>();
    sides.push_back({"ALURE 1.2", alure.missing,
                     [alure, alBuffers](const std::string &path) {
                         const ALuint buffer = alure.alureCreateBufferFromFile(path.c_str());
                         if (buffer) alBuffers->push_back(buffer);
                         return buffer != 0;
                     },
                     [alBuffers] {
                         if (!alBuffers->empty())
                             alDeleteBuffers(static_cast<ALsizei>(alBuffers->size()), alBuffers->data());
                         alBuffers->clear();
                     },
                     [alure] { return std::string(alure.alureGetErrorString()); }});
    return sides;
}

// Milliseconds to load every file once; -1 (with `why`) when one fails.
double loadRound(Loader &side, const std::vector<std::string> &paths, std::string &why) {
    const Clock::time_point start = Clock::now();
    for (const std::string &path : paths) {
        if (!side.load(path)) {
            why = path + ": " + side.lastError();
            side.freeAll();
            return -1.0;
        }
    }
    const double spent = millisecondsSince(start);
    side.freeAll();
    return spent;
}

void compareLoads(const Format &format, bool longOnes, std::vector<Loader> &sides) {
    const std::vector<std::string> paths = filesOf(format, longOnes);
    const int rounds = longOnes ? kLongRounds : kShortRounds;
    std::printf("%s, %zu files of %g s (%d rounds): ms per file\n", format.title, paths.size(),
                longOnes ? kLongSeconds : kShortSeconds, rounds);
    // The warm-up round also finds the sides that cannot load the format.
    std::vector<bench::Side> timed;
    std::vector<Loader *> timedLoaders;
    for (Loader &side : sides) {
        std::string why = side.missing;
        if (why.empty() && loadRound(side, paths, why) >= 0.0) {
            timed.push_back({side.name, [&side, &paths] {
                                 std::string failure;
                                 const double spent = loadRound(side, paths, failure);
                                 if (spent < 0.0) fail(failure);
                                 return spent;
                             }});
            timedLoaders.push_back(&side);
        } else {
            std::printf("  %-16s skipped: %s\n", side.name, why.c_str());
        }
    }
    if (timed.empty()) return;
    const std::vector<double> medians = bench::interleavedMedians(timed, rounds);
    double fasterPeer = 0.0;
    for (size_t i = 0; i < medians.size(); ++i)
        if (timedLoaders[i] != &sides[0] && (fasterPeer == 0.0 || medians[i] < fasterPeer))
            fasterPeer = medians[i];
    for (size_t i = 0; i < timed.size(); ++i)
        std::printf("  %-16s %9.3f\n", timed[i].name, medians[i] / paths.size());
    if (timedLoaders[0] == &sides[0] && fasterPeer > 0.0)
        std::printf("  ratio libtavelo-sound / faster peer: %.2f\n", medians[0] / fasterPeer);
    std::fflush(stdout);
}

// --- a level: many short files of mixed formats at once ----------------------------

// A level's sounds: 40 one-second files of each of five formats, taken in
// turn (WAV, FLAC, Vorbis, Opus, MP3), 200 in all.
constexpr int kLevelFilesPerFormat = 40;
constexpr int kLevelRounds = 9;

std::vector<std::string> levelFiles() {
    std::vector<std::vector<std::string>> byFormat;
    for (const char *name : {"wav16", "flac", "vorbis", "opus", "mp3"}) {
        for (const Format &format : kFormats) {
            if (std::strcmp(format.name, name) != 0) continue;
            if (!formatWritable(format)) fail(std::string("this libsndfile cannot write ") + name);
            byFormat.push_back(filesOf(format, false));
        }
    }
    std::vector<std::string> paths;
    for (int i = 0; i < kLevelFilesPerFormat; ++i)
        for (const std::vector<std::string> &files : byFormat) paths.push_back(files[i]);
    return paths;
}

struct LevelLoad {
    size_t done = 0;
    std::string failure;
    std::vector<uint16_t> buffers;
};

void levelLoaded(TavEngine *, void *data, uint32_t, uint16_t buffer, TsndError, const char *message,
                 const TsndFileInfo *) {
    LevelLoad *level = static_cast<LevelLoad *>(data);
    ++level->done;
    if (buffer)
        level->buffers.push_back(buffer);
    else if (level->failure.empty())
        level->failure = message;
}

// Milliseconds from asking for every file to the last buffer's callback,
// ticking every millisecond meanwhile (as a loading screen would).
double asyncLevelRound(TavEngine *engine, const std::vector<std::string> &paths) {
    LevelLoad level;
    const Clock::time_point start = Clock::now();
    for (const std::string &path : paths)
        if (!tsndBufferLoadAsync(engine, path.c_str(), levelLoaded, &level))
            fail(path + ": " + tsndLastError());
    while (level.done < paths.size()) {
        tsndTick(engine);
        if (level.done < paths.size()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double spent = millisecondsSince(start);
    if (!level.failure.empty()) fail(level.failure);
    for (uint16_t buffer : level.buffers) tavBufferRelease(engine, buffer);
    std::this_thread::sleep_for(std::chrono::milliseconds(260));
    for (int t = 0; t < 8; ++t) tavTick(engine);
    return spent;
}

void compareLevel(TavEngine *engine, std::vector<Loader> &sides) {
    const std::vector<std::string> paths = levelFiles();
    std::printf("A level: %zu files of 1 s (40 each of WAV 16-bit, FLAC, Vorbis, Opus, MP3), "
                "%d rounds: ms per level; the asynchronous loader on %u worker threads\n",
                paths.size(), kLevelRounds, tsndWorkerThreads());
    std::vector<bench::Side> timed;
    std::vector<const char *> peers;
    asyncLevelRound(engine, paths); // brings the files into the page cache
    timed.push_back({"tsnd async", [engine, &paths] { return asyncLevelRound(engine, paths); }});
    for (Loader &side : sides) {
        std::string why = side.missing;
        if (why.empty() && loadRound(side, paths, why) >= 0.0) {
            timed.push_back({side.name, [&side, &paths] {
                                 std::string failure;
                                 const double spent = loadRound(side, paths, failure);
                                 if (spent < 0.0) fail(failure);
                                 return spent;
                             }});
        } else {
            std::printf("  %-16s skipped: %s\n", side.name, why.c_str());
        }
    }
    const std::vector<double> medians = bench::interleavedMedians(timed, kLevelRounds);
    double fasterPeer = 0.0;
    for (size_t i = 2; i < medians.size(); ++i)
        if (fasterPeer == 0.0 || medians[i] < fasterPeer) fasterPeer = medians[i];
    for (size_t i = 0; i < timed.size(); ++i)
        std::printf("  %-16s %9.1f\n", timed[i].name, medians[i]);
    if (fasterPeer > 0.0)
        std::printf("  ratio tsnd async / faster peer: %.2f\n", medians[0] / fasterPeer);
    std::fflush(stdout);
}

// --- peak memory of one long load ------------------------------------------------

constexpr int kPeakRuns = 5;

long statusKiB(const char *field) {
    FILE *status = std::fopen("/proc/self/status", "r");
    if (!status) fail("cannot read /proc/self/status");
    char line[256];
    long kib = -1;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, field, length) == 0) kib = std::atol(line + length);
    std::fclose(status);
    return kib;
}

// In a child of its own (--peak-one SIDE): the same set-up for every side,
// then the peak resident size is reset (clear_refs 5), one file loaded and
// the rise of the peak over the size before the load printed.
void peakOne(std::vector<Loader> &sides, const char *name, const std::string &path) {
    for (Loader &side : sides) {
        if (std::strcmp(side.name, name) != 0) continue;
        if (!side.missing.empty()) fail(side.missing);
        FILE *clear = std::fopen("/proc/self/clear_refs", "w");
        if (!clear || std::fputs("5", clear) < 0) fail("cannot reset the peak resident size");
        std::fclose(clear);
        const long before = statusKiB("VmRSS:");
        if (!side.load(path)) fail(path + ": " + side.lastError());
        std::printf("%ld\n", statusKiB("VmHWM:") - before);
        return;
    }
    fail(std::string("no side named ") + name);
}

// Each side's rise of the peak resident size while it loads one 3-minute
// 16-bit WAV file, each load in a fresh process, the sides in turn.
void comparePeaks(const char *self, std::vector<Loader> &sides) {
    const Format &wav16 = kFormats[0];
    const std::string path = filesOf(wav16, true).front();
    std::printf("Peak resident size while loading one 3-minute 48 kHz stereo 16-bit WAV file "
                "(34.6 MB of samples), each load in a fresh process, %d runs: KiB, median "
                "(lowest-highest)\n",
                kPeakRuns);
    std::vector<std::vector<double>> peaks(sides.size());
    for (int run = 0; run < kPeakRuns; ++run) {
        for (size_t i = 0; i < sides.size(); ++i) {
            if (!sides[i].missing.empty()) continue;
            const std::string command =
                std::string(self) + " --peak-one '" + sides[i].name + "' 2>/dev/null";
            FILE *child = popen(command.c_str(), "r");
            long kib = -1;
            if (!child || std::fscanf(child, "%ld", &kib) != 1) fail(command + " failed");
            pclose(child);
            peaks[i].push_back(static_cast<double>(kib));
        }
    }
    for (size_t i = 0; i < sides.size(); ++i) {
        if (peaks[i].empty()) {
            std::printf("  %-16s skipped: %s\n", sides[i].name, sides[i].missing.c_str());
            continue;
        }
        std::printf("  %-16s %8.0f (%.0f-%.0f)\n", sides[i].name, bench::median(peaks[i]),
                    *std::min_element(peaks[i].begin(), peaks[i].end()),
                    *std::max_element(peaks[i].begin(), peaks[i].end()));
    }
    std::fflush(stdout);
}

// --- one playing stream ----------------------------------------------------------

double cpuSeconds(int who) {
    struct rusage usage;
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct CpuShare {
    double process; // of one core, in percent
    double mainThread;
};

// Ticks every 33 ms for kStreamSeconds, with `stream` playing (or none).
CpuShare tickFor(TavEngine *engine, TsndStream *stream) {
    if (stream && !tsndStreamPlay(stream)) fail(std::string("cannot play: ") + tsndLastError());
    const double process = cpuSeconds(RUSAGE_SELF), thread = cpuSeconds(RUSAGE_THREAD);
    const Clock::time_point start = Clock::now();
    Clock::time_point next = start;
    while (millisecondsSince(start) < kStreamSeconds * 1000.0) {
        next += std::chrono::milliseconds(33);
        std::this_thread::sleep_until(next);
        tsndTick(engine);
    }
    const double wall = millisecondsSince(start) / 1000.0;
    if (stream && !tsndStreamIsPlaying(stream)) fail("the stream stopped before the end");
    return {100.0 * (cpuSeconds(RUSAGE_SELF) - process) / wall,
            100.0 * (cpuSeconds(RUSAGE_THREAD) - thread) / wall};
}

void streamCpu(TavEngine *engine, const std::vector<const Format *> &formats) {
    std::printf("One playing stream of a 3-minute 48 kHz stereo file, %g s, ticking every 33 ms:\n"
                "CPU share of one core, less that of an engine that only ticks\n",
                kStreamSeconds);
    const CpuShare idle = tickFor(engine, nullptr);
    std::printf("  %-12s process %6.2f %%  main thread %6.2f %%  (the idle engine itself)\n", "idle",
                idle.process, idle.mainThread);
    for (const Format *format : formats) {
        const std::string path = filesOf(*format, true).front();
        TsndStream *stream = tsndStreamOpen(engine, path.c_str(), 0, nullptr, nullptr);
        if (!stream) fail(std::string("cannot open a stream: ") + tsndLastError());
        const CpuShare playing = tickFor(engine, stream);
        tsndStreamClose(stream);
        std::printf("  %-12s process %6.2f %%  main thread %6.2f %%\n", format->title,
                    playing.process - idle.process, playing.mainThread - idle.mainThread);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char **argv) {
    bool loads = true, streams = true, level = false, peaks = false;
    const char *peakSide = nullptr;
    std::vector<const Format *> formats;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--peak-memory") == 0 ||
            (std::strcmp(argv[i], "--peak-one") == 0 && i + 1 < argc)) {
            peaks = true;
            loads = streams = false;
            if (argv[i][7] == 'o') peakSide = argv[++i];
            continue;
        }
        if (std::strcmp(argv[i], "--level") == 0) {
            level = true;
            loads = streams = false;
            continue;
        }
        if (std::strcmp(argv[i], "--workers") == 0 && i + 1 < argc) {
            tsndSetWorkerThreads(static_cast<unsigned>(std::atoi(argv[++i])));
            continue;
        }
        if (std::strcmp(argv[i], "--stream-cpu") == 0 || std::strcmp(argv[i], "--loads") == 0) {
            loads = argv[i][2] == 'l';
            streams = !loads;
            continue;
        }
        const Format *found = nullptr;
        for (const Format &format : kFormats)
            if (std::strcmp(argv[i], format.name) == 0) found = &format;
        if (!found) fail(std::string("unknown format ") + argv[i]);
        formats.push_back(found);
    }
    if (formats.empty())
        for (const Format &format : kFormats) formats.push_back(&format);
    std::vector<const Format *> writable;
    for (const Format *format : formats) {
        if (formatWritable(*format))
            writable.push_back(format);
        else
            std::printf("%s: skipped, this libsndfile cannot write it\n", format->title);
    }

    TavEngine engine;
    if (!tavInit(&engine, 0)) fail("tavInit failed");
    if (loads) {
        const SdlMixer sdl = openSdlMixer();
        const Alure alure = openAlure(); // on the engine's context, current now
        std::vector<Loader> sides = loaders(&engine, sdl, alure);
        for (const Format *format : writable) {
            compareLoads(*format, false, sides);
            compareLoads(*format, true, sides);
        }
    }
    if (peaks) {
        const SdlMixer sdl = openSdlMixer();
        const Alure alure = openAlure();
        std::vector<Loader> sides = loaders(&engine, sdl, alure);
        if (peakSide)
            peakOne(sides, peakSide, filesOf(kFormats[0], true).front());
        else
            comparePeaks(argv[0], sides);
        if (peakSide) {
            std::fflush(stdout);
            std::_Exit(0); // the child only reports: what it loaded goes with it
        }
    }
    if (level) {
        const SdlMixer sdl = openSdlMixer();
        const Alure alure = openAlure();
        std::vector<Loader> sides = loaders(&engine, sdl, alure);
        compareLevel(&engine, sides);
    }
    if (streams) streamCpu(&engine, writable);
    bench::finalizeQuietly(&engine);
    return 0;
}
