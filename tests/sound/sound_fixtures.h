// The sound files the companion library is tested (and benchmarked) with,
// written on the spot by libsndfile from a known signal: nothing binary is
// kept in the sources.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tsndtest {

struct SoundFixture {
    const char *name;      // also the file's base name
    const char *extension; // with its dot
    int format;            // libsndfile's SF_FORMAT_* major | subtype
    int channels;
    int sampleRate;
};

// Every format the library reads, one file each: WAV in 8/16/24/32-bit and
// float, 6 channels (with a channel map, and without one), 96 kHz; AIFF,
// FLAC, Ogg Vorbis (2 and 6 channels), Ogg Opus, MP3. A 6-channel file holds
// its channels in its format's order: FL FR FC LFE BL BR for WAV, FL FC FR
// BL BR LFE for Vorbis.
const std::vector<SoundFixture> &soundFixtures();
// The fixture of that name; null when there is none.
const SoundFixture *findSoundFixture(const std::string &name);

// The title and artist every fixture carries.
constexpr const char *kFixtureTitle = "Tavelo test signal";
constexpr const char *kFixtureArtist = "Tavelo Audio";

// Sample `frame` of channel `channel` of the known signal at `sampleRate`:
// two sines per channel, distinct for each channel, peaking at 0.5 (0.45 for
// more than two channels, so that a downmix saturates now and then). One of
// them sweeps slowly upwards, so that the signal never repeats within a file.
float knownSignal(int channels, int channel, int sampleRate, uint64_t frame);

// Writes `seconds` of the known signal as `fixture` to `path` (its title and
// artist set). Returns "" on success, else libsndfile's reason.
std::string writeSoundFixture(const SoundFixture &fixture, double seconds, const std::string &path);

// Writes `frames` of the known stereo signal at `sampleRate` as Ogg Vorbis
// with the given comments ("NAME=value"), through libvorbis (libsndfile
// writes only its own tags). Returns "" on success, else what failed.
std::string writeVorbisWithComments(const std::string &path, int sampleRate, uint64_t frames,
                                    const std::vector<std::string> &comments);

// Copies the Ogg Opus file `from` to `to` with its comment header replaced
// by one holding the given comments ("NAME=value"), every audio packet and
// granule position kept (libsndfile writes only its own tags). Returns ""
// on success, else what failed.
std::string rewriteOpusComments(const std::string &from, const std::string &to,
                                const std::vector<std::string> &comments);

} // namespace tsndtest
