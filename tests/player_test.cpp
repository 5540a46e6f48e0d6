// tav-play as a user runs it: a separate process playing the generated demo
// music, its output read from files or from a pseudo-terminal.
//
// PlayerWave*: into OpenAL Soft's wave-file writer with --wave-out, which
// tav-play sets up to reproduce a mono file at gain 1 sample for sample; the
// recording is compared with libsndfile's own decode of the music.
// PlayerTerminal*: under a pseudo-terminal (the progress line) and stopped
// by Ctrl-C or SIGTERM. PlayerFiles*: missing and unreadable files, and one
// cut short while it plays.
// PlayerNoDevice* (no playback device opens): the advice to use --wave-out,
// and a missing file named before any device is tried.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "scratch.h"
#include "sound_analysis.h"

namespace {

using namespace std::chrono_literals;
using tavtest::ChildProcess;
using tavtest::scratchDir;
using Clock = std::chrono::steady_clock;

const std::string kMusic = TAV_DEMO_MUSIC;
constexpr double kMusicRate = 44100.0;
const std::string kFinalizeWarning = "Tav WARNING, tavFinalize, forced elimination of ";

// The music as libsndfile decodes it to 16-bit samples.
std::vector<int16_t> decodedMusic()
{
    SF_INFO info{};
    SNDFILE *file = sf_open(kMusic.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (file == nullptr)
        return {};
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.samplerate, static_cast<int>(kMusicRate));
    std::vector<int16_t> samples(static_cast<size_t>(info.frames));
    samples.resize(static_cast<size_t>(sf_readf_short(file, samples.data(), info.frames)));
    sf_close(file);
    return samples;
}

std::string outputBase(const std::string &name)
{
    return scratchDir() + "/" + name;
}

struct PlainRun {
    int status = -1; // exit status, or -1 when it did not end by itself
    std::string out;
    std::string err;
};

// tav-play with its two streams going to files, given time to end by itself.
PlainRun runPlain(std::vector<std::string> args, const std::string &name)
{
    args.insert(args.begin(), TAV_PLAY);
    ChildProcess player(args, outputBase(name));
    EXPECT_TRUE(player.started());
    PlainRun run;
    run.status = player.awaitExit(30s);
    run.out = player.out();
    run.err = player.err();
    return run;
}

size_t count(const std::string &text, const std::string &part)
{
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

// Where the music begins in a recording: the writer starts a source at its
// next mixing period, a little before the first sound.
size_t musicLag(const std::vector<int16_t> &played, const std::vector<int16_t> &music)
{
    const size_t sound = tavtest::firstSound(played);
    const size_t to = std::min(played.size(), sound + static_cast<size_t>(kMusicRate));
    return tavtest::bestLag(played, music, {sound, to}, sound + 64).lag;
}

// --- into the wave-file writer ---------------------------------------------

struct WaveCase {
    const char *name;
    std::vector<std::string> options;
    double startSeconds; // where in the music the recording begins
    double gain;         // the recording's level against the music's
};

void PrintTo(const WaveCase &c, std::ostream *os)
{
    *os << c.name;
}

class PlayerWave : public ::testing::TestWithParam<WaveCase> {};

TEST_P(PlayerWave, RecordingHoldsTheMusicFromWhereItStarts)
{
    const WaveCase &c = GetParam();
    const std::string wave = outputBase(std::string(c.name) + ".wav");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--wave-out", wave, kMusic});
    const PlainRun run = runPlain(args, c.name);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    // One line as the file starts, one as it ends, then the engine's own.
    EXPECT_EQ(run.out.rfind("playing 1/1 " + kMusic +
                                ": \"Tavelo Morning\" by Tavelo Audio (0:06, FLAC",
                            0),
              0u)
        << run.out;
    EXPECT_NE(run.out.find("\nplayed " + kMusic + "\n" + kFinalizeWarning), std::string::npos)
        << run.out;
    EXPECT_EQ(count(run.out, "\n"), 3u) << run.out;
    EXPECT_EQ(run.out.find_first_of("\r\033"), std::string::npos) << "terminal codes in a file";

    // Closed by tavFinalize, so the writer completed its header.
    const tavtest::WavRecording played = tavtest::readWavByLength(wave);
    ASSERT_EQ(played.error, "");
    EXPECT_TRUE(played.sizesMatchFile());
    ASSERT_EQ(played.channels, 1u);
    ASSERT_EQ(played.sampleRate, static_cast<uint32_t>(kMusicRate));

    const std::vector<int16_t> all = decodedMusic();
    const size_t from = static_cast<size_t>(std::lround(c.startSeconds * kMusicRate));
    ASSERT_LT(from, all.size());
    const std::vector<int16_t> music(all.begin() + static_cast<long>(from), all.end());
    const size_t lag = musicLag(played.samples, music);
    ASSERT_GE(played.samples.size(), lag + music.size()) << "the recording ends early";
    const std::vector<int16_t> heard(played.samples.begin() + static_cast<long>(lag),
                                     played.samples.begin() +
                                         static_cast<long>(lag + music.size()));
    const tavtest::SampleRange whole{0, music.size()};
    if (c.gain == 1.0) {
        // Sample for sample: no gap, nothing lost at the stream's refills.
        size_t differing = 0;
        for (size_t i = 0; i < music.size(); ++i)
            differing += heard[i] != music[i];
        EXPECT_EQ(differing, 0u) << "of " << music.size() << " samples, from " << lag;
    } else {
        EXPECT_GT(tavtest::correlationAtLag(heard, music, whole, 0), 0.9999);
        EXPECT_NEAR(tavtest::rmsLevel(heard, whole) / tavtest::rmsLevel(music, whole), c.gain,
                    0.01);
    }
    // And nothing after the music's end but silence.
    EXPECT_EQ(tavtest::peakLevel(played.samples, {lag + music.size(), played.samples.size()}),
              0);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PlayerWave,
    ::testing::Values(WaveCase{"Whole", {}, 0.0, 1.0},
                      WaveCase{"Seek", {"--seek", "4.5"}, 4.5, 1.0},
                      WaveCase{"Volume", {"--volume", "0.5", "--seek", "5", "--group", "3"},
                               5.0, 0.5}),
    [](const ::testing::TestParamInfo<WaveCase> &info) { return std::string(info.param.name); });

// --- under a pseudo-terminal ------------------------------------------------

// tav-play on a pseudo-terminal of its own (80 columns): what it writes, as
// the terminal receives it, and Ctrl-C typed on its keyboard.
class PtyProcess {
public:
    explicit PtyProcess(std::vector<std::string> args)
    {
        args.insert(args.begin(), TAV_PLAY);
        struct winsize size {};
        size.ws_row = 24;
        size.ws_col = 80;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            std::vector<char *> argv;
            for (std::string &arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~PtyProcess()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
        if (master_ >= 0)
            close(master_);
    }
    PtyProcess(const PtyProcess &) = delete;
    PtyProcess &operator=(const PtyProcess &) = delete;

    bool started() const { return pid_ > 0 && master_ >= 0; }

    // Reads what has come until `text` is there, the program closed the
    // terminal, or `limit` ran out; whether `text` came.
    bool awaitOutput(const std::string &text, std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (output_.find(text) == std::string::npos && Clock::now() < deadline) {
            if (!readSome(50))
                break;
        }
        return output_.find(text) != std::string::npos;
    }

    // Types Ctrl-C: the terminal sends SIGINT to the program.
    void typeControlC() { (void)!write(master_, "\003", 1); }

    // Reads to the end and waits for the program's exit status (-1 when it
    // did not end by itself in time, or was killed).
    int awaitExit(std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline && readSome(50)) {
        }
        while (Clock::now() < deadline && !reaped_) {
            reaped_ = waitpid(pid_, &status_, WNOHANG) == pid_;
            if (!reaped_)
                std::this_thread::sleep_for(20ms);
        }
        return reaped_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

    const std::string &output() const { return output_; }

private:
    // Appends what the terminal holds within `ms`; false once it is closed.
    bool readSome(int ms)
    {
        struct pollfd ready {
            master_, POLLIN, 0
        };
        if (poll(&ready, 1, ms) <= 0)
            return true;
        char chunk[4096];
        const ssize_t got = read(master_, chunk, sizeof chunk);
        if (got <= 0)
            return false; // EIO: every process on the terminal has closed it
        output_.append(chunk, static_cast<size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string output_;
};

constexpr const char *kHideCursor = "\033[?25l";
constexpr const char *kShowCursor = "\033[?25h";

// The texts of the progress line's redraws: what follows each '\r' that is
// not the terminal's own "\r\n".
std::vector<std::string> progressRedraws(const std::string &output)
{
    std::vector<std::string> redraws;
    for (size_t at = output.find('\r'); at != std::string::npos; at = output.find('\r', at + 1)) {
        if (output.compare(at, 2, "\r\n") == 0)
            continue;
        const size_t end = output.find("\033[K", at);
        redraws.push_back(output.substr(at + 1, end == std::string::npos ? end : end - at - 1));
    }
    return redraws;
}

TEST(PlayerTerminal, ProgressLineIsRedrawnInPlaceAndEndsWithTheFullBar)
{
    PtyProcess player({"--seek", "4", "--wave-out", outputBase("pty.wav"), kMusic});
    ASSERT_TRUE(player.started());
    ASSERT_EQ(player.awaitExit(30s), 0) << player.output();
    const std::string &out = player.output();

    EXPECT_EQ(out.rfind("playing 1/1 " + kMusic + ": \"Tavelo Morning\"", 0), 0u) << out;
    const std::vector<std::string> redraws = progressRedraws(out);
    // 2.75 s of a 24-column bar over 6.75 s: about ten steps.
    ASSERT_GE(redraws.size(), 5u) << out;
    EXPECT_EQ(redraws.front().rfind("0:04 / 0:06 [", 0), 0u) << redraws.front();
    EXPECT_EQ(redraws.back(), "0:06 / 0:06 [########################] Tavelo Morning");
    for (const std::string &redraw : redraws) {
        EXPECT_LT(redraw.size(), 80u) << "wider than the terminal: " << redraw;
        EXPECT_EQ(redraw.find('\n'), std::string::npos);
    }
    // The cursor hidden while the bar moves, shown again once it is done;
    // the finished line ends with a newline before the next line starts.
    EXPECT_LT(out.find(kHideCursor), out.find('\r' + redraws.front()));
    EXPECT_NE(out.find(redraws.back() + "\033[K\r\n" + kShowCursor + "played " + kMusic),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(kFinalizeWarning), std::string::npos);
}

// Stopped half-way, by Ctrl-C on its terminal or SIGTERM from outside: the
// line finished, the cursor back, the engine finalised (its warning line,
// and the wave-file writer's header completed by closing the device).
TEST(PlayerTerminal, ControlCStopsCleanly)
{
    const std::string wave = outputBase("ctrl-c.wav");
    PtyProcess player({"--loop", "--wave-out", wave, kMusic});
    ASSERT_TRUE(player.started());
    ASSERT_TRUE(player.awaitOutput("0:01 / 0:06", 15s)) << player.output();
    player.typeControlC();
    EXPECT_EQ(player.awaitExit(15s), 130) << player.output();
    const std::string &out = player.output();
    const size_t stopped = out.find("stopped " + kMusic + " at ");
    ASSERT_NE(stopped, std::string::npos) << out;
    EXPECT_EQ(out.compare(stopped - 2 - std::string(kShowCursor).size(), 2, "\r\n"), 0) << out;
    EXPECT_EQ(count(out, kHideCursor), count(out, kShowCursor));
    EXPECT_NE(out.find(kFinalizeWarning, stopped), std::string::npos) << out;
    EXPECT_TRUE(tavtest::readWavByLength(wave).sizesMatchFile());
}

TEST(PlayerTerminal, SigtermStopsCleanlyWithPlainLines)
{
    const std::string wave = outputBase("sigterm.wav");
    ChildProcess player({TAV_PLAY, "--loop", "--wave-out", wave, kMusic}, outputBase("sigterm"));
    ASSERT_TRUE(player.awaitOutput("playing 1/1 ", 15s)) << player.out() << player.err();
    std::this_thread::sleep_for(500ms);
    player.stop();
    ASSERT_TRUE(WIFEXITED(player.waitStatus())) << "killed by " << WTERMSIG(player.waitStatus());
    EXPECT_EQ(WEXITSTATUS(player.waitStatus()), 143);
    const std::string out = player.out();
    EXPECT_NE(out.find("\nstopped " + kMusic + " at "), std::string::npos) << out;
    EXPECT_NE(out.find(kFinalizeWarning), std::string::npos) << out;
    EXPECT_EQ(out.find_first_of("\r\033"), std::string::npos);
    EXPECT_TRUE(tavtest::readWavByLength(wave).sizesMatchFile());
}

// --- files that cannot be played --------------------------------------------

struct FilesCase {
    const char *name;
    std::vector<std::string> files; // relative to the scratch folder, or the music
    std::vector<std::string> inError; // what standard error says
    bool musicPlayed;               // the good file still played
};

void PrintTo(const FilesCase &c, std::ostream *os)
{
    *os << c.name;
}

class PlayerFiles : public ::testing::TestWithParam<FilesCase> {};

TEST_P(PlayerFiles, NamesTheFileAndTheReasonAndFails)
{
    const FilesCase &c = GetParam();
    {
        std::ofstream(scratchDir() + "/notes.wav") << "These are notes, not sound.\n";
    }
    std::vector<std::string> args{"--seek", "6.25", "--wave-out", outputBase(c.name) + ".wav"};
    for (const std::string &file : c.files)
        args.push_back(file == "MUSIC" ? kMusic : scratchDir() + "/" + file);
    const PlainRun run = runPlain(args, c.name);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    for (const std::string &text : c.inError)
        EXPECT_NE(run.err.find(text), std::string::npos) << text << " not in: " << run.err;
    EXPECT_EQ(run.out.find("played " + kMusic + "\n") != std::string::npos, c.musicPlayed)
        << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerFiles,
    ::testing::Values(
        FilesCase{"Missing", {"missing.flac"}, {"missing.flac", "No such file"}, false},
        FilesCase{"NotSound", {"notes.wav"}, {"notes.wav"}, false},
        FilesCase{"MissingThenMusic", {"missing.flac", "MUSIC"}, {"missing.flac"}, true},
        FilesCase{"MusicThenNotSound", {"MUSIC", "notes.wav"}, {"notes.wav"}, true}),
    [](const ::testing::TestParamInfo<FilesCase> &info) { return std::string(info.param.name); });

// A file cut short while it plays: the stream ends at the cut with the
// library's reason, the player names the file and fails.
TEST(PlayerFiles, AFileCutWhilePlayingEndsItsStreamThere)
{
    const std::string copy = scratchDir() + "/cut.flac";
    {
        std::ofstream(copy, std::ios::binary) << tavtest::readFile(kMusic);
    }
    ChildProcess player({TAV_PLAY, "--wave-out", outputBase("cut.wav"), copy}, outputBase("cut"));
    ASSERT_TRUE(player.awaitOutput("playing 1/1 ", 15s)) << player.out() << player.err();
    // The stream decodes less than a second ahead: half of the file is
    // still to be read.
    ASSERT_EQ(truncate(copy.c_str(), static_cast<off_t>(tavtest::readFile(kMusic).size() / 2)), 0);
    EXPECT_EQ(player.awaitExit(30s), 1) << player.out() << player.err();
    const std::string err = player.err();
    const size_t line = err.find("tav-play: " + copy + ": stopped at ");
    ASSERT_NE(line, std::string::npos) << err;
    const double at = std::atof(err.c_str() + line + ("tav-play: " + copy + ": stopped at ").size());
    // The cut lies at about 3 s (FLAC compresses the tune evenly).
    EXPECT_GT(at, 2.0) << err;
    EXPECT_LT(at, 4.0) << err;
    EXPECT_EQ(player.out().find("played "), std::string::npos) << player.out();
}

// --- without a playback device ----------------------------------------------

TEST(PlayerNoDevice, SaysSoAndPointsToWaveOut)
{
    const PlainRun run = runPlain({kMusic}, "no-device");
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("tav-play: no playback device"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("use --wave-out FILE.wav"), std::string::npos) << run.err;
}

// Only a file that can be read starts the engine: a mistyped name is named
// as such, not hidden behind the missing device.
TEST(PlayerNoDevice, NamesAMissingFileFirst)
{
    const PlainRun run = runPlain({scratchDir() + "/missing.flac"}, "no-device-missing");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("missing.flac\": System error : No such file"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("no playback device"), std::string::npos) << run.err;
}

} // namespace
