// Small sound files with hostile headers (WAV, RF64, one AIFF), built on the
// spot byte by byte: chunk sizes that overrun their LIST or the file, sizes
// near 2^32 that make 32-bit sums wrap, absurd rates and lengths. Some of
// them make libsndfile 1.2's sf_open spin for ever. Each says what the
// companion library is to make of it: load its 100 frames, or refuse it with
// a code.
#pragma once

#include <string>
#include <vector>

#include "tavelo-sound.h"

namespace tsndtest {

// The frames most hostile files that load hold.
constexpr unsigned kHostileFrames = 100;

struct HostileWav {
    std::string name;     // also the file's base name
    std::string extension;
    std::string bytes;
    TsndError refusal;    // TSND_OK: it loads, `frames` frames of mono at `rate`
    unsigned frames = kHostileFrames;
    unsigned rate = 8000;
};

const std::vector<HostileWav> &hostileWavs();

} // namespace tsndtest
