// Sound in a space (libtavelo-sound): reverb, filters, distance, Doppler,
// HRTF and the resamplers, measured in what OpenAL Soft's wave-file writer
// plays (stereo), and the settings' bookkeeping on the null backend.
//
// SpaceNull* (null backend): clean settings for one-shots, refusals, and
//   every call on a device without EFX or HRTF (an interposed
//   alcIsExtensionPresent).
// SpaceSound*_<rate> (stereo wave writer at that rate): reverb times,
//   filters, groups, distance, Doppler.
// SpaceHrtf* (stereo wave writer; HRTF moves it to 44100 Hz): ear delays.
// SpaceResampler* (stereo wave writer at 44100 Hz): alias levels.
// SpaceKit* (the PulseAudio kit's headphones sink, 44100 Hz stereo): HRTF
//   switched while a sound plays.
// SpacePlayer* (tav-play into its own wave file): --reverb and --hrtf heard.
#include <gtest/gtest.h>

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "engine_fixture.h"
#include "kit.h"
#include "scratch.h"
#include "sound_analysis.h"
#include "tavelo-audio.hpp"
#include "tavelo-sound.h"
#include "wav_builder.h"

namespace {

using namespace std::chrono_literals;
using tavtest::pcmDesc;

// --- sound made and measured ------------------------------------------------------

// Sine tones of equal amplitude summed, mono 16-bit.
uint16_t toneBuffer(TavEngine &engine, uint16_t rate, double seconds, const std::vector<double> &hz,
                    double amplitude = 6000.0)
{
    std::vector<int16_t> samples(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < samples.size(); ++i) {
        double v = 0.0;
        for (double f : hz)
            v += amplitude * std::sin(2.0 * M_PI * f * double(i) / rate);
        samples[i] = static_cast<int16_t>(std::lround(v));
    }
    const TavAudioDesc desc = pcmDesc(1, 16, rate);
    return tavBufferWithData(&engine, &desc, samples.data(),
                             static_cast<uint32_t>(samples.size() * sizeof(int16_t)));
}

// A burst of white noise (a fixed sequence), mono 16-bit.
uint16_t noiseBuffer(TavEngine &engine, uint16_t rate, double seconds, double amplitude)
{
    std::vector<int16_t> samples(static_cast<size_t>(seconds * rate));
    uint32_t state = 12345;
    for (int16_t &s : samples) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<int16_t>(std::lround(amplitude * ((state >> 8) / double(1 << 24) * 2 - 1)));
    }
    const TavAudioDesc desc = pcmDesc(1, 16, rate);
    return tavBufferWithData(&engine, &desc, samples.data(),
                             static_cast<uint32_t>(samples.size() * sizeof(int16_t)));
}

// A mono 16-bit WAV file at 22050 Hz of `samples`; "" or what went wrong.
std::string writeWav(const std::string &path, const std::vector<int16_t> &samples)
{
    using wavfile::operator+;
    wavfile::Bytes data;
    for (int16_t v : samples) {
        data.push_back(static_cast<uint8_t>(v & 0xff));
        data.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
    }
    const wavfile::Bytes file = wavfile::riff(wavfile::pcmFmt() + wavfile::chunk("data", data));
    return wavfile::writeBytes(path, file) ? "" : "cannot write " + path;
}

// 50 ms of noise, then 450 ms of silence.
std::string writeBurstFile(const std::string &path)
{
    std::vector<int16_t> samples(11025, 0);
    uint32_t state = 777;
    for (size_t i = 0; i < 1102; ++i) {
        state = state * 1664525u + 1013904223u;
        samples[i] = static_cast<int16_t>((int32_t(state >> 16) - 32768) / 2);
    }
    return writeWav(path, samples);
}

// The amplitude of the component at `hz` in samples[range] (Hann window).
double toneAmplitude(const std::vector<double> &samples, tavtest::SampleRange range, double hz,
                     double rate)
{
    double re = 0.0, im = 0.0, weights = 0.0;
    const size_t n = range.to - range.from;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n));
        const double phase = 2.0 * M_PI * hz * double(i) / rate;
        re += w * samples[range.from + i] * std::cos(phase);
        im += w * samples[range.from + i] * std::sin(phase);
        weights += w;
    }
    return 2.0 * std::hypot(re, im) / weights;
}

double dB(double ratio)
{
    return 20.0 * std::log10(ratio);
}

struct Recording {
    std::string error;
    uint32_t rate = 0;
    std::vector<int16_t> left, right;
    std::vector<double> leftD() const { return {left.begin(), left.end()}; }
    std::vector<double> rightD() const { return {right.begin(), right.end()}; }
};

// Ticks every 33 ms for `seconds`.
void tickFor(TavEngine &engine, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        tsndTick(&engine);
        std::this_thread::sleep_for(33ms);
    }
}

// Plays the source and ticks until it has stopped (at most 10 s).
void playThrough(TavEngine &engine, uint16_t source)
{
    tavSourcePlay(&engine, source);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (tavSourceIsPlaying(&engine, source) && std::chrono::steady_clock::now() < end) {
        tsndTick(&engine);
        std::this_thread::sleep_for(10ms);
    }
    tickFor(engine, 0.05);
}

// Runs `script` on a new engine on the wave-file writer and returns the
// writer's file, complete once the engine has closed its device.
Recording record(const std::function<void(TavEngine &)> &script)
{
    Recording heard;
    TavEngine engine{};
    if (tavInit(&engine, 4) != 1) {
        heard.error = "no engine";
        tavtest::finalizeEngine(engine);
        return heard;
    }
    script(engine);
    std::this_thread::sleep_for(100ms); // the writer's last periods
    tavtest::finalizeEngine(engine);
    const tavtest::WavRecording file = tavtest::readWavByLength(tavtest::scratchDir() + "/out.wav");
    heard.error = file.error;
    if (heard.error.empty() && file.channels != 2)
        heard.error = "not stereo output";
    heard.rate = file.sampleRate;
    for (size_t i = 0; heard.error.empty() && i + 1 < file.samples.size(); i += 2) {
        heard.left.push_back(file.samples[i]);
        heard.right.push_back(file.samples[i + 1]);
    }
    return heard;
}

// The stretches of sound in `samples`: runs above `threshold` separated by
// at least `gap` quiet samples.
std::vector<tavtest::SampleRange> soundSegments(const std::vector<int16_t> &samples, int threshold,
                                                size_t gap)
{
    std::vector<tavtest::SampleRange> segments;
    size_t quiet = gap;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) <= threshold) {
            ++quiet;
            continue;
        }
        if (quiet >= gap || segments.empty())
            segments.push_back({i, i + 1});
        segments.back().to = i + 1;
        quiet = 0;
    }
    return segments;
}

// The middle of a range, without its first and last `margin` parts.
tavtest::SampleRange middleOf(tavtest::SampleRange r, double margin = 0.2)
{
    const size_t cut = static_cast<size_t>((r.to - r.from) * margin);
    return {r.from + cut, r.to - cut};
}

// The rate of the run's wave-writer output, from the test's name suffix.
uint32_t suiteRate()
{
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return static_cast<uint32_t>(std::stoul(name.substr(name.rfind('_') + 1)));
}

// --- null backend: bookkeeping, refusals, missing features -----------------------

class SpaceNull : public tavtest::EngineTest {
  protected:
    void SetUp() override { ASSERT_EQ(tavInit(&engine, 1), 1); }
    ALuint alName(uint16_t source) { return engine.state->sources[source].idSourceAL; }
};

// Whatever the pool's source had, a one-shot on it starts from the clean
// settings: the engine's defaults for distance and resampler, no motion,
// no cone.
TEST_F(SpaceNull, OneShotOnAPooledSourceStartsFromCleanSpaceSettings)
{
    const TsndDistance engineDefault{TSND_DISTANCE_LINEAR_CLAMPED, 2.0f, 0.5f, 50.0f};
    ASSERT_EQ(tsndEngineSetDistance(&engine, &engineDefault), 1);
    ASSERT_EQ(tsndEngineSetResampler(&engine, 2), 1);
    const uint16_t buffer = toneBuffer(engine, 22050, 0.5, {441.0});
    const uint16_t used = tavSourceAssignStatic(&engine, 1, 0, nullptr, nullptr);
    ASSERT_EQ(used, 1);
    const TsndDistance own{TSND_DISTANCE_EXPONENT, 5.0f, 3.0f, 9.0f};
    ASSERT_EQ(tsndSourceSetDistance(&engine, used, &own), 1);
    ASSERT_EQ(tsndSourceSetResampler(&engine, used, 0), 1);
    tsndSourceSetVelocity(&engine, used, 1.0f, 2.0f, 3.0f);
    const TsndCone cone{30.0f, 90.0f, 0.25f, {0.0f, 0.0f, 1.0f}};
    ASSERT_EQ(tsndSourceSetCone(&engine, used, &cone), 1);
    const TsndFilter muffled{0.5f, 20.0f, 0.0f};
    ASSERT_EQ(tsndSourceSetFilter(&engine, used, &muffled), 1);
    const uint32_t room = tsndEnvironmentFromPreset(&engine, "hallway");
    ASSERT_NE(room, 0u);
    ASSERT_EQ(tsndSourceSetEnvironment(&engine, used, room, 0.7f), 1);

    ALint model = 0, resampler = -1;
    alGetSourcei(alName(used), AL_DISTANCE_MODEL, &model);
    alGetSourcei(alName(used), AL_SOURCE_RESAMPLER_SOFT, &resampler);
    EXPECT_EQ(model, AL_EXPONENT_DISTANCE);
    EXPECT_EQ(resampler, 0);
    tavSourceRelease(&engine, used);

    ASSERT_NE(tsndOneShotPlay(&engine, buffer, 0, 1.0f, 1.0f, 0.0f, nullptr, nullptr), 0u);
    ALfloat reference = 0, rolloff = 0, maxDistance = 0, inner = 0, outer = 0, outerGain = 1;
    ALfloat velocity[3] = {9, 9, 9};
    alGetSourcei(alName(used), AL_DISTANCE_MODEL, &model);
    alGetSourcef(alName(used), AL_REFERENCE_DISTANCE, &reference);
    alGetSourcef(alName(used), AL_ROLLOFF_FACTOR, &rolloff);
    alGetSourcef(alName(used), AL_MAX_DISTANCE, &maxDistance);
    alGetSourcefv(alName(used), AL_VELOCITY, velocity);
    alGetSourcef(alName(used), AL_CONE_INNER_ANGLE, &inner);
    alGetSourcef(alName(used), AL_CONE_OUTER_ANGLE, &outer);
    alGetSourcef(alName(used), AL_CONE_OUTER_GAIN, &outerGain);
    alGetSourcei(alName(used), AL_SOURCE_RESAMPLER_SOFT, &resampler);
    EXPECT_EQ(model, AL_LINEAR_DISTANCE_CLAMPED);
    EXPECT_EQ((std::vector<float>{reference, rolloff, maxDistance}),
              (std::vector<float>{2.0f, 0.5f, 50.0f}));
    EXPECT_EQ((std::vector<float>(velocity, velocity + 3)), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ((std::vector<float>{inner, outer, outerGain}),
              (std::vector<float>{360.0f, 360.0f, 0.0f}));
    EXPECT_EQ(resampler, 2);
    EXPECT_EQ(tsndEngineResampler(&engine), 2);
    tsndOneShotStopGroup(&engine, 0);
    tsndEnvironmentDestroy(&engine, room);
}

TEST_F(SpaceNull, NamesAndRefusals)
{
    EXPECT_EQ(tsndReverbPresetCount(), 113u);
    EXPECT_STREQ(tsndReverbPresetName(0), "generic");
    EXPECT_EQ(tsndReverbPresetName(113), nullptr);
    TsndReverbParams hall{}, same{};
    ASSERT_EQ(tsndReverbPreset("concert hall", &hall), 1);
    ASSERT_EQ(tsndReverbPreset("Concert_Hall", &same), 1);
    EXPECT_FLOAT_EQ(hall.decayTime, 3.92f);
    EXPECT_FLOAT_EQ(same.decayTime, 3.92f);
    EXPECT_EQ(tsndReverbPreset("broom cupboard", &same), 0);
    EXPECT_EQ(tsndLastErrorCode(), TSND_ERROR_BAD_ARGUMENT);

    EXPECT_EQ(tsndResamplerCount(&engine), 5u);
    EXPECT_STREQ(tsndResamplerName(&engine, 1), "Linear");
    EXPECT_STREQ(tsndResamplerName(&engine, TSND_RESAMPLER_DEFAULT), "11th order Sinc");
    EXPECT_EQ(tsndResamplerName(&engine, 5), nullptr);
    EXPECT_EQ(tsndEngineResampler(&engine), TSND_RESAMPLER_DEFAULT);

    const uint16_t source = tavSourceAssignStatic(&engine, 1, 0, nullptr, nullptr);
    const TsndFilter refusedFilters[] = {{1.5f, 0, 0}, {1, -1, 0}, {1, 0, NAN}};
    for (const TsndFilter &f : refusedFilters)
        EXPECT_EQ(tsndSourceSetFilter(&engine, source, &f), 0);
    EXPECT_EQ(tsndGroupSetFilter(&engine, 8, nullptr), 0);
    hall.decayTime = 100.0f;
    EXPECT_EQ(tsndEnvironmentCreate(&engine, &hall), 0u);
    EXPECT_EQ(tsndGroupSetEnvironment(&engine, 0, 77, 1.0f), 0);
    const uint32_t room = tsndEnvironmentFromPreset(&engine, "room");
    EXPECT_EQ(tsndSourceSetEnvironment(&engine, source, room, 1.5f), 0);
    const TsndDistance refusedDistance{TSND_DISTANCE_LINEAR, -1.0f, 1.0f, 1.0f};
    EXPECT_EQ(tsndSourceSetDistance(&engine, source, &refusedDistance), 0);
    EXPECT_EQ(tsndEngineSetDoppler(&engine, 1.0f, 0.0f), 0);
    EXPECT_EQ(tsndSourceSetResampler(&engine, source, 5), 0);
    const TsndCone refusedCone{90.0f, 30.0f, 0.5f, {0, 0, 1}};
    EXPECT_EQ(tsndSourceSetCone(&engine, source, &refusedCone), 0);
    // Bad indices and ended engines do nothing, without a line.
    TavEngine ended{};
    const TsndFilter fine{1.0f, 6.0f, 0.0f};
    EXPECT_EQ(tsndSourceSetFilter(&engine, 0, &fine), 0);
    EXPECT_EQ(tsndSourceSetFilter(&ended, source, &fine), 0);
    EXPECT_EQ(tsndSourceSetEnvironment(&engine, 9, room, 1.0f), 0);
    EXPECT_EQ(tsndEnvironmentFromPreset(nullptr, "room"), 0u);
    EXPECT_EQ(tsndHrtfSet(&ended, 1, -1), 0);
}

// Every call that needs EFX or HRTF, on a device that has neither: one line
// each, TSND_ERROR_UNAVAILABLE, and no OpenAL source touched.
TEST_F(SpaceNull, WithoutEfxOrHrtfEveryCallSaysSoOnceAndDoesNothing)
{
    const uint16_t source = tavSourceAssignStatic(&engine, 1, 0, nullptr, nullptr);
    ASSERT_NE(source, 0);
    const uint16_t sound = toneBuffer(engine, 22050, 0.1, {441.0});
    alhook::arm(alhook::Fn::alcIsExtensionPresent, 0, alhook::kForever);
    TsndReverbParams params{};
    ASSERT_EQ(tsndReverbPreset("hallway", &params), 1);
    const TsndFilter filter{1.0f, 10.0f, 0.0f};
    TsndPlayOptions filtered, filteredAndSent;
    tsndPlayOptionsInit(&filtered);
    filtered.filter = &filter;
    filteredAndSent = filtered;
    filteredAndSent.environment = 1;
    auto playWith = [&](const TsndPlayOptions &options) {
        return int(tsndOneShotPlayWith(&engine, sound, &options, nullptr, nullptr));
    };
    const struct {
        const char *function;
        std::function<int()> call;
    } calls[] = {
        {"tsndEnvironmentCreate", [&] { return int(tsndEnvironmentCreate(&engine, &params)); }},
        {"tsndEnvironmentFromPreset",
         [&] { return int(tsndEnvironmentFromPreset(&engine, "hallway")); }},
        {"tsndEnvironmentSet", [&] { return int(tsndEnvironmentSet(&engine, 1, &params)); }},
        {"tsndEnvironmentDestroy", [&] { return tsndEnvironmentDestroy(&engine, 1), 0; }},
        {"tsndGroupSetEnvironment", [&] { return int(tsndGroupSetEnvironment(&engine, 0, 1, 1)); }},
        {"tsndSourceSetEnvironment",
         [&] { return int(tsndSourceSetEnvironment(&engine, source, 1, 1)); }},
        {"tsndSourceSetFilter", [&] { return int(tsndSourceSetFilter(&engine, source, &filter)); }},
        {"tsndSourceSetSendFilter",
         [&] { return int(tsndSourceSetSendFilter(&engine, source, &filter)); }},
        {"tsndGroupSetFilter", [&] { return int(tsndGroupSetFilter(&engine, 0, &filter)); }},
        {"tsndHrtfIsOn", [&] { return int(tsndHrtfIsOn(&engine)); }},
        {"tsndHrtfCount", [&] { return int(tsndHrtfCount(&engine)); }},
        {"tsndHrtfName", [&] { return tsndHrtfName(&engine, 0) != nullptr ? 1 : 0; }},
        {"tsndHrtfSet", [&] { return int(tsndHrtfSet(&engine, 1, -1)); }},
        // The whole play is refused before a source is taken, with one line
        // for the two options that need EFX.
        {"tsndOneShotPlayWith", [&] { return playWith(filtered); }},
        {"tsndOneShotPlayWith", [&] { return playWith(filteredAndSent); }},
    };
    for (const auto &c : calls) {
        const alhook::CallCounter counter;
        int result = -1;
        const tavtest::Output output = tavtest::outputOf([&] { result = c.call(); });
        EXPECT_EQ(result, 0) << c.function;
        EXPECT_EQ(output.out, "") << c.function;
        const std::string expected = std::string("Tav ERROR, ") + c.function + ", ";
        EXPECT_EQ(output.err.rfind(expected, 0), 0u) << c.function << ": " << output.err;
        EXPECT_EQ(std::count(output.err.begin(), output.err.end(), '\n'), 1) << output.err;
        EXPECT_NE(output.err.find("is not offered by this OpenAL or device"), std::string::npos)
            << output.err;
        EXPECT_EQ(tsndLastErrorCode(), TSND_ERROR_UNAVAILABLE) << c.function;
        EXPECT_EQ(counter.of(alhook::Fn::alSourcei) + counter.of(alhook::Fn::alSourcef), 0u)
            << c.function;
    }
    EXPECT_EQ(tsndHrtfIsAvailable(&engine), 0);
    EXPECT_EQ(tsndOneShotCount(&engine), 0u);
    // The rest still works, and joining a group has nothing of EFX to apply.
    const tavtest::Output quiet = tavtest::outputOf([&] {
        tsndSourceJoinSpace(&engine, source);
        EXPECT_EQ(tsndSourceSetResampler(&engine, source, 3), 1);
    });
    EXPECT_EQ(quiet.err, "");
}

// Without a distance model per source or a choice of resamplers, a play
// that asks for one is refused as the source functions are: one line,
// nothing played, no source touched; the defaults still play.
TEST_F(SpaceNull, OneShotOptionsThatTheOpenALLacksRefuseThePlay)
{
    const uint16_t sound = toneBuffer(engine, 22050, 0.1, {441.0});
    alhook::arm(alhook::Fn::alIsExtensionPresent, 0, alhook::kForever);
    const TsndDistance linear{TSND_DISTANCE_LINEAR, 1.0f, 1.0f, 10.0f};
    const TsndDistance inverseClamped{TSND_DISTANCE_INVERSE_CLAMPED, 2.0f, 1.0f, 10.0f};
    const struct {
        const char *lacking;
        const TsndDistance *distance;
        int32_t resampler;
    } cases[] = {
        {"AL_EXT_source_distance_model", &linear, -1},
        {"AL_SOFT_source_resampler", nullptr, 1},
        {nullptr, &inverseClamped, -1}, // plays
    };
    for (const auto &c : cases) {
        TsndPlayOptions options;
        tsndPlayOptionsInit(&options);
        options.distance = c.distance;
        options.resampler = c.resampler;
        const alhook::CallCounter counter;
        uint32_t shot = 0;
        const tavtest::Output output = tavtest::outputOf(
            [&] { shot = tsndOneShotPlayWith(&engine, sound, &options, nullptr, nullptr); });
        if (!c.lacking) {
            EXPECT_NE(shot, 0u) << tsndLastError();
            EXPECT_EQ(output.err, "");
            continue;
        }
        EXPECT_EQ(shot, 0u) << c.lacking;
        EXPECT_EQ(output.err.rfind("Tav ERROR, tsndOneShotPlayWith, ", 0), 0u) << output.err;
        EXPECT_EQ(std::count(output.err.begin(), output.err.end(), '\n'), 1) << output.err;
        EXPECT_NE(output.err.find(std::string(c.lacking) + ") is not offered"), std::string::npos)
            << output.err;
        EXPECT_EQ(tsndLastErrorCode(), TSND_ERROR_UNAVAILABLE) << c.lacking;
        EXPECT_EQ(tsndOneShotCount(&engine), 0u) << c.lacking;
        EXPECT_EQ(counter.of(alhook::Fn::alSourcei) + counter.of(alhook::Fn::alSourcef), 0u)
            << c.lacking;
    }
}

// The space options reach the one-shot's source; a caller built with the
// first version of the record (up to z) gets their defaults, whatever lies
// beyond its size, on the same pooled source the first play left dirty.
TEST_F(SpaceNull, OneShotOptionsReachTheSourceAndAFirstVersionRecordGetsTheDefaults)
{
    const uint16_t sound = toneBuffer(engine, 22050, 0.5, {441.0});
    const uint32_t room = tsndEnvironmentFromPreset(&engine, "room");
    ASSERT_NE(room, 0u);
    const TsndFilter muffled{0.5f, 20.0f, 0.0f}, refusedFilter{5.0f, -1.0f, 0.0f};
    const TsndDistance linear{TSND_DISTANCE_LINEAR, 2.0f, 0.5f, 50.0f},
        refusedDistance{TSND_DISTANCE_LINEAR, -1.0f, -1.0f, 0.0f};
    TsndPlayOptions full;
    tsndPlayOptionsInit(&full);
    full.filter = &muffled;
    full.environment = room;
    full.sendLevel = 0.5f;
    full.distance = &linear;
    full.velocityX = 1.0f;
    full.velocityY = 2.0f;
    full.velocityZ = 3.0f;
    full.resampler = 1;
    // Every field past z would be refused if it were read.
    TsndPlayOptions first = full;
    first.size = offsetof(TsndPlayOptions, z) + sizeof(float);
    first.filter = &refusedFilter;
    first.environment = 77;
    first.sendLevel = 9.0f;
    first.distance = &refusedDistance;
    first.velocityX = NAN;
    first.resampler = 99;
    const struct {
        const char *what;
        const TsndPlayOptions *options;
        std::vector<float> distance; // model, reference distance, rolloff, max distance
        std::vector<float> velocity;
        ALint resampler;
    } cases[] = {
        {"every option", &full, {float(AL_LINEAR_DISTANCE), 2.0f, 0.5f, 50.0f}, {1, 2, 3}, 1},
        {"the first version's record",
         &first,
         {float(AL_INVERSE_DISTANCE_CLAMPED), 1.0f, 1.0f, FLT_MAX},
         {0, 0, 0},
         TSND_RESAMPLER_DEFAULT},
    };
    for (const auto &c : cases) {
        const uint32_t shot = tsndOneShotPlayWith(&engine, sound, c.options, nullptr, nullptr);
        ASSERT_NE(shot, 0u) << c.what << ": " << tsndLastError();
        const ALuint al = alName(1); // the pool's one source
        ALint model = 0, resampler = -1;
        ALfloat reference = 0, rolloff = 0, maxDistance = 0, velocity[3] = {9, 9, 9};
        alGetSourcei(al, AL_DISTANCE_MODEL, &model);
        alGetSourcef(al, AL_REFERENCE_DISTANCE, &reference);
        alGetSourcef(al, AL_ROLLOFF_FACTOR, &rolloff);
        alGetSourcef(al, AL_MAX_DISTANCE, &maxDistance);
        alGetSourcefv(al, AL_VELOCITY, velocity);
        alGetSourcei(al, AL_SOURCE_RESAMPLER_SOFT, &resampler);
        EXPECT_EQ((std::vector<float>{float(model), reference, rolloff, maxDistance}), c.distance)
            << c.what;
        EXPECT_EQ(std::vector<float>(velocity, velocity + 3), c.velocity) << c.what;
        EXPECT_EQ(resampler, c.resampler) << c.what;
        tsndOneShotStop(&engine, shot);
    }
    tsndEnvironmentDestroy(&engine, room);
}

// The record of an ended engine's settings is not taken for a new engine's,
// even one that gets the same addresses.
TEST_F(SpaceNull, ANewEngineStartsWithoutTheSettingsOfAnEndedOne)
{
    ASSERT_EQ(tsndEngineSetResampler(&engine, 0), 1);
    const TsndFilter muffled{1.0f, 12.0f, 0.0f};
    ASSERT_EQ(tsndGroupSetFilter(&engine, 0, &muffled), 1);
    ASSERT_NE(tsndEnvironmentFromPreset(&engine, "cave"), 0u);
    tavtest::finalizeEngine(engine);
    ASSERT_EQ(tavInit(&engine, 1), 1);
    EXPECT_EQ(tsndEngineResampler(&engine), TSND_RESAMPLER_DEFAULT);
    EXPECT_EQ(tsndGroupSetEnvironment(&engine, 0, 1, 1.0f), 0) << "the cave is still there";
}

// The C++ header's handles: an environment that outlives its engine does
// nothing, sources are given their settings through their handles.
TEST(SpaceNullCpp, HandlesSetAndOutliveTheirEngine)
{
    tavelo::environment outlives;
    {
        tavelo::engine engine(2);
        ASSERT_TRUE(engine);
        tavelo::environment room = engine.make_environment("hallway");
        ASSERT_TRUE(room);
        EXPECT_FALSE(engine.make_environment("nowhere"));
        tavelo::source voice = engine.assign_source(3);
        EXPECT_TRUE(engine.set_group_environment(3, room, 0.5f));
        EXPECT_TRUE(voice.set_filter({1.0f, 12.0f, 0.0f}));
        EXPECT_TRUE(voice.set_environment(room));
        EXPECT_TRUE(voice.set_distance(
            tavelo::make_distance(tavelo::distance_model::linear, 2.0f, 1.0f, 10.0f)));
        EXPECT_FALSE(voice.set_resampler(99));
        EXPECT_TRUE(voice.set_resampler(4));
        EXPECT_STREQ(engine.resampler_name(uint32_t(engine.resampler())), "11th order Sinc");
        EXPECT_TRUE(engine.set_doppler(0.5f));
        // A one-shot takes the space options; an environment handle that is
        // not of its engine (here an empty one) refuses the play, and so
        // does a send level beyond 1.
        const int16_t samples[441] = {};
        tavelo::buffer sound = engine.make_buffer(tavelo::pcm_desc(1, 16, 22050), samples,
                                                  sizeof samples);
        tavelo::play_options options;
        options.filter = tavelo::filter{1.0f, 6.0f, 0.0f};
        options.distance = tavelo::make_distance(tavelo::distance_model::linear, 2.0f);
        options.velocity_x = 1.0f;
        options.resampler = 2;
        options.environment = &room;
        options.send_level = 0.5f;
        EXPECT_TRUE(engine.play_once(sound, options));
        const tavelo::environment empty;
        options.environment = &empty;
        EXPECT_FALSE(engine.play_once(sound, options));
        options.environment = &room;
        options.send_level = 2.0f;
        EXPECT_FALSE(engine.play_once(sound, options));
        outlives = std::move(room);
        EXPECT_FALSE(room);
        EXPECT_TRUE(outlives);
    }
    EXPECT_FALSE(outlives);
    EXPECT_EQ(outlives.id(), 0u);
}

// --- heard: reverb ---------------------------------------------------------------------

// A biquad band-pass of one octave around `hz` (cookbook, 0 dB peak), run
// twice for steeper sides.
std::vector<double> octaveBand(const std::vector<double> &x, double hz, double rate)
{
    const double w0 = 2.0 * M_PI * hz / rate, q = std::sqrt(2.0);
    const double alpha = std::sin(w0) / (2.0 * q), a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0;
    const double a1 = -2.0 * std::cos(w0) / a0, a2 = (1.0 - alpha) / a0;
    std::vector<double> y = x;
    for (int pass = 0; pass < 2; ++pass) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double &v : y) {
            const double out = b0 * v + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = out;
            v = out;
        }
    }
    return y;
}

// T30 of the 1 kHz octave band from `from` on: Schroeder's backward
// integral of the band's energy, the noise floor (the mean of the last half
// second) taken off, a line fitted from -5 to -35 dB. 0 when the decay does
// not reach -35 dB.
double bandT30(const std::vector<double> &signal, size_t from, double rate)
{
    std::vector<double> band = octaveBand(signal, 1000.0, rate);
    std::vector<double> energy(band.size() - from);
    for (size_t i = 0; i < energy.size(); ++i)
        energy[i] = band[from + i] * band[from + i];
    const size_t tail = static_cast<size_t>(0.5 * rate);
    double noise = 0.0;
    for (size_t i = energy.size() - tail; i < energy.size(); ++i)
        noise += energy[i] / double(tail);
    std::vector<double> decay(energy.size() + 1, 0.0);
    for (size_t i = energy.size(); i-- > 0;)
        decay[i] = decay[i + 1] + std::max(energy[i] - noise, 0.0);
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
    bool reached = false;
    for (size_t i = 0; i < energy.size(); ++i) {
        const double level = 10.0 * std::log10(decay[i] / decay[0] + 1e-30);
        if (level > -5.0)
            continue;
        if (level < -35.0) {
            reached = true;
            break;
        }
        const double t = double(i) / rate;
        sx += t;
        sy += level;
        sxx += t * t;
        sxy += t * level;
        n += 1;
    }
    if (!reached || n < 2)
        return 0.0;
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return -60.0 / slope;
}

TEST(SpaceSound, ReverbDecaysInTheOneKilohertzBandAsThePresetSays_22050)
{
    const struct {
        const char *preset;
        double decaySeconds;
    } rooms[] = {{"hallway", 1.49}, {"concert hall", 3.92}};
    for (const auto &room : rooms) {
        const Recording heard = record([&](TavEngine &engine) {
            const uint32_t environment = tsndEnvironmentFromPreset(&engine, room.preset);
            ASSERT_NE(environment, 0u);
            const uint16_t burst = noiseBuffer(engine, 22050, 0.05, 20000.0);
            const uint16_t source = tavSourceAssignStatic(&engine, 1, 2, nullptr, nullptr);
            tavSourceSetBuffer(&engine, source, burst);
            tavBufferRelease(&engine, burst);
            tsndSourceJoinSpace(&engine, source);
            // Only the reverb is heard: the direct path is shut.
            const TsndFilter shut{0.0f, 0.0f, 0.0f};
            ASSERT_EQ(tsndSourceSetFilter(&engine, source, &shut), 1);
            ASSERT_EQ(tsndGroupSetEnvironment(&engine, 2, environment, 1.0f), 1);
            tavSourcePlay(&engine, source);
            tickFor(engine, room.decaySeconds * 0.9 + 1.5);
        });
        ASSERT_EQ(heard.error, "") << room.preset;
        std::vector<double> both(heard.left.size());
        for (size_t i = 0; i < both.size(); ++i)
            both[i] = double(heard.left[i]) + heard.right[i];
        const size_t start = tavtest::firstSound(heard.left, 30);
        ASSERT_LT(start, both.size()) << room.preset << ": no reverb heard";
        const double t30 = bandT30(both, start, heard.rate);
        std::printf("%s: T30 in the 1 kHz octave %.2f s (preset decay time %.2f s)\n", room.preset,
                    t30, room.decaySeconds);
        EXPECT_NEAR(t30, room.decaySeconds, 0.25 * room.decaySeconds) << room.preset;
    }
}

// A tone, sent to the group's hallway at level 0, plays exactly as without
// any environment.
TEST(SpaceSound, DryPathUnchangedWithTheSendAtZero_22050)
{
    std::vector<int16_t> heardBy[2];
    for (int withEnvironment = 0; withEnvironment < 2; ++withEnvironment) {
        const Recording heard = record([&](TavEngine &engine) {
            if (withEnvironment) {
                const uint32_t hallway = tsndEnvironmentFromPreset(&engine, "hallway");
                ASSERT_EQ(tsndGroupSetEnvironment(&engine, 0, hallway, 0.0f), 1);
            }
            const uint16_t tone = toneBuffer(engine, 22050, 0.3, {441.0, 5000.0});
            ASSERT_NE(tsndOneShotPlay(&engine, tone, 0, 1.0f, 1.0f, -1.0f, nullptr, nullptr), 0u);
            tavBufferRelease(&engine, tone);
            tickFor(engine, 1.0);
        });
        ASSERT_EQ(heard.error, "");
        const size_t start = tavtest::firstSound(heard.left);
        ASSERT_LT(start + 6000, heard.left.size());
        heardBy[withEnvironment].assign(heard.left.begin() + start,
                                        heard.left.begin() + start + 6000);
    }
    EXPECT_EQ(heardBy[0], heardBy[1]);
}

// A 50 ms burst played once with an environment option rings on after the
// one-shot has ended; without it, silence follows the burst.
TEST(SpaceSound, OneShotEnvironmentOptionRingsOnAfterItEnds_22050)
{
    double tail[2] = {0, 0};
    for (int sent = 0; sent < 2; ++sent) {
        bool endedBeforeTheTail = false;
        const Recording heard = record([&](TavEngine &engine) {
            TsndPlayOptions options;
            tsndPlayOptionsInit(&options);
            if (sent) {
                options.environment = tsndEnvironmentFromPreset(&engine, "hallway");
                ASSERT_NE(options.environment, 0u);
            }
            const uint16_t burst = noiseBuffer(engine, 22050, 0.05, 12000.0);
            bool ended = false;
            auto onEnd = [](TavEngine *, void *data, uint32_t, uint8_t) {
                *static_cast<bool *>(data) = true;
            };
            ASSERT_NE(tsndOneShotPlayWith(&engine, burst, &options, onEnd, &ended), 0u);
            tavBufferRelease(&engine, burst);
            tickFor(engine, 0.2);
            endedBeforeTheTail = ended;
            tickFor(engine, 0.4);
        });
        ASSERT_EQ(heard.error, "");
        EXPECT_TRUE(endedBeforeTheTail) << "the one-shot had not ended after 0.2 s";
        // From 200 to 450 ms after the burst began: after the tick that
        // found the one-shot ended.
        const size_t start = tavtest::firstSound(heard.left, 1000);
        ASSERT_LT(start + 9923, heard.left.size());
        tail[sent] = tavtest::rmsLevel(heard.left, {start + 4410, start + 9923});
    }
    std::printf("after the one-shot: level %.1f dry, %.1f sent into the hallway\n", tail[0],
                tail[1]);
    EXPECT_EQ(tail[0], 0.0);
    EXPECT_GT(tail[1], 100.0);
}

// The hallway turned into a concert hall while a tone rings in it: what
// rings goes on ringing. Changing the reverb in place makes OpenAL Soft
// 1.19 drop its sound by 4.6 dB within 20 ms (and jump); moved to a second
// slot, no 10 ms stretch of the first 0.2 s after the change is more than
// 1.5 dB below the level before it.
TEST(SpaceSound, ChangingAnEnvironmentWhileItRingsKeepsItRinging_22050)
{
    size_t changedAt = 0;
    const Recording heard = record([&](TavEngine &engine) {
        const uint32_t room = tsndEnvironmentFromPreset(&engine, "hallway");
        ASSERT_NE(room, 0u);
        const uint16_t tone = toneBuffer(engine, 22050, 3.0, {300.0}, 12000.0);
        const uint16_t source = tavSourceAssignStatic(&engine, 1, 0, nullptr, nullptr);
        tavSourceSetBuffer(&engine, source, tone);
        tavBufferRelease(&engine, tone);
        const TsndFilter shut{0.0f, 0.0f, 0.0f};
        ASSERT_EQ(tsndSourceSetFilter(&engine, source, &shut), 1);
        ASSERT_EQ(tsndSourceSetEnvironment(&engine, source, room, 1.0f), 1);
        tavSourcePlay(&engine, source);
        tickFor(engine, 1.5);
        ALint offset = 0;
        alGetSourcei(engine.state->sources[source].idSourceAL, AL_SAMPLE_OFFSET, &offset);
        changedAt = size_t(offset);
        TsndReverbParams hall{};
        ASSERT_EQ(tsndReverbPreset("concert hall", &hall), 1);
        ASSERT_EQ(tsndEnvironmentSet(&engine, room, &hall), 1);
        tickFor(engine, 1.0);
        tavSourceStop(&engine, source);
    });
    ASSERT_EQ(heard.error, "");
    const size_t start = tavtest::firstSound(heard.left, 30);
    ASSERT_LT(start + changedAt + 4410 + 220, heard.left.size());
    const size_t window = 220; // 10 ms
    auto level = [&](size_t from) { return tavtest::rmsLevel(heard.left, {from, from + window}); };
    const size_t change = start + changedAt;
    double before = 0.0;
    for (size_t at = change - 4400; at < change; at += window)
        before += level(at) / 20.0;
    double lowest = before;
    for (size_t at = change; at < change + 4400; at += window)
        lowest = std::min(lowest, level(at));
    std::printf("level %.0f in the 0.2 s before the change, at least %.0f (%+.2f dB) in the "
                "0.2 s after it\n",
                before, lowest, dB(lowest / before));
    EXPECT_GT(before, 300.0);
    EXPECT_GT(dB(lowest / before), -1.5);
}

// --- heard: filters --------------------------------------------------------------------

struct TwoTones {
    double high = 0, low = 0; // amplitudes at 10 kHz and 200 Hz
};

TwoTones twoTones(const std::vector<int16_t> &channel, double rate)
{
    const std::vector<double> x(channel.begin(), channel.end());
    const std::vector<tavtest::SampleRange> parts = soundSegments(channel, 50, 2000);
    if (parts.empty())
        return {};
    const tavtest::SampleRange middle = middleOf(parts.front());
    return {toneAmplitude(x, middle, 10000.0, rate), toneAmplitude(x, middle, 200.0, rate)};
}

// Plays a tone pair through a filter of each cut (dB at the filter's stated
// frequency) on a device at `rate`, against the same without a filter: the
// tone at the stated frequency loses what was asked, the other one nothing.
void checkCuts(uint32_t rate, bool highPass, std::initializer_list<float> cuts)
{
    const double stated = highPass ? 50.0 : 10000.0, other = highPass ? 4000.0 : 200.0;
    double referenceStated = 0, referenceOther = 0;
    for (float cut : cuts) {
        const Recording heard = record([&](TavEngine &engine) {
            const uint16_t tones =
                toneBuffer(engine, static_cast<uint16_t>(rate), 0.5, {other, stated});
            const uint16_t source = tavSourceAssignStatic(&engine, 1, 0, nullptr, nullptr);
            tavSourceSetBuffer(&engine, source, tones);
            tavBufferRelease(&engine, tones);
            tsndSourceJoinSpace(&engine, source);
            const TsndFilter filter{1.0f, highPass ? 0.0f : cut, highPass ? cut : 0.0f};
            ASSERT_EQ(tsndSourceSetFilter(&engine, source, cut > 0 ? &filter : nullptr), 1);
            playThrough(engine, source);
        });
        ASSERT_EQ(heard.error, "") << cut;
        ASSERT_EQ(heard.rate, rate);
        const std::vector<tavtest::SampleRange> parts = soundSegments(heard.left, 50, 2000);
        ASSERT_FALSE(parts.empty()) << cut << " dB: nothing heard";
        const std::vector<double> x = heard.leftD();
        const tavtest::SampleRange middle = middleOf(parts.front());
        const double atStated = toneAmplitude(x, middle, stated, rate);
        const double atOther = toneAmplitude(x, middle, other, rate);
        if (cut == 0.0f) {
            referenceStated = atStated;
            referenceOther = atOther;
            continue;
        }
        const double taken = -dB(atStated / referenceStated);
        const double otherChange = dB(atOther / referenceOther);
        std::printf("%u Hz, %s: asked %.0f dB off at %.0f Hz (shelf gain %.4f): %.2f dB off; "
                    "%.0f Hz %+.2f dB\n",
                    rate, highPass ? "high-pass" : "low-pass", double(cut), stated,
                    double(tsndFilterShelfGain(cut, highPass, rate)), taken, other, otherChange);
        EXPECT_NEAR(taken, cut, 1.0) << cut;
        EXPECT_LT(std::fabs(otherChange), 0.5) << cut;
    }
}

TEST(SpaceSound, FilterCutsAsAskedAtItsStatedFrequency_22050)
{
    checkCuts(suiteRate(), false, {0.0f, 6.0f, 12.0f, 20.0f, 30.0f});
    checkCuts(suiteRate(), true, {0.0f, 12.0f});
}

// Another device rate, where the shelf lies elsewhere against the Nyquist
// frequency.
TEST(SpaceSound, FilterCutsAsAskedAtItsStatedFrequency_48000)
{
    checkCuts(suiteRate(), false, {0.0f, 6.0f, 20.0f, 40.0f});
}

// A group's filter reaches a source that was in the group before it was
// set (left) and a one-shot started in the group afterwards (right).
TEST(SpaceSound, GroupFilterReachesEverySourceOfTheGroup_22050)
{
    const Recording heard = record([&](TavEngine &engine) {
        const uint16_t tones = toneBuffer(engine, 22050, 0.4, {200.0, 10000.0});
        const uint16_t before = tavSourceAssignStatic(&engine, 1, 5, nullptr, nullptr);
        tavSourceSetBuffer(&engine, before, tones);
        tsndSourceSetPan(&engine, before, -1.0f);
        const TsndFilter underWater{1.0f, 20.0f, 0.0f};
        ASSERT_EQ(tsndGroupSetFilter(&engine, 5, &underWater), 1);
        tavSourcePlay(&engine, before);
        ASSERT_NE(tsndOneShotPlay(&engine, tones, 5, 1.0f, 1.0f, 1.0f, nullptr, nullptr), 0u);
        tavBufferRelease(&engine, tones);
        playThrough(engine, before);
    });
    ASSERT_EQ(heard.error, "");
    for (const auto *channel : {&heard.left, &heard.right}) {
        const TwoTones tones = twoTones(*channel, 22050);
        ASSERT_GT(tones.low, 100.0);
        // The two tones have the same amplitude in the buffer.
        EXPECT_NEAR(-dB(tones.high / tones.low), 20.0, 1.0)
            << (channel == &heard.left ? "the source assigned before" : "the one-shot");
    }
}

// A one-shot played with a filter option (right) loses at 10 kHz what the
// same filter set by hand on a source takes off (left).
TEST(SpaceSound, OneShotFilterOptionCutsAsTheSourceFilter_22050)
{
    const TsndFilter muffled{1.0f, 20.0f, 0.0f};
    const Recording heard = record([&](TavEngine &engine) {
        const uint16_t tones = toneBuffer(engine, 22050, 0.4, {200.0, 10000.0});
        const uint16_t byHand = tavSourceAssignStatic(&engine, 1, 0, nullptr, nullptr);
        tavSourceSetBuffer(&engine, byHand, tones);
        tsndSourceJoinSpace(&engine, byHand);
        tsndSourceSetPan(&engine, byHand, -1.0f);
        ASSERT_EQ(tsndSourceSetFilter(&engine, byHand, &muffled), 1);
        TsndPlayOptions options;
        tsndPlayOptionsInit(&options);
        options.pan = 1.0f;
        options.filter = &muffled;
        tavSourcePlay(&engine, byHand);
        ASSERT_NE(tsndOneShotPlayWith(&engine, tones, &options, nullptr, nullptr), 0u);
        tavBufferRelease(&engine, tones);
        playThrough(engine, byHand);
    });
    ASSERT_EQ(heard.error, "");
    const TwoTones left = twoTones(heard.left, 22050), right = twoTones(heard.right, 22050);
    ASSERT_GT(left.low, 100.0);
    ASSERT_GT(right.low, 100.0);
    const double byHandCut = -dB(left.high / left.low), optionCut = -dB(right.high / right.low);
    std::printf("10 kHz against 200 Hz: %.2f dB off by the source's filter, %.2f dB by the "
                "one-shot's option\n",
                byHandCut, optionCut);
    EXPECT_NEAR(byHandCut, 20.0, 1.0);
    EXPECT_NEAR(optionCut, byHandCut, 0.1);
}

// A stream opened in a group after the group's filter was set plays
// through it too.
TEST(SpaceSound, GroupFilterReachesAStreamOpenedLater_22050)
{
    std::vector<int16_t> tones(11025);
    for (size_t i = 0; i < tones.size(); ++i)
        tones[i] = static_cast<int16_t>(std::lround(
            6000.0 * (std::sin(2 * M_PI * 200.0 * double(i) / 22050) +
                      std::sin(2 * M_PI * 10000.0 * double(i) / 22050))));
    const std::string path = tavtest::scratchDir() + "/tones.wav";
    ASSERT_EQ(writeWav(path, tones), "");
    const Recording heard = record([&](TavEngine &engine) {
        const TsndFilter muffled{1.0f, 20.0f, 0.0f};
        ASSERT_EQ(tsndGroupSetFilter(&engine, 6, &muffled), 1);
        TsndStream *stream = tsndStreamOpen(&engine, path.c_str(), 6, nullptr, nullptr);
        ASSERT_NE(stream, nullptr) << tsndLastError();
        tsndStreamPlay(stream);
        tickFor(engine, 0.9);
        tsndStreamClose(stream);
    });
    ASSERT_EQ(heard.error, "");
    const TwoTones heardTones = twoTones(heard.left, 22050);
    ASSERT_GT(heardTones.low, 100.0);
    EXPECT_NEAR(-dB(heardTones.high / heardTones.low), 20.0, 1.0);
}

// --- heard: distance and Doppler ---------------------------------------------------------

TEST(SpaceSound, LevelFollowsTheDistanceModel_22050)
{
    const double ref = 2.0;
    const struct {
        const char *what;
        TsndDistance distance;
        bool engineDefault;
        std::function<double(double)> gain; // at distance d
    } models[] = {
        {"inverse clamped",
         {TSND_DISTANCE_INVERSE_CLAMPED, 2.0f, 1.0f, 1000.0f},
         false,
         [&](double d) { return ref / (ref + (d - ref)); }},
        {"linear clamped (engine default)",
         {TSND_DISTANCE_LINEAR_CLAMPED, 2.0f, 1.0f, 20.0f},
         true,
         [&](double d) { return 1.0 - (d - ref) / (20.0 - ref); }},
        {"exponent, rolloff 1.5",
         {TSND_DISTANCE_EXPONENT, 2.0f, 1.5f, 1000.0f},
         false,
         [&](double d) { return std::pow(d / ref, -1.5); }},
    };
    for (const auto &m : models) {
        const Recording heard = record([&](TavEngine &engine) {
            const uint16_t tone = toneBuffer(engine, 22050, 0.3, {441.0}, 12000.0);
            const uint16_t source = tavSourceAssignStatic(&engine, 1, 0, nullptr, nullptr);
            tavSourceSetBuffer(&engine, source, tone);
            tavBufferRelease(&engine, tone);
            if (m.engineDefault)
                ASSERT_EQ(tsndEngineSetDistance(&engine, &m.distance), 1);
            else
                ASSERT_EQ(tsndSourceSetDistance(&engine, source, &m.distance), 1);
            for (double k : {1.0, 2.0, 4.0, 8.0}) {
                tsndSourceSetPosition(&engine, source, 0.0f, 0.0f, float(-k * ref));
                playThrough(engine, source);
                tickFor(engine, 0.1);
            }
        });
        ASSERT_EQ(heard.error, "") << m.what;
        const std::vector<tavtest::SampleRange> parts = soundSegments(heard.left, 20, 1000);
        ASSERT_EQ(parts.size(), 4u) << m.what;
        const double nearest = tavtest::rmsLevel(heard.left, middleOf(parts[0]));
        for (size_t i = 1; i < 4; ++i) {
            const double d = ref * double(1 << i);
            const double measured = dB(tavtest::rmsLevel(heard.left, middleOf(parts[i])) / nearest);
            std::printf("%s: at %g x the reference distance %.2f dB (model %.2f dB)\n", m.what,
                        double(1 << i), measured, dB(m.gain(d)));
            EXPECT_NEAR(measured, dB(m.gain(d)), 0.5) << m.what << " at " << d;
        }
    }
}

TEST(SpaceSound, DopplerShiftsTheFrequencyByTheFormula_22050)
{
    const double c = 343.3, v = 34.33, f = 441.0;
    const Recording heard = record([&](TavEngine &engine) {
        ASSERT_EQ(tsndEngineSetDoppler(&engine, 1.0f, float(c)), 1);
        const uint16_t tone = toneBuffer(engine, 22050, 0.5, {f});
        const uint16_t source = tavSourceAssignStatic(&engine, 1, 0, nullptr, nullptr);
        tavSourceSetBuffer(&engine, source, tone);
        tavBufferRelease(&engine, tone);
        const TsndDistance none{TSND_DISTANCE_NONE, 1.0f, 1.0f, 1000.0f};
        ASSERT_EQ(tsndSourceSetDistance(&engine, source, &none), 1);
        tsndSourceSetPosition(&engine, source, 0.0f, 0.0f, -10.0f);
        for (float towards : {1.0f, -1.0f}) {
            tsndSourceSetVelocity(&engine, source, 0.0f, 0.0f, towards * float(v));
            playThrough(engine, source);
            tickFor(engine, 0.1);
        }
    });
    ASSERT_EQ(heard.error, "");
    const std::vector<tavtest::SampleRange> parts = soundSegments(heard.left, 20, 1000);
    ASSERT_EQ(parts.size(), 2u);
    const double expected[] = {f * c / (c - v), f * c / (c + v)};
    for (size_t i = 0; i < 2; ++i) {
        const double measured =
            tavtest::zeroCrossingFrequency(heard.left, middleOf(parts[i]), 22050);
        std::printf("Doppler, %s at %g u/s: %.2f Hz (formula %.2f Hz)\n",
                    i == 0 ? "approaching" : "receding", v, measured, expected[i]);
        EXPECT_NEAR(measured, expected[i], expected[i] * 0.005);
    }
}

// --- heard: HRTF ---------------------------------------------------------------------------

TEST(SpaceHrtf, OnASourceToTheRightReachesTheLeftEarLaterAndQuieterOffNoDelay)
{
    const struct {
        bool on;
        float x, z; // where the source is
    } cases[] = {{true, 1.0f, 0.0f}, {false, 0.7071f, -0.7071f}};
    for (const auto &c : cases) {
        bool wasOn = !c.on;
        const Recording heard = record([&](TavEngine &engine) {
            ASSERT_EQ(tsndHrtfIsAvailable(&engine), 1);
            ASSERT_GE(tsndHrtfCount(&engine), 1u);
            ASSERT_NE(tsndHrtfName(&engine, 0), nullptr);
            ASSERT_EQ(tsndHrtfSet(&engine, c.on, -1), 1) << tsndLastError();
            wasOn = tsndHrtfIsOn(&engine) != 0;
            const uint16_t burst = noiseBuffer(engine, 44100, 0.3, 8000.0);
            const uint16_t source = tavSourceAssignStatic(&engine, 1, 0, nullptr, nullptr);
            tavSourceSetBuffer(&engine, source, burst);
            tavBufferRelease(&engine, burst);
            tsndSourceSetPosition(&engine, source, c.x, 0.0f, c.z);
            playThrough(engine, source);
        });
        ASSERT_EQ(heard.error, "");
        EXPECT_EQ(wasOn, c.on);
        const tavtest::SampleRange sound = middleOf(soundSegments(heard.right, 50, 2000).front());
        const double rate = heard.rate;
        const tavtest::LagMatch leftAfterRight =
            tavtest::bestLag(heard.left, heard.right, sound, 80);
        const tavtest::LagMatch rightAfterLeft =
            tavtest::bestLag(heard.right, heard.left, sound, 80);
        const double delayMs = 1000.0 * double(leftAfterRight.lag) / rate;
        const double levelDb =
            dB(tavtest::rmsLevel(heard.left, sound) / tavtest::rmsLevel(heard.right, sound));
        std::printf("HRTF %s, %.0f Hz output: left ear after the right by %.3f ms "
                    "(correlation %.2f), left %+.1f dB\n",
                    c.on ? "on, 90 degrees right" : "off, 45 degrees right", rate, delayMs,
                    leftAfterRight.correlation, levelDb);
        if (c.on) {
            EXPECT_EQ(heard.rate, 44100u) << "the device's configured rate is 22050 Hz";
            EXPECT_GE(delayMs, 0.3);
            EXPECT_LE(delayMs, 0.9);
            EXPECT_LT(levelDb, -3.0);
        } else {
            EXPECT_EQ(leftAfterRight.lag, 0u);
            EXPECT_EQ(rightAfterLeft.lag, 0u);
        }
    }
}

// HRTF on moves the device from its configured 22050 Hz to the data set's
// 44100 Hz; off moves it back.
TEST(SpaceHrtf, OnMovesTheDeviceTo44100AndOffBack)
{
    const Recording heard = record([&](TavEngine &engine) {
        auto rate = [&] {
            ALCint hz = 0;
            alcGetIntegerv(engine.state->device, ALC_FREQUENCY, 1, &hz);
            return hz;
        };
        EXPECT_EQ(rate(), 22050);
        ASSERT_EQ(tsndHrtfSet(&engine, 1, 0), 1);
        EXPECT_EQ(rate(), 44100);
        ASSERT_EQ(tsndHrtfSet(&engine, 0, -1), 1);
        EXPECT_EQ(rate(), 22050);
        EXPECT_EQ(tsndHrtfIsOn(&engine), 0);
        EXPECT_EQ(tsndHrtfSet(&engine, 1, 7), 0) << "a data set beyond the count";
        EXPECT_EQ(tsndLastErrorCode(), TSND_ERROR_BAD_ARGUMENT);
    });
    EXPECT_EQ(heard.rate, 22050u);
}

// --- heard: resamplers ------------------------------------------------------------------------

// Each resampler plays a 22050 Hz sound (1 kHz and 9 kHz) at the device's
// 44100 Hz, and a 44100 Hz sound (1 kHz and 16 kHz) at pitch 1.5, whose
// upper tone (24 kHz) has no place below 22050 Hz. The alias levels are
// relative to the 1 kHz tone: the image of 9 kHz at 13050 Hz, and what
// comes back of 24 kHz at 20100 Hz.
TEST(SpaceResampler, AliasLevelOfEachResampler)
{
    struct Figures {
        std::string name;
        double upsampled = 0, pitched = 0;
    };
    std::vector<Figures> figures;
    const Recording heard = record([&](TavEngine &engine) {
        const uint32_t count = tsndResamplerCount(&engine);
        ASSERT_GE(count, 1u);
        const uint16_t low = toneBuffer(engine, 22050, 0.4, {1000.0, 9000.0});
        const uint16_t high = toneBuffer(engine, 44100, 0.4, {1000.0, 16000.0});
        const uint16_t source = tavSourceAssignStatic(&engine, 1, 0, nullptr, nullptr);
        for (uint32_t r = 0; r < count; ++r) {
            figures.push_back({tsndResamplerName(&engine, r)});
            ASSERT_EQ(tsndSourceSetResampler(&engine, source, int32_t(r)), 1);
            for (uint16_t buffer : {low, high}) {
                tavSourceSetBuffer(&engine, source, buffer);
                tsndSourceSetPitch(&engine, source, buffer == low ? 1.0f : 1.5f);
                playThrough(engine, source);
                tickFor(engine, 0.1);
            }
        }
        tavBufferRelease(&engine, low);
        tavBufferRelease(&engine, high);
    });
    ASSERT_EQ(heard.error, "");
    ASSERT_EQ(heard.rate, 44100u);
    const std::vector<tavtest::SampleRange> parts = soundSegments(heard.left, 50, 2000);
    ASSERT_EQ(parts.size(), 2 * figures.size());
    const std::vector<double> x = heard.leftD();
    for (size_t r = 0; r < figures.size(); ++r) {
        const tavtest::SampleRange up = middleOf(parts[2 * r]),
                                   pitched = middleOf(parts[2 * r + 1]);
        figures[r].upsampled =
            dB(toneAmplitude(x, up, 13050.0, 44100) / toneAmplitude(x, up, 1000.0, 44100));
        figures[r].pitched = dB(toneAmplitude(x, pitched, 20100.0, 44100) /
                                toneAmplitude(x, pitched, 1500.0, 44100));
        std::printf("%-16s 22050 -> 44100 Hz: image %7.1f dB; pitch 1.5: alias %7.1f dB\n",
                    figures[r].name.c_str(), figures[r].upsampled, figures[r].pitched);
    }
    // The default leaves its aliases far below Linear's, OpenAL Soft's own default.
    ASSERT_GT(figures.size(), size_t(TSND_RESAMPLER_DEFAULT));
    const Figures &chosen = figures[TSND_RESAMPLER_DEFAULT], &linear = figures[1];
    EXPECT_LT(chosen.upsampled, -40.0);
    EXPECT_LT(chosen.pitched, -40.0);
    EXPECT_LT(chosen.upsampled, linear.upsampled - 30.0);
    EXPECT_LT(chosen.pitched, linear.pitched - 30.0);
}

// --- HRTF on a PulseAudio sink that says it is headphones ---------------------------

class SpaceKit : public tavtest::EngineTest {
  protected:
    ALint offset(uint16_t source)
    {
        ALint at = 0;
        alGetSourcei(engine.state->sources[source].idSourceAL, AL_SAMPLE_OFFSET, &at);
        return at;
    }
    ALCint deviceRate()
    {
        ALCint rate = 0;
        alcGetIntegerv(engine.state->device, ALC_FREQUENCY, 1, &rate);
        return rate;
    }
    // Ticks for `seconds`; false as soon as the HRTF state is not `on`.
    bool staysAsSet(bool on, double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            tsndTick(&engine);
            if ((tsndHrtfIsOn(&engine) != 0) != on)
                return false;
            std::this_thread::sleep_for(33ms);
        }
        return true;
    }
};

// OpenAL Soft's own choice at start-up is its business (printed); from the
// first tsndHrtfSet on, HRTF is as asked and stays so, and a sound that
// plays through each reset goes on from where it was.
TEST_F(SpaceKit, HrtfSwitchesOnlyWhenAskedAndWhatPlaysGoesOn)
{
    TAV_KIT_REQUIRE();
    // Before the process's first ALC call: OpenAL Soft reads these once.
    setenv("PULSE_SINK", "phones", 1);
    setenv("ALSOFT_CONF", (kitDir() + "/alsoft-phones.conf").c_str(), 1);
    ASSERT_EQ(tavInit(&engine, 2), 1);
    ASSERT_EQ(tsndHrtfIsAvailable(&engine), 1);
    std::printf("on the headphones sink at start-up: HRTF %s (OpenAL Soft's choice), %d Hz\n",
                tsndHrtfIsOn(&engine) ? "on" : "off", deviceRate());

    const uint16_t tone = toneBuffer(engine, 44100, 4.0, {441.0});
    const uint16_t source = tavSourceAssignStatic(&engine, 1, 0, nullptr, nullptr);
    tavSourceSetBuffer(&engine, source, tone);
    tavBufferRelease(&engine, tone);
    tsndSourceSetPosition(&engine, source, 1.0f, 0.0f, 0.0f);
    tavSourcePlay(&engine, source);
    ASSERT_TRUE(staysAsSet(tsndHrtfIsOn(&engine) != 0, 0.3));

    for (bool on : {false, true, false}) {
        const ALint before = offset(source);
        ASSERT_EQ(tsndHrtfSet(&engine, on, -1), 1) << tsndLastError();
        EXPECT_EQ(tsndHrtfIsOn(&engine) != 0, on);
        EXPECT_EQ(deviceRate(), 44100);
        EXPECT_TRUE(staysAsSet(on, 0.6)) << "HRTF switched by itself";
        EXPECT_EQ(tavSourceIsPlaying(&engine, source), 1);
        const ALint after = offset(source);
        std::printf("HRTF %s: the sound went on from frame %d to %d\n", on ? "on" : "off",
                    int(before), int(after));
        EXPECT_GT(after, before) << "what plays was rewound or stopped";
    }
}

// --- tav-play's --reverb and --hrtf -----------------------------------------------------

// What tav-play plays of the burst with `options`: the recording's rate,
// channels and the level of the 250 ms that follow the burst's first 100 ms.
struct PlayerHeard {
    std::string error;
    uint32_t rate = 0;
    uint16_t channels = 0;
    double tail = 0;
};

PlayerHeard playBurst(const std::vector<std::string> &options, const std::string &name)
{
    PlayerHeard heard;
    const std::string dir = tavtest::scratchDir(), burst = dir + "/burst.wav";
    heard.error = writeBurstFile(burst);
    if (!heard.error.empty())
        return heard;
    std::vector<std::string> args{TAV_PLAY};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--wave-out", dir + "/" + name + ".wav", burst});
    tavtest::ChildProcess player(args, dir + "/" + name);
    const int status = player.awaitExit(std::chrono::seconds(20));
    if (status != 0 || player.err().find("Tav ERROR") != std::string::npos) {
        heard.error = "exit " + std::to_string(status) + ": " + player.err();
        return heard;
    }
    const tavtest::WavRecording file = tavtest::readWavByLength(dir + "/" + name + ".wav");
    heard.error = file.error;
    heard.rate = file.sampleRate;
    heard.channels = file.channels;
    if (!heard.error.empty() || file.channels == 0)
        return heard;
    std::vector<int16_t> first;
    for (size_t i = 0; i < file.samples.size(); i += file.channels)
        first.push_back(file.samples[i]);
    const size_t start = tavtest::firstSound(first, 1000);
    const size_t from = start + file.sampleRate / 10, to = from + file.sampleRate / 4;
    if (to > first.size()) {
        heard.error = "the recording is too short";
        return heard;
    }
    heard.tail = tavtest::rmsLevel(first, {from, to});
    return heard;
}

TEST(SpacePlayer, ReverbRingsOnAfterTheSoundAndHrtfGivesStereoAt44100)
{
    const PlayerHeard dry = playBurst({}, "dry");
    const PlayerHeard wet = playBurst({"--reverb", "concert hall", "--hrtf", "on"}, "wet");
    ASSERT_EQ(dry.error, "");
    ASSERT_EQ(wet.error, "");
    std::printf("after the burst: %.1f dry (%u Hz, %u channel(s)), %.1f with --reverb \"concert "
                "hall\" --hrtf on (%u Hz, %u channels)\n",
                dry.tail, dry.rate, unsigned(dry.channels), wet.tail, wet.rate,
                unsigned(wet.channels));
    EXPECT_EQ(dry.tail, 0.0);
    EXPECT_GT(wet.tail, 100.0);
    EXPECT_EQ(wet.rate, 44100u);
    EXPECT_EQ(wet.channels, 2u);
}

} // namespace
