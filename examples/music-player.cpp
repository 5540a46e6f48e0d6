// music-player: streams a music file in C++ (tavelo-audio.hpp).
//
//   music-player FILE [--loop] [--from SECONDS] [--for SECONDS]
//
// Streams FILE (WAV, FLAC, Ogg Vorbis, Opus, MP3, ...: whatever
// libtavelo-sound reads) from SECONDS into it (default 0), looping with
// --loop, and prints the position once a second. It ends when the music has
// played out, or after --for SECONDS of playing (needed with --loop to end at
// all).
#include <tavelo-audio.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char **argv) {
    if (argc < 2) {
        std::printf("usage: music-player FILE [--loop] [--from SECONDS] [--for SECONDS]\n");
        return 1;
    }
    bool loop = false;
    double from = 0.0, playFor = -1.0;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--loop") == 0)
            loop = true;
        else if (std::strcmp(argv[i], "--from") == 0 && i + 1 < argc)
            from = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--for") == 0 && i + 1 < argc)
            playFor = std::atof(argv[++i]);
        else {
            std::printf("music-player: unknown argument %s\n", argv[i]);
            return 1;
        }
    }

    // Every line of the libraries comes here (set before the first engine,
    // so that OpenAL Soft's own chatter stays quiet too): errors under the
    // program's name, the engine's final report and the rest left out.
    tavelo::set_log_sink([](tavelo::log_level level, const char *line) {
        if (level == tavelo::log_level::error) std::fprintf(stderr, "music-player: %s\n", line);
    });
    tavelo::engine engine;
    if (!engine) {
        std::printf("music-player: no audio device\n");
        return 1;
    }
    bool over = false;
    tavelo::stream music =
        engine.open_stream(argv[1], 0, [&over](tavelo::stream_end why, const char *message) {
            if (why == tavelo::stream_end::error) std::printf("music-player: %s\n", message);
            over = true;
        });
    if (!music) {
        std::printf("music-player: %s\n", tavelo::last_error());
        return 1;
    }
    const tavelo::file_info &info = *music.info();
    std::printf("%s: %s, %s, %u Hz, %u channel(s), %.2f s%s%s\n", argv[1], info.container,
                info.encoding, info.fileSampleRate, info.fileChannels, info.seconds,
                info.title[0] ? ", " : "", info.title);
    music.set_looping(loop);
    if (from > 0.0 && !music.seek_seconds(from)) {
        std::printf("music-player: cannot go to %.2f s\n", from);
        return 1;
    }
    music.play();

    const auto tick = std::chrono::milliseconds(33);
    const auto start = std::chrono::steady_clock::now();
    auto lastReport = start - std::chrono::seconds(1);
    while (!over) {
        const auto now = std::chrono::steady_clock::now();
        if (playFor >= 0.0 && now - start >= std::chrono::duration<double>(playFor)) break;
        if (now - lastReport >= std::chrono::seconds(1)) {
            std::printf("at %.1f s of %.1f s\n", music.position_seconds(),
                        music.duration_seconds());
            std::fflush(stdout);
            lastReport = now;
        }
        engine.tick();
        std::this_thread::sleep_for(tick);
    }
    std::printf("%s\n", over ? "played out" : "stopped");
    return 0;
}
