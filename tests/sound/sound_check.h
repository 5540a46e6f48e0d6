// Helpers of the companion library's tests: fixtures written into the run's
// scratch folder, the reference decode a file must come out as, and what the
// engine played through OpenAL Soft's bit-exact wave-file writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sound_fixtures.h"
#include "tavelo-sound.h"

namespace tsndtest {

// Seconds of the fixtures the playback tests use: five and a half buffers of
// a stream, so that the loop seam falls inside one.
constexpr double kFixtureSeconds = 0.55;

// The fixture written once per run into the scratch folder; its path.
std::string fixturePath(const SoundFixture &fixture, double seconds = kFixtureSeconds);

// What the engine is to be given for a file, decoded here independently:
// libsndfile's float samples; six channels (in the order of the file's
// channel map, else of its format) downmixed as
// left = FL + 0.7071 (FC + BL), right = FR + 0.7071 (FC + BR); rates above
// 65535 Hz halved by libsoxr (high quality, one thread); each sample
// round(x * 32768) saturated to 16 bits. Interleaved frames, from the engine
// frame `from` on: for a resampled file, the resampling of the file as if it
// began at file frame from x factor (what a stream sought there plays).
struct Reference {
    int channels = 0;
    int sampleRate = 0;
    std::vector<int16_t> samples;
    uint64_t frames() const { return samples.size() / static_cast<uint64_t>(channels); }
};
Reference referenceDecode(const std::string &path, uint64_t from = 0);

// The output configuration a run's wave writer has, as a test-name suffix:
// "1x22050", "2x22050" or "2x48000" (channels x rate).
std::string outputOf(int channels, int sampleRate);

// An engine on the wave-file writer: `play` runs between tavInit and
// tavFinalize; then the writer's file is read. Ticks every few milliseconds
// while `playing` says so (at most `maxSeconds`).
struct Played {
    std::string error;
    int channels = 0;
    std::vector<int16_t> samples; // interleaved frames as written
};
Played playThroughWaveWriter(const std::function<void(TavEngine &)> &start,
                             const std::function<bool(TavEngine &)> &playing,
                             double maxSeconds = 10.0, void (*tick)(TavEngine *) = tsndTick);

// Checks that `played` holds exactly `expected` (interleaved, same channel
// count; each sample within `tolerance`) from some frame on, with silence
// before and after.
::testing::AssertionResult playedExactly(const Played &played,
                                         const std::vector<int16_t> &expected, int tolerance = 0);

// Ticks `engine` (tsndTick) every few milliseconds until `done` or `maxSeconds`.
void tickUntil(TavEngine &engine, const std::function<bool()> &done, double maxSeconds,
               void (*tick)(TavEngine *) = tsndTick);

// How a stream ended, noted by noteStreamEnd (its end callback).
struct StreamEnd {
    int count = 0;
    uint8_t reason = 0;
    std::string message;
};
void noteStreamEnd(TavEngine *engine, void *streamEnd, TsndStream *stream, uint8_t reason,
                   const char *message);

// The silent runs of at least `minFrames` frames inside a recording (after
// its first sound, before its last), and the recording without them.
struct Gaps {
    size_t count = 0;
    size_t longest = 0; // frames
    Played joined;
};
Gaps joinedAtGaps(const Played &played, size_t minFrames);

// playedExactly on `played` with at most one silent gap (64 frames or more)
// taken out: the moment looping is turned off on a playing stream, which
// freezes the source while its queue is made again (OpenAL takes buffers
// off only a stopped source); a mixing period that falls in that moment is
// silent.
::testing::AssertionResult playedExactlyButOneGap(const Played &played,
                                                  const std::vector<int16_t> &expected);

// Waits (up to a second, without ticking) until OpenAL reports a played
// buffer on the engine source's queue (AL_BUFFERS_PROCESSED > 0). False
// when none came.
bool waitForPlayedBuffer(TavEngine &engine, uint16_t sourceIndex);

// The name gtest gives a fixture's row, with its output configuration.
std::string rowName(const SoundFixture &fixture);
// How gtest shows a fixture in a failure: by its name.
void PrintTo(const SoundFixture &fixture, std::ostream *os);

} // namespace tsndtest
