// Choosing the devices on the capture kit's PulseAudio server, whose sinks
// OpenAL lists as "out" (the default; the RIGHT channel of the kit's
// recording), "cap" (the LEFT channel, also the kit's capture source, fed the
// known signal) and "rec"; its sources as "Monitor of cap" (the default),
// "Monitor of out" and "Monitor of rec".
//
// A tone played on a chosen sink is measured in the recording: present in
// that sink's channel, absent from the other. Capture from a chosen source
// holds what that source carries: the known signal, or a tone played on
// "out". Names that do not exist are refused with their own error line, in
// C and in C++; tav-play lists the devices and refuses an unknown one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "kit.h"
#include "scratch.h"
#include "tavelo-audio-ext.h"
#include "tavelo-audio.hpp"
#include "tavelo-sound.h"

namespace {

using namespace std::chrono_literals;

constexpr double kToneHz = 2205.0; // ten samples a period at the kit's rate
constexpr double kToneAmplitude = 8000.0;

struct Device {
    std::string name;
    bool isDefault;
};

void addDevice(void *data, const char *name, uint8_t isDefault)
{
    static_cast<std::vector<Device> *>(data)->push_back({name, isDefault != 0});
}

std::vector<Device> devices(TsndDeviceKind kind)
{
    std::vector<Device> list;
    const uint32_t count = tsndDevicesList(kind, addDevice, &list);
    EXPECT_EQ(count, list.size());
    return list;
}

bool listed(const std::vector<Device> &list, const std::string &name, bool isDefault)
{
    return std::any_of(list.begin(), list.end(), [&](const Device &device) {
        return device.name == name && device.isDefault == isDefault;
    });
}

// The amplitude of the tone in samples[from, from + count): a single-bin
// Fourier transform. The known signal, white at the kit's level (rms 4730),
// reads as a Rayleigh variable of sigma 4730 * sqrt(2 / count): 64 over half
// a second, so that 400 is beyond six sigmas.
double toneAmplitude(const std::vector<int16_t> &samples, size_t from, size_t count)
{
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < count; ++i)
        sum += static_cast<double>(samples[from + i]) *
               std::polar(1.0, -2.0 * M_PI * kToneHz * static_cast<double>(i) / TAV_KIT_RATE);
    return 2.0 * std::abs(sum) / static_cast<double>(count);
}

// The tone's largest amplitude over windows of half a second.
double loudestTone(const std::vector<int16_t> &samples)
{
    const size_t window = TAV_KIT_RATE / 2, hop = TAV_KIT_RATE / 20;
    double loudest = 0.0;
    for (size_t from = 0; from + window <= samples.size(); from += hop)
        loudest = std::max(loudest, toneAmplitude(samples, from, window));
    return loudest;
}

// A second of the tone, looping on a source of `engine`.
uint16_t playTone(TavEngine *engine)
{
    std::vector<int16_t> tone(TAV_KIT_RATE);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(
            std::lround(kToneAmplitude * std::sin(2.0 * M_PI * kToneHz * i / TAV_KIT_RATE)));
    const TavAudioDesc desc{1, 1, 16, TAV_KIT_RATE, 2};
    const uint16_t buffer =
        tavBufferWithData(engine, &desc, tone.data(), static_cast<uint32_t>(2 * tone.size()));
    const uint16_t source = tavSourceAssignStatic(engine, 0, 0, nullptr, nullptr);
    EXPECT_NE(buffer, 0);
    EXPECT_NE(source, 0);
    tavSourceSetBuffer(engine, source, buffer);
    tavBufferRelease(engine, buffer);
    tavSourceSetRepeat(engine, source, 1);
    tavSourcePlay(engine, source);
    return source;
}

void tickFor(TavEngine *engine, std::chrono::milliseconds span)
{
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        tavTick(engine);
        std::this_thread::sleep_for(33ms);
    }
}

TEST(DevicesKit, ListsTheServersSinksAndSourcesWithTheDefaultMarked)
{
    TAV_KIT_REQUIRE();
    const std::vector<Device> playback = devices(TSND_DEVICES_PLAYBACK);
    EXPECT_TRUE(listed(playback, "out", true));
    EXPECT_TRUE(listed(playback, "cap", false));
    EXPECT_TRUE(listed(playback, "rec", false));
    const std::vector<Device> capture = devices(TSND_DEVICES_CAPTURE);
    EXPECT_TRUE(listed(capture, "Monitor of cap", true));
    EXPECT_TRUE(listed(capture, "Monitor of out", false));
    EXPECT_EQ(std::count_if(playback.begin(), playback.end(),
                            [](const Device &device) { return device.isDefault; }),
              1);
    // The C++ header's lists are the same.
    const std::vector<tavelo::device> cpp = tavelo::playback_devices();
    ASSERT_EQ(cpp.size(), playback.size());
    for (size_t i = 0; i < cpp.size(); ++i) {
        EXPECT_EQ(cpp[i].name, playback[i].name);
        EXPECT_EQ(cpp[i].is_default, playback[i].isDefault);
    }
    EXPECT_EQ(tavelo::capture_devices().size(), capture.size());
}

struct SinkCase {
    const char *name;
    const char *device;  // null: the default
    const char *inUse;   // the name reported
    KitRecordChannel heard;
};

class DevicesKitSink : public ::testing::TestWithParam<SinkCase> {};

TEST_P(DevicesKitSink, SoundGoesToTheChosenSink)
{
    TAV_KIT_REQUIRE();
    const SinkCase &c = GetParam();
    TavEngine engine{};
    ASSERT_EQ(tavInitWithDevice(&engine, 0, c.device), 1);
    EXPECT_STREQ(tsndEngineDeviceName(&engine), c.inUse);
    const std::string raw = tavtest::scratchDir() + "/sink-" + c.name + ".raw";
    ASSERT_TRUE(kitRecordStart(raw));
    playTone(&engine);
    tickFor(&engine, 1500ms);
    tavFinalize(&engine);
    ASSERT_TRUE(kitRecordStop());
    const std::vector<int16_t> stereo = kitReadRaw(raw);
    const KitRecordChannel other =
        c.heard == KIT_REC_PLAYBACK ? KIT_REC_CAPTURE_INPUT : KIT_REC_PLAYBACK;
    const double heard = loudestTone(kitRecordChannel(stereo, c.heard));
    const double elsewhere = loudestTone(kitRecordChannel(stereo, other));
    EXPECT_GT(heard, 0.8 * kToneAmplitude) << "the tone is missing from its sink";
    EXPECT_LT(elsewhere, 0.05 * kToneAmplitude) << "the tone reached the other sink";
    std::printf("%s: tone amplitude %.0f in its sink, %.0f in the other\n", c.name, heard,
                elsewhere);
}

INSTANTIATE_TEST_SUITE_P(
    Sinks, DevicesKitSink,
    ::testing::Values(SinkCase{"Default", nullptr, "out", KIT_REC_PLAYBACK},
                      SinkCase{"Out", "out", "out", KIT_REC_PLAYBACK},
                      SinkCase{"Cap", "cap", "cap", KIT_REC_CAPTURE_INPUT}),
    [](const ::testing::TestParamInfo<SinkCase> &info) { return std::string(info.param.name); });

void keepChunk(TavEngine *, void *data, TavAudioDesc, void *samples, uint32_t, uint32_t frames)
{
    auto *kept = static_cast<std::vector<int16_t> *>(data);
    const auto *first = static_cast<const int16_t *>(samples);
    kept->insert(kept->end(), first, first + frames);
}

struct SourceCase {
    const char *name;
    const char *device;
    bool knownSignal; // else the tone played on "out"
};

class DevicesKitSource : public ::testing::TestWithParam<SourceCase> {};

TEST_P(DevicesKitSource, CaptureComesFromTheChosenSource)
{
    TAV_KIT_REQUIRE();
    const SourceCase &c = GetParam();
    TavEngine engine{};
    ASSERT_EQ(tavInitWithDevice(&engine, 0, nullptr), 1);
    if (!c.knownSignal)
        playTone(&engine);
    std::vector<int16_t> captured;
    const TavAudioDesc mono{1, 1, 16, TAV_KIT_RATE, 2};
    ASSERT_EQ(tavCaptureInitWithDevice(&engine, c.device, &mono, 8, 2205, keepChunk, &captured),
              1);
    EXPECT_STREQ(tsndEngineCaptureDeviceName(&engine), c.device);
    ASSERT_EQ(tavCaptureStart(&engine), 1);
    tickFor(&engine, 1200ms);
    tavFinalize(&engine);
    ASSERT_GE(captured.size(), static_cast<size_t>(TAV_KIT_RATE / 2));
    // Past the first chunk, which may hold what the source had before.
    const std::vector<int16_t> steady(captured.begin() + 2205, captured.end());
    const long offset = kitFindSignalOffset(steady.data(), steady.size());
    if (c.knownSignal) {
        ASSERT_GE(offset, 0) << "the known signal is not in the capture";
        EXPECT_EQ(kitSignalMismatches(steady.data(), steady.size(), static_cast<uint32_t>(offset)),
                  0u)
            << "of " << steady.size() << " samples from offset " << offset;
    } else {
        EXPECT_LT(offset, 0) << "the known signal came from the wrong source";
        EXPECT_GT(loudestTone(steady), 0.8 * kToneAmplitude);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, DevicesKitSource,
    ::testing::Values(SourceCase{"CapMonitor", "Monitor of cap", true},
                      SourceCase{"OutMonitor", "Monitor of out", false}),
    [](const ::testing::TestParamInfo<SourceCase> &info) { return std::string(info.param.name); });

void keepLine(void *data, TavLogLevel, const char *line)
{
    static_cast<std::vector<std::string> *>(data)->push_back(line);
}

TEST(DevicesKit, NamesThatDoNotExistAreRefusedWithTheirOwnError)
{
    TAV_KIT_REQUIRE();
    std::vector<std::string> lines;
    tavSetLogSink(keepLine, &lines);
    TavEngine engine{};
    EXPECT_EQ(tavInitWithDevice(&engine, 0, "no such sink"), 0);
    EXPECT_EQ(engine.state, nullptr);
    ASSERT_EQ(tavInitWithDevice(&engine, 0, nullptr), 1);
    const TavAudioDesc mono{1, 1, 16, TAV_KIT_RATE, 2};
    EXPECT_EQ(tavCaptureInitWithDevice(&engine, "no such source", &mono, 4, 441, nullptr, nullptr),
              0);
    EXPECT_EQ(engine.state->captureDevice, nullptr);
    EXPECT_STREQ(tsndEngineCaptureDeviceName(&engine), "");
    tavFinalize(&engine);
    tavSetLogSink(nullptr, nullptr);
    const std::vector<std::string> expected{
        "Tav ERROR, tavInitWithDevice, \"no such sink\": no such playback device",
        "Tav ERROR, tavCaptureInitWithDevice, \"no such source\": no such capture device",
        "Tav WARNING, tavFinalize, forced elimination of 0 sources and 0 buffers.",
    };
    EXPECT_EQ(lines, expected);

    // C++: the start's error carries the kind.
    tavelo::engine unknown(0, "no such sink");
    EXPECT_FALSE(unknown);
    EXPECT_EQ(unknown.start_error(), tavelo::error::not_found);
    EXPECT_STREQ(tavelo::error_name(unknown.start_error()), "not found");
    tavelo::engine chosen(0, "cap");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen.start_error(), tavelo::error::ok);
    EXPECT_STREQ(chosen.device_name(), "cap");
    EXPECT_FALSE(chosen.open_capture(mono, 4, 441, [](const tavelo::capture_chunk &) {},
                                     "no such source"));
    EXPECT_TRUE(chosen.open_capture(mono, 4, 441, [](const tavelo::capture_chunk &) {},
                                    "Monitor of out"));
    EXPECT_STREQ(chosen.capture_device_name(), "Monitor of out");
}

TEST(DevicesKit, PlayerListsAndChoosesDevices)
{
    TAV_KIT_REQUIRE();
    const std::string base = tavtest::scratchDir() + "/player";
    tavtest::ChildProcess list({TAV_PLAY, "--list-devices"}, base + "-list");
    ASSERT_EQ(list.awaitExit(30s), 0) << list.err();
    EXPECT_NE(list.out().find("playback devices:\n  out (default)\n"), std::string::npos)
        << list.out();
    EXPECT_NE(list.out().find("capture devices:\n  Monitor of cap (default)\n"), std::string::npos)
        << list.out();
    EXPECT_EQ(list.err(), "");

    tavtest::ChildProcess unknown({TAV_PLAY, "--device", "no such sink", TAV_DEMO_MUSIC},
                                  base + "-unknown");
    EXPECT_EQ(unknown.awaitExit(30s), 3);
    EXPECT_EQ(unknown.err().rfind(
                  "Tav ERROR, tavInitWithDevice, \"no such sink\": no such playback device\n", 0),
              0u)
        << unknown.err();

    tavtest::ChildProcess chosen(
        {TAV_PLAY, "--verbose", "--device", "cap", "--seek", "5.5", TAV_DEMO_MUSIC},
        base + "-chosen");
    EXPECT_EQ(chosen.awaitExit(30s), 0) << chosen.err();
    EXPECT_EQ(chosen.out().rfind("device: cap\n", 0), 0u) << chosen.out();
}

} // namespace
