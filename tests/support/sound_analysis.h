// Reading and measuring recorded sound, for the tests that listen to what the
// demos play: 16-bit WAV files read by their length, level, frequency,
// silence, and the lag at which one recording best matches another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavtest {

// A 16-bit integer PCM WAV file as it lies on disk (plain or extensible
// format tag). The samples run from the start of the "data" chunk to the end
// of the file, whatever its header declares: OpenAL Soft's wave-file writer
// puts the sizes into the header only when its device is closed, so the file
// of a process that was killed declares wrong ones.
struct WavRecording {
    std::string error; // empty when the file could be read
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint64_t fileBytes = 0;
    uint32_t riffBytes = 0;       // as declared in the RIFF header
    uint64_t dataOffset = 0;      // where the first sample lies
    uint32_t dataBytes = 0;       // as declared in the "data" chunk's header
    std::vector<int16_t> samples; // interleaved frames

    // The header's sizes describe the file as it is.
    bool sizesMatchFile() const;
};

WavRecording readWavByLength(const std::string &path);

// A half-open range [from, to) of sample positions.
struct SampleRange {
    size_t from;
    size_t to;
};

// Index of the first sample whose magnitude exceeds `threshold`, or the
// size when there is none.
size_t firstSound(const std::vector<int16_t> &samples, int threshold = 0);

// The longest run of consecutive samples in `range` whose magnitude is at
// most `threshold`.
size_t longestQuietRun(const std::vector<int16_t> &samples, SampleRange range, int threshold);

double rmsLevel(const std::vector<int16_t> &samples, SampleRange range);
int peakLevel(const std::vector<int16_t> &samples, SampleRange range);

// Frequency in Hz from the rising zero crossings in `range` (placed between
// samples by linear interpolation); 0 with fewer than two crossings.
double zeroCrossingFrequency(const std::vector<int16_t> &samples, SampleRange range,
                             double sampleRate);

// The normalised cross-correlation of played[t] with reference[t - lag] for
// t in `range` (reference taken as 0 outside its samples); 0 when either side
// is silent.
double correlationAtLag(const std::vector<int16_t> &played, const std::vector<int16_t> &reference,
                        SampleRange range, size_t lag);

struct LagMatch {
    size_t lag;         // in samples: played[t] follows reference[t - lag]
    double correlation; // normalised cross-correlation at that lag
};

// The lag in [0, maxLag] at which played[t], t in `range`, best matches
// reference[t - lag] by normalised cross-correlation.
LagMatch bestLag(const std::vector<int16_t> &played, const std::vector<int16_t> &reference,
                 SampleRange range, size_t maxLag);

} // namespace tavtest
