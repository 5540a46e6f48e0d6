// The tick's own time with 16 compressed streams playing (four each of Ogg
// Vorbis, Ogg Opus, MP3 and FLAC, looping), against the tick of an idle
// engine: the streams decode on the library's workers, so their tick only
// hands decoded blocks to OpenAL. Ticks every 33 ms for SECONDS (default
// 60) and prints the median, the 99th percentile and the worst of each, as
// wall time and as the calling thread's processor time (which leaves out
// the time the thread was preempted on a busy machine).
//
//   stream_tick_bench [SECONDS]
#include <sndfile.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "quiet-finalize.h"
#include "tavelo-sound.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Format {
    const char *name;
    const char *extension;
    int format;
    int rate;
};

const Format kFormats[] = {
    {"vorbis", ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100},
    {"opus", ".opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000},
    {"mp3", ".mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100},
    {"flac", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100},
};

// Ten seconds of a stereo chord, written by libsndfile into $HOME (a scratch
// folder under run-bench.sh).
std::string writeMusic(const Format &format) {
    const char *home = std::getenv("HOME");
    const std::string path = std::string(home ? home : "/tmp") + "/stream-tick-" + format.name +
                             format.extension;
    SF_INFO info{};
    info.samplerate = format.rate;
    info.channels = 2;
    info.format = format.format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
        std::exit(1);
    }
    std::vector<float> chunk(2 * 4096);
    const long frames = 10L * format.rate;
    for (long done = 0; done < frames; done += 4096) {
        const long count = std::min(4096L, frames - done);
        for (long f = 0; f < count; ++f) {
            const double t = double(done + f) / format.rate;
            const auto tone = [t](double frequency) { return std::sin(2 * M_PI * frequency * t); };
            chunk[2 * f] = float(0.3 * tone(220) + 0.2 * tone(330));
            chunk[2 * f + 1] = float(0.3 * tone(277) + 0.2 * tone(440));
        }
        sf_writef_float(file, chunk.data(), count);
    }
    sf_close(file);
    return path;
}

struct Figures {
    double median, p99, worst; // microseconds
};

Figures figuresOf(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 99 / 100], times.back()};
}

double threadMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

// The tick's wall time, and the processor time of the calling thread in it
// (without the time the thread was not running).
struct Tick {
    double wall, cpu;
};

Tick timedTick(TavEngine &engine) {
    const double cpu = threadMicroseconds();
    const auto start = Clock::now();
    tsndTick(&engine);
    return {std::chrono::duration<double, std::micro>(Clock::now() - start).count(),
            threadMicroseconds() - cpu};
}

} // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    std::vector<std::string> paths;
    for (const Format &format : kFormats) paths.push_back(writeMusic(format));

    TavEngine busy{}, idle{};
    if (!tavInit(&busy, 8) || !tavInit(&idle, 8)) {
        std::fprintf(stderr, "no engine\n");
        return 1;
    }
    std::vector<TsndStream *> streams;
    for (int i = 0; i < 16; ++i) {
        TsndStream *stream = tsndStreamOpen(&busy, paths[i % 4].c_str(), 0, nullptr, nullptr);
        if (!stream) {
            std::fprintf(stderr, "%s\n", tsndLastError());
            return 1;
        }
        tsndStreamSetLooping(stream, 1);
        tsndStreamSeekSeconds(stream, 0.6 * i); // not all at the same place
        tsndStreamPlay(stream);
        streams.push_back(stream);
    }
    // The first second fills the queues; it is not counted.
    const auto warm = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < warm) {
        tsndTick(&busy);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    std::vector<double> busyTimes, idleTimes, busyCpu, idleCpu;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    for (auto next = Clock::now(); Clock::now() < end;) {
        const Tick b = timedTick(busy), i = timedTick(idle);
        busyTimes.push_back(b.wall);
        busyCpu.push_back(b.cpu);
        idleTimes.push_back(i.wall);
        idleCpu.push_back(i.cpu);
        next += std::chrono::milliseconds(33);
        std::this_thread::sleep_until(next);
    }
    int playing = 0;
    for (TsndStream *stream : streams) playing += tsndStreamIsPlaying(stream);
    std::printf("%zu ticks over %.0f s, %d of 16 streams still playing\n", busyTimes.size(),
                seconds, playing);
    const auto print = [](const char *what, const std::vector<double> &times) {
        const Figures f = figuresOf(times);
        std::printf("  %-22s median %7.1f us, p99 %7.1f us, worst %8.1f us\n", what, f.median,
                    f.p99, f.worst);
    };
    print("16 streams, wall:", busyTimes);
    print("16 streams, thread CPU:", busyCpu);
    print("idle, wall:", idleTimes);
    print("idle, thread CPU:", idleCpu);
    for (TsndStream *stream : streams) tsndStreamClose(stream);
    bench::finalizeQuietly(&busy);
    bench::finalizeQuietly(&idle);
    return playing == 16 ? 0 : 1;
}
