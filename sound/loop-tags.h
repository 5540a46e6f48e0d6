// The loop a sound file carries, read for a stream when it is opened.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sound-internal.h"

namespace tsnd {

// The loop tagged in the file `decoder` has open (from `path`, or from the
// image `data` of `bytes` bytes when `path` is null), in engine frames, end
// exclusive: Ogg Vorbis and Opus comments LOOPSTART with LOOPLENGTH, or with
// LOOPEND (the frame after the loop), in samples at the file's rate; else the
// first sustain loop of a WAV smpl or AIFF instrument chunk. False (nothing
// set) when the file has none, or one that is empty once converted.
bool fileLoop(const Decoder &decoder, const char *path, const void *data, size_t bytes,
              uint64_t &start, uint64_t &end);

} // namespace tsnd
