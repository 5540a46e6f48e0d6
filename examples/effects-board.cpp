// effects-board: a sound-effects board in C++ (tavelo-audio.hpp).
//
//   effects-board SOUND...
//
// Loads each sound file as a pad (pad 1 is the first file) and reads
// commands, one a line, from standard input while the engine ticks:
//
//   N [PAN [PITCH]]   play pad N once (pan -1..1, pitch > 0; default 0 and 1)
//   stop              stop everything playing
//   fade SECONDS      fade everything playing out over SECONDS, then stop it
//   pause             pause everything playing
//   resume            play on what the last pause paused
//   q                 quit at once
//
// Pads play as fire-and-forget one-shots, as many at a time as are asked
// for; each pad's sounds are in their own group (pads beyond 8 share group
// 7). At the end of the input the board resumes what is paused, waits for
// what plays, then ends.
// Example: printf '1\n2 -1\n2 1 1.5\n' | effects-board kick.wav snare.wav
#include <tavelo-audio.hpp>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One complete line of standard input, if one is ready within `ms`; sets
// `ended` at the end of the input.
bool readLine(std::string &pending, std::string &line, bool &ended, int ms) {
    for (;;) {
        const size_t newline = pending.find('\n');
        if (newline != std::string::npos) {
            line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            return true;
        }
        if (ended) {
            poll(nullptr, 0, ms); // nothing more to read: just the wait
            return false;
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, ms) <= 0) return false;
        char chunk[256];
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            ended = true;
            if (!pending.empty()) pending += '\n'; // a last line without its newline
            continue;
        }
        pending.append(chunk, static_cast<size_t>(got));
        ms = 0;
    }
}

uint8_t groupOf(size_t pad) { return static_cast<uint8_t>(pad < 8 ? pad : 7); }

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::printf("usage: effects-board SOUND...\n");
        return 1;
    }
    // Every line of the libraries comes here (set before the first engine,
    // so that OpenAL Soft's own chatter stays quiet too): errors under the
    // program's name, the engine's final report and the rest left out.
    tavelo::set_log_sink([](tavelo::log_level level, const char *line) {
        if (level == tavelo::log_level::error) std::fprintf(stderr, "effects-board: %s\n", line);
    });
    tavelo::engine engine(8);
    if (!engine) {
        std::printf("effects-board: no audio device\n");
        return 1;
    }
    std::vector<tavelo::buffer> pads;
    for (int i = 1; i < argc; ++i) {
        tavelo::buffer pad = engine.load_buffer(argv[i]);
        if (!pad) {
            std::printf("effects-board: %s\n", tavelo::last_error());
            return 1;
        }
        std::printf("pad %d: %s (%.2f s)\n", i, argv[i], static_cast<double>(pad.seconds()));
        pads.push_back(std::move(pad));
    }
    std::fflush(stdout);

    int finished = 0;
    std::string pending, line;
    bool ended = false;
    for (;;) {
        // Waiting for input is the 33 ms between two ticks.
        while (readLine(pending, line, ended, 33)) {
            if (line == "q") return 0;
            if (line == "stop") {
                for (size_t pad = 0; pad < pads.size(); ++pad) engine.stop_group(groupOf(pad));
                continue;
            }
            if (line.rfind("fade ", 0) == 0) {
                const float seconds = std::strtof(line.c_str() + 5, nullptr);
                for (size_t pad = 0; pad < pads.size(); ++pad)
                    engine.fade_group(groupOf(pad), 0.0f, seconds, tavelo::fade_then::stop);
                continue;
            }
            if (line == "pause" || line == "resume") {
                if (line == "pause")
                    engine.pause_all();
                else
                    engine.resume_all();
                continue;
            }
            char *rest = nullptr;
            const long pad = std::strtol(line.c_str(), &rest, 10);
            if (pad < 1 || static_cast<size_t>(pad) > pads.size()) {
                if (!line.empty()) std::printf("no such pad or command: %s\n", line.c_str());
                continue;
            }
            const float pan = std::strtof(rest, &rest);
            const float pitch = std::strtof(rest, nullptr);
            const tavelo::play_options options{groupOf(static_cast<size_t>(pad - 1)), 1.0f,
                                               pitch > 0.0f ? pitch : 1.0f, pan};
            const tavelo::one_shot shot = engine.play_once(
                pads[static_cast<size_t>(pad - 1)], options,
                [&finished, pad](tavelo::one_shot, bool stopped) {
                    ++finished;
                    std::printf("pad %ld %s\n", pad, stopped ? "stopped" : "finished");
                    std::fflush(stdout);
                });
            if (!shot) std::printf("pad %ld: could not play\n", pad);
        }
        if (ended && pending.empty()) engine.resume_all();
        engine.tick();
        if (ended && pending.empty() && engine.one_shots_playing() == 0) break;
    }
    std::printf("%d sounds played\n", finished);
    return 0;
}
