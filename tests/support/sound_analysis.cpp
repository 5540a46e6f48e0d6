/*
 * Turns a recorded WAV file into samples and measures them. readWavByLength walks the chunks,
 * takes the format from "fmt " and reads samples from "data" to the end of the file; a problem is
 * reported in the record's error text. The measuring functions work on sample positions, not
 * frames, and index the measured samples unchecked, so a range must lie inside them.
 * correlationAtLag computes one lag directly, while bestLag gets a whole span of lags from one
 * pass through the FFT.
 */
#include "sound_analysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tavtest {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;

// Little-endian and unchecked: the caller makes sure both bytes exist. Bytes 0x22 0x56 give
// 0x5622, which is 22050.
uint32_t le16(const std::vector<uint8_t> &bytes, uint64_t at)
{
    return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8);
}

uint32_t le32(const std::vector<uint8_t> &bytes, uint64_t at)
{
    return le16(bytes, at) | le16(bytes, at + 2) << 16;
}

bool idIs(const std::vector<uint8_t> &bytes, uint64_t at, const char *id)
{
    return std::equal(id, id + 4, bytes.begin() + static_cast<long>(at));
}

// Reads the "fmt " body at `at`; returns an error text or "".
std::string readFormat(const std::vector<uint8_t> &bytes, uint64_t at, uint32_t size,
                       WavRecording &wav)
{
    if (size < 16)
        return "the \"fmt \" chunk is shorter than 16 bytes";
    uint32_t tag = le16(bytes, at);
    // The extensible form names its real format in the first two bytes of
    // its sub-format GUID.
    if (tag == kFormatExtensible && size >= 26)
        tag = le16(bytes, at + 24);
    if (tag != kFormatPcm || le16(bytes, at + 14) != 16)
        return "not 16-bit integer PCM";
    wav.channels = static_cast<uint16_t>(le16(bytes, at + 2));
    wav.sampleRate = le32(bytes, at + 4);
    // Zero channels must be refused here, since readWavByLength divides by the frame size.
    return wav.channels == 0 ? "no channels" : "";
}

} // namespace

bool WavRecording::sizesMatchFile() const
{
    // The RIFF size leaves out its own 8-byte header. A 1044-byte file with samples from byte 44
    // must declare 1036 and 1000; another chunk after the data also makes this false.
    return error.empty() && riffBytes == fileBytes - 8 && dataBytes == fileBytes - dataOffset;
}

WavRecording readWavByLength(const std::string &path)
{
    WavRecording wav;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        wav.error = "cannot open " + path;
        return wav;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    wav.fileBytes = bytes.size();
    if (bytes.size() < 12 || !idIs(bytes, 0, "RIFF") || !idIs(bytes, 8, "WAVE")) {
        wav.error = "not a RIFF/WAVE file";
        return wav;
    }
    wav.riffBytes = le32(bytes, 4);
    bool haveFormat = false;
    // Chunks start after the 12 bytes of "RIFF", size and "WAVE"; fewer than 8 bytes left cannot
    // hold a chunk header and end the walk.
    for (uint64_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = le32(bytes, at + 4);
        const uint64_t body = at + 8;
        if (idIs(bytes, at, "data")) {
            // The channel count from "fmt " is needed to split the data into frames.
            if (!haveFormat) {
                wav.error = "\"data\" before \"fmt \"";
                return wav;
            }
            wav.dataOffset = body;
            wav.dataBytes = size;
            const uint64_t frameBytes = 2u * wav.channels;
            // Rounds down, so a frame cut off at the end is dropped: 1003 bytes of stereo give 250
            // frames, or 500 samples.
            const uint64_t frames = (bytes.size() - body) / frameBytes;
            wav.samples.resize(frames * wav.channels);
            for (size_t i = 0; i < wav.samples.size(); i++)
                wav.samples[i] = static_cast<int16_t>(le16(bytes, body + 2 * i));
            return wav;
        }
        if (idIs(bytes, at, "fmt ")) {
            if (body + size > bytes.size()) {
                wav.error = "the \"fmt \" chunk runs past the end of the file";
                return wav;
            }
            wav.error = readFormat(bytes, body, size, wav);
            if (!wav.error.empty())
                return wav;
            haveFormat = true;
        }
        // Chunks are padded to an even length: a 5-byte body at 20 puts the next header at 26. The
        // 64-bit sum cannot wrap on a huge declared size; it just ends the loop.
        at = body + size + (size & 1);
    }
    wav.error = "no \"data\" chunk";
    return wav;
}

size_t firstSound(const std::vector<int16_t> &samples, int threshold)
{
    const auto loud = std::find_if(samples.begin(), samples.end(),
                                   [threshold](int16_t s) { return std::abs(s) > threshold; });
    return static_cast<size_t>(loud - samples.begin());
}

size_t longestQuietRun(const std::vector<int16_t> &samples, SampleRange range, int threshold)
{
    size_t longest = 0, run = 0;
    for (size_t i = range.from; i < range.to; i++) {
        // With threshold 10, the samples 3, -10, 11, 4 give runs 1, 2, 0, 1, so the longest is 2.
        run = std::abs(samples[i]) <= threshold ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

double rmsLevel(const std::vector<int16_t> &samples, SampleRange range)
{
    double sum = 0.0;
    for (size_t i = range.from; i < range.to; i++)
        sum += static_cast<double>(samples[i]) * samples[i];
    // An empty range gives 0 instead of dividing by zero.
    return range.to > range.from ? std::sqrt(sum / static_cast<double>(range.to - range.from))
                                 : 0.0;
}

int peakLevel(const std::vector<int16_t> &samples, SampleRange range)
{
    int peak = 0;
    // Taken as int, -32768 has the magnitude 32768, which an int16_t could not hold.
    for (size_t i = range.from; i < range.to; i++)
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    return peak;
}

double zeroCrossingFrequency(const std::vector<int16_t> &samples, SampleRange range,
                             double sampleRate)
{
    double first = 0.0, last = 0.0;
    size_t crossings = 0;
    // Each step looks back one sample, so position 0 is skipped, and a range starting later also
    // reads the sample just before it.
    for (size_t i = std::max<size_t>(range.from, 1); i < range.to; i++) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            // The line between the two samples is cut at zero: from -100 at position 7 to 300 at 8
            // gives 7 + 100 / 400 = 7.25.
            const double at = static_cast<double>(i - 1) +
                              -samples[i - 1] / static_cast<double>(samples[i] - samples[i - 1]);
            if (crossings++ == 0)
                first = at;
            last = at;
        }
    }
    // A number of crossings encloses one period fewer: 5 crossings from 10.0 to 210.0 at 22050 Hz
    // give 4 * 22050 / 200 = 441 Hz.
    return crossings < 2 ? 0.0 : static_cast<double>(crossings - 1) * sampleRate / (last - first);
}

namespace {

// reference[index], or 0 outside it.
double sampleOr0(const std::vector<int16_t> &samples, long index)
{
    return index >= 0 && static_cast<size_t>(index) < samples.size() ? samples[index] : 0.0;
}

using Spectrum = std::vector<std::complex<double>>;

// In-place radix-2 FFT (size a power of two); the inverse is scaled by 1/n.
void fft(Spectrum &a, bool inverse)
{
    const size_t n = a.size();
    // Puts the elements in bit-reversed order, which the merging below needs. j is i with its bits
    // mirrored, counted up by carrying from the top bit down: for n = 8, i = 1, 2, 3 gives j = 4,
    // 2, 6. Swapping only when i < j keeps a pair from being swapped back.
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Each pass joins neighbouring transforms of len / 2 points into one of len points; w is the
    // rotation for position k, advanced by step.
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = (inverse ? 2.0 : -2.0) * M_PI / static_cast<double>(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0);
            for (size_t k = 0; k < len / 2; k++) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
    if (inverse)
        for (std::complex<double> &x : a)
            x /= static_cast<double>(n);
}

} // namespace

double correlationAtLag(const std::vector<int16_t> &played, const std::vector<int16_t> &reference,
                        SampleRange range, size_t lag)
{
    double cross = 0.0, playedEnergy = 0.0, referenceEnergy = 0.0;
    for (size_t t = range.from; t < range.to; t++) {
        const double p = played[t];
        // Signed, because the lag may exceed t: t = 3 with lag 5 gives index -2, which reads as 0.
        const double r = sampleOr0(reference, static_cast<long>(t) - static_cast<long>(lag));
        cross += p * r;
        playedEnergy += p * p;
        referenceEnergy += r * r;
    }
    return playedEnergy > 0.0 && referenceEnergy > 0.0
               ? cross / std::sqrt(playedEnergy * referenceEnergy)
               : 0.0;
}

// The cross-correlations for all lags at once, through the spectra: with
// p[i] = played[from + i] and s[j] = reference[from - maxLag + j],
// sum_i p[i] * s[i + k] is the correlation at lag maxLag - k.
LagMatch bestLag(const std::vector<int16_t> &played, const std::vector<int16_t> &reference,
                 SampleRange range, size_t maxLag)
{
    const size_t length = range.to - range.from;
    // The FFT correlates in a circle. Indices i + k reach at most length - 1 + maxLag, so n >=
    // span keeps them from wrapping round. A length of 1000 with maxLag 200 needs 1200 points and
    // gets 2048.
    const size_t span = length + maxLag;
    size_t n = 1;
    while (n < span)
        n <<= 1;
    Spectrum p(n), s(n);
    double playedEnergy = 0.0;
    for (size_t i = 0; i < length; i++) {
        p[i] = played[range.from + i];
        playedEnergy += p[i].real() * p[i].real();
    }
    const long segmentStart = static_cast<long>(range.from) - static_cast<long>(maxLag);
    std::vector<double> energyBefore(span + 1, 0.0); // prefix sums of s[j]^2
    for (size_t j = 0; j < span; j++) {
        const double r = sampleOr0(reference, segmentStart + static_cast<long>(j));
        s[j] = r;
        energyBefore[j + 1] = energyBefore[j] + r * r;
    }
    fft(p, false);
    fft(s, false);
    // Multiplying by the conjugate gives correlation rather than convolution; after the inverse
    // transform p[k] holds the sum for shift k.
    for (size_t i = 0; i < n; i++)
        p[i] = std::conj(p[i]) * s[i];
    fft(p, true);

    LagMatch best{0, 0.0};
    for (size_t k = 0; k <= maxLag; k++) {
        // The energy of the reference window for this shift, as a difference of two prefix sums
        // instead of a new loop per lag.
        const double referenceEnergy = energyBefore[k + length] - energyBefore[k];
        if (playedEnergy <= 0.0 || referenceEnergy <= 0.0)
            continue;
        const double correlation = p[k].real() / std::sqrt(playedEnergy * referenceEnergy);
        // Only a positive correlation can win, so silence or a purely inverted match leaves lag 0
        // and correlation 0. Shifts run from the largest lag down (maxLag 200, k = 150 is lag 50),
        // so on a tie the larger lag stays.
        if (correlation > best.correlation)
            best = {maxLag - k, correlation};
    }
    return best;
}

} // namespace tavtest
