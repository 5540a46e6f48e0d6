/*
 * Compares what the engine plays with an independent decode of the same file. Fixtures are written
 * once to a scratch directory; libsndfile and soxr turn one into the 16-bit samples the output
 * should hold, while the engine plays into out.wav, which is read back once it has shut down. The
 * recording then goes to an exact comparison, directly or after silent gaps are cut out of it.
 * Errors travel inside the recording, so the comparison reports a run that did not start or did
 * not finish.
 */
#include "sound_check.h"

#include <AL/al.h>
#include <sndfile.h>
#include <soxr.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "scratch.h"
#include "sound_analysis.h"

namespace tsndtest {

// The name holds the duration in whole milliseconds, so 1.5 s gives "-1500ms", and an existing
// file is reused without a look at its contents. A fixture whose sound changes under the same name
// therefore needs an empty scratch directory.
std::string fixturePath(const SoundFixture &fixture, double seconds)
{
    const std::string path = tavtest::scratchDir() + "/" + fixture.name + "-" +
                             std::to_string(std::lround(seconds * 1000)) + "ms" +
                             fixture.extension;
    if (FILE *existing = std::fopen(path.c_str(), "rb")) {
        std::fclose(existing);
        return path;
    }
    // A failed write is recorded as a non-fatal failure and the path is still returned, so the
    // caller goes on.
    const std::string error = writeSoundFixture(fixture, seconds, path);
    EXPECT_EQ(error, "") << "writing " << path;
    return path;
}

namespace {

// Full scale is 32768, so -1.0 fits exactly while 1.0 is clipped to 32767. NaN is tested first
// because it would fail both range comparisons and reach lrint. In the default rounding mode ties
// go to even: 2.5 becomes 2, 3.5 becomes 4.
int16_t toSample(double value)
{
    const double scaled = value * 32768.0;
    if (std::isnan(scaled))
        return 0;
    if (scaled >= 32767.0)
        return 32767;
    if (scaled <= -32768.0)
        return -32768;
    return static_cast<int16_t>(std::lrint(scaled));
}

// Left and right weights of each speaker of a six-channel file (libsndfile
// names WAVEX's front speakers plain left, right and centre). The weights
// are 32-bit floats, as the library keeps them: the double 0.7071 would
// round about one sample in ten thousand the other way.
struct Speaker {
    int position; // SF_CHANNEL_MAP_*
    float left, right;
};
constexpr float kSide = 0.7071f;
// The LFE adds nothing to the mix but needs its row, or the channels after it would take the wrong
// weights. A position may appear only once, since the lookup adds a speaker for each matching row.
constexpr Speaker kSpeakers[] = {
    {SF_CHANNEL_MAP_FRONT_LEFT, 1.0f, 0.0f},    {SF_CHANNEL_MAP_LEFT, 1.0f, 0.0f},
    {SF_CHANNEL_MAP_FRONT_RIGHT, 0.0f, 1.0f},   {SF_CHANNEL_MAP_RIGHT, 0.0f, 1.0f},
    {SF_CHANNEL_MAP_FRONT_CENTER, kSide, kSide}, {SF_CHANNEL_MAP_CENTER, kSide, kSide},
    {SF_CHANNEL_MAP_LFE, 0.0f, 0.0f},           {SF_CHANNEL_MAP_REAR_LEFT, kSide, 0.0f},
    {SF_CHANNEL_MAP_REAR_RIGHT, 0.0f, kSide}};

// The speakers of a six-channel file's channels in its order: its channel
// map, or without one the order its format defines (the Vorbis channel order;
// WAVE_FORMAT_EXTENSIBLE's, which plain WAV and FLAC follow).
std::vector<Speaker> sixChannelSpeakers(SNDFILE *file, const SF_INFO &info)
{
    constexpr int kWav[6] = {SF_CHANNEL_MAP_FRONT_LEFT,   SF_CHANNEL_MAP_FRONT_RIGHT,
                             SF_CHANNEL_MAP_FRONT_CENTER, SF_CHANNEL_MAP_LFE,
                             SF_CHANNEL_MAP_REAR_LEFT,    SF_CHANNEL_MAP_REAR_RIGHT};
    constexpr int kVorbis[6] = {SF_CHANNEL_MAP_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_CENTER,
                                SF_CHANNEL_MAP_FRONT_RIGHT, SF_CHANNEL_MAP_REAR_LEFT,
                                SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_LFE};
    int positions[6] = {};
    if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, positions, sizeof positions) != SF_TRUE) {
        const int *order = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG ? kVorbis : kWav;
        std::copy(order, order + 6, positions);
    }
    std::vector<Speaker> speakers;
    // The result is indexed by channel number. An unknown position adds no entry and moves the
    // later ones up, which the size check reports.
    for (int position : positions)
        for (const Speaker &speaker : kSpeakers)
            if (speaker.position == position)
                speakers.push_back(speaker);
    EXPECT_EQ(speakers.size(), 6u) << "a speaker the reference does not know";
    return speakers;
}

} // namespace

// Here from counts frames at the output rate, not the file's, and its start must lie within the
// file. If the file does not open, the failure is recorded and the reference comes back without
// samples.
Reference referenceDecode(const std::string &path, uint64_t from)
{
    Reference reference;
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        ADD_FAILURE() << "libsndfile cannot open " << path << ": " << sf_strerror(nullptr);
        return reference;
    }
    std::vector<float> raw(static_cast<size_t>(info.frames) * info.channels);
    const sf_count_t got = sf_readf_float(file, raw.data(), info.frames);
    std::vector<Speaker> speakers;
    // The channel map is asked from the open handle, so this has to come before sf_close.
    if (info.channels > 2) {
        EXPECT_EQ(info.channels, 6) << "the reference downmixes six channels only";
        if (info.channels == 6)
            speakers = sixChannelSpeakers(file, info);
    }
    sf_close(file);
    EXPECT_EQ(got, info.frames) << path;

    const int channels = info.channels == 1 ? 1 : 2;
    std::vector<float> mixed(static_cast<size_t>(info.frames) * channels);
    for (sf_count_t f = 0; f < info.frames; ++f) {
        if (info.channels <= 2) {
            for (int c = 0; c < channels; ++c)
                mixed[f * channels + c] = raw[f * info.channels + c];
            continue;
        }
        double left = 0.0, right = 0.0;
        // With a channel count other than six the speakers are empty and the frame stays silent;
        // the failure is already recorded by then.
        for (size_t c = 0; c < speakers.size(); ++c) {
            // The product of two floats is exact in double, so the rounding is left to the sum and
            // the cast. Nothing is clipped yet: front left, centre and rear left at full scale add
            // up to 2.4142, which toSample limits at the end.
            left += static_cast<double>(speakers[c].left) * raw[f * 6 + c];
            right += static_cast<double>(speakers[c].right) * raw[f * 6 + c];
        }
        mixed[f * 2] = static_cast<float>(left);
        mixed[f * 2 + 1] = static_cast<float>(right);
    }

    int rate = info.samplerate;
    int factor = 1;
    // 192000 goes to 96000 and then 48000 with factor 4; 44100 is left alone. rowName repeats this
    // halving and must stay in step with it.
    while (rate > 65535) {
        rate = (rate + 1) / 2;
        factor *= 2;
    }
    // One output frame stands for factor file frames: from 1000 in a 192000 Hz file skips 4000.
    // The cut comes before resampling, so the filter starts at that frame without having heard the
    // earlier sound.
    const size_t firstFileFrame = static_cast<size_t>(from) * factor;
    mixed.erase(mixed.begin(), mixed.begin() + static_cast<long>(firstFileFrame * channels));
    if (factor > 1) {
        const size_t inFrames = mixed.size() / channels;
        // Rounds up, so a last incomplete group still gives a frame: 5 input frames at factor 2
        // make 3.
        const size_t outFrames = (inFrames + factor - 1) / factor;
        std::vector<float> resampled(outFrames * channels, 0.0f);
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        size_t done = 0;
        const soxr_error_t error =
            soxr_oneshot(info.samplerate, rate, channels, mixed.data(), inFrames, nullptr,
                         resampled.data(), outFrames, &done, &io, &quality, &runtime);
        EXPECT_EQ(error, nullptr) << path;
        mixed.swap(resampled);
    }
    reference.channels = channels;
    reference.sampleRate = rate;
    reference.samples.reserve(mixed.size());
    for (float value : mixed)
        reference.samples.push_back(toSample(value));
    return reference;
}

std::string outputOf(int channels, int sampleRate)
{
    return std::to_string(channels) + "x" + std::to_string(sampleRate);
}

// googletest accepts only letters, digits and underscores in parameterized test names, hence the
// replaced hyphens. A six-channel 96000 Hz fixture "a-b" becomes "a_b_2x48000".
std::string rowName(const SoundFixture &fixture)
{
    int rate = fixture.sampleRate;
    while (rate > 65535)
        rate = (rate + 1) / 2;
    std::string name = std::string(fixture.name) + "_" + outputOf(fixture.channels == 1 ? 1 : 2, rate);
    for (char &c : name)
        if (c == '-')
            c = '_';
    return name;
}

void PrintTo(const SoundFixture &fixture, std::ostream *os)
{
    *os << fixture.name;
}

// The condition is tested before each tick, so nothing is ticked if it already holds. Running out
// of time is not reported; the caller has to test its condition again.
void tickUntil(TavEngine &engine, const std::function<bool()> &done, double maxSeconds,
               void (*tick)(TavEngine *))
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(maxSeconds);
    while (!done() && std::chrono::steady_clock::now() < end) {
        tick(&engine);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The untyped pointer must be a StreamEnd that outlives the stream. Calls are counted so that a
// repeated end shows, and a null message is stored as empty because std::string cannot be built
// from null.
void noteStreamEnd(TavEngine *, void *streamEnd, TsndStream *, uint8_t reason, const char *message)
{
    StreamEnd &end = *static_cast<StreamEnd *>(streamEnd);
    ++end.count;
    end.reason = reason;
    end.message = message ? message : "";
}

Played playThroughWaveWriter(const std::function<void(TavEngine &)> &start,
                             const std::function<bool(TavEngine &)> &playing, double maxSeconds,
                             void (*tick)(TavEngine *))
{
    Played played;
    TavEngine engine{};
    if (!tavInit(&engine, 4)) {
        played.error = "the engine did not start on the wave-file writer";
        // A failed start may leave state behind, and only then is there something to finalize.
        if (engine.state)
            tavFinalize(&engine);
        return played;
    }
    start(engine);
    tickUntil(engine, [&] { return !playing(engine); }, maxSeconds, tick);
    if (playing(engine))
        played.error = "still playing after " + std::to_string(maxSeconds) + " s";
    // The engine is shut down before the file is read, as out.wav may still grow while it runs.
    tavFinalize(&engine);
    const tavtest::WavRecording recording =
        tavtest::readWavByLength(tavtest::scratchDir() + "/out.wav");
    // The first error wins: a timeout is not replaced by a reading error, and the samples are
    // handed over in either case.
    if (played.error.empty())
        played.error = recording.error;
    played.channels = recording.channels;
    played.samples = recording.samples;
    return played;
}

// Silence before the first and after the last sound is kept; only inner runs of at least minFrames
// are dropped. With mono 0 0 5 0 0 0 7 0 and minFrames 3 the result is 0 0 5 7 0, one gap, longest
// 3. minFrames must be at least 1, or an empty run would count as a gap.
Gaps joinedAtGaps(const Played &played, size_t minFrames)
{
    Gaps gaps;
    gaps.joined = played;
    const std::vector<int16_t> &in = played.samples;
    // A run that failed may have no channel count, and zero would divide by zero below.
    const size_t ch = static_cast<size_t>(std::max(played.channels, 1));
    const size_t frames = in.size() / ch;
    const auto silent = [&](size_t frame) {
        for (size_t c = 0; c < ch; ++c)
            if (in[frame * ch + c] != 0)
                return false;
        return true;
    };
    // In a fully silent recording first reaches last, so the main loop is skipped and the samples
    // are copied unchanged.
    size_t first = 0, last = frames;
    while (first < frames && silent(first))
        ++first;
    while (last > first && silent(last - 1))
        --last;
    std::vector<int16_t> out(in.begin(), in.begin() + static_cast<long>(first * ch));
    for (size_t f = first; f < last;) {
        size_t run = 0;
        while (f + run < last && silent(f + run))
            ++run;
        if (run >= minFrames) {
            ++gaps.count;
            gaps.longest = std::max(gaps.longest, run);
        } else {
            // Shorter silence belongs to the sound and is copied back.
            out.insert(out.end(), in.begin() + static_cast<long>(f * ch),
                       in.begin() + static_cast<long>((f + run) * ch));
        }
        f += run;
        while (f < last && !silent(f)) {
            out.insert(out.end(), in.begin() + static_cast<long>(f * ch),
                       in.begin() + static_cast<long>((f + 1) * ch));
            ++f;
        }
    }
    out.insert(out.end(), in.begin() + static_cast<long>(last * ch), in.end());
    gaps.joined.samples = std::move(out);
    return gaps;
}

::testing::AssertionResult playedExactlyButOneGap(const Played &played,
                                                  const std::vector<int16_t> &expected)
{
    // Gaps are cut from the recording only, so the expected samples must not contain 64 silent
    // frames in a row between sounds.
    const Gaps gaps = joinedAtGaps(played, 64);
    if (gaps.count > 1)
        return ::testing::AssertionFailure() << gaps.count << " silent gaps in the sound";
    return playedExactly(gaps.joined, expected);
}

// Polls OpenAL for up to a second without ticking the engine. The count covers buffers that are
// finished but not yet unqueued, so it must be read before they are taken off the queue.
bool waitForPlayedBuffer(TavEngine &engine, uint16_t sourceIndex)
{
    const ALuint source = engine.state->sources[sourceIndex].idSourceAL;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) {
        ALint processed = 0;
        alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
        if (processed > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

::testing::AssertionResult playedExactly(const Played &played,
                                         const std::vector<int16_t> &expected, int tolerance)
{
    const auto same = [tolerance](int16_t a, int16_t b) { return std::abs(a - b) <= tolerance; };
    if (!played.error.empty())
        return ::testing::AssertionFailure() << played.error;
    const size_t out = played.samples.size(), want = expected.size();
    if (out < want)
        return ::testing::AssertionFailure()
               << "played " << out << " samples, fewer than the " << want << " expected";
    const std::vector<int16_t> &s = played.samples;
    size_t firstSound = 0;
    while (firstSound < out && s[firstSound] == 0)
        ++firstSound;
    // The sound begins where the engine started the source, at some whole
    // frame: the start at which the expected samples fit exactly.
    const size_t ch = static_cast<size_t>(played.channels);
    // The expected samples may begin with zeros, so the start can lie before the first sound, but
    // not after it. In stereo, 0 0 0 0 0 9 against 0 9 has its first sound at sample 5 and fits at
    // 4. The channel count must not be zero here, or the step would not advance.
    for (size_t at = 0; at + want <= out && at <= firstSound; at += ch) {
        if (!std::equal(expected.begin(), expected.end(), s.begin() + static_cast<long>(at), same))
            continue;
        for (size_t i = 0; i < at; ++i)
            if (s[i] != 0)
                return ::testing::AssertionFailure() << "sound before the start, at " << i;
        for (size_t i = at + want; i < out; ++i)
            if (s[i] != 0)
                return ::testing::AssertionFailure()
                       << "sound after the end: sample " << i - at << " of the output from its "
                       << "start is " << s[i] << ", " << want << " expected";
        return ::testing::AssertionSuccess();
    }
    // Diagnose from the first sound: where does it first differ?
    size_t at = firstSound - firstSound % ch, i = 0;
    while (at + i < out && i < want && same(s[at + i], expected[i]))
        ++i;
    return ::testing::AssertionFailure()
           << "the expected " << want << " samples are nowhere; from the first sound (sample "
           << at << ") they agree for " << i << " samples"
           << (i < want && at + i < out
                   ? ", then " + std::to_string(s[at + i]) + " instead of " +
                         std::to_string(expected[i])
                   : std::string());
}

} // namespace tsndtest
