// The sound that comes out of the demos, checked by listening to it.
//
// PlayerSound* (wave-file writer configuration): wav-player-demo loops a
// generated tone into OpenAL Soft's wave-file writer, which reproduces it
// sample for sample; the file is read by its length, since the demo is
// killed and the writer never finalises its header.
//
// EchoSound* (capture kit): the kit feeds its known signal to the capture
// device without end, capture-echo-demo plays what it captures, and the kit's
// recorder puts the fed signal (left) and the played one (right) side by side
// on one clock; the lag between the two is the capture-to-playback delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "kit.h"
#include "scratch.h"
#include "sound_analysis.h"

namespace {

using namespace std::chrono_literals;
using tavtest::ChildProcess;
using tavtest::SampleRange;
using tavtest::scratchDir;

constexpr double kRate = 22050.0;

size_t frames(double seconds)
{
    return static_cast<size_t>(std::lround(seconds * kRate));
}

double milliseconds(size_t frameCount)
{
    return 1000.0 * static_cast<double>(frameCount) / kRate;
}

// A program that is to end by itself within a short while; its exit status.
int runToEnd(const std::vector<std::string> &args, const std::string &outputBase)
{
    ChildProcess program(args, outputBase);
    EXPECT_TRUE(program.started()) << "cannot start " << args[0];
    const int status = program.awaitExit(10s);
    EXPECT_EQ(status, 0) << args[0] << ": " << program.err();
    return status;
}

// --- player ------------------------------------------------------------------

// 49 samples a period, 90 whole periods in the file: the frequency is exact
// and the loop has no seam. 2 s of playing is ten loops.
constexpr double kToneHz = 450.0;
constexpr double kToneSeconds = 0.2;
constexpr auto kPlayFor = 2s;
constexpr double kMaxQuietMs = 2.0; // a gap is longer; a sine is near 0 for 1 sample
constexpr double kQuietFraction = 0.01; // of the tone's peak

struct PlayerOutput {
    tavtest::WavRecording tone;   // the file played
    std::string killedOutputPath; // a copy of the writer's file as the killed demo left it
    std::string failure;          // why there is no output
};

// Runs the demo once for the whole suite: make-tone writes the tone, the demo
// plays it until it is killed.
const PlayerOutput &playerOutput()
{
    static const PlayerOutput output = [] {
        PlayerOutput result;
        const std::string dir = scratchDir();
        const std::string tonePath = dir + "/tone.wav";
        if (runToEnd({TAV_MAKE_TONE, tonePath, std::to_string(kToneHz),
                      std::to_string(kToneSeconds)},
                     dir + "/make-tone") != 0) {
            result.failure = "make-tone failed";
            return result;
        }
        result.tone = tavtest::readWavByLength(tonePath);

        ChildProcess demo({TAV_WAV_PLAYER_DEMO, tonePath}, dir + "/player");
        if (!demo.awaitOutput("linked with source(1).\n", 15s)) {
            result.failure = "the demo did not start playing; it printed:\n" + demo.out() +
                             demo.err();
            return result;
        }
        std::this_thread::sleep_for(kPlayFor);
        const bool ranOn = demo.running();
        demo.stop();
        if (!ranOn) {
            result.failure = "the demo ended by itself";
            return result;
        }
        // Kept aside: the header test rewrites its own copy.
        result.killedOutputPath = dir + "/killed-out.wav";
        if (std::rename((dir + "/out.wav").c_str(), result.killedOutputPath.c_str()) != 0)
            result.failure = "the wave-file writer left no " + dir + "/out.wav";
        return result;
    }();
    return output;
}

TEST(PlayerSound, LoopsTheToneAtItsFrequencyAndLevelWithoutGaps)
{
    const PlayerOutput &run = playerOutput();
    ASSERT_EQ(run.failure, "");
    const tavtest::WavRecording &tone = run.tone;
    ASSERT_EQ(tone.error, "");
    ASSERT_TRUE(tone.sizesMatchFile()) << "make-tone wrote a bad header";
    ASSERT_EQ(tone.samples.size(), frames(kToneSeconds));
    const tavtest::WavRecording played = tavtest::readWavByLength(run.killedOutputPath);
    ASSERT_EQ(played.error, "");
    ASSERT_EQ(played.channels, 1u);
    ASSERT_EQ(played.sampleRate, 22050u);

    // From the tone's first sound on, in whole loops of the file.
    const size_t start = tavtest::firstSound(played.samples);
    const size_t loop = tone.samples.size();
    const size_t loops = (played.samples.size() - std::min(start, played.samples.size())) / loop;
    ASSERT_GE(loops, 5u) << "only " << played.samples.size() << " samples, sound from " << start;
    const SampleRange range{start, start + loops * loop};
    const SampleRange wholeTone{0, loop};

    const double frequency = tavtest::zeroCrossingFrequency(played.samples, range, kRate);
    EXPECT_NEAR(frequency, kToneHz, kToneHz * 0.01);

    const double toneRms = tavtest::rmsLevel(tone.samples, wholeTone);
    const int tonePeak = tavtest::peakLevel(tone.samples, wholeTone);
    EXPECT_NEAR(tavtest::rmsLevel(played.samples, range), toneRms, toneRms * 0.03);
    EXPECT_NEAR(tavtest::peakLevel(played.samples, range), tonePeak, tonePeak * 0.03);

    const int quiet = static_cast<int>(tonePeak * kQuietFraction);
    const size_t longestQuiet = tavtest::longestQuietRun(
        played.samples, {start, played.samples.size()}, quiet);
    EXPECT_LE(milliseconds(longestQuiet), kMaxQuietMs)
        << "a gap of " << longestQuiet << " samples below " << quiet << " after the start at "
        << start << " (" << loops << " loops played)";
}

// What run-demo.sh does with the file of a demo it stopped: wav-fix-header
// makes the header describe the whole file, samples unchanged.
TEST(PlayerSound, RepairedHeaderDescribesTheWholeOutput)
{
    const PlayerOutput &run = playerOutput();
    ASSERT_EQ(run.failure, "");
    const tavtest::WavRecording killed = tavtest::readWavByLength(run.killedOutputPath);
    ASSERT_EQ(killed.error, "");
    ASSERT_FALSE(killed.sizesMatchFile()) << "the writer finalised its header after all";

    const std::string repairedPath = scratchDir() + "/repaired-out.wav";
    {
        std::ofstream(repairedPath, std::ios::binary) << tavtest::readFile(run.killedOutputPath);
    }
    ASSERT_EQ(runToEnd({TAV_WAV_FIX_HEADER, repairedPath}, scratchDir() + "/fix-header"), 0);

    const tavtest::WavRecording repaired = tavtest::readWavByLength(repairedPath);
    ASSERT_EQ(repaired.error, "");
    EXPECT_TRUE(repaired.sizesMatchFile())
        << "RIFF " << repaired.riffBytes << ", data " << repaired.dataBytes << " at "
        << repaired.dataOffset << ", file " << repaired.fileBytes;
    EXPECT_EQ(repaired.fileBytes, killed.fileBytes);
    EXPECT_EQ(repaired.channels, killed.channels);
    EXPECT_EQ(repaired.sampleRate, killed.sampleRate);
    EXPECT_TRUE(repaired.samples == killed.samples);
}

// --- echo ----------------------------------------------------------------------

constexpr auto kEchoFor = 8s;
// The stream starts with nothing in reserve: whenever the next chunk comes a
// little late the source runs dry and restarts at the next mixer period, a
// few milliseconds later than before, until the delay has room for the jitter
// of the 33 ms tick. This takes up to about a second; from then on the delay
// holds.
constexpr double kStartUpSeconds = 1.0;
constexpr double kWindowSeconds = 0.25;
constexpr double kMaxDelaySeconds = 1.5; // the demo's whole capture ring
constexpr double kMinCorrelation = 0.9;
// A tick that comes late on a loaded machine can still let the stream run dry
// for some milliseconds: the source then plays silence until the next chunk
// starts it again, the window holding that gap matches the signal at no one
// lag, and the delay grows by the gap. So the delay may only ever grow, and
// only by the silence played: a lost chunk would shorten it by 100 ms, a
// repeated one lengthen it by 100 ms with no silence at all.
constexpr double kMinMatchingShare = 0.8;
constexpr double kDelayToleranceMs = 1.0;
// The fed signal is white noise: four zero samples in a row are a gap.
constexpr size_t kShortestGap = 4;

// Frames of `samples` in runs of at least kShortestGap zeros within `range`.
size_t silentFrames(const std::vector<int16_t> &samples, SampleRange range)
{
    size_t silent = 0, run = 0;
    for (size_t i = range.from; i < range.to; ++i) {
        run = samples[i] == 0 ? run + 1 : 0;
        if (run == kShortestGap)
            silent += kShortestGap;
        else if (run > kShortestGap)
            ++silent;
    }
    return silent;
}

struct EchoWindow {
    size_t from;
    tavtest::LagMatch match;
};

std::string describe(const std::vector<EchoWindow> &windows)
{
    std::ostringstream text;
    for (const EchoWindow &w : windows)
        text << "\n  from " << milliseconds(w.from) << " ms: delay " << milliseconds(w.match.lag)
             << " ms, correlation " << w.match.correlation;
    return text.str();
}

TEST(EchoSound, PlaysWhatItCapturesWithOneDelayForTheWholeRun)
{
    TAV_KIT_REQUIRE();
    const std::string recordingPath = scratchDir() + "/echo-recording.raw";
    ASSERT_TRUE(kitRecordStart(recordingPath)) << "the kit's recorder did not start";
    ChildProcess demo({TAV_CAPTURE_ECHO_DEMO}, scratchDir() + "/echo");
    const bool capturing = demo.awaitOutput("Capturing and playing audio...\n", 15s);
    if (capturing)
        std::this_thread::sleep_for(kEchoFor);
    // The recorder goes first, so that the demo plays to the recording's end.
    EXPECT_TRUE(kitRecordStop());
    const bool ranOn = demo.running();
    demo.stop();
    ASSERT_TRUE(capturing) << "the demo printed:\n" << demo.out() << demo.err();
    ASSERT_TRUE(ranOn) << "the demo ended by itself:\n" << demo.out() << demo.err();
    EXPECT_EQ(demo.err(), "");

    const std::vector<int16_t> recording = kitReadRaw(recordingPath);
    const std::vector<int16_t> fed = kitRecordChannel(recording, KIT_REC_CAPTURE_INPUT);
    const std::vector<int16_t> played = kitRecordChannel(recording, KIT_REC_PLAYBACK);
    ASSERT_GE(kitFindSignalOffset(fed.data(), fed.size()), 0)
        << "the capture input is not the kit's known signal";
    const size_t maxDelay = frames(kMaxDelaySeconds);
    const size_t firstEcho = tavtest::firstSound(played);
    const size_t settled = firstEcho + frames(kStartUpSeconds);
    const size_t window = frames(kWindowSeconds);
    ASSERT_GE(played.size(), settled + frames(4.0))
        << "under 4 s of echo after its start-up in " << played.size() << " recorded frames, "
        << "the first from " << firstEcho;

    std::vector<EchoWindow> windows;
    for (size_t from = settled; from + window <= played.size(); from += window)
        windows.push_back({from, tavtest::bestLag(played, fed, {from, from + window}, maxDelay)});
    std::vector<EchoWindow> matching;
    for (const EchoWindow &w : windows)
        if (w.match.correlation >= kMinCorrelation)
            matching.push_back(w);
    const double matchingShare = double(matching.size()) / double(windows.size());
    EXPECT_GE(matchingShare, kMinMatchingShare)
        << "the echo does not match the fed signal at a correlation of " << kMinCorrelation
        << describe(windows);
    ASSERT_FALSE(matching.empty());

    // Between two matching windows the delay grows exactly by the silence
    // played in between. A window takes the delay of most of its frames, so
    // a gap counts between the windows' middles.
    const double tolerance = kDelayToleranceMs * kRate / 1000.0;
    for (size_t k = 1; k < matching.size(); ++k) {
        const EchoWindow &before = matching[k - 1], &after = matching[k];
        const double growth = double(after.match.lag) - double(before.match.lag);
        const size_t silence =
            silentFrames(played, {before.from + window / 2, after.from + window / 2});
        EXPECT_NEAR(growth, double(silence), tolerance)
            << "between " << milliseconds(before.from) << " ms and " << milliseconds(after.from)
            << " ms the delay changed by " << growth << " frames with " << silence
            << " frames of silence played: a chunk was lost or repeated" << describe(windows);
    }

    std::vector<size_t> lags;
    for (const EchoWindow &w : matching)
        lags.push_back(w.match.lag);
    std::sort(lags.begin(), lags.end());
    const size_t delay = lags[lags.size() / 2];
    // Where the echo began, before the start-up made room: the floor the
    // demo can reach.
    const tavtest::LagMatch first =
        tavtest::bestLag(played, fed, {firstEcho, firstEcho + frames(0.05)}, maxDelay);
    const double growthMs =
        (double(matching.back().match.lag) - double(matching.front().match.lag)) * 1000.0 / kRate;
    std::printf("echo delay: %.1f ms (%zu frames); first sound at %.1f ms; %zu of %zu windows of "
                "%.2f s match; the delay grew by %.1f ms in all\n",
                milliseconds(delay), delay, milliseconds(first.lag), matching.size(),
                windows.size(), kWindowSeconds, growthMs);
    ::testing::Test::RecordProperty("echo_delay_ms", std::to_string(milliseconds(delay)));
    ::testing::Test::RecordProperty("echo_first_delay_ms", std::to_string(milliseconds(first.lag)));
}

} // namespace
