// Streams decoded on the workers: the tick makes no libsndfile or libsoxr
// call, a caller's thread that stalls for a second hears no gap, pauses
// hold wherever they fall against the tick, looping turned off stops after
// the pass being heard, short loops and loop points are sample-exact; and
// streams that cannot go on end with their error.
//
// Rows ending in _<channels>x<rate> need the wave-file writer in that
// output configuration; the rest runs on the null backend, NoDevice* where
// no playback device opens.
#include <gtest/gtest.h>

#include <AL/al.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sndfile.h>

#include "al_interpose.h"
#include "engine_fixture.h"
#include "kit.h"
#include "library_calls.h"
#include "output_capture.h"
#include "scratch.h"
#include "sound_analysis.h"
#include "sound_check.h"

namespace {

using Clock = std::chrono::steady_clock;
using tsndtest::SoundFixture;
using tsndtest::StreamEnd;

std::string rowName(const ::testing::TestParamInfo<const char *> &info)
{
    return tsndtest::rowName(*tsndtest::findSoundFixture(info.param));
}

std::vector<int16_t> repeated(const std::vector<int16_t> &samples, size_t times)
{
    std::vector<int16_t> out;
    for (size_t i = 0; i < times; ++i)
        out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

// Samples of interleaved frames [from, to).
std::vector<int16_t> framesOf(const tsndtest::Reference &reference, uint64_t from, uint64_t to)
{
    const size_t ch = static_cast<size_t>(reference.channels);
    return std::vector<int16_t>(reference.samples.begin() + static_cast<long>(from * ch),
                                reference.samples.begin() + static_cast<long>(to * ch));
}

// --- a stalled caller ------------------------------------------------------------------

class SoundStreamThreadsStall : public ::testing::TestWithParam<const char *> {};

// Three seconds of sound, the caller's thread asleep for a whole second
// between two ticks a little after the start: the default buffering plays
// on, without a gap, every sample as decoded; and no tick touched the file.
TEST_P(SoundStreamThreadsStall, HearsNoGapWhenTheCallerStallsOneSecond)
{
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture(GetParam()), 3.0);
    const tsndtest::Reference reference = tsndtest::referenceDecode(path);
    const unsigned long callsBefore = tsndtest::libraryCallsInTicks();
    TsndStream *stream = nullptr;
    StreamEnd end;
    bool stalled = false;
    const tsndtest::Played played = tsndtest::playThroughWaveWriter(
        [&](TavEngine &engine) {
            stream = tsndStreamOpen(&engine, path.c_str(), 0, tsndtest::noteStreamEnd, &end);
            ASSERT_NE(stream, nullptr) << tsndLastError();
            EXPECT_DOUBLE_EQ(tsndStreamGetBuffering(stream), 1.5);
            ASSERT_EQ(tsndStreamPlay(stream), 1);
        },
        [&](TavEngine &) {
            if (!stalled && tsndStreamPositionSeconds(stream) > 0.4) {
                stalled = true;
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            return stream && end.count == 0;
        },
        10.0, tsndtest::countedTick);
    tsndStreamClose(stream);
    EXPECT_TRUE(stalled);
    EXPECT_EQ(end.reason, TSND_END_PLAYED_OUT);
    EXPECT_TRUE(tsndtest::playedExactly(played, reference.samples));
    EXPECT_EQ(tsndtest::libraryCallsInTicks() - callsBefore, 0u) << tsndtest::libraryCallNames();
}

INSTANTIATE_TEST_SUITE_P(Formats, SoundStreamThreadsStall,
                         ::testing::Values("flac", "vorbis", "mp3", "wav-96k"), rowName);

// --- pauses against the tick ------------------------------------------------------------

// A hundred pauses of 150 ms (three of the writer's mixing periods, so that
// each is heard as a gap even when the writer mixes late), every other one
// right after OpenAL has played a buffer and before the tick, the others
// after a random part of a tick; played for a random 100 to 160 ms in
// between (so that no play falls between two mixing periods and two gaps
// merge). Every pause is silence until the stream is played again, the
// source never restarted by a tick, and the sound joined at the gaps is the
// decode, sample for sample.
TEST(SoundStreamThreadsPause, HoldsWheneverItFalls_2x22050)
{
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-s16"), 20.0);
    const tsndtest::Reference reference = tsndtest::referenceDecode(path);
    constexpr int kPauses = 100;
    std::mt19937 random(20261225);
    TsndStream *stream = nullptr;
    StreamEnd end;
    int pauses = 0, restarted = 0, missedBuffer = 0;
    bool paused = false;
    Clock::time_point next;
    const tsndtest::Played played = tsndtest::playThroughWaveWriter(
        [&](TavEngine &engine) {
            stream = tsndStreamOpen(&engine, path.c_str(), 0, tsndtest::noteStreamEnd, &end);
            ASSERT_NE(stream, nullptr);
            tsndStreamPlay(stream);
            next = Clock::now() + std::chrono::milliseconds(300);
        },
        [&](TavEngine &engine) {
            const uint16_t source = tsndStreamSource(stream);
            if (paused && tavSourceIsPlaying(&engine, source))
                ++restarted;
            if (Clock::now() < next || (pauses == kPauses && !paused))
                return end.count == 0;
            if (paused) {
                EXPECT_EQ(tsndStreamPlay(stream), 1);
                EXPECT_EQ(tsndStreamState(stream), TSND_STREAM_PLAYING);
                paused = false;
                next = Clock::now() + std::chrono::milliseconds(100 + random() % 61);
                return end.count == 0;
            }
            if (pauses % 2 == 0)
                missedBuffer += tsndtest::waitForPlayedBuffer(engine, source) ? 0 : 1;
            else
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
            tsndStreamPause(stream);
            EXPECT_EQ(tsndStreamState(stream), TSND_STREAM_PAUSED);
            EXPECT_EQ(tsndStreamIsPlaying(stream), 0);
            ++pauses;
            paused = true;
            next = Clock::now() + std::chrono::milliseconds(150);
            return end.count == 0;
        },
        60.0);
    tsndStreamClose(stream);
    ASSERT_EQ(played.error, "");
    EXPECT_EQ(pauses, kPauses);
    EXPECT_EQ(missedBuffer, 0);
    EXPECT_EQ(restarted, 0) << "ticks restarted paused streams";
    const tsndtest::Gaps gaps = tsndtest::joinedAtGaps(played, 256);
    EXPECT_EQ(gaps.count, size_t(kPauses)) << "pauses that were not silent";
    EXPECT_TRUE(tsndtest::playedExactly(gaps.joined, reference.samples));
}

// --- moves act at once ----------------------------------------------------------------------

// Sought, or stopped and played again, 300 ms in: the sound already queued
// (up to 1.5 s) is taken off at once, so the output is the decode up to
// where the move was made (at most one of the writer's 1024-frame mixing
// periods after the position read just before it), then the decode from
// the new place, sample for sample.
struct Move {
    const char *name;
    void (*make)(TsndStream *stream);
    uint64_t to;
};

class SoundStreamThreadsMove : public ::testing::TestWithParam<Move> {};

TEST_P(SoundStreamThreadsMove, ActsAtOnce)
{
    const Move &move = GetParam();
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-s16"), 2.0);
    const tsndtest::Reference reference = tsndtest::referenceDecode(path);
    TsndStream *stream = nullptr;
    StreamEnd end;
    uint64_t before = 0;
    const tsndtest::Played played = tsndtest::playThroughWaveWriter(
        [&](TavEngine &engine) {
            stream = tsndStreamOpen(&engine, path.c_str(), 0, tsndtest::noteStreamEnd, &end);
            ASSERT_NE(stream, nullptr);
            tsndStreamPlay(stream);
        },
        [&](TavEngine &) {
            if (!before && tsndStreamPositionSeconds(stream) > 0.3) {
                before = tsndStreamPositionFrames(stream);
                move.make(stream);
                EXPECT_EQ(tsndStreamPositionFrames(stream), move.to);
            }
            return end.count == 0;
        });
    tsndStreamClose(stream);
    ASSERT_EQ(played.error, "");
    const tsndtest::Played joined = tsndtest::joinedAtGaps(played, 2).joined;
    const std::vector<int16_t> &out = joined.samples;
    size_t first = 0;
    while (first < out.size() && out[first] == 0)
        ++first;
    size_t same = 0;
    while (first + same < out.size() && same < reference.samples.size() &&
           out[first + same] == reference.samples[same])
        ++same;
    const uint64_t cut = same / 2;
    EXPECT_GE(cut, before);
    EXPECT_LE(cut, before + 1024) << "sound after the move that was queued before it";
    tsndtest::Played after = joined;
    after.samples.erase(after.samples.begin(),
                        after.samples.begin() + static_cast<long>(first + 2 * cut));
    EXPECT_TRUE(tsndtest::playedExactly(after, framesOf(reference, move.to, reference.frames())));
}

const Move kMoves[] = {
    {"Seek_2x22050", [](TsndStream *s) { ASSERT_EQ(tsndStreamSeekFrame(s, 30000), 1); }, 30000},
    {"StopAndPlay_2x22050",
     [](TsndStream *s) {
         tsndStreamStop(s);
         EXPECT_EQ(tsndStreamState(s), TSND_STREAM_STOPPED);
         ASSERT_EQ(tsndStreamPlay(s), 1);
     },
     0},
};

INSTANTIATE_TEST_SUITE_P(Moves, SoundStreamThreadsMove, ::testing::ValuesIn(kMoves),
                         [](const ::testing::TestParamInfo<Move> &info) {
                             return std::string(info.param.name);
                         });

// --- loops ------------------------------------------------------------------------------

// A 150 ms file looping, looping turned off in its third pass: exactly
// three passes come out, and the position reads the file's end only once
// the last has played.
TEST(SoundStreamThreadsLoop, TurnedOffPlaysOnlyThePassHeard_1x22050)
{
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-s24"), 0.15);
    const tsndtest::Reference reference = tsndtest::referenceDecode(path);
    const uint64_t frames = reference.frames();
    TsndStream *stream = nullptr;
    StreamEnd end;
    int wraps = 0;
    uint64_t last = 0;
    bool atEnd = false;
    std::string wrong;
    const tsndtest::Played played = tsndtest::playThroughWaveWriter(
        [&](TavEngine &engine) {
            stream = tsndStreamOpen(&engine, path.c_str(), 0, tsndtest::noteStreamEnd, &end);
            ASSERT_NE(stream, nullptr);
            tsndStreamSetLooping(stream, 1);
            tsndStreamPlay(stream);
        },
        [&](TavEngine &) {
            const uint64_t now = tsndStreamPositionFrames(stream);
            if (atEnd && now < frames)
                wrong += " at the end while a later pass played;";
            atEnd = now >= frames;
            if (now < last && ++wraps > 2)
                wrong += " a fourth pass;";
            if (wraps == 2 && tsndStreamIsLooping(stream) && now > frames / 3)
                tsndStreamSetLooping(stream, 0);
            last = now;
            return end.count == 0;
        });
    tsndStreamClose(stream);
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(end.reason, TSND_END_PLAYED_OUT);
    EXPECT_TRUE(tsndtest::playedExactlyButOneGap(played, repeated(reference.samples, 3)));
}

// Files shorter than a block (2205 frames here), down to one frame, looped:
// played from memory after one decode (no file opened again), the output
// whole passes of the file, seam after seam, sample for sample.
class SoundStreamThreadsShortLoop : public ::testing::TestWithParam<int> {};

TEST_P(SoundStreamThreadsShortLoop, LoopsFromMemorySampleExact)
{
    const int frames = GetParam();
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-s24"),
                                                   frames / 22050.0);
    const tsndtest::Reference reference = tsndtest::referenceDecode(path);
    ASSERT_EQ(reference.frames(), uint64_t(frames));
    TsndStream *stream = nullptr;
    StreamEnd end;
    const unsigned long opensBefore = tsndtest::fileOpens();
    const unsigned long callsBefore = tsndtest::libraryCallsInTicks();
    Clock::time_point stopLooping;
    const tsndtest::Played played = tsndtest::playThroughWaveWriter(
        [&](TavEngine &engine) {
            stream = tsndStreamOpen(&engine, path.c_str(), 0, tsndtest::noteStreamEnd, &end);
            ASSERT_NE(stream, nullptr);
            tsndStreamSetLooping(stream, 1);
            tsndStreamPlay(stream);
            stopLooping = Clock::now() + std::chrono::milliseconds(500);
        },
        [&](TavEngine &) {
            if (Clock::now() >= stopLooping && tsndStreamIsLooping(stream))
                tsndStreamSetLooping(stream, 0);
            return end.count == 0;
        },
        10.0, tsndtest::countedTick);
    tsndStreamClose(stream);
    EXPECT_EQ(tsndtest::fileOpens() - opensBefore, 1u) << "the file was opened again";
    EXPECT_EQ(tsndtest::libraryCallsInTicks() - callsBefore, 0u) << tsndtest::libraryCallNames();
    ASSERT_EQ(played.error, "");
    const tsndtest::Gaps gaps = tsndtest::joinedAtGaps(played, 64);
    EXPECT_LE(gaps.count, 1u) << "silent gaps in the sound";
    const std::vector<int16_t> &out = gaps.joined.samples;
    size_t first = out.size(), last = 0;
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i] != 0) {
            first = std::min(first, i);
            last = i;
        }
    ASSERT_LT(first, out.size()) << "no sound";
    const size_t passes = (last - first + reference.samples.size()) / reference.samples.size();
    EXPECT_GE(passes * frames, 22050u / 4) << "less than the half second looped";
    EXPECT_TRUE(tsndtest::playedExactly(gaps.joined, repeated(reference.samples, passes)))
        << passes << " passes";
}

INSTANTIATE_TEST_SUITE_P(Lengths, SoundStreamThreadsShortLoop, ::testing::Values(1, 100, 1500),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return "frames" + std::to_string(info.param) + "_1x22050";
                         });

// Plays `path` looping with its loop [loopStart, loopEnd) (set by the
// caller when `set`, else read from the file), turning looping off in the
// third pass of the loop: the intro (frames before the loop start) once, the
// loop body pass after pass, then the pass heard on to the end of the file.
// Sample for sample, seams included.
void expectIntroThenLoop(const std::string &path, uint64_t loopStart, uint64_t loopEnd, bool set)
{
    const tsndtest::Reference reference = tsndtest::referenceDecode(path);
    TsndStream *stream = nullptr;
    StreamEnd end;
    int wraps = 0;
    uint64_t last = 0;
    const tsndtest::Played played = tsndtest::playThroughWaveWriter(
        [&](TavEngine &engine) {
            stream = tsndStreamOpen(&engine, path.c_str(), 0, tsndtest::noteStreamEnd, &end);
            ASSERT_NE(stream, nullptr) << tsndLastError();
            if (set) {
                ASSERT_EQ(tsndStreamSetLoopPoints(stream, loopStart, loopEnd), 1);
            }
            uint64_t start = 0, stop = 0;
            tsndStreamGetLoopPoints(stream, &start, &stop);
            EXPECT_EQ(start, loopStart);
            EXPECT_EQ(stop, loopEnd);
            tsndStreamSetLooping(stream, 1);
            tsndStreamPlay(stream);
        },
        [&](TavEngine &) {
            const uint64_t now = tsndStreamPositionFrames(stream);
            if (tsndStreamIsLooping(stream)) {
                EXPECT_LT(now, loopEnd);
            }
            if (now < last) {
                EXPECT_GE(now, loopStart);
                if (++wraps == 3)
                    tsndStreamSetLooping(stream, 0);
            }
            last = now;
            return end.count == 0;
        });
    tsndStreamClose(stream);
    std::vector<int16_t> expected = framesOf(reference, 0, loopEnd);
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<int16_t> body = framesOf(reference, loopStart, loopEnd);
        expected.insert(expected.end(), body.begin(), body.end());
    }
    const std::vector<int16_t> outro = framesOf(reference, loopStart, reference.frames());
    expected.insert(expected.end(), outro.begin(), outro.end());
    EXPECT_TRUE(tsndtest::playedExactlyButOneGap(played, expected));
}

TEST(SoundStreamThreadsLoop, LoopPointsPlayTheIntroOnceThenTheLoop_1x22050)
{
    expectIntroThenLoop(tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-s24"), 0.55), 3001,
                        7777, true);
}

// A WAV file with a smpl chunk (written by libsndfile from an instrument):
// its sustain loop, end exclusive in libsndfile's reading.
TEST(SoundStreamThreadsLoop, WavSamplerChunkLoops_1x22050)
{
    const std::string path = tavtest::scratchDir() + "/smpl.wav";
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    SF_INSTRUMENT instrument{};
    instrument.basenote = 60;
    instrument.velocity_hi = 127;
    instrument.key_hi = 127;
    instrument.loop_count = 1;
    instrument.loops[0] = {SF_LOOP_FORWARD, 2500, 9100, 0};
    ASSERT_EQ(sf_command(file, SFC_SET_INSTRUMENT, &instrument, sizeof instrument), SF_TRUE);
    std::vector<float> samples(12000);
    for (size_t f = 0; f < samples.size(); ++f)
        samples[f] = tsndtest::knownSignal(1, 0, 22050, f);
    ASSERT_EQ(sf_writef_float(file, samples.data(), sf_count_t(samples.size())),
              sf_count_t(samples.size()));
    sf_close(file);
    SF_INSTRUMENT read{};
    file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_EQ(sf_command(file, SFC_GET_INSTRUMENT, &read, sizeof read), SF_TRUE);
    sf_close(file);
    expectIntroThenLoop(path, read.loops[0].start, read.loops[0].end, false);
}

// An Ogg Vorbis file whose comments say LOOPSTART and LOOPLENGTH (written
// with libvorbis here: libsndfile writes no such comments).
TEST(SoundStreamThreadsLoop, VorbisCommentsLoop_2x22050)
{
    const std::string path = tavtest::scratchDir() + "/loop-comments.ogg";
    ASSERT_EQ(tsndtest::writeVorbisWithComments(path, 22050, 12000,
                                                {"LOOPSTART=2345", "LOOPLENGTH=6000"}),
              "");
    expectIntroThenLoop(path, 2345, 8345, false);
}

// An Ogg Opus file whose comments say LOOPSTART and LOOPEND (its comment
// header rewritten here with libogg), read with libopusfile.
TEST(SoundStreamThreadsLoop, OpusCommentsLoop_2x48000)
{
    const std::string plain = tsndtest::fixturePath(*tsndtest::findSoundFixture("opus"));
    const std::string path = tavtest::scratchDir() + "/loop-comments.opus";
    ASSERT_EQ(tsndtest::rewriteOpusComments(plain, path, {"LOOPSTART=5000", "LOOPEND=20000"}), "");
    expectIntroThenLoop(path, 5000, 20000, false);
}

// --- fades and pause-all, heard ---------------------------------------------------------

// A mono 16-bit file at 22050 Hz: `seconds` of a sine of `samplesPerPeriod`
// samples and amplitude `amplitude`; its path.
std::string toneFile(const std::string &name, int samplesPerPeriod, double amplitude,
                     double seconds)
{
    const std::string path = tavtest::scratchDir() + "/" + name;
    std::vector<short> samples(static_cast<size_t>(seconds * 22050));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<short>(
            std::lround(amplitude * std::sin(2.0 * M_PI * double(i) / samplesPerPeriod)));
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (file) {
        EXPECT_EQ(sf_write_short(file, samples.data(), sf_count_t(samples.size())),
                  sf_count_t(samples.size()));
        sf_close(file);
    }
    return path;
}

constexpr int kToneWindow = 200; // one period of the 110.25 Hz tone; whole periods of the others

// The peak magnitude of each window of kToneWindow samples.
std::vector<double> windowPeaks(const std::vector<int16_t> &samples)
{
    std::vector<double> out;
    for (size_t at = 0; at + kToneWindow <= samples.size(); at += kToneWindow)
        out.push_back(tavtest::peakLevel(samples, {at, at + kToneWindow}));
    return out;
}

// A tone streamed at full level, faded out to stop over a second 0.3 s in:
// the envelope heard goes in a straight line from full level to silence in
// the time asked, is silence exactly from a little after the fade's end
// (the stream stopped: its level is 1 again, and nothing more is heard),
// and no sample steps further than the tone itself does.
TEST(SoundStreamThreadsFade, OutToStopFollowsTheLineAndEndsExactly_1x22050)
{
    constexpr double kAmplitude = 16000.0, kSeconds = 1.0;
    const std::string path = toneFile("fade-tone.wav", kToneWindow, kAmplitude, 4.0);
    TsndStream *stream = nullptr;
    bool faded = false;
    Clock::time_point stopped{};
    const tsndtest::Played played = tsndtest::playThroughWaveWriter(
        [&](TavEngine &engine) {
            stream = tsndStreamOpen(&engine, path.c_str(), 0, nullptr, nullptr);
            ASSERT_NE(stream, nullptr) << tsndLastError();
            ASSERT_EQ(tsndStreamPlay(stream), 1);
        },
        [&](TavEngine &engine) {
            if (!faded && tsndStreamPositionSeconds(stream) > 0.3) {
                EXPECT_EQ(tsndStreamFade(stream, 0.0f, float(kSeconds), TSND_FADE_STOP), 1);
                faded = true;
            }
            if (faded && stopped == Clock::time_point{} &&
                tsndStreamState(stream) == TSND_STREAM_STOPPED) {
                stopped = Clock::now();
                EXPECT_EQ(tsndSourceGetFadeLevel(&engine, tsndStreamSource(stream)), 1.0f);
                EXPECT_EQ(tsndSourceIsFading(&engine, tsndStreamSource(stream)), 0);
                EXPECT_EQ(tsndStreamPositionFrames(stream), 0u);
            }
            return stopped == Clock::time_point{} ||
                   Clock::now() < stopped + std::chrono::milliseconds(400);
        });
    tsndStreamClose(stream);
    ASSERT_EQ(played.error, "");
    const std::vector<int16_t> &out = played.samples;
    const std::vector<double> env = windowPeaks(out);
    size_t full = 0;
    while (full < env.size() && env[full] < 0.99 * kAmplitude)
        ++full;
    // Where the envelope has gone 10 % and 90 % of the way down.
    auto fraction = [&](size_t k) { return 1.0 - env[k] / kAmplitude; };
    size_t at10 = full;
    while (at10 < env.size() && fraction(at10) < 0.1)
        ++at10;
    size_t at90 = at10;
    while (at90 < env.size() && fraction(at90) < 0.9)
        ++at90;
    ASSERT_LT(at90, env.size()) << "the fade never got there";
    const double seconds = double(at90 - at10) * kToneWindow / 22050 / 0.8;
    EXPECT_NEAR(seconds, kSeconds, 0.1 * kSeconds);
    double worst = 0.0;
    for (size_t k = at10; k <= at90; ++k) {
        const double line = 0.1 + 0.8 * double(k - at10) / double(at90 - at10);
        worst = std::max(worst, std::abs(fraction(k) - line));
    }
    EXPECT_LT(worst, 0.03) << "off the straight line";
    const size_t settled = at90 + size_t((0.1 * kSeconds + 0.15) * 22050 / kToneWindow);
    ASSERT_LT(settled + 10, env.size()) << "not recorded long enough after the fade";
    size_t heardAfter = 0;
    for (size_t i = settled * kToneWindow; i < out.size(); ++i)
        heardAfter += out[i] != 0;
    EXPECT_EQ(heardAfter, 0u) << "sound after the faded stop";
    int step = 0;
    for (size_t i = 1; i < out.size(); ++i)
        step = std::max(step, std::abs(out[i] - out[i - 1]));
    const double toneStep = kAmplitude * 2.0 * M_PI / kToneWindow;
    EXPECT_LT(step, toneStep * 1.05 + 2);
    std::printf("[ figure ] stream faded out to stop: %.3f s measured for %.3f s, %.4f off the "
                "line at most, largest step %d (the tone's own %.0f)\n",
                seconds, kSeconds, worst, step, toneStep);
}

// Two streamed tones of one level, crossfaded over a second with one call:
// the summed power stays within 5 % of the steady level all along (as for
// two sources), `from` ends stopped and `to` plays on at level 1.
TEST(SoundStreamThreadsFade, CrossfadeKeepsTheSummedPower_1x22050)
{
    constexpr double kAmplitude = 10000.0;
    const std::string fromPath = toneFile("from-tone.wav", 50, kAmplitude, 4.0); // 441 Hz
    const std::string toPath = toneFile("to-tone.wav", 100, kAmplitude, 4.0);    // 220.5 Hz
    TsndStream *from = nullptr, *to = nullptr;
    Clock::time_point started{};
    bool checked = false;
    const tsndtest::Played played = tsndtest::playThroughWaveWriter(
        [&](TavEngine &engine) {
            from = tsndStreamOpen(&engine, fromPath.c_str(), 0, nullptr, nullptr);
            to = tsndStreamOpen(&engine, toPath.c_str(), 0, nullptr, nullptr);
            ASSERT_TRUE(from && to) << tsndLastError();
            ASSERT_EQ(tsndStreamPlay(from), 1);
        },
        [&](TavEngine &engine) {
            if (started == Clock::time_point{} && tsndStreamPositionSeconds(from) > 0.3) {
                EXPECT_EQ(tsndStreamCrossfade(from, to, 1.0f), 1);
                EXPECT_EQ(tsndStreamState(to), TSND_STREAM_PLAYING);
                EXPECT_EQ(tsndSourceGetFadeLevel(&engine, tsndStreamSource(to)), 0.0f);
                started = Clock::now();
            }
            if (started == Clock::time_point{} ||
                Clock::now() < started + std::chrono::milliseconds(1300))
                return true;
            if (!checked) {
                checked = true;
                EXPECT_EQ(tsndStreamState(from), TSND_STREAM_STOPPED);
                EXPECT_EQ(tsndStreamState(to), TSND_STREAM_PLAYING);
                EXPECT_EQ(tsndSourceGetFadeLevel(&engine, tsndStreamSource(from)), 1.0f);
                EXPECT_EQ(tsndSourceGetFadeLevel(&engine, tsndStreamSource(to)), 1.0f);
            }
            return Clock::now() < started + std::chrono::milliseconds(1600);
        });
    tsndStreamClose(from);
    tsndStreamClose(to);
    ASSERT_EQ(played.error, "");
    const std::vector<int16_t> &out = played.samples;
    const double steady = kAmplitude * kAmplitude / 2.0;
    double lowest = 1e9, highest = 0.0;
    const size_t skip = 2205;
    for (size_t at = tavtest::firstSound(out) + skip; at + kToneWindow + skip <= out.size();
         at += kToneWindow) {
        const double rms = tavtest::rmsLevel(out, {at, at + kToneWindow});
        lowest = std::min(lowest, rms * rms / steady);
        highest = std::max(highest, rms * rms / steady);
    }
    EXPECT_GT(lowest, 0.95);
    EXPECT_LT(highest, 1.05);
    std::printf("[ figure ] stream crossfade: summed power %.4f .. %.4f of the steady level\n",
                lowest, highest);
}

// A stream and two one-shots play (the one-shots hold constant levels of
// 1000 and 2000, so that what is heard less the stream's decode tells
// which of them play), and the engine is paused for 0.4 s and resumed:
// the pause is one silence, the tick never restarts the stream, and
// joined at the silence the output is the stream's decode sample for
// sample plus the one-shots, both playing again after the resume.
TEST(SoundStreamThreadsPause, PauseAllResumesTheStreamWhereItWas_1x22050)
{
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-s24"), 1.5);
    const tsndtest::Reference reference = tsndtest::referenceDecode(path);
    TsndStream *stream = nullptr;
    StreamEnd end;
    uint32_t shots[2] = {0, 0};
    Clock::time_point paused{};
    bool resumed = false;
    int restarted = 0;
    const tsndtest::Played played = tsndtest::playThroughWaveWriter(
        [&](TavEngine &engine) {
            stream = tsndStreamOpen(&engine, path.c_str(), 0, tsndtest::noteStreamEnd, &end);
            ASSERT_NE(stream, nullptr) << tsndLastError();
            ASSERT_EQ(tsndStreamPlay(stream), 1);
        },
        [&](TavEngine &engine) {
            const double at = tsndStreamPositionSeconds(stream);
            if (!shots[0] && at > 0.2) {
                for (int i = 0; i < 2; ++i) {
                    const std::vector<int16_t> level(3 * 22050, int16_t(1000 * (i + 1)));
                    const TavAudioDesc desc = tavtest::pcmDesc(1, 16, 22050);
                    const uint16_t buffer = tavBufferWithData(
                        &engine, &desc, level.data(), uint32_t(level.size() * sizeof(int16_t)));
                    shots[i] = tsndOneShotPlay(&engine, buffer, 1, 1.0f, 1.0f, 0.0f, nullptr,
                                               nullptr);
                    tavBufferRelease(&engine, buffer);
                    EXPECT_NE(shots[i], 0u);
                }
            }
            if (paused == Clock::time_point{} && at > 0.5) {
                tsndEnginePause(&engine);
                EXPECT_EQ(tsndStreamState(stream), TSND_STREAM_PAUSED);
                for (uint32_t shot : shots)
                    EXPECT_EQ(tsndOneShotState(&engine, shot), TSND_ONESHOT_PAUSED);
                paused = Clock::now();
            } else if (paused != Clock::time_point{} && !resumed) {
                restarted += tavSourceIsPlaying(&engine, tsndStreamSource(stream));
                if (Clock::now() >= paused + std::chrono::milliseconds(400)) {
                    tsndEngineResume(&engine);
                    EXPECT_EQ(tsndStreamState(stream), TSND_STREAM_PLAYING);
                    resumed = true;
                }
            }
            return end.count == 0;
        });
    tsndStreamClose(stream);
    ASSERT_EQ(played.error, "");
    EXPECT_EQ(end.reason, TSND_END_PLAYED_OUT);
    EXPECT_EQ(restarted, 0) << "ticks restarted the paused stream";
    const tsndtest::Gaps gaps = tsndtest::joinedAtGaps(played, 256);
    EXPECT_EQ(gaps.count, 1u) << "not one silence";
    EXPECT_GT(gaps.longest, size_t(0.3 * 22050)) << "the pause was not silent";
    const std::vector<int16_t> &out = gaps.joined.samples;
    const std::vector<int16_t> &decoded = reference.samples;
    const size_t first = tavtest::firstSound(out);
    ASSERT_LE(first + decoded.size(), out.size());
    size_t wrong = 0, both = 0;
    for (size_t i = 0; i < decoded.size(); ++i) {
        const int rest = out[first + i] - decoded[i];
        wrong += rest != 0 && rest != 1000 && rest != 2000 && rest != 3000;
        both += rest == 3000;
    }
    EXPECT_EQ(wrong, 0u) << "samples that are not the stream's decode plus the one-shots";
    size_t bothAtEnd = 0;
    for (size_t i = decoded.size() - 2205; i < decoded.size(); ++i)
        bothAtEnd += out[first + i] - decoded[i] == 3000;
    EXPECT_EQ(bothAtEnd, 2205u) << "the one-shots were not resumed";
    std::printf("[ figure ] pause-all with a stream: %.3f s of silence; %zu of %zu samples of the "
                "stream with both one-shots\n",
                double(gaps.longest) / 22050, both, decoded.size());
}

// --- from memory --------------------------------------------------------------------------

class SoundStreamThreadsMemory : public ::testing::TestWithParam<const char *> {};

TEST_P(SoundStreamThreadsMemory, PlaysFromMemoryAsFromItsPath)
{
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture(GetParam()));
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const tsndtest::Reference reference = tsndtest::referenceDecode(path);
    TsndStream *stream = nullptr;
    StreamEnd end;
    const tsndtest::Played played = tsndtest::playThroughWaveWriter(
        [&](TavEngine &engine) {
            stream = tsndStreamOpenMemory(&engine, bytes.data(), bytes.size(), "tune", 0,
                                          tsndtest::noteStreamEnd, &end);
            ASSERT_NE(stream, nullptr) << tsndLastError();
            bytes.assign(bytes.size(), '\0'); // the stream has its own copy
            tsndStreamPlay(stream);
        },
        [&](TavEngine &) { return end.count == 0; });
    tsndStreamClose(stream);
    EXPECT_EQ(end.reason, TSND_END_PLAYED_OUT);
    EXPECT_TRUE(tsndtest::playedExactly(played, reference.samples));
}

INSTANTIATE_TEST_SUITE_P(Formats, SoundStreamThreadsMemory, ::testing::Values("vorbis", "wav-96k"),
                         rowName);

// --- no file work in the tick, whatever the streams do -----------------------------------

class SoundStreamThreadsLife : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(tavInit(&engine, 2), 1); }
    void TearDown() override
    {
        if (engine.state)
            tavtest::outputOf([&] { tavFinalize(&engine); });
    }
    void tickFor(double seconds, const std::function<void()> &eachTick = nullptr)
    {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        tsndtest::tickUntil(engine, [&] {
            if (eachTick)
                eachTick();
            return Clock::now() >= until;
        }, seconds + 1.0, tsndtest::countedTick);
    }
    TavEngine engine{};
};

// Streams of every compressed format and a resampled one, played, sought,
// looped, paused, stopped and played again for a couple of seconds: not one
// libsndfile or libsoxr call inside a tick.
TEST_F(SoundStreamThreadsLife, NoTickDecodes)
{
    const unsigned long before = tsndtest::libraryCallsInTicks();
    std::vector<TsndStream *> streams;
    for (const char *name : {"vorbis", "opus", "mp3", "flac", "wav-96k", "wav-6ch"}) {
        const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture(name), 1.0);
        streams.push_back(tsndStreamOpen(&engine, path.c_str(), 0, nullptr, nullptr));
        ASSERT_NE(streams.back(), nullptr) << tsndLastError();
        tsndStreamSetLooping(streams.back(), 1);
        tsndStreamPlay(streams.back());
    }
    int ticks = 0;
    tickFor(2.5, [&] {
        TsndStream *stream = streams[ticks % streams.size()];
        switch (++ticks % 40) {
        case 5: tsndStreamSeekSeconds(stream, 0.3); break;
        case 12: tsndStreamPause(stream); break;
        case 15: tsndStreamPlay(stream); break;
        case 20: tsndStreamSetLooping(stream, 0); break;
        case 25: tsndStreamStop(stream); break;
        case 27: tsndStreamPlay(stream); break;
        case 33: tsndStreamSetLooping(stream, 1); break;
        }
    });
    for (TsndStream *stream : streams)
        tsndStreamClose(stream);
    EXPECT_EQ(tsndtest::libraryCallsInTicks() - before, 0u) << tsndtest::libraryCallNames();
}

// A one-frame WAV file that declares 2,147,483,647 Hz (halved 16 times, a
// resampler at a ratio of 65536), looped: setting the loop, playing and
// ticking never wait for its decoding, and closing returns at once.
TEST_F(SoundStreamThreadsLife, AHostileRateLoopsWithoutHoldingTheCaller)
{
    const std::string path = tavtest::scratchDir() + "/huge-rate.wav";
    {
        std::string header = "RIFF" + std::string(4, '\0') + "WAVEfmt ";
        const auto le = [&](uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i)
                header += char((value >> (8 * i)) & 0xff);
        };
        le(16, 4);
        le(1, 2);          // PCM
        le(1, 2);          // mono
        le(2147483647, 4); // frames per second
        le(2147483647u * 2u, 4);
        le(2, 2);
        le(16, 2);
        header += "data";
        le(2, 4);
        le(12345, 2); // the one frame
        header.replace(4, 4, std::string(4, '\0'));
        const uint32_t riff = uint32_t(header.size() - 8);
        for (int i = 0; i < 4; ++i)
            header[4 + i] = char((riff >> (8 * i)) & 0xff);
        std::ofstream(path, std::ios::binary) << header;
    }
    tavtest::Output output;
    TsndStream *stream = nullptr;
    output = tavtest::outputOf([&] {
        stream = tsndStreamOpen(&engine, path.c_str(), 0, nullptr, nullptr);
    });
    if (!stream) {
        GTEST_SKIP() << "not opened: " << output.err;
    }
    const unsigned long before = tsndtest::libraryCallsInTicks();
    tsndStreamSetLooping(stream, 1);
    EXPECT_EQ(tsndStreamPlay(stream), 1);
    tavtest::outputOf([&] { tickFor(0.5); });
    EXPECT_EQ(tsndtest::libraryCallsInTicks() - before, 0u) << tsndtest::libraryCallNames();
    tsndStreamClose(stream);
}

// A stream closed, and an engine finalised, while the workers decode a slow
// file: neither waits for them (a liveness bound, not a timing).
TEST_F(SoundStreamThreadsLife, CloseAndFinalizeDoNotWaitForWorkers)
{
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-96k"), 20.0);
    for (int i = 0; i < 20; ++i) {
        TsndStream *stream = tsndStreamOpen(&engine, path.c_str(), 0, nullptr, nullptr);
        ASSERT_NE(stream, nullptr);
        tsndStreamSetBuffering(stream, 30.0);
        tsndStreamPlay(stream);
        tsndStreamClose(stream);
    }
    TsndStream *open = tsndStreamOpen(&engine, path.c_str(), 0, nullptr, nullptr);
    ASSERT_NE(open, nullptr);
    tsndStreamSetBuffering(open, 30.0);
    tsndStreamPlay(open);
    tavtest::outputOf([&] { tavFinalize(&engine); });
    EXPECT_EQ(tsndStreamState(open), TSND_STREAM_ENDED);
    EXPECT_EQ(tsndStreamPlay(open), 0);
    tsndStreamClose(open);
}

// The states of one stream's life, in one query each.
TEST_F(SoundStreamThreadsLife, TellsItsStateInOneQuery)
{
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-u8"), 0.3);
    StreamEnd end;
    TsndStream *stream = tsndStreamOpen(&engine, path.c_str(), 0, tsndtest::noteStreamEnd, &end);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(tsndStreamState(nullptr), TSND_STREAM_STOPPED);
    EXPECT_EQ(tsndStreamState(stream), TSND_STREAM_STOPPED);
    tsndStreamPlay(stream);
    EXPECT_EQ(tsndStreamState(stream), TSND_STREAM_PLAYING);
    tsndStreamPause(stream);
    EXPECT_EQ(tsndStreamState(stream), TSND_STREAM_PAUSED);
    tsndStreamStop(stream);
    EXPECT_EQ(tsndStreamState(stream), TSND_STREAM_STOPPED);
    tsndStreamPlay(stream);
    tsndtest::tickUntil(engine, [&] { return end.count > 0; }, 5.0);
    EXPECT_EQ(tsndStreamState(stream), TSND_STREAM_ENDED);
    tsndStreamClose(stream);
}

// Each way of fading a playing stream, once as the fade goes and once with
// the caller's thread asleep for twice the fade between two ticks: the
// level lands on its target (at the first tick after the stall), the
// action leaves the state it says, and the level is 1 again after a pause
// or a stop.
TEST_F(SoundStreamThreadsLife, FadesEndInTheStateTheirActionSays)
{
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-s16"), 3.0);
    struct Case {
        const char *what;
        std::function<uint8_t(TsndStream *)> fade;
        float target;
        TsndStreamState state;
        float level;
    };
    const Case cases[] = {
        {"fade to a quarter",
         [](TsndStream *s) { return tsndStreamFade(s, 0.25f, 0.2f, TSND_FADE_HOLD); },
         0.25f, TSND_STREAM_PLAYING, 0.25f},
        {"fade out to pause",
         [](TsndStream *s) { return tsndStreamFade(s, 0.0f, 0.2f, TSND_FADE_PAUSE); },
         0.0f, TSND_STREAM_PAUSED, 1.0f},
        {"fade out to stop",
         [](TsndStream *s) { return tsndStreamFade(s, 0.0f, 0.2f, TSND_FADE_STOP); },
         0.0f, TSND_STREAM_STOPPED, 1.0f},
        {"faded stop", tsndStreamStopFaded, 0.0f, TSND_STREAM_STOPPED, 1.0f},
        {"fade in from a pause",
         [](TsndStream *s) {
             tsndStreamPause(s);
             const uint8_t started = tsndStreamPlayFadeIn(s, 0.2f);
             EXPECT_EQ(tsndStreamState(s), TSND_STREAM_PLAYING);
             return started;
         },
         1.0f, TSND_STREAM_PLAYING, 1.0f},
    };
    for (const bool stall : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (stall ? ", stalled" : ""));
            TsndStream *stream = tsndStreamOpen(&engine, path.c_str(), 0, nullptr, nullptr);
            ASSERT_NE(stream, nullptr);
            const uint16_t source = tsndStreamSource(stream);
            tsndStreamPlay(stream);
            tickFor(0.1);
            ASSERT_EQ(c.fade(stream), 1);
            EXPECT_EQ(tsndSourceIsFading(&engine, source), 1);
            if (stall) {
                tsndTick(&engine);
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                tsndTick(&engine);
                EXPECT_EQ(tsndSourceGetFadeLevel(&engine, source), c.target)
                    << "not on the target at the first tick after the stall";
            }
            int ticks = 0;
            tsndtest::tickUntil(engine, [&] {
                ++ticks;
                return !tsndSourceIsFading(&engine, source);
            }, 5.0);
            if (stall) {
                EXPECT_LE(ticks, 20) << "the action waited for more than the mixer";
            }
            EXPECT_EQ(tsndSourceIsFading(&engine, source), 0);
            EXPECT_EQ(tsndStreamState(stream), c.state);
            EXPECT_EQ(tsndSourceGetFadeLevel(&engine, source), c.level);
            if (c.state == TSND_STREAM_STOPPED) {
                EXPECT_EQ(tsndStreamPositionFrames(stream), 0u);
            }
            tickFor(0.05);
            EXPECT_EQ(tsndStreamState(stream), c.state) << "a tick undid the action";
            tsndStreamClose(stream);
        }
    }
}

// Pause-all and group pauses with streams: what plays pauses (the tick
// leaves it paused, its fade held), the resume plays exactly that again;
// a stream the caller paused or stopped, or stopped while paused by
// pause-all, stays so. A group faded out to stop stops its streams, one
// faded out to pause pauses them until the group is resumed.
TEST_F(SoundStreamThreadsLife, PauseAllAndGroupFadesDriveStreams)
{
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-s16"), 3.0);
    auto open = [&](uint8_t group) {
        TsndStream *stream = tsndStreamOpen(&engine, path.c_str(), group, nullptr, nullptr);
        EXPECT_NE(stream, nullptr);
        return stream;
    };
    TsndStream *playing = open(0), *fading = open(0), *callerPaused = open(0), *stopped = open(1),
               *grouped = open(2);
    for (TsndStream *stream : {playing, fading, callerPaused, grouped})
        tsndStreamPlay(stream);
    tickFor(0.1);
    tsndStreamPause(callerPaused);
    ASSERT_EQ(tsndStreamFade(fading, 0.5f, 0.2f, TSND_FADE_HOLD), 1);
    const uint16_t fadingSource = tsndStreamSource(fading);
    auto expectStates = [&](TsndStreamState a, TsndStreamState b, TsndStreamState g) {
        EXPECT_EQ(tsndStreamState(playing), a);
        EXPECT_EQ(tsndStreamState(fading), a);
        EXPECT_EQ(tsndStreamState(callerPaused), TSND_STREAM_PAUSED);
        EXPECT_EQ(tsndStreamState(stopped), b);
        EXPECT_EQ(tsndStreamState(grouped), g);
    };

    tsndEnginePause(&engine);
    expectStates(TSND_STREAM_PAUSED, TSND_STREAM_STOPPED, TSND_STREAM_PAUSED);
    const float level = tsndSourceGetFadeLevel(&engine, fadingSource);
    const uint64_t at = tsndStreamPositionFrames(playing);
    int restarted = 0;
    tickFor(0.3, [&] { restarted += tavSourceIsPlaying(&engine, tsndStreamSource(playing)); });
    EXPECT_EQ(restarted, 0);
    expectStates(TSND_STREAM_PAUSED, TSND_STREAM_STOPPED, TSND_STREAM_PAUSED);
    EXPECT_EQ(tsndStreamPositionFrames(playing), at);
    EXPECT_EQ(tsndSourceGetFadeLevel(&engine, fadingSource), level) << "the fade went on";
    tsndEngineResume(&engine);
    expectStates(TSND_STREAM_PLAYING, TSND_STREAM_STOPPED, TSND_STREAM_PLAYING);
    tsndtest::tickUntil(engine, [&] { return !tsndSourceIsFading(&engine, fadingSource); }, 5.0);
    EXPECT_EQ(tsndSourceGetFadeLevel(&engine, fadingSource), 0.5f);

    tsndGroupPause(&engine, 2);
    expectStates(TSND_STREAM_PLAYING, TSND_STREAM_STOPPED, TSND_STREAM_PAUSED);
    tsndGroupResume(&engine, 2);
    expectStates(TSND_STREAM_PLAYING, TSND_STREAM_STOPPED, TSND_STREAM_PLAYING);

    ASSERT_EQ(tsndGroupFade(&engine, 2, 0.0f, 0.1f, TSND_FADE_STOP), 1);
    tsndtest::tickUntil(
        engine, [&] { return tsndStreamState(grouped) != TSND_STREAM_PLAYING; }, 5.0);
    expectStates(TSND_STREAM_PLAYING, TSND_STREAM_STOPPED, TSND_STREAM_STOPPED);
    EXPECT_EQ(tsndGroupGetFadeLevel(&engine, 2), 1.0f);

    ASSERT_EQ(tsndGroupFade(&engine, 0, 0.0f, 0.1f, TSND_FADE_PAUSE), 1);
    tsndtest::tickUntil(
        engine, [&] { return tsndStreamState(playing) != TSND_STREAM_PLAYING; }, 5.0);
    expectStates(TSND_STREAM_PAUSED, TSND_STREAM_STOPPED, TSND_STREAM_STOPPED);
    tsndGroupResume(&engine, 0);
    expectStates(TSND_STREAM_PLAYING, TSND_STREAM_STOPPED, TSND_STREAM_STOPPED);

    tsndEnginePause(&engine);
    tsndStreamStop(playing);
    tsndEngineResume(&engine);
    EXPECT_EQ(tsndStreamState(playing), TSND_STREAM_STOPPED) << "the caller's stop was undone";
    EXPECT_EQ(tsndStreamState(fading), TSND_STREAM_PLAYING);
    for (TsndStream *stream : {playing, fading, callerPaused, stopped, grouped})
        tsndStreamClose(stream);
}

// A stream that plays out mid-fade, one closed mid-crossfade and an engine
// ended mid-fade leave no fade behind: the stream that ended is not fading
// (level: the target of a fade that holds, 1 after a fade to stop) and
// plays again at that level; the other side of the crossfade goes on; and a
// new engine at the same address ticks on clean (the sanitizer build checks
// that nothing freed is touched).
TEST_F(SoundStreamThreadsLife, FadesGoWithTheStreamThatEndsOrCloses)
{
    const std::string shortPath = tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-u8"), 0.3);
    const std::string longPath = tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-s16"), 3.0);
    for (const uint8_t then : {uint8_t(TSND_FADE_HOLD), uint8_t(TSND_FADE_STOP)}) {
        StreamEnd end;
        TsndStream *stream =
            tsndStreamOpen(&engine, shortPath.c_str(), 0, tsndtest::noteStreamEnd, &end);
        ASSERT_NE(stream, nullptr);
        const uint16_t source = tsndStreamSource(stream);
        tsndStreamPlay(stream);
        ASSERT_EQ(tsndStreamFade(stream, 0.5f * (then == TSND_FADE_HOLD), 3.0f, then), 1);
        tsndtest::tickUntil(engine, [&] { return end.count > 0; }, 5.0);
        ASSERT_EQ(tsndStreamState(stream), TSND_STREAM_ENDED);
        EXPECT_EQ(tsndSourceIsFading(&engine, source), 0) << int(then);
        const float level = then == TSND_FADE_HOLD ? 0.5f : 1.0f;
        EXPECT_EQ(tsndSourceGetFadeLevel(&engine, source), level) << int(then);
        EXPECT_EQ(tsndStreamPlay(stream), 1);
        tickFor(0.05);
        EXPECT_EQ(tsndStreamState(stream), TSND_STREAM_PLAYING) << int(then);
        EXPECT_EQ(tsndSourceGetFadeLevel(&engine, source), level) << int(then);
        tsndStreamClose(stream);
    }

    TsndStream *from = tsndStreamOpen(&engine, longPath.c_str(), 0, nullptr, nullptr);
    TsndStream *to = tsndStreamOpen(&engine, longPath.c_str(), 0, nullptr, nullptr);
    ASSERT_TRUE(from && to);
    tsndStreamPlay(from);
    ASSERT_EQ(tsndStreamCrossfade(from, to, 0.3f), 1);
    tickFor(0.1);
    tsndStreamClose(from);
    tsndtest::tickUntil(engine, [&] { return !tsndSourceIsFading(&engine, tsndStreamSource(to)); },
                        5.0);
    EXPECT_EQ(tsndSourceGetFadeLevel(&engine, tsndStreamSource(to)), 1.0f);
    EXPECT_EQ(tsndStreamState(to), TSND_STREAM_PLAYING);

    TsndStream *other = tsndStreamOpen(&engine, longPath.c_str(), 1, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(tsndStreamCrossfade(to, other, 2.0f), 1);
    tsndGroupPause(&engine, 1);
    tickFor(0.05);
    tavtest::outputOf([&] { tavFinalize(&engine); });
    tsndTick(&engine);
    EXPECT_EQ(tsndStreamState(to), TSND_STREAM_ENDED);
    EXPECT_EQ(tsndStreamFade(to, 0.0f, 1.0f, TSND_FADE_STOP), 0);
    EXPECT_EQ(tsndLastErrorCode(), TSND_ERROR_ENGINE);
    tsndStreamClose(to);
    tsndStreamClose(other);
    ASSERT_EQ(tavInit(&engine, 2), 1);
    TsndStream *again = tsndStreamOpen(&engine, longPath.c_str(), 1, nullptr, nullptr);
    ASSERT_NE(again, nullptr);
    tsndStreamPlay(again);
    tsndGroupResume(&engine, 1);
    tickFor(0.1);
    EXPECT_EQ(tsndStreamState(again), TSND_STREAM_PLAYING);
    EXPECT_EQ(tsndSourceIsFading(&engine, tsndStreamSource(again)), 0);
    tsndStreamClose(again);
}

// --- streams that cannot go on -----------------------------------------------------------

// The file replaced on disk by another one, then stopped: the workers cannot
// read it again; the stream ends with its error (callback, line, state),
// and playing it says so instead of playing nothing for ever.
TEST_F(SoundStreamThreadsLife, StopOnAFileThatChangedEndsWithItsError)
{
    const std::string original = tsndtest::fixturePath(*tsndtest::findSoundFixture("flac"), 1.5);
    const std::string other = tsndtest::fixturePath(*tsndtest::findSoundFixture("flac"), 0.5);
    const std::string path = tavtest::scratchDir() + "/changing.flac";
    {
        std::ifstream in(original, std::ios::binary);
        std::ofstream(path, std::ios::binary) << in.rdbuf();
    }
    StreamEnd end;
    TsndStream *stream = tsndStreamOpen(&engine, path.c_str(), 0, tsndtest::noteStreamEnd, &end);
    ASSERT_NE(stream, nullptr);
    tsndStreamPlay(stream);
    tickFor(0.3);
    {
        std::ifstream in(other, std::ios::binary);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << in.rdbuf();
    }
    const tavtest::Output output = tavtest::outputOf([&] {
        tsndStreamStop(stream);
        tsndtest::tickUntil(engine, [&] { return end.count > 0; }, 5.0);
    });
    ASSERT_EQ(end.count, 1);
    EXPECT_EQ(end.reason, TSND_END_ERROR);
    EXPECT_EQ(end.message.rfind("Tav ERROR, tsndStreamStop, \"" + path +
                                    "\": cannot read the file again",
                                0),
              0u)
        << end.message;
    EXPECT_EQ(output.err, end.message + "\n");
    EXPECT_EQ(tsndStreamState(stream), TSND_STREAM_FAILED);
    EXPECT_EQ(tsndStreamPositionFrames(stream), 0u);
    tavtest::Output again = tavtest::outputOf([&] {
        EXPECT_EQ(tsndStreamPlay(stream), 0);
        EXPECT_EQ(tsndStreamSeekFrame(stream, 10), 0);
    });
    EXPECT_EQ(again.err, "") << "the failure was reported once";
    EXPECT_EQ(std::string(tsndLastError()), end.message);
    EXPECT_EQ(tsndLastErrorCode(), TSND_ERROR_CORRUPT);
    tsndStreamClose(stream);
}

// A seek the file refuses (libsndfile's seek made to fail on the workers):
// the stream ends with the error, its position at the frame asked for.
TEST_F(SoundStreamThreadsLife, FailedSeekEndsWithItsError)
{
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture("vorbis"), 1.0);
    StreamEnd end;
    TsndStream *stream = tsndStreamOpen(&engine, path.c_str(), 0, tsndtest::noteStreamEnd, &end);
    ASSERT_NE(stream, nullptr);
    tsndStreamPlay(stream);
    tickFor(0.2);
    tsndtest::failSeeks(true);
    const tavtest::Output output = tavtest::outputOf([&] {
        EXPECT_EQ(tsndStreamSeekFrame(stream, 12345), 1);
        tsndtest::tickUntil(engine, [&] { return end.count > 0; }, 5.0);
    });
    tsndtest::failSeeks(false);
    ASSERT_EQ(end.count, 1);
    EXPECT_EQ(end.reason, TSND_END_ERROR);
    EXPECT_EQ(end.message.rfind("Tav ERROR, tsndStreamSeekFrame, \"" + path + "\": cannot seek", 0),
              0u)
        << end.message;
    EXPECT_EQ(output.err, end.message + "\n");
    EXPECT_EQ(tsndStreamState(stream), TSND_STREAM_FAILED);
    EXPECT_EQ(tsndStreamPositionFrames(stream), 12345u);
    tsndStreamClose(stream);
}

// Refusals change nothing, write no line and say why in the last error.
TEST_F(SoundStreamThreadsLife, RefusalsSetTheLastErrorWithoutALine)
{
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-u8"));
    TsndStream *stream = tsndStreamOpen(&engine, path.c_str(), 0, nullptr, nullptr);
    ASSERT_NE(stream, nullptr);
    tsndStreamSetVolume(stream, 0.5f);
    TavEngine second{};
    ASSERT_EQ(tavInit(&second, 1), 1);
    TsndStream *elsewhere = tsndStreamOpen(&second, path.c_str(), 0, nullptr, nullptr);
    ASSERT_NE(elsewhere, nullptr);
    struct Case {
        const char *what;
        std::function<void()> call;
        TsndError code;
        const char *reason;
    };
    const Case cases[] = {
        {"group 8",
         [&] { EXPECT_EQ(tsndStreamOpen(&engine, path.c_str(), 8, nullptr, nullptr), nullptr); },
         TSND_ERROR_BAD_ARGUMENT, "group 8 is not 0..7"},
        {"NaN volume", [&] { tsndStreamSetVolume(stream, std::nanf("")); }, TSND_ERROR_BAD_ARGUMENT,
         "the volume is not finite and 0 or more"},
        {"infinite volume", [&] { tsndStreamSetVolume(stream, INFINITY); },
         TSND_ERROR_BAD_ARGUMENT, "the volume is not finite and 0 or more"},
        {"negative volume", [&] { tsndStreamSetVolume(stream, -0.5f); }, TSND_ERROR_BAD_ARGUMENT,
         "the volume is not finite and 0 or more"},
        {"no stream", [&] { EXPECT_EQ(tsndStreamPlay(nullptr), 0); }, TSND_ERROR_BAD_ARGUMENT,
         "no stream given"},
        {"no engine",
         [&] { EXPECT_EQ(tsndStreamOpen(nullptr, path.c_str(), 0, nullptr, nullptr), nullptr); },
         TSND_ERROR_BAD_ARGUMENT, "no engine given"},
        {"buffering", [&] { EXPECT_EQ(tsndStreamSetBuffering(stream, 0.05), 0); },
         TSND_ERROR_BAD_ARGUMENT, "the buffering is not 0.2 to 30 seconds"},
        {"empty loop", [&] { EXPECT_EQ(tsndStreamSetLoopPoints(stream, 100, 100), 0); },
         TSND_ERROR_BAD_ARGUMENT, "the loop is not within the stream"},
        {"negative fade level",
         [&] { EXPECT_EQ(tsndStreamFade(stream, -1.0f, 1.0f, TSND_FADE_HOLD), 0); },
         TSND_ERROR_BAD_ARGUMENT, "the level is negative or not finite"},
        {"fade time not finite",
         [&] { EXPECT_EQ(tsndStreamFade(stream, 0.0f, NAN, TSND_FADE_HOLD), 0); },
         TSND_ERROR_BAD_ARGUMENT, "the time is negative or not finite"},
        {"fade to release",
         [&] { EXPECT_EQ(tsndStreamFade(stream, 0.0f, 1.0f, TSND_FADE_RELEASE), 0); },
         TSND_ERROR_BAD_ARGUMENT, "cannot be released"},
        {"unknown action", [&] { EXPECT_EQ(tsndStreamFade(stream, 0.0f, 1.0f, 9), 0); },
         TSND_ERROR_BAD_ARGUMENT, "unknown action after the fade"},
        {"negative fade-in", [&] { EXPECT_EQ(tsndStreamPlayFadeIn(stream, -1.0f), 0); },
         TSND_ERROR_BAD_ARGUMENT, "the time is negative or not finite"},
        {"faded stop of no stream", [&] { EXPECT_EQ(tsndStreamStopFaded(nullptr), 0); },
         TSND_ERROR_BAD_ARGUMENT, "no stream given"},
        {"crossfade to itself", [&] { EXPECT_EQ(tsndStreamCrossfade(stream, stream, 1.0f), 0); },
         TSND_ERROR_BAD_ARGUMENT, "a stream cannot crossfade to itself"},
        {"crossfade from no stream",
         [&] { EXPECT_EQ(tsndStreamCrossfade(nullptr, stream, 1.0f), 0); },
         TSND_ERROR_BAD_ARGUMENT, "no stream given"},
        {"crossfade to another engine's stream",
         [&] { EXPECT_EQ(tsndStreamCrossfade(stream, elsewhere, 1.0f), 0); },
         TSND_ERROR_BAD_ARGUMENT, "the two streams play on different engines"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tsndStreamSeekFrame(stream, UINT64_MAX), 0); // another refusal before
        const tavtest::Output output = tavtest::outputOf(c.call);
        EXPECT_EQ(output.err, "");
        EXPECT_EQ(tsndLastErrorCode(), c.code);
        const std::string message = tsndLastError();
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_EQ(tsndStreamGetVolume(stream), 0.5f);
        EXPECT_EQ(tsndStreamState(stream), TSND_STREAM_STOPPED);
        EXPECT_EQ(tsndSourceIsFading(&engine, tsndStreamSource(stream)), 0);
        EXPECT_EQ(tsndStreamState(elsewhere), TSND_STREAM_STOPPED);
    }
    tsndStreamClose(stream);
    tsndStreamClose(elsewhere);
    tavtest::outputOf([&] { tavFinalize(&second); });
}

// An engine whose start failed (no playback device): opening a stream is
// refused before any OpenAL call.
TEST(SoundStreamThreadsNoDevice, OpenIsRefusedWithoutAnOpenALCall)
{
    TavEngine engine{};
    tavtest::outputOf([&] { EXPECT_EQ(tavInit(&engine, 2), 0); });
    ASSERT_NE(engine.state, nullptr);
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-u8"));
    const unsigned long calls = alhook::totalCalls();
    const tavtest::Output output = tavtest::outputOf([&] {
        EXPECT_EQ(tsndStreamOpen(&engine, path.c_str(), 0, nullptr, nullptr), nullptr);
    });
    EXPECT_EQ(alhook::totalCalls(), calls);
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(tsndLastErrorCode(), TSND_ERROR_ENGINE);
    EXPECT_NE(std::string(tsndLastError()).find("the engine did not start"), std::string::npos);
    tavtest::outputOf([&] { tavFinalize(&engine); });
}

// On the PulseAudio kit: the output latency OpenAL reports for a playing
// stream, and the position heard, which takes it off the plain position.
TEST(SoundStreamThreadsKit, HeardPositionTakesTheOutputLatencyOff)
{
    TAV_KIT_REQUIRE();
    TavEngine engine{};
    ASSERT_EQ(tavInit(&engine, 2), 1);
    const std::string path = tsndtest::fixturePath(*tsndtest::findSoundFixture("wav-s16"), 3.0);
    TsndStream *stream = tsndStreamOpen(&engine, path.c_str(), 0, nullptr, nullptr);
    ASSERT_NE(stream, nullptr);
    tsndStreamPlay(stream);
    std::vector<double> latencies;
    tsndtest::tickUntil(engine, [&] {
        if (tsndStreamPositionSeconds(stream) < 0.5)
            return false;
        const double position = tsndStreamPositionSeconds(stream);
        const double heard = tsndStreamHeardSeconds(stream);
        const double latency = tsndStreamLatencySeconds(stream);
        EXPECT_LE(heard, position);
        // The three are read one after the other: the mixer may move on by
        // one of the kit's periods (256 frames) between them.
        EXPECT_NEAR(position - heard, latency, 0.005 + 256.0 / 22050.0);
        latencies.push_back(latency);
        return latencies.size() >= 40;
    }, 5.0);
    ASSERT_EQ(latencies.size(), 40u);
    std::sort(latencies.begin(), latencies.end());
    std::printf("output latency OpenAL reports on the kit: %.1f ms (%.1f to %.1f ms)\n",
                latencies[20] * 1000, latencies.front() * 1000, latencies.back() * 1000);
    EXPECT_GT(latencies.front(), 0.0);
    EXPECT_LT(latencies.back(), 1.0);
    tsndStreamClose(stream);
    tavtest::outputOf([&] { tavFinalize(&engine); });
}

} // namespace
