// The capture kit itself, through raw OpenAL Soft (no engine): what the kit
// feeds is what a capture device delivers, sample for sample, and what OpenAL
// plays comes out in the playback channel of the kit's recording, untouched.
#include "../support/kit.h"
#include "../support/sound_analysis.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using tavtest::firstSound;

constexpr ALCsizei kRate = TAV_KIT_RATE;
// Generous bound for anything that runs in real time: under load the kit
// catches up in bursts.
constexpr auto kDeadline = std::chrono::seconds(10);

void pause10ms() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

TEST(AudioKit, CaptureDeliversTheKnownSignalSampleExact)
{
    TAV_KIT_REQUIRE();
    ALCdevice *device = alcCaptureOpenDevice(nullptr, kRate, AL_FORMAT_MONO16, kRate / 5);
    ASSERT_NE(device, nullptr) << "the kit offers no capture device";
    alcCaptureStart(device);

    // One second, read as it arrives so that the 200 ms device buffer never
    // overflows.
    std::vector<int16_t> captured;
    const auto deadline = Clock::now() + kDeadline;
    while (captured.size() < static_cast<size_t>(kRate) && Clock::now() < deadline) {
        ALCint available = 0;
        alcGetIntegerv(device, ALC_CAPTURE_SAMPLES, 1, &available);
        if (available > 0) {
            const size_t had = captured.size();
            captured.resize(had + static_cast<size_t>(available));
            alcCaptureSamples(device, captured.data() + had, available);
        }
        pause10ms();
    }
    alcCaptureStop(device);
    EXPECT_TRUE(alcCaptureCloseDevice(device));
    ASSERT_GE(captured.size(), static_cast<size_t>(kRate)) << "capture stalled";

    const long offset = kitFindSignalOffset(captured.data(), captured.size());
    ASSERT_GE(offset, 0) << "the first captured samples are not from the known signal";
    EXPECT_EQ(kitSignalMismatches(captured.data(), captured.size(), static_cast<uint32_t>(offset)),
              0u)
        << "captured " << captured.size() << " samples from signal sample " << offset;
}

// A cosine starts at its peak, so the first non-zero sample of the playback
// channel is the tone's first sample.
std::vector<int16_t> tone(double hertz, double seconds, double peak)
{
    std::vector<int16_t> samples(static_cast<size_t>(seconds * kRate));
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = static_cast<int16_t>(std::lround(peak * std::cos(2.0 * M_PI * hertz * i / kRate)));
    return samples;
}

// Records the kit's channels into `path` while `samples` play once from a
// mono source at gain 1, until the whole sound and 100 ms of silence after it
// are in the recording, and returns the recording. The device stays open
// until then: closing it drops what the server has not played yet.
std::vector<int16_t> recordPlaying(const std::vector<int16_t> &samples, const std::string &path)
{
    std::vector<int16_t> recording;
    ALCdevice *device = alcOpenDevice(nullptr);
    ALCcontext *context = device != nullptr ? alcCreateContext(device, nullptr) : nullptr;
    if (context == nullptr || !alcMakeContextCurrent(context)) {
        ADD_FAILURE() << "the kit offers no playback device";
        if (device != nullptr)
            alcCloseDevice(device);
        return recording;
    }
    if (!kitRecordStart(path))
        ADD_FAILURE() << "the recorder did not start";
    ALuint buffer = 0, source = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, samples.data(),
                 static_cast<ALsizei>(samples.size() * sizeof(int16_t)), kRate);
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcePlay(source);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);

    const auto deadline = Clock::now() + kDeadline;
    for (;;) {
        pause10ms();
        recording = kitReadRaw(path);
        const std::vector<int16_t> playback = kitRecordChannel(recording, KIT_REC_PLAYBACK);
        if (playback.size() >= firstSound(playback) + samples.size() + kRate / 10)
            break;
        if (Clock::now() >= deadline) {
            ADD_FAILURE() << "the sound did not reach the recording";
            break;
        }
    }
    EXPECT_TRUE(kitRecordStop());
    alDeleteSources(1, &source);
    alDeleteBuffers(1, &buffer);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
    return kitReadRaw(path);
}

TEST(AudioKit, PlaybackLandsUntouchedInThePlaybackChannelOfTheRecording)
{
    TAV_KIT_REQUIRE();
    const std::vector<int16_t> played = tone(1000.0, 0.25, 6000.0);
    const std::vector<int16_t> recording = recordPlaying(played, "selftest-recording.raw");

    const std::vector<int16_t> playback = kitRecordChannel(recording, KIT_REC_PLAYBACK);
    const size_t start = firstSound(playback);
    ASSERT_GE(playback.size(), start + played.size());
    const auto toneBegin = playback.begin() + static_cast<long>(start);
    const auto toneEnd = toneBegin + static_cast<long>(played.size());
    EXPECT_EQ(std::vector<int16_t>(toneBegin, toneEnd), played);
    EXPECT_TRUE(std::all_of(toneEnd, playback.end(), [](int16_t s) { return s == 0; }))
        << "sound after the tone";

    // The other channel carries the capture input: the known signal, whole.
    const std::vector<int16_t> input = kitRecordChannel(recording, KIT_REC_CAPTURE_INPUT);
    const long offset = kitFindSignalOffset(input.data(), input.size());
    ASSERT_GE(offset, 0) << "the capture input channel does not carry the known signal";
    EXPECT_EQ(kitSignalMismatches(input.data(), input.size(), static_cast<uint32_t>(offset)), 0u);
}

} // namespace
