// Shared inside libtavelo-sound: the error line, and the decoder that turns a
// sound file into what the engine plays (16-bit PCM, mono or stereo, at most
// 65535 Hz), used alike by whole-file loads and by streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sndfile.h>
#include <soxr.h>

#include "file-view.h"
#include "tavelo-sound.h"

namespace tsnd {

// A failure described but not yet reported: its kind and its line, "Tav
// ERROR, <function>, "<name>": <reason>" (`name` names the file; null:
// "(memory)"). Made wherever the failure happens, a worker thread included;
// reported on the caller's thread.
struct Failure {
    TsndError code = TSND_OK;
    char line[512] = {};
    explicit operator bool() const { return code != TSND_OK; }
};

// Fills `failure` without writing anything.
void describeFailure(Failure &failure, TsndError code, const char *function, const char *name,
                     const char *format, ...) __attribute__((format(printf, 5, 6)));
// Writes the failure's line through the engine's log sink (tavLog: standard
// error without a sink) and keeps it as this thread's
// last error (tsndLastError, tsndLastErrorCode).
void report(const Failure &failure);
// describeFailure and report in one.
void reportError(TsndError code, const char *function, const char *name, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// How a file's sample frames become the engine's.
//  - Samples are read from libsndfile as floats (its own normalisation:
//    full scale is 1.0) and leave as round-to-nearest(x * 32768), saturated
//    to -32768..32767. 8- and 16-bit PCM of one or two channels at an engine
//    rate is read with libsndfile's 16-bit reader instead, which gives the
//    same samples without the two conversions.
//  - One or two channels pass as they are. More are downmixed to stereo:
//    left  = FL + 0.7071 (C + SL + BL) + 0.5 BC,
//    right = FR + 0.7071 (C + SR + BR) + 0.5 BC,
//    the low-frequency channel dropped, any other position at 0.7071 to the
//    side it is on (to both when centred). Nothing is attenuated: a sum
//    beyond full scale saturates. Positions come from libsndfile's channel
//    map, else from the container's usual order (Vorbis order for Ogg, WAV
//    order otherwise).
//  - A rate above 65535 Hz is halved (as often as needed: 96000 and 192000
//    become 48000, 88200 and 176400 become 44100) by libsoxr at its high
//    quality, single-threaded and undithered. Halving keeps the exact
//    frame count (ceil(frames / factor)) and the 44.1/48 kHz family of the
//    file, and drops nothing below 22 kHz.
constexpr uint32_t kMaxEngineRate = 65535;
// Files at higher rates are refused: the resampler's work and memory grow
// with the factor, and no recording format goes beyond 768 kHz.
constexpr uint32_t kMaxFileRate = 768000;
constexpr double kDownmixSide = 0.7071;
constexpr double kDownmixBackCentre = 0.5;

// A sound file opened for decoding, from a path or from a block of memory.
class Decoder {
public:
    Decoder() = default;
    ~Decoder();
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // A decoder reports each failure (for `function`) at once, on the thread
    // that meets it, unless told to keep it: a decoder used on a worker
    // thread keeps its last failure for its owner to report on the
    // caller's thread.
    void keepFailures() { keepFailures_ = true; }
    const Failure &failure() const { return failure_; }

    // Open; on failure the error is recorded (for `function`) and false
    // returned. The memory block must outlive the decoder.
    bool openPath(const char *function, const char *path);
    bool openMemory(const char *function, const void *data, size_t dataBytes, const char *name);

    const TsndFileInfo &info() const { return info_; }
    // libsndfile's SF_FORMAT_* of the open file (major | subtype).
    int sndfileFormat() const { return sfInfo_.format; }
    // The name used in messages.
    const char *name() const { return name_; }

    // Decodes up to `frames` engine frames into `out` (interleaved int16,
    // info().audioDesc.channels per frame). Returns the frames written, fewer
    // than asked only at the end of the file; -1 after recording an error (a
    // read error, or a file that ends before the frames it declares).
    int64_t read(int16_t *out, uint64_t frames, const char *function);

    // Goes to an engine frame (at most info().frames); false after recording
    // an error. Frame 0 decodes as after opening (the file is opened anew).
    // In a resampled file the resampler starts afresh at the frame, so the
    // first milliseconds after it are the resampling of the file as if it
    // began there (not quite the samples of a decode from the start).
    bool seek(uint64_t frame, const char *function);

    // The engine frame the next read starts at.
    uint64_t position() const { return position_; }

    // The first sustain loop of the file's instrument chunk (WAV smpl, AIFF
    // INST/MARK, as libsndfile reads them) in file frames, end exclusive;
    // false when the file has none.
    bool instrumentLoop(uint64_t &start, uint64_t &end) const;

    // libsoxr's input function: the next chunk of downmixed file frames.
    size_t supplyResamplerInput(const float **data, size_t requestedFrames);

private:
    void fail(TsndError code, const char *function, const char *format, ...)
        __attribute__((format(printf, 4, 5)));
    bool openView(const char *function);
    bool finishOpen(const char *function);
    bool countByDecoding(const char *function, uint64_t *frames);
    bool failOpen();
    bool countRead(sf_count_t got, sf_count_t want);
    int64_t readMixed(float *out, uint64_t frames);
    int64_t readResampled(float *out, uint64_t frames);
    bool startResampler(const char *function);
    bool reopen(const char *function);

    SNDFILE *file_ = nullptr;
    SF_INFO sfInfo_{};
    soxr_t resampler_ = nullptr;
    TsndFileInfo info_{};
    char name_[TSND_TEXT_MAX * 2] = {};
    FileView view_; // what libsndfile reads, from the path or the memory block

    uint32_t fileChannels_ = 0;
    uint32_t channels_ = 0;        // engine channels
    uint32_t chunkFrames_ = 0;     // file frames per libsndfile read
    uint32_t rateFactor_ = 1;      // file frames per engine frame
    bool readsShorts_ = false;     // read with sf_readf_short straight into the output
    std::vector<float> weights_;   // [file channel][left, right] when downmixing
    std::vector<float> fileChunk_; // file frames at the file's channel count
    std::vector<float> mixChunk_;  // file frames at the engine's channel count
    std::vector<float> outChunk_;  // engine frames before conversion
    uint64_t position_ = 0;        // engine frames read so far
    uint64_t fileFramesRead_ = 0;
    bool framesEstimated_ = false; // the count is libsndfile's guess: what decodes counts
    char readError_[TSND_TEXT_MAX * 2] = {}; // set when a read fails
    TsndError readErrorCode_ = TSND_OK;
    Failure failure_;
    bool keepFailures_ = false;
};

} // namespace tsnd

namespace tsnd {

// A refusal (a bad argument, an engine that cannot take the call): kept as
// this thread's last error, code and line, without writing the line.
void refuse(TsndError code, const char *function, const char *name, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// A failure already reported once, kept again as this thread's last error
// without writing its line a second time.
void remember(const Failure &failure);

// The streams' work in tsndTick, after tavTick: each stream of the engine
// hands its decoded blocks to the engine and asks the workers for more.
void tickStreams(TavEngine *engine);

} // namespace tsnd
