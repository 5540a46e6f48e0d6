// A whole file decoded into one block of engine samples, apart from making
// the engine buffer: the synchronous loads do both on the caller's thread,
// the asynchronous ones decode on a worker and make the buffer in the tick.
#pragma once

#include <atomic>
#include <cstdint>

#include "sound-internal.h"

namespace tsnd {

// The most bytes one engine buffer takes: OpenAL's alBufferData counts its
// size in an ALsizei (a signed 32-bit int).
constexpr uint64_t kMaxBufferBytes = INT32_MAX;

// Decoded sound, ready for tavBufferWithData.
struct Decoded {
    Decoded() = default;
    ~Decoded();
    Decoded(const Decoded &) = delete;
    Decoded &operator=(const Decoded &) = delete;

    TsndFileInfo info{};
    int16_t *samples = nullptr;
    uint32_t bytes = 0;
};

// Decodes everything the opened decoder holds into `out`. False with
// `failure` described (nothing written) when the sound is more than one
// buffer holds, memory runs out, or the file breaks. The decoder must keep
// its failures (keepFailures). `stop` is given on a worker thread (null on
// the caller's): the decode then also ends, as cancelled, once it or
// workersStopping() is true, looked at between steps of about a second of
// sound, and each step counts as the worker's progress.
bool decodeWhole(Decoder &decoder, const char *function, Decoded &out, Failure &failure,
                 const std::atomic<bool> *stop);

// Hands decoded sound to the engine as one new buffer: its index (one
// reference for the caller), or 0 with `failure` described.
uint16_t bufferOf(TavEngine *engine, const Decoded &decoded, const char *function,
                  const char *name, Failure &failure);

// Where OpenAL Soft has AL_SOFTX_map_buffer and the engine's context is
// current, an uncompressed 8/16-bit PCM file (WAV, AIFF) of one or two
// channels at an engine rate is decoded straight into the OpenAL buffer's
// own storage, which the engine then adopts (tavBufferAdoptAL): the sound
// is in memory once, not twice. False when that does not apply (the caller
// loads the usual way); true when it was tried: `buffer` is the new index,
// or 0 with `failure` described. The file's declared size is trusted only
// where libsndfile has checked it against the file (these containers).
bool loadMapped(TavEngine *engine, Decoder &decoder, const char *function, uint16_t &buffer,
                Failure &failure);

} // namespace tsnd
