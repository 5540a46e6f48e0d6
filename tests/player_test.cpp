// tav-play as a user runs it: a separate process playing the generated demo
// music, its output read from files or from a pseudo-terminal.
//
// PlayerWave*: into OpenAL Soft's wave-file writer with --wave-out, which
// tav-play sets up to reproduce a mono file at gain 1 sample for sample; the
// recording is compared with libsndfile's own decode of the music.
// PlayerTerminal*: under a pseudo-terminal (the progress line and its level
// meter) and stopped by Ctrl-C or SIGTERM. PlayerFiles*: missing and
// unreadable files, pipes, one cut short while it plays, and a --wave-out
// that names an input.
// PlayerNoDevice* (no playback device opens): the advice to use --wave-out,
// and a missing file named before any device is tried.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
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
// What --verbose shows at the end: the player leaves nothing behind.
const std::string kNothingLeft =
    "Tav WARNING, tavFinalize, forced elimination of 0 sources and 0 buffers.\n";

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
    // One line as the file starts, one as it ends; the engine's report is
    // not shown unless asked for.
    EXPECT_EQ(run.out.rfind("playing 1/1 " + kMusic +
                                ": \"Tavelo Morning\" by Tavelo Audio (0:06, FLAC",
                            0),
              0u)
        << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - ("\nplayed " + kMusic + "\n").size()),
              "\nplayed " + kMusic + "\n")
        << run.out;
    EXPECT_EQ(count(run.out, "\n"), 2u) << run.out;
    EXPECT_EQ(run.out.find(kFinalizeWarning), std::string::npos) << run.out;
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
        arrivals_.push_back({output_.size(), Clock::now()});
        return true;
    }

public:
    // When the output up to `end` (an offset into output()) had arrived.
    Clock::time_point arrivalOf(size_t end) const
    {
        for (const auto &[size, when] : arrivals_)
            if (size >= end)
                return when;
        return Clock::time_point::max();
    }

private:
    std::vector<std::pair<size_t, Clock::time_point>> arrivals_;

    pid_t pid_ = -1;
    int master_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string output_;
};

// A text as a terminal passes it on: its line breaks as "\r\n".
std::string terminalLines(const std::string &text)
{
    std::string lines;
    for (char c : text)
        lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return lines;
}

constexpr const char *kHideCursor = "\033[?25l";
constexpr const char *kShowCursor = "\033[?25h";

struct Redraw {
    std::string text;
    size_t end; // offset in the output just after it
};

// The progress line's redraws: what follows each '\r' that is not the
// terminal's own "\r\n" (nor an erase that makes room for a log line).
std::vector<Redraw> timedRedraws(const std::string &output)
{
    std::vector<Redraw> redraws;
    for (size_t at = output.find('\r'); at != std::string::npos; at = output.find('\r', at + 1)) {
        if (output.compare(at, 2, "\r\n") == 0 || output.compare(at, 4, "\r\033[K") == 0)
            continue;
        const size_t end = output.find("\033[K", at);
        redraws.push_back({output.substr(at + 1, end == std::string::npos ? end : end - at - 1),
                           end == std::string::npos ? output.size() : end});
    }
    return redraws;
}

std::vector<std::string> progressRedraws(const std::string &output)
{
    std::vector<std::string> texts;
    for (const Redraw &redraw : timedRedraws(output))
        texts.push_back(redraw.text);
    return texts;
}

TEST(PlayerTerminal, ProgressLineIsRedrawnInPlaceAndEndsWithTheFullBar)
{
    PtyProcess player({"--verbose", "--seek", "4", "--wave-out", outputBase("pty.wav"), kMusic});
    ASSERT_TRUE(player.started());
    ASSERT_EQ(player.awaitExit(30s), 0) << player.output();
    const std::string &out = player.output();

    EXPECT_EQ(out.rfind("device: ", 0), 0u) << out;
    EXPECT_NE(out.find("\r\nplaying 1/1 " + kMusic + ": \"Tavelo Morning\""), std::string::npos)
        << out;
    const std::vector<std::string> redraws = progressRedraws(out);
    // 2.75 s of a 24-column bar over 6.75 s: about ten steps, and the meter.
    ASSERT_GE(redraws.size(), 5u) << out;
    EXPECT_EQ(redraws.front().rfind("0:04 / 0:06 [", 0), 0u) << redraws.front();
    // The full bar, the last tick's level and no sample at full scale.
    const std::string full = "0:06 / 0:06 [########################] ";
    EXPECT_EQ(redraws.back().rfind(full, 0), 0u) << redraws.back();
    EXPECT_NE(redraws.back().find(" dB clip 0 Tavelo Morning"), std::string::npos)
        << redraws.back();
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
    // The end waited for the sound and left nothing to report.
    EXPECT_NE(out.find("played " + kMusic + "\r\n" + terminalLines(kNothingLeft)),
              std::string::npos)
        << out;
}

// Stopped half-way, by Ctrl-C on its terminal or SIGTERM from outside: the
// line finished, the cursor back, the engine finalised (its warning line,
// and the wave-file writer's header completed by closing the device).
TEST(PlayerTerminal, ControlCStopsCleanly)
{
    const std::string wave = outputBase("ctrl-c.wav");
    PtyProcess player({"--verbose", "--loop", "--wave-out", wave, kMusic});
    ASSERT_TRUE(player.started());
    ASSERT_TRUE(player.awaitOutput("0:01 / 0:06", 15s)) << player.output();
    player.typeControlC();
    EXPECT_EQ(player.awaitExit(15s), 130) << player.output();
    const std::string &out = player.output();
    const size_t stopped = out.find("stopped " + kMusic + " at ");
    ASSERT_NE(stopped, std::string::npos) << out;
    EXPECT_EQ(out.compare(stopped - 2 - std::string(kShowCursor).size(), 2, "\r\n"), 0) << out;
    EXPECT_EQ(count(out, kHideCursor), count(out, kShowCursor));
    EXPECT_NE(out.find(terminalLines(kNothingLeft), stopped), std::string::npos) << out;
    EXPECT_TRUE(tavtest::readWavByLength(wave).sizesMatchFile());
}

TEST(PlayerTerminal, SigtermStopsCleanlyWithPlainLines)
{
    const std::string wave = outputBase("sigterm.wav");
    ChildProcess player({TAV_PLAY, "--verbose", "--loop", "--wave-out", wave, kMusic},
                        outputBase("sigterm"));
    ASSERT_TRUE(player.awaitOutput("playing 1/1 ", 15s)) << player.out() << player.err();
    std::this_thread::sleep_for(500ms);
    player.stop();
    ASSERT_TRUE(WIFEXITED(player.waitStatus())) << "killed by " << WTERMSIG(player.waitStatus());
    EXPECT_EQ(WEXITSTATUS(player.waitStatus()), 143);
    const std::string out = player.out();
    EXPECT_NE(out.find("\nstopped " + kMusic + " at "), std::string::npos) << out;
    EXPECT_NE(out.find(kNothingLeft), std::string::npos) << out;
    EXPECT_EQ(out.find_first_of("\r\033"), std::string::npos);
    EXPECT_TRUE(tavtest::readWavByLength(wave).sizesMatchFile());
}

// A generated file, loud and clipped for 5 s (a 441 Hz sine at 1.5 times full
// scale, cut at the 16-bit limits), then silent for 1 s: the meter shows full
// scale while the clock reads up to 0:04 and drops once it has passed 5 s,
// and the clip count at the end is the file's number of full-scale samples.
TEST(PlayerTerminal, MeterFollowsWhatIsHeardAndCountsClips)
{
    constexpr int kRate = 22050;
    std::vector<int16_t> samples(6 * kRate, 0);
    size_t clipped = 0;
    for (size_t i = 0; i < 5u * kRate; ++i) {
        const double x = 1.5 * 32768.0 * std::sin(2.0 * M_PI * 441.0 * i / kRate);
        samples[i] = static_cast<int16_t>(std::lround(std::clamp(x, -32768.0, 32767.0)));
        clipped += samples[i] == 32767 || samples[i] == -32768;
    }
    const std::string path = scratchDir() + "/loud-then-silent.wav";
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(sf_writef_short(file, samples.data(), static_cast<sf_count_t>(samples.size())),
              static_cast<sf_count_t>(samples.size()));
    sf_close(file);

    PtyProcess player({"--wave-out", outputBase("meter.wav"), path});
    ASSERT_TRUE(player.started());
    ASSERT_EQ(player.awaitExit(30s), 0) << player.output();
    const std::vector<Redraw> redraws = timedRedraws(player.output());
    ASSERT_GE(redraws.size(), 10u) << player.output();

    const Redraw *passedFive = nullptr;
    const Redraw *dropped = nullptr;
    for (const Redraw &redraw : redraws) {
        const bool silent = redraw.text.find(" -inf dB ") != std::string::npos;
        if (redraw.text.rfind("0:01 ", 0) == 0 || redraw.text.rfind("0:02 ", 0) == 0 ||
            redraw.text.rfind("0:03 ", 0) == 0 || redraw.text.rfind("0:04 ", 0) == 0) {
            EXPECT_NE(redraw.text.find(" 0.0 dB "), std::string::npos)
                << "not at full scale before the silence: " << redraw.text;
        }
        if (!passedFive && redraw.text.rfind("0:05 ", 0) == 0)
            passedFive = &redraw;
        if (passedFive && !dropped && silent)
            dropped = &redraw;
    }
    ASSERT_NE(passedFive, nullptr) << player.output();
    ASSERT_NE(dropped, nullptr) << player.output();
    const auto lag = std::chrono::duration_cast<std::chrono::milliseconds>(
        player.arrivalOf(dropped->end) - player.arrivalOf(passedFive->end));
    EXPECT_LE(lag.count(), 200) << passedFive->text << " then " << dropped->text;
    std::printf("meter dropped %lld ms after the clock showed 0:05 (%s -> %s)\n",
                static_cast<long long>(lag.count()), passedFive->text.c_str(),
                dropped->text.c_str());
    EXPECT_NE(redraws.back().text.find(" dB clip " + std::to_string(clipped) + " "),
              std::string::npos)
        << redraws.back().text << " (the file holds " << clipped << " samples at full scale)";
}

// --quiet: nothing but errors, neither the file lines nor the progress line.
TEST(PlayerTerminal, QuietShowsNothing)
{
    PtyProcess player({"--quiet", "--seek", "5.5", "--wave-out", outputBase("quiet.wav"), kMusic});
    ASSERT_TRUE(player.started());
    EXPECT_EQ(player.awaitExit(30s), 0) << player.output();
    EXPECT_EQ(player.output(), "");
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
    const std::string fifo = scratchDir() + "/pipe.wav";
    if (access(fifo.c_str(), F_OK) != 0) {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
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
        FilesCase{"MusicThenNotSound", {"MUSIC", "notes.wav"}, {"notes.wav"}, true},
        // A pipe would be read more than once: refused at once, not waited on.
        FilesCase{"PipeThenMusic", {"pipe.wav", "MUSIC"},
                  {"pipe.wav: not a regular file"}, true},
        FilesCase{"Pipe", {"pipe.wav"}, {"pipe.wav: not a regular file"}, false}),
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

// Files whose headers make a bare libsndfile spin for ever: the player gets
// through all of them, playing those that hold sound and naming the others.
TEST(PlayerFiles, GetsThroughHostileHeaders)
{
    const std::string dir = scratchDir() + "/hostile";
    ASSERT_TRUE(mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST);
    ChildProcess maker({TAV_MAKE_HOSTILE_WAVS, dir}, outputBase("make-hostile"));
    ASSERT_EQ(maker.awaitExit(30s), 0) << maker.err();
    std::vector<std::string> args{TAV_PLAY, "--wave-out", outputBase("hostile.wav")};
    std::vector<std::string> playable, refused;
    std::istringstream lines(maker.out());
    for (std::string path, outcome; lines >> path >> outcome;) {
        args.push_back(path);
        (outcome == "loads" ? playable : refused).push_back(path);
    }
    ASSERT_FALSE(refused.empty());
    ChildProcess player(args, outputBase("hostile"));
    EXPECT_EQ(player.awaitExit(60s), 1) << player.out() << player.err();
    for (const std::string &path : playable)
        EXPECT_NE(player.out().find("played " + path + "\n"), std::string::npos) << player.out();
    for (const std::string &path : refused)
        EXPECT_NE(player.err().find(path), std::string::npos) << player.err();
}

// --wave-out naming an input, by any path to the same file: refused before
// anything is written, the input left as it was.
class PlayerWaveOutIsInput : public ::testing::TestWithParam<const char *> {};

TEST_P(PlayerWaveOutIsInput, IsRefusedAndTheInputKept)
{
    const std::string kind = GetParam();
    const std::string input = scratchDir() + "/input-" + kind + ".flac";
    const std::string music = tavtest::readFile(kMusic);
    {
        std::ofstream(input, std::ios::binary) << music;
    }
    std::string out = scratchDir() + "/./input-" + kind + ".flac"; // another path
    if (kind == "HardLink") {
        out = scratchDir() + "/link-" + kind + ".wav";
        unlink(out.c_str());
        ASSERT_EQ(link(input.c_str(), out.c_str()), 0);
    }
    const PlainRun run = runPlain({"--wave-out", out, kMusic, input}, "wave-out-" + kind);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("tav-play: --wave-out " + out + " is the input file " + input),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(tavtest::readFile(input) == music) << "the input was changed";
}

INSTANTIATE_TEST_SUITE_P(Paths, PlayerWaveOutIsInput, ::testing::Values("HardLink", "OtherPath"));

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
