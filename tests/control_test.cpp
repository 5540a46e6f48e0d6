// Fades, pause-all, the master volume and the one-shots' options and states
// of libtavelo-sound.
//
// Control* (null backend, which mixes in real time: waits are bounded,
// never timed): what pauses and resumes, what a fade does at its end and
// after a stall, refusals. ControlSound* (the mono wave-file writer, which
// reproduces a centred source at gain 1 sample for sample): the envelopes
// heard, the crossfade's power, the faded stops' last samples, volume
// changes in the middle of a fade, and a paused sound that goes on where
// it was.
#include <gtest/gtest.h>

#include <AL/al.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "scratch.h"
#include "sound_analysis.h"
#include "tavelo-audio-ext.h"
#include "tavelo-sound.h"

namespace {

using namespace std::chrono_literals;
using tavtest::EngineTest;
using tavtest::pcmDesc;

constexpr uint16_t kRate = 22050;

uint16_t silentBuffer(TavEngine &engine, double seconds)
{
    const TavAudioDesc desc = pcmDesc(1, 16, kRate);
    return tavBufferWithData(&engine, &desc, nullptr,
                             static_cast<uint32_t>(std::lround(seconds * kRate)) * 2u);
}

ALint alStateOf(TavEngine &engine, uint16_t source)
{
    ALint state = 0;
    alGetSourcei(engine.state->sources[source].idSourceAL, AL_SOURCE_STATE, &state);
    return state;
}

class ControlTest : public EngineTest {
protected:
    void SetUp() override { ASSERT_EQ(tavInit(&engine, 6), 1); }

    // A pooled source looping a buffer of silence, playing.
    uint16_t looping(uint8_t group)
    {
        const uint16_t source = tavSourceAssignStatic(&engine, 1, group, nullptr, nullptr);
        const uint16_t buffer = silentBuffer(engine, 0.5);
        EXPECT_EQ(tavSourceSetBuffer(&engine, source, buffer), 1);
        tavBufferRelease(&engine, buffer);
        tavSourceSetRepeat(&engine, source, 1);
        tavSourcePlay(&engine, source);
        return source;
    }

    // Ticks every 5 ms until `done` (false after 5 s).
    bool tickUntil(const std::function<bool()> &done)
    {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            tsndTick(&engine);
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
};

// Sources of three groups play, one was paused by the caller and one
// stopped, and two one-shots play: pausing the engine leaves nothing
// playing, and resuming brings back exactly what played. A group's pause
// and resume touch that group alone, and nest with the engine's.
TEST_F(ControlTest, PauseAllHoldsWhatPlaysAndResumeBringsBackOnlyThat)
{
    const uint16_t a = looping(0), b = looping(1), c = looping(2);
    const uint16_t callerPaused = looping(0), callerStopped = looping(1);
    tavSourcePause(&engine, callerPaused);
    tavSourceStop(&engine, callerStopped);
    const uint16_t longSound = silentBuffer(engine, 5.0);
    const uint32_t shots[] = {tsndOneShotPlay(&engine, longSound, 0, 1, 1, 0, nullptr, nullptr),
                              tsndOneShotPlay(&engine, longSound, 2, 1, 1, 0, nullptr, nullptr)};
    for (uint32_t shot : shots)
        ASSERT_EQ(tsndOneShotState(&engine, shot), TSND_ONESHOT_PLAYING);
    const uint16_t playing[] = {a, b, c};

    tsndEnginePause(&engine);
    for (uint16_t source : playing)
        EXPECT_EQ(alStateOf(engine, source), AL_PAUSED) << source;
    for (uint32_t shot : shots)
        EXPECT_EQ(tsndOneShotState(&engine, shot), TSND_ONESHOT_PAUSED) << shot;
    for (uint16_t i = 1; i < engine.state->sourcesUse; ++i)
        EXPECT_NE(alStateOf(engine, i), AL_PLAYING) << "source " << i << " plays on";
    // The tick finds the paused one-shots still there.
    for (int i = 0; i < 5; ++i)
        tsndTick(&engine);
    EXPECT_EQ(tsndOneShotCount(&engine), 2u);

    // A group paused on top of the engine's pause, and a one-shot started
    // while paused, which plays.
    const uint32_t during = tsndOneShotPlay(&engine, longSound, 1, 1, 1, 0, nullptr, nullptr);
    tsndGroupPause(&engine, 1);
    EXPECT_EQ(tsndOneShotState(&engine, during), TSND_ONESHOT_PAUSED);

    tsndEngineResume(&engine);
    for (uint16_t source : playing)
        EXPECT_EQ(alStateOf(engine, source), AL_PLAYING) << source;
    for (uint32_t shot : shots)
        EXPECT_EQ(tsndOneShotState(&engine, shot), TSND_ONESHOT_PLAYING) << shot;
    EXPECT_EQ(alStateOf(engine, callerPaused), AL_PAUSED) << "the caller's pause is undone";
    EXPECT_EQ(alStateOf(engine, callerStopped), AL_STOPPED);
    EXPECT_EQ(tsndOneShotState(&engine, during), TSND_ONESHOT_PAUSED)
        << "the group's pause is the group's";
    tsndGroupResume(&engine, 1);
    EXPECT_EQ(tsndOneShotState(&engine, during), TSND_ONESHOT_PLAYING);

    // A source released and taken by a new owner during a pause is the new
    // owner's: the resume leaves it alone.
    tsndGroupPause(&engine, 2);
    EXPECT_EQ(alStateOf(engine, c), AL_PAUSED);
    tavSourceRelease(&engine, c);
    ASSERT_EQ(tavSourceAssignStatic(&engine, 1, 2, nullptr, nullptr), c);
    const uint16_t buffer = silentBuffer(engine, 0.5);
    ASSERT_EQ(tavSourceSetBuffer(&engine, c, buffer), 1);
    tavBufferRelease(&engine, buffer);
    tavSourcePlay(&engine, c);
    tavSourcePause(&engine, c);
    tsndGroupResume(&engine, 2);
    EXPECT_EQ(alStateOf(engine, c), AL_PAUSED);
    EXPECT_EQ(tsndOneShotState(&engine, shots[1]), TSND_ONESHOT_PLAYING);
}

// A fade of a source that pause-all holds waits with it: the level stays
// while paused (ticks go on), and the fade ends after the resume.
TEST_F(ControlTest, FadeOfAPausedSourceHoldsItsTime)
{
    const uint16_t source = looping(0);
    ASSERT_EQ(tsndSourceFade(&engine, source, 0.0f, 0.3f, TSND_FADE_STOP), 1);
    ASSERT_EQ(tsndGroupFade(&engine, 0, 0.5f, 0.3f, TSND_FADE_HOLD), 1);
    tsndTick(&engine);
    tsndEnginePause(&engine);
    const float level = tsndSourceGetFadeLevel(&engine, source);
    const float groupLevel = tsndGroupGetFadeLevel(&engine, 0);
    for (int i = 0; i < 50; ++i) { // 0.5 s, longer than the fades
        tsndTick(&engine);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(tsndSourceGetFadeLevel(&engine, source), level);
    EXPECT_EQ(tsndGroupGetFadeLevel(&engine, 0), groupLevel);
    EXPECT_EQ(tsndSourceIsFading(&engine, source), 1);
    EXPECT_EQ(alStateOf(engine, source), AL_PAUSED);
    tsndEngineResume(&engine);
    EXPECT_EQ(alStateOf(engine, source), AL_PLAYING);
    ASSERT_TRUE(tickUntil([&] { return alStateOf(engine, source) == AL_STOPPED; }));
    EXPECT_EQ(tsndGroupGetFadeLevel(&engine, 0), 0.5f);
}

// Each action at the end of a fade down to 0, on a looping source: the
// level reaches 0 exactly, the action is done, and the level is 1 again.
TEST_F(ControlTest, FadeEndsOnItsTargetThenDoesItsAction)
{
    const struct {
        uint8_t then;
        ALint state;
    } cases[] = {{TSND_FADE_HOLD, AL_PLAYING},
                 {TSND_FADE_PAUSE, AL_PAUSED},
                 {TSND_FADE_STOP, AL_STOPPED},
                 {TSND_FADE_RELEASE, AL_STOPPED}};
    for (const auto &c : cases) {
        const uint16_t source = looping(0);
        tavSourceRetain(&engine, source); // the reference a release drops
        ASSERT_EQ(tsndSourceFade(&engine, source, 0.0f, 0.1f, c.then), 1);
        EXPECT_EQ(tsndSourceIsFading(&engine, source), 1);
        std::vector<float> levels;
        ASSERT_TRUE(tickUntil([&] {
            if (!tsndSourceIsFading(&engine, source))
                return true;
            levels.push_back(tsndSourceGetFadeLevel(&engine, source));
            return false;
        })) << "then " << int(c.then);
        ASSERT_GT(levels.size(), 3u) << "then " << int(c.then);
        EXPECT_TRUE(std::is_sorted(levels.rbegin(), levels.rend())) << "then " << int(c.then);
        EXPECT_EQ(alStateOf(engine, source), c.state) << "then " << int(c.then);
        const bool holds = c.then == TSND_FADE_HOLD;
        EXPECT_EQ(tsndSourceGetFadeLevel(&engine, source), holds ? 0.0f : 1.0f)
            << "then " << int(c.then);
        EXPECT_EQ(tavSourceRetainCount(&engine, source), c.then == TSND_FADE_RELEASE ? 1u : 2u);
        EXPECT_EQ(tavSourceGetVoume(&engine, source), 1.0f) << "the volume moved";
        tavSourceRelease(&engine, source);
        tavSourceRelease(&engine, source);
    }
}

// Nothing ticks for longer than the fade: the first tick after the stall
// sets the target, and the faded stop ends within the mixer's settling time
// of it (at most a few ticks here), not a fade's length later.
TEST_F(ControlTest, StalledFadeLandsOnItsTargetAtTheNextTick)
{
    const uint16_t stopped = looping(0), held = looping(1);
    ASSERT_EQ(tsndSourceFade(&engine, stopped, 0.0f, 0.2f, TSND_FADE_STOP), 1);
    ASSERT_EQ(tsndSourceFade(&engine, held, 0.5f, 0.2f, TSND_FADE_HOLD), 1);
    tsndTick(&engine);
    std::this_thread::sleep_for(400ms);
    tsndTick(&engine);
    EXPECT_EQ(tsndSourceGetFadeLevel(&engine, stopped), 0.0f);
    EXPECT_EQ(tsndSourceGetFadeLevel(&engine, held), 0.5f);
    EXPECT_EQ(tsndSourceIsFading(&engine, held), 0);
    int ticks = 0;
    ASSERT_TRUE(tickUntil([&] {
        ++ticks;
        return alStateOf(engine, stopped) == AL_STOPPED;
    }));
    EXPECT_LE(ticks, 20) << "the stop waited for more than the mixer";
}

// A one-shot's fade, its state on the way, and its faded stop, which tells
// its owner `stopped` 1 and gives the source back.
TEST_F(ControlTest, OneShotFadesShowInItsStateAndAFadedStopEndsIt)
{
    struct Told {
        int calls = 0;
        uint8_t stopped = 0;
    } told;
    auto record = [](TavEngine *, void *data, uint32_t, uint8_t stopped) {
        ++static_cast<Told *>(data)->calls;
        static_cast<Told *>(data)->stopped = stopped;
    };
    const uint16_t sound = silentBuffer(engine, 5.0);
    TsndPlayOptions options;
    tsndPlayOptionsInit(&options);
    options.groupIndex = 3;
    options.volume = 0.5f;
    options.fadeInSeconds = 0.2f;
    const uint32_t shot = tsndOneShotPlayWith(&engine, sound, &options, record, &told);
    ASSERT_NE(shot, 0u);
    const uint16_t source = 1; // the pool's lowest
    EXPECT_EQ(tavSourceRetainCount(&engine, source), 1u);
    EXPECT_EQ(tsndSourceGetFadeLevel(&engine, source), 0.0f) << "not silent when it started";
    EXPECT_EQ(tsndOneShotState(&engine, shot), TSND_ONESHOT_FADING);
    EXPECT_EQ(tavSourceGetVoume(&engine, source), 0.5f);
    ASSERT_TRUE(tickUntil([&] { return tsndOneShotState(&engine, shot) == TSND_ONESHOT_PLAYING; }));
    EXPECT_EQ(tsndSourceGetFadeLevel(&engine, source), 1.0f);

    tsndOneShotPause(&engine, shot);
    EXPECT_EQ(tsndOneShotState(&engine, shot), TSND_ONESHOT_PAUSED);
    tsndOneShotResume(&engine, shot);
    EXPECT_EQ(tsndOneShotState(&engine, shot), TSND_ONESHOT_PLAYING);

    ASSERT_EQ(tsndOneShotStopFaded(&engine, shot), 1);
    EXPECT_EQ(tsndOneShotState(&engine, shot), TSND_ONESHOT_FADING);
    ASSERT_TRUE(tickUntil([&] { return told.calls != 0; }));
    EXPECT_EQ(told.calls, 1);
    EXPECT_EQ(told.stopped, 1);
    EXPECT_EQ(tsndOneShotState(&engine, shot), TSND_ONESHOT_UNKNOWN);
    EXPECT_EQ(tavSourceRetainCount(&engine, source), 0u);
    EXPECT_EQ(tsndOneShotFade(&engine, shot, 1.0f, 0.1f, TSND_FADE_HOLD), 0);
}

// Every refusal keeps its reason as the last error, code "bad argument",
// writes nothing and touches no source.
TEST_F(ControlTest, RefusalsKeepTheirReasonAndWriteNothing)
{
    const uint16_t buffer = silentBuffer(engine, 0.1);
    const uint16_t source = looping(0);
    TavEngine ended{};
    TsndPlayOptions options;
    tsndPlayOptionsInit(&options);
    TsndPlayOptions tooSmall = options;
    tooSmall.size = 8;
    TsndPlayOptions badFade = options;
    badFade.fadeInSeconds = -1.0f;
    TsndPlayOptions badPosition = options;
    badPosition.positioned = 1;
    badPosition.x = NAN;
    // The space options, refused as their source functions refuse them.
    const TsndFilter badFilter{1.5f, 0.0f, 0.0f};
    const TsndDistance badDistance{TSND_DISTANCE_LINEAR, -1.0f, 1.0f, 10.0f};
    auto playWith = [&](const std::function<void(TsndPlayOptions &)> &change) {
        return [&, change] {
            TsndPlayOptions changed = options;
            change(changed);
            return tsndOneShotPlayWith(&engine, buffer, &changed, nullptr, nullptr);
        };
    };
    const struct {
        const char *what;
        std::function<uint32_t()> call;
        const char *reason;
    } cases[] = {
        {"bad buffer", [&] { return tsndOneShotPlay(&engine, 99, 0, 1, 1, 0, nullptr, nullptr); },
         "not a loaded buffer"},
        {"group 8", [&] { return tsndOneShotPlay(&engine, buffer, 8, 1, 1, 0, nullptr, nullptr); },
         "not a group"},
        {"bad volume",
         [&] { return tsndOneShotPlay(&engine, buffer, 0, -1, 1, 0, nullptr, nullptr); },
         "volume"},
        {"bad pitch",
         [&] { return tsndOneShotPlay(&engine, buffer, 0, 1, 0, 0, nullptr, nullptr); },
         "pitch"},
        {"ended engine",
         [&] { return tsndOneShotPlay(&ended, buffer, 0, 1, 1, 0, nullptr, nullptr); },
         "no engine"},
        {"no options",
         [&] { return tsndOneShotPlayWith(&engine, buffer, nullptr, nullptr, nullptr); },
         "no options"},
        {"options too small",
         [&] { return tsndOneShotPlayWith(&engine, buffer, &tooSmall, nullptr, nullptr); }, "size"},
        {"negative fade-in",
         [&] { return tsndOneShotPlayWith(&engine, buffer, &badFade, nullptr, nullptr); },
         "fade-in"},
        {"position not finite",
         [&] { return tsndOneShotPlayWith(&engine, buffer, &badPosition, nullptr, nullptr); },
         "position"},
        {"filter out of range", playWith([&](TsndPlayOptions &o) { o.filter = &badFilter; }),
         "filter"},
        {"unknown environment", playWith([](TsndPlayOptions &o) { o.environment = 77; }),
         "environment"},
        {"send level above 1", playWith([](TsndPlayOptions &o) { o.sendLevel = 1.5f; }),
         "send level"},
        {"distance out of range", playWith([&](TsndPlayOptions &o) { o.distance = &badDistance; }),
         "distance"},
        {"velocity not finite", playWith([](TsndPlayOptions &o) { o.velocityY = INFINITY; }),
         "velocity"},
        {"resampler beyond the count", playWith([](TsndPlayOptions &o) { o.resampler = 5; }),
         "resampler"},
        {"resampler below -1", playWith([](TsndPlayOptions &o) { o.resampler = -2; }),
         "resampler"},
        {"fade of an idle source",
         [&] { return uint32_t{tsndSourceFade(&engine, 5, 0, 1, TSND_FADE_HOLD)}; },
         "not an assigned source"},
        {"negative level",
         [&] { return uint32_t{tsndSourceFade(&engine, source, -1, 1, TSND_FADE_HOLD)}; }, "level"},
        {"infinite time",
         [&] { return uint32_t{tsndSourceFade(&engine, source, 0, INFINITY, TSND_FADE_HOLD)}; },
         "time"},
        {"unknown action", [&] { return uint32_t{tsndSourceFade(&engine, source, 0, 1, 9)}; },
         "action"},
        {"crossfade to itself",
         [&] { return uint32_t{tsndSourceCrossfade(&engine, source, source, 1, TSND_FADE_STOP)}; },
         "itself"},
        {"group fade of group 8",
         [&] { return uint32_t{tsndGroupFade(&engine, 8, 0, 1, TSND_FADE_HOLD)}; }, "group"},
        {"pause of group 8",
         [&] {
             tsndGroupPause(&engine, 8);
             return 0u;
         },
         "not a group"},
        {"fade of an unknown one-shot",
         [&] { return uint32_t{tsndOneShotFade(&engine, 12345, 0, 1, TSND_FADE_HOLD)}; },
         "one-shot"},
    };
    for (const auto &c : cases) {
        uint32_t result = 1;
        const alhook::CallCounter counter;
        const tavtest::Output output = tavtest::outputOf([&] { result = c.call(); });
        EXPECT_EQ(result, 0u) << c.what;
        EXPECT_EQ(counter.of(alhook::Fn::alSourcei) + counter.of(alhook::Fn::alSourcef), 0u)
            << c.what << ": a source was touched";
        EXPECT_EQ(output.err, "") << c.what;
        EXPECT_EQ(tsndLastErrorCode(), TSND_ERROR_BAD_ARGUMENT) << c.what;
        EXPECT_NE(std::string(tsndLastError()).find(c.reason), std::string::npos)
            << c.what << ": " << tsndLastError();
        EXPECT_EQ(std::string(tsndLastError()).rfind("Tav ERROR, tsnd", 0), 0u) << c.what;
    }
    EXPECT_EQ(tsndOneShotCount(&engine), 0u);
    EXPECT_EQ(tsndSourceIsFading(&engine, source), 0);
    EXPECT_EQ(tsndSourceGetFadeLevel(&engine, source), 1.0f);
}

// What an engine kept for its fades and pauses ends with it: a fade asked
// for from a release callback inside tavFinalize is refused, and the next
// engine on the handle (perhaps at the same address) has no group fade
// running and nothing to resume.
TEST_F(ControlTest, FadesAndPausesEndWithTheirEngine)
{
    struct Late {
        uint16_t other = 0;
        uint8_t faded = 1;
    } late;
    // The lowest pooled slot: finalised before the source it fades.
    const uint16_t first = tavSourceAssignStatic(
        &engine, 1, 2,
        [](TavEngine *e, void *data, uint16_t) {
            auto *l = static_cast<Late *>(data);
            l->faded = tsndSourceFade(e, l->other, 0.0f, 30.0f, TSND_FADE_HOLD);
        },
        &late);
    ASSERT_NE(first, 0);
    late.other = looping(2);
    ASSERT_GT(late.other, first);
    const uint16_t paused = looping(0);
    tsndEnginePause(&engine);
    ASSERT_EQ(alStateOf(engine, paused), AL_PAUSED);
    ASSERT_EQ(tsndGroupFade(&engine, 1, 0.0f, 30.0f, TSND_FADE_HOLD), 1);
    tsndTick(&engine);
    tavtest::finalizeEngine(engine);
    EXPECT_EQ(late.faded, 0);

    ASSERT_EQ(tavInit(&engine, 6), 1);
    const uint16_t again = looping(0);
    tavSourcePause(&engine, again);
    for (int i = 0; i < 5; ++i) {
        tsndTick(&engine);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(tsndGroupGetFadeLevel(&engine, 1), 1.0f) << "the ended engine's fade goes on";
    tsndEngineResume(&engine);
    EXPECT_EQ(alStateOf(engine, again), AL_PAUSED) << "resumed by the ended engine's pause";
}

TEST_F(ControlTest, MasterVolumeIsTheListenerGainOfEachEngine)
{
    EXPECT_EQ(tsndEngineGetMasterVolume(&engine), 1.0f);
    tsndEngineSetMasterVolume(&engine, 0.25f);
    EXPECT_EQ(tsndEngineGetMasterVolume(&engine), 0.25f);
    ALfloat gain = 0.0f;
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_EQ(gain, 0.25f);
    for (float bad : {-1.0f, NAN, INFINITY})
        tsndEngineSetMasterVolume(&engine, bad);
    EXPECT_EQ(tsndEngineGetMasterVolume(&engine), 0.25f);

    // A second engine's context is current now; each keeps its own.
    TavEngine second{};
    ASSERT_EQ(tavInit(&second, 1), 1);
    EXPECT_EQ(tsndEngineGetMasterVolume(&second), 1.0f);
    EXPECT_EQ(tsndEngineGetMasterVolume(&engine), 0.25f);
    tsndEngineSetMasterVolume(&second, 0.5f);
    EXPECT_EQ(tsndEngineGetMasterVolume(&engine), 0.25f);
    EXPECT_EQ(alcGetCurrentContext(), second.state->context) << "the current context moved";
    tavtest::finalizeEngine(second);
    EXPECT_EQ(tsndEngineGetMasterVolume(nullptr), 0.0f);
}

// --- heard through the mono wave-file writer -----------------------------------------

// A looping sound: `periods` whole periods of a sine of `samplesPerPeriod`
// samples and amplitude `amplitude`, on a constant `offset`, so that it
// loops without a seam.
uint16_t toneBuffer(TavEngine &engine, int samplesPerPeriod, double amplitude, double offset = 0.0,
                    int periods = 100)
{
    std::vector<int16_t> samples(static_cast<size_t>(samplesPerPeriod) * periods);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(std::lround(
            offset + amplitude * std::sin(2.0 * M_PI * double(i) / samplesPerPeriod)));
    const TavAudioDesc desc = pcmDesc(1, 16, kRate);
    return tavBufferWithData(&engine, &desc, samples.data(),
                             static_cast<uint32_t>(samples.size() * sizeof(int16_t)));
}

uint16_t loopingSource(TavEngine &engine, uint16_t buffer, uint8_t group = 0)
{
    const uint16_t source = tavSourceAssignStatic(&engine, 1, group, nullptr, nullptr);
    EXPECT_EQ(tavSourceSetBuffer(&engine, source, buffer), 1);
    tavSourceSetRepeat(&engine, source, 1);
    return source;
}

// What to do when, in seconds from the start.
struct Step {
    double at;
    std::function<void(TavEngine &)> act;
};

struct Recording {
    std::string error;
    std::vector<int16_t> samples; // mono
};

// Starts an engine on the wave-file writer, lets `setup` make its sounds,
// runs the steps at their times while ticking every 10 ms for `seconds`,
// then ends the engine and reads what the writer wrote.
Recording record(const std::function<void(TavEngine &)> &setup, const std::vector<Step> &steps,
                 double seconds)
{
    Recording recording;
    TavEngine engine{};
    if (tavInit(&engine, 4) != 1) {
        recording.error = "no engine";
        tavtest::finalizeEngine(engine);
        return recording;
    }
    setup(engine);
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    size_t next = 0;
    while (elapsed() < seconds) {
        while (next < steps.size() && elapsed() >= steps[next].at)
            steps[next++].act(engine);
        tsndTick(&engine);
        std::this_thread::sleep_for(10ms);
    }
    tavtest::finalizeEngine(engine);
    const tavtest::WavRecording file = tavtest::readWavByLength(tavtest::scratchDir() + "/out.wav");
    recording.error = file.error;
    if (recording.error.empty() && file.channels != 1)
        recording.error = "not mono output";
    recording.samples = file.samples;
    return recording;
}

constexpr int kWindow = 200; // one period of the 110.25 Hz tone; whole periods of the others

// The peak magnitude of each window of kWindow samples.
std::vector<double> peaks(const std::vector<int16_t> &samples)
{
    std::vector<double> out;
    for (size_t at = 0; at + kWindow <= samples.size(); at += kWindow)
        out.push_back(tavtest::peakLevel(samples, {at, at + kWindow}));
    return out;
}

// The largest sample-to-sample step.
int largestStep(const std::vector<int16_t> &samples)
{
    int largest = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        largest = std::max(largest, std::abs(samples[i] - samples[i - 1]));
    return largest;
}

double windowSeconds(size_t windows) { return double(windows) * kWindow / kRate; }

// A linear fade from one level to another, and a fade-in from silence: the
// envelope heard goes in a straight line between the two levels, takes the
// time asked, and ends on the target exactly.
TEST(ControlSound, FadeFollowsAStraightLineAndEndsOnItsTarget)
{
    constexpr double kAmplitude = 16000.0;
    const struct {
        const char *what;
        float from, to, seconds;
    } cases[] = {{"out to silence", 1.0f, 0.0f, 1.0f},
                 {"down to a quarter", 1.0f, 0.25f, 0.8f},
                 {"in from silence", 0.0f, 1.0f, 1.0f}};
    constexpr double kStart = 0.3;
    for (const auto &c : cases) {
        uint16_t source = 0;
        const bool fadeIn = c.from == 0.0f;
        const Recording heard = record(
            [&](TavEngine &engine) {
                source = loopingSource(engine, toneBuffer(engine, kWindow, kAmplitude));
                if (!fadeIn)
                    tavSourcePlay(&engine, source);
            },
            {{kStart,
              [&](TavEngine &engine) {
                  ASSERT_EQ(fadeIn ? tsndSourcePlayFadeIn(&engine, source, c.seconds)
                                   : tsndSourceFade(&engine, source, c.to, c.seconds,
                                                    TSND_FADE_HOLD),
                            1);
              }}},
            kStart + c.seconds + 0.6);
        ASSERT_EQ(heard.error, "") << c.what;
        const std::vector<double> env = peaks(heard.samples);
        // Where the envelope has gone 10 % and 90 % of the way.
        const size_t first = fadeIn ? 0 : size_t(0.1 * kRate / kWindow);
        auto fraction = [&](size_t k) { return (env[k] / kAmplitude - c.from) / (c.to - c.from); };
        size_t at10 = first, at90 = first;
        while (at10 < env.size() && fraction(at10) < 0.1)
            ++at10;
        at90 = at10;
        while (at90 < env.size() && fraction(at90) < 0.9)
            ++at90;
        ASSERT_LT(at90, env.size()) << c.what << ": the fade never got there";
        const double seconds = windowSeconds(at90 - at10) / 0.8;
        EXPECT_NEAR(seconds, c.seconds, 0.1 * c.seconds) << c.what;
        double worst = 0.0;
        for (size_t k = at10; k <= at90; ++k) {
            const double line = 0.1 + 0.8 * double(k - at10) / double(at90 - at10);
            worst = std::max(worst, std::abs(fraction(k) - line));
        }
        EXPECT_LT(worst, 0.03) << c.what << ": off the straight line";
        // From a little after its end to the end of the recording: the target.
        const size_t settled = at90 + size_t((0.1 * c.seconds + 0.15) * kRate / kWindow);
        ASSERT_LT(settled + 10, env.size()) << c.what;
        for (size_t k = settled; k + 2 < env.size(); ++k)
            ASSERT_NEAR(env[k], c.to * kAmplitude, 1.0) << c.what << ", window " << k;
        std::printf("[ figure ] %s: %.3f s measured for %.3f s, %.4f off the line at most\n",
                    c.what, seconds, double(c.seconds), worst);
    }
}

// Two tones of one level, crossfaded over a second with the equal-power
// curves: the summed power stays where it was all along (a linear crossfade
// would lose half of it in the middle), and the first source ends stopped.
TEST(ControlSound, CrossfadeKeepsTheSummedPower)
{
    constexpr double kAmplitude = 10000.0;
    uint16_t from = 0, to = 0;
    const Recording heard = record(
        [&](TavEngine &engine) {
            from = loopingSource(engine, toneBuffer(engine, 50, kAmplitude, 0.0, 400));  // 441 Hz
            to = loopingSource(engine, toneBuffer(engine, 100, kAmplitude, 0.0, 200)); // 220.5 Hz
            tavSourcePlay(&engine, from);
        },
        {{0.3,
          [&](TavEngine &engine) {
              ASSERT_EQ(tsndSourceCrossfade(&engine, from, to, 1.0f, TSND_FADE_STOP), 1);
          }},
         {1.6,
          [&](TavEngine &engine) {
              EXPECT_EQ(alStateOf(engine, from), AL_STOPPED);
              EXPECT_EQ(tsndSourceGetFadeLevel(&engine, from), 1.0f);
              EXPECT_EQ(tsndSourceGetFadeLevel(&engine, to), 1.0f);
              EXPECT_EQ(alStateOf(engine, to), AL_PLAYING);
          }}},
        1.9);
    ASSERT_EQ(heard.error, "");
    const double steady = kAmplitude * kAmplitude / 2.0;
    double lowest = 1e9, highest = 0.0;
    const size_t skip = size_t(0.1 * kRate);
    for (size_t at = skip; at + kWindow + skip <= heard.samples.size(); at += kWindow) {
        const double rms = tavtest::rmsLevel(heard.samples, {at, at + kWindow});
        lowest = std::min(lowest, rms * rms / steady);
        highest = std::max(highest, rms * rms / steady);
    }
    EXPECT_GT(lowest, 0.95);
    EXPECT_LT(highest, 1.05);
    std::printf("[ figure ] crossfade: summed power %.4f .. %.4f of the steady level\n", lowest,
                highest);
}

// The last samples of a sound ended in each way. The tone rides on a
// constant level, so that a cut always jumps: a plain stop shows that the
// measure hears it; every faded end moves no more from one sample to the
// next than the tone itself does.
TEST(ControlSound, FadedEndsLeaveNoStep)
{
    constexpr double kAmplitude = 6000.0, kOffset = 8000.0;
    const double toneStep = kAmplitude * 2.0 * M_PI / kWindow; // the sine's steepest
    const struct {
        const char *what;
        bool clicks;
        std::function<void(TavEngine &, uint16_t source, uint32_t shot)> end;
    } cases[] = {
        {"plain stop", true, [](TavEngine &e, uint16_t s, uint32_t) { tavSourceStop(&e, s); }},
        {"faded stop", false,
         [](TavEngine &e, uint16_t s, uint32_t) { ASSERT_EQ(tsndSourceStopFaded(&e, s), 1); }},
        {"fade to pause", false,
         [](TavEngine &e, uint16_t s, uint32_t) {
             ASSERT_EQ(tsndSourceFade(&e, s, 0.0f, 0.2f, TSND_FADE_PAUSE), 1);
         }},
        {"group fade to stop", false,
         [](TavEngine &e, uint16_t, uint32_t) {
             ASSERT_EQ(tsndGroupFade(&e, 2, 0.0f, 0.2f, TSND_FADE_STOP), 1);
         }},
        {"one-shot faded stop", false,
         [](TavEngine &e, uint16_t, uint32_t shot) {
             ASSERT_EQ(tsndOneShotStopFaded(&e, shot), 1);
         }},
    };
    for (const auto &c : cases) {
        uint16_t source = 0;
        uint32_t shot = 0;
        const bool oneShot = std::string(c.what).find("one-shot") == 0;
        const Recording heard = record(
            [&](TavEngine &engine) {
                const uint16_t tone = toneBuffer(engine, kWindow, kAmplitude, kOffset);
                if (oneShot) {
                    TsndPlayOptions options;
                    tsndPlayOptionsInit(&options);
                    options.groupIndex = 2;
                    options.fadeInSeconds = 0.1f;
                    shot = tsndOneShotPlayWith(&engine, tone, &options, nullptr, nullptr);
                    ASSERT_NE(shot, 0u);
                    return;
                }
                source = loopingSource(engine, tone, 2);
                ASSERT_EQ(tsndSourcePlayFadeIn(&engine, source, 0.1f), 1); // no step at the start
            },
            {{0.4, [&](TavEngine &engine) { c.end(engine, source, shot); }}}, 1.0);
        ASSERT_EQ(heard.error, "") << c.what;
        ASSERT_GT(tavtest::peakLevel(heard.samples, {0, heard.samples.size()}), 10000) << c.what;
        size_t end = heard.samples.size();
        while (end > 0 && heard.samples[end - 1] == 0)
            --end;
        ASSERT_LT(end + size_t(0.2 * kRate), heard.samples.size())
            << c.what << ": no silence after";
        const int step = largestStep(heard.samples);
        if (c.clicks)
            EXPECT_GT(step, kOffset - kAmplitude - 1) << c.what;
        else
            EXPECT_LT(step, toneStep * 1.05 + 2) << c.what;
        std::printf("[ figure ] %s: largest step %d (the tone's own %.0f)\n", c.what, step,
                    toneStep);
    }
}

// A fade out over 1.2 s, and half way through the caller halves the
// source's volume, its group's volume or the master volume: the change is
// ramped like any other, the envelope only ever goes down, the getters read
// what the caller set, and the fade still ends when it was to end.
TEST(ControlSound, VolumeChangesInTheMiddleOfAFadeMakeNoJump)
{
    constexpr double kAmplitude = 16000.0;
    const double toneStep = kAmplitude * 2.0 * M_PI / kWindow;
    const struct {
        const char *what;
        std::function<void(TavEngine &, uint16_t)> change;
        std::function<float(TavEngine &, uint16_t)> read;
    } cases[] = {
        {"source volume", [](TavEngine &e, uint16_t s) { tavSourceSetVolume(&e, s, 0.5f); },
         [](TavEngine &e, uint16_t s) { return tavSourceGetVoume(&e, s); }},
        {"group volume", [](TavEngine &e, uint16_t) { tavSrcGroupSetVolume(&e, 1, 0.5f); },
         [](TavEngine &e, uint16_t) { return tavSrcGroupGetVolume(&e, 1); }},
        {"master volume", [](TavEngine &e, uint16_t) { tsndEngineSetMasterVolume(&e, 0.5f); },
         [](TavEngine &e, uint16_t) { return tsndEngineGetMasterVolume(&e); }},
    };
    constexpr double kStart = 0.3, kSeconds = 1.2;
    for (const auto &c : cases) {
        uint16_t source = 0;
        const Recording heard = record(
            [&](TavEngine &engine) {
                source = loopingSource(engine, toneBuffer(engine, kWindow, kAmplitude), 1);
                tavSourcePlay(&engine, source);
            },
            {{kStart,
              [&](TavEngine &engine) {
                  ASSERT_EQ(tsndSourceFade(&engine, source, 0.0f, float(kSeconds), TSND_FADE_STOP),
                            1);
              }},
             {kStart + kSeconds / 2,
              [&](TavEngine &engine) {
                  c.change(engine, source);
                  EXPECT_EQ(c.read(engine, source), 0.5f) << c.what;
              }}},
            kStart + kSeconds + 0.5);
        ASSERT_EQ(heard.error, "") << c.what;
        EXPECT_LT(largestStep(heard.samples), toneStep * 1.05 + 2) << c.what;
        const std::vector<double> env = peaks(heard.samples);
        size_t rises = 0;
        for (size_t k = 1; k < env.size(); ++k)
            if (env[k] > env[k - 1] + 2.0)
                ++rises;
        EXPECT_EQ(rises, 0u) << c.what << ": the envelope went up";
        // Full level to silence: as long as the fade asked, the change
        // notwithstanding (within a tenth and a mixing update).
        size_t high = 0, silent = env.size();
        while (high < env.size() && env[high] > 0.9 * kAmplitude)
            ++high;
        while (silent > 0 && env[silent - 1] == 0.0)
            --silent;
        EXPECT_NEAR(windowSeconds(silent - high), kSeconds * 0.9, 0.12) << c.what;
        std::printf("[ figure ] %s halved mid-fade: largest step %d, %.3f s from 90 %% to "
                    "silence\n",
                    c.what, largestStep(heard.samples), windowSeconds(silent - high));
    }
}

// Two static sources and two one-shots play, a fifth source was paused by
// the caller: pausing the engine silences the output, and resuming brings
// back the same level, so what was playing plays again and the caller's
// paused source stays paused.
TEST(ControlSound, PauseAllSilencesEverythingAndResumeBringsBackWhatPlayed)
{
    const Recording heard = record(
        [&](TavEngine &engine) {
            const int periods[] = {50, 100, 200, 150, 75};
            for (int i = 0; i < 5; ++i) {
                // 48000 samples each, 2.2 s, beyond the recording.
                const uint16_t tone =
                    toneBuffer(engine, periods[i], 3000.0, 0.0, 48000 / periods[i]);
                if (i == 2 || i == 3) {
                    ASSERT_NE(tsndOneShotPlay(&engine, tone, 1, 1.0f, 1.0f, 0.0f, nullptr,
                                              nullptr),
                              0u);
                    continue;
                }
                const uint16_t source = loopingSource(engine, tone);
                tavSourcePlay(&engine, source);
                if (i == 4)
                    tavSourcePause(&engine, source);
            }
        },
        {{0.4, [](TavEngine &engine) { tsndEnginePause(&engine); }},
         {0.9, [](TavEngine &engine) { tsndEngineResume(&engine); }}},
        1.6);
    ASSERT_EQ(heard.error, "");
    const size_t first = tavtest::firstSound(heard.samples);
    ASSERT_LT(first + kRate, heard.samples.size());
    // The longest silence inside the sound is the pause.
    size_t pauseStart = first, quiet = 0;
    for (size_t i = first, run = 0; i < heard.samples.size() - kRate / 10; ++i) {
        run = heard.samples[i] == 0 ? run + 1 : 0;
        if (run > quiet) {
            quiet = run;
            pauseStart = i + 1 - run;
        }
    }
    EXPECT_GT(quiet, size_t(0.4 * kRate)) << "the pause was not silent";
    const size_t window = 2400; // whole periods of every tone: their powers add up exactly
    ASSERT_GT(pauseStart, first + window);
    const double before = tavtest::rmsLevel(heard.samples, {pauseStart - window, pauseStart});
    const size_t after = pauseStart + quiet + kRate / 20;
    ASSERT_LT(after + window, heard.samples.size());
    const double resumed = tavtest::rmsLevel(heard.samples, {after, after + window});
    EXPECT_NEAR(resumed, before, before * 0.05) << "a different set of sounds after the resume";
    std::printf("[ figure ] pause-all: %.3f s of silence, level %.0f before and %.0f after\n",
                double(quiet) / kRate, before, resumed);
}

// Paused in the middle and resumed: what is heard, without its silence, is
// the sound itself sample for sample, so it went on where it was. The
// sound never crosses 0, so the silence is the pause.
TEST(ControlSound, PausedSoundGoesOnWhereItWas)
{
    std::vector<int16_t> sound;
    const Recording heard = record(
        [&](TavEngine &engine) {
            const uint16_t tone = toneBuffer(engine, kWindow, 6000.0, 8000.0, 55); // 0.5 s
            ASSERT_NE(tsndOneShotPlay(&engine, tone, 0, 1.0f, 1.0f, 0.0f, nullptr, nullptr), 0u);
            for (int i = 0; i < kWindow * 55; ++i)
                sound.push_back(static_cast<int16_t>(
                    std::lround(8000.0 + 6000.0 * std::sin(2.0 * M_PI * i / kWindow))));
        },
        {{0.2, [](TavEngine &engine) { tsndEnginePause(&engine); }},
         {0.6, [](TavEngine &engine) { tsndEngineResume(&engine); }}},
        1.4);
    ASSERT_EQ(heard.error, "");
    std::vector<int16_t> played;
    for (int16_t sample : heard.samples)
        if (sample != 0)
            played.push_back(sample);
    EXPECT_EQ(played, sound);
    const size_t first = tavtest::firstSound(heard.samples);
    EXPECT_GT(tavtest::longestQuietRun(heard.samples, {first, first + sound.size() + kRate / 5}, 0),
              size_t(0.3 * kRate))
        << "no pause heard inside the sound";
}

} // namespace
