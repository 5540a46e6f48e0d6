// The decoder shared by loads and streams: libsndfile reads the file through
// its virtual I/O over a checked view of it (file-view.h), from a path or
// from memory, then the frames are downmixed, resampled and converted as
// described in sound-internal.h.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sound-internal.h"

namespace tsnd {

namespace {

// Samples per libsndfile read, whatever the channel count: keeps a decoder's
// scratch memory small for any file and the calls cheap.
constexpr uint32_t kChunkSamples = 8192;

// File frames an MP3 decoder decodes and drops before a frame it is sought
// to: a handful of MPEG frames (1152 samples at most each).
constexpr uint64_t kMpegSeekLead = 8 * 1152;

// --- names and texts -------------------------------------------------------------

// libsndfile's texts end with a full stop or a newline; a message goes on.
void copyReason(char *to, size_t size, const char *text) {
    std::snprintf(to, size, "%s", text ? text : "unknown error");
    size_t n = std::strlen(to);
    while (n && (to[n - 1] == '\n' || to[n - 1] == '.' || to[n - 1] == ' ')) to[--n] = '\0';
}

void formatName(int format, char *to) {
    SF_FORMAT_INFO formatInfo{};
    formatInfo.format = format;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &formatInfo, sizeof formatInfo) == 0 &&
        formatInfo.name)
        std::snprintf(to, TSND_TEXT_MAX, "%s", formatInfo.name);
    else
        std::snprintf(to, TSND_TEXT_MAX, "format 0x%x", static_cast<unsigned>(format));
}

// A tag too long for the record is cut before the character that does not
// fit whole, not inside its UTF-8 sequence.
void copyTag(SNDFILE *file, int tag, char *to) {
    const char *text = sf_get_string(file, tag);
    size_t n = text ? std::strlen(text) : 0;
    if (n >= TSND_TEXT_MAX) {
        n = TSND_TEXT_MAX - 1;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    if (n) std::memcpy(to, text, n);
    to[n] = '\0';
}

// --- downmix -----------------------------------------------------------------------

struct Weights {
    float left, right;
};

Weights weightsOf(int position) {
    const float side = static_cast<float>(kDownmixSide);
    switch (position) {
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT: return {1.0f, 0.0f};
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT: return {0.0f, 1.0f};
    case SF_CHANNEL_MAP_LFE: return {0.0f, 0.0f};
    case SF_CHANNEL_MAP_REAR_CENTER: {
        const float back = static_cast<float>(kDownmixBackCentre);
        return {back, back};
    }
    case SF_CHANNEL_MAP_REAR_LEFT:
    case SF_CHANNEL_MAP_SIDE_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
    case SF_CHANNEL_MAP_TOP_REAR_LEFT: return {side, 0.0f};
    case SF_CHANNEL_MAP_REAR_RIGHT:
    case SF_CHANNEL_MAP_SIDE_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT: return {0.0f, side};
    default: return {side, side}; // centred, or a position without a side
    }
}

// The usual channel orders when the file names none (3 to 8 channels).
constexpr int FL = SF_CHANNEL_MAP_FRONT_LEFT, FR = SF_CHANNEL_MAP_FRONT_RIGHT,
              FC = SF_CHANNEL_MAP_FRONT_CENTER, LFE = SF_CHANNEL_MAP_LFE,
              BL = SF_CHANNEL_MAP_REAR_LEFT, BR = SF_CHANNEL_MAP_REAR_RIGHT,
              BC = SF_CHANNEL_MAP_REAR_CENTER, SL = SF_CHANNEL_MAP_SIDE_LEFT,
              SR = SF_CHANNEL_MAP_SIDE_RIGHT;
constexpr int kWavOrder[6][8] = {
    {FL, FR, FC},
    {FL, FR, BL, BR},
    {FL, FR, FC, BL, BR},
    {FL, FR, FC, LFE, BL, BR},
    {FL, FR, FC, LFE, BC, SL, SR},
    {FL, FR, FC, LFE, BL, BR, SL, SR},
};
constexpr int kVorbisOrder[6][8] = {
    {FL, FC, FR},
    {FL, FR, BL, BR},
    {FL, FC, FR, BL, BR},
    {FL, FC, FR, BL, BR, LFE},
    {FL, FC, FR, SL, SR, BC, LFE},
    {FL, FC, FR, SL, SR, BL, BR, LFE},
};

// --- conversion --------------------------------------------------------------------

// Rounding by adding and taking away 1.5 * 2^23: for values this small no
// fraction bits are left, so the sum rounds to nearest, ties to even, as
// lrint does in the default rounding mode.
constexpr float kRoundingShift = 12582912.0f;

// Floats (full scale 1.0) to 16-bit samples: scaled by 32768 (exact in
// float), NaN made 0, clamped, rounded to nearest, ties to even. This is the
// decoder's hot loop for every format but 8/16-bit PCM: a per-sample lrint
// call cost more than libsndfile's whole decoding of a WAV file, and GCC
// vectorises the plain loop poorly (1.4 ns a sample against 0.3 ns for the
// SSE2 form, whose conversion rounds in the default rounding mode too).
void toSamples(const float *__restrict in, size_t count, int16_t *__restrict out) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(32768.0f);
    const __m128 low = _mm_set1_ps(-32768.0f), high = _mm_set1_ps(32767.0f);
    const auto scaled = [&](const float *at) {
        const __m128 value = _mm_mul_ps(_mm_loadu_ps(at), scale);
        const __m128 number = _mm_and_ps(value, _mm_cmpord_ps(value, value));
        return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(number, low), high));
    };
    for (; i + 8 <= count; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i),
                         _mm_packs_epi32(scaled(in + i), scaled(in + i + 4)));
#endif
    for (; i < count; ++i) {
        float value = in[i] * 32768.0f;
        value = value == value ? value : 0.0f;
        value = std::min(std::max(value, -32768.0f), 32767.0f);
        out[i] = static_cast<int16_t>(
            static_cast<int32_t>((value + kRoundingShift) - kRoundingShift));
    }
}

size_t resamplerInput(void *decoder, soxr_in_t *data, size_t requestedFrames) {
    const float *frames = nullptr;
    const size_t count =
        static_cast<Decoder *>(decoder)->supplyResamplerInput(&frames, requestedFrames);
    *data = frames;
    return count;
}

// The kind of failure behind libsndfile's refusal to open a file.
TsndError openErrorCode(int sfError) {
    switch (sfError) {
    case SF_ERR_SYSTEM: return TSND_ERROR_NOT_FOUND;
    case SF_ERR_UNRECOGNISED_FORMAT: return TSND_ERROR_NOT_AUDIO;
    case SF_ERR_UNSUPPORTED_ENCODING: return TSND_ERROR_UNSUPPORTED;
    default: return TSND_ERROR_CORRUPT;
    }
}

// libsndfile keeps the reason of a failed open in globals: one open at a
// time, its reason read before the lock is let go, so that opens on other
// threads cannot swap reasons.
std::mutex openLock;

// Opens the view from its start; on failure the code and libsndfile's reason.
SNDFILE *openLocked(FileView &view, SF_INFO *info, TsndError *code, char *reason, size_t size) {
    view.rewind();
    std::lock_guard<std::mutex> hold(openLock);
    SNDFILE *file = sf_open_virtual(view.io(), SFM_READ, info, &view);
    if (!file) {
        *code = openErrorCode(sf_error(nullptr));
        copyReason(reason, size, sf_strerror(nullptr));
    }
    return file;
}

} // namespace

void Decoder::fail(TsndError code, const char *function, const char *format, ...) {
    char reason[384];
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    describeFailure(failure_, code, function, name_, "%s", reason);
    if (!keepFailures_) report(failure_);
}

Decoder::~Decoder() {
    if (resampler_) soxr_delete(resampler_);
    if (file_) sf_close(file_);
}

bool Decoder::openPath(const char *function, const char *path) {
    std::snprintf(name_, sizeof name_, "%s", path ? path : "(null)");
    if (!path) {
        fail(TSND_ERROR_BAD_ARGUMENT, function, "no path given");
        return false;
    }
    char reason[TSND_TEXT_MAX * 2];
    const TsndError code = view_.openPath(path, reason, sizeof reason);
    if (code != TSND_OK) {
        fail(code, function, "%s", reason);
        return false;
    }
    return openView(function);
}

bool Decoder::openMemory(const char *function, const void *data, size_t dataBytes,
                         const char *name) {
    std::snprintf(name_, sizeof name_, "%s", name ? name : "(memory)");
    if (!data || dataBytes == 0) {
        fail(TSND_ERROR_BAD_ARGUMENT, function, "no data given");
        return false;
    }
    view_.openMemory(data, dataBytes);
    return openView(function);
}

bool Decoder::openView(const char *function) {
    char reason[TSND_TEXT_MAX * 2];
    TsndError code = view_.inspect(reason, sizeof reason);
    if (code == TSND_OK) file_ = openLocked(view_, &sfInfo_, &code, reason, sizeof reason);
    if (!file_) {
        fail(code, function, "%s", reason);
        return false;
    }
    return finishOpen(function);
}

bool Decoder::failOpen() {
    if (file_) sf_close(file_);
    file_ = nullptr;
    return false;
}

// libsndfile knows no count for some files (an Ogg file cut short, an MPEG
// stream it cannot measure): they are decoded once, here, and counted, then
// opened anew. The work is that of the sound the file holds, whatever it
// declares.
bool Decoder::countByDecoding(const char *function, uint64_t *frames) {
    std::vector<float> chunk(kChunkSamples);
    const sf_count_t step = std::max<sf_count_t>(1, kChunkSamples / sfInfo_.channels);
    *frames = 0;
    for (sf_count_t got; (got = sf_readf_float(file_, chunk.data(), step)) > 0;)
        *frames += static_cast<uint64_t>(got);
    if (*frames == 0 && sf_error(file_) != SF_ERR_NO_ERROR) {
        char reason[TSND_TEXT_MAX * 2];
        copyReason(reason, sizeof reason, sf_strerror(file_));
        fail(TSND_ERROR_CORRUPT, function, "%s", reason);
        return false;
    }
    return *frames == 0 || reopen(function);
}

bool Decoder::finishOpen(const char *function) {
    if (sfInfo_.channels <= 0 || sfInfo_.samplerate <= 0) {
        fail(TSND_ERROR_CORRUPT, function, "the file declares %d channels at %d Hz", sfInfo_.channels,
                    sfInfo_.samplerate);
        return failOpen();
    }
    if (static_cast<uint32_t>(sfInfo_.samplerate) > kMaxFileRate) {
        fail(TSND_ERROR_UNSUPPORTED, function,
             "the file's rate of %d Hz is above %u Hz, the most this library resamples",
             sfInfo_.samplerate, kMaxFileRate);
        return failOpen();
    }
    const bool countUnknown = sfInfo_.frames == SF_COUNT_MAX;
    uint64_t fileFrames = sfInfo_.frames > 0 ? static_cast<uint64_t>(sfInfo_.frames) : 0;
    if (countUnknown && !countByDecoding(function, &fileFrames)) return failOpen();
    if (fileFrames == 0) {
        fail(TSND_ERROR_UNSUPPORTED, function, "the file holds no sample frames");
        return failOpen();
    }

    framesEstimated_ = countUnknown ||
                       ((sfInfo_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG && !view_.tellsMpegFrames());
    fileChannels_ = static_cast<uint32_t>(sfInfo_.channels);
    channels_ = fileChannels_ == 1 ? 1 : 2;
    uint32_t rate = static_cast<uint32_t>(sfInfo_.samplerate);
    while (rate > kMaxEngineRate) {
        rate = (rate + 1) / 2;
        rateFactor_ *= 2;
    }

    formatName(sfInfo_.format & SF_FORMAT_TYPEMASK, info_.container);
    formatName(sfInfo_.format & SF_FORMAT_SUBMASK, info_.encoding);
    info_.fileSampleRate = static_cast<uint32_t>(sfInfo_.samplerate);
    info_.fileChannels = fileChannels_;
    info_.fileFrames = fileFrames;
    info_.frames = (info_.fileFrames + rateFactor_ - 1) / rateFactor_;
    info_.seconds = static_cast<double>(info_.fileFrames) / sfInfo_.samplerate;
    info_.audioDesc.samplesFormat = 1;
    info_.audioDesc.channels = static_cast<uint8_t>(channels_);
    info_.audioDesc.bitsPerSample = 16;
    info_.audioDesc.samplesPerSec = static_cast<uint16_t>(rate);
    info_.audioDesc.blockAlign = static_cast<uint16_t>(2 * channels_);
    copyTag(file_, SF_STR_TITLE, info_.title);
    copyTag(file_, SF_STR_ARTIST, info_.artist);

    if (fileChannels_ > 2) {
        std::vector<int> positions(fileChannels_, SF_CHANNEL_MAP_INVALID);
        const bool mapped = sf_command(file_, SFC_GET_CHANNEL_MAP_INFO, positions.data(),
                                       static_cast<int>(positions.size() * sizeof(int))) == SF_TRUE;
        if (!mapped) {
            const int major = sfInfo_.format & SF_FORMAT_TYPEMASK;
            const auto &order = major == SF_FORMAT_OGG ? kVorbisOrder : kWavOrder;
            const uint32_t known = std::min<uint32_t>(fileChannels_, 8);
            for (uint32_t i = 0; i < known; ++i) positions[i] = order[known - 3][i];
        }
        weights_.resize(2 * fileChannels_);
        for (uint32_t i = 0; i < fileChannels_; ++i) {
            const Weights w = weightsOf(positions[i]);
            weights_[2 * i] = w.left;
            weights_[2 * i + 1] = w.right;
        }
    }
    // 8- and 16-bit PCM that needs no downmix or resampling comes out of
    // libsndfile's 16-bit read as it would out of the float path (both scale
    // by powers of two), without that path's two conversions.
    const int encoding = sfInfo_.format & SF_FORMAT_SUBMASK;
    readsShorts_ = fileChannels_ <= 2 && rateFactor_ == 1 &&
                   (encoding == SF_FORMAT_PCM_16 || encoding == SF_FORMAT_PCM_S8 ||
                    encoding == SF_FORMAT_PCM_U8);
    chunkFrames_ = std::max<uint32_t>(1, kChunkSamples / fileChannels_);
    if (fileChannels_ > 2) fileChunk_.resize(static_cast<size_t>(chunkFrames_) * fileChannels_);
    mixChunk_.resize(static_cast<size_t>(chunkFrames_) * channels_);
    if (rateFactor_ > 1) {
        outChunk_.resize(static_cast<size_t>(chunkFrames_) * channels_);
        if (!startResampler(function)) return failOpen();
    }
    return true;
}

bool Decoder::startResampler(const char *function) {
    if (resampler_) soxr_delete(resampler_);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    resampler_ = soxr_create(static_cast<double>(sfInfo_.samplerate),
                             static_cast<double>(info_.audioDesc.samplesPerSec), channels_,
                             &error, &io, &quality, &runtime);
    if (!error) error = soxr_set_input_fn(resampler_, resamplerInput, this, chunkFrames_);
    if (error) {
        fail(TSND_ERROR_UNSUPPORTED, function, "the resampler cannot start: %s", error);
        if (resampler_) soxr_delete(resampler_);
        resampler_ = nullptr;
        return false;
    }
    return true;
}

// Counts the file frames a libsndfile read gave; false (readError_ set) when
// it gave fewer than asked: the file broke, or ended before the frames it
// declares.
bool Decoder::countRead(sf_count_t got, sf_count_t want) {
    if (got < want && framesEstimated_ && sf_error(file_) == SF_ERR_NO_ERROR &&
        fileFramesRead_ + std::max<sf_count_t>(got, 0) > 0) {
        // The sound ends here; from now on the count is what decoded.
        fileFramesRead_ += static_cast<uint64_t>(std::max<sf_count_t>(got, 0));
        info_.fileFrames = fileFramesRead_;
        info_.frames = (fileFramesRead_ + rateFactor_ - 1) / rateFactor_;
        info_.seconds = static_cast<double>(fileFramesRead_) / sfInfo_.samplerate;
        return true;
    }
    if (got < want) {
        readErrorCode_ = sf_error(file_) != SF_ERR_NO_ERROR ? TSND_ERROR_CORRUPT : TSND_ERROR_TRUNCATED;
        if (readErrorCode_ == TSND_ERROR_CORRUPT)
            copyReason(readError_, sizeof readError_, sf_strerror(file_));
        else
            std::snprintf(readError_, sizeof readError_,
                          "the file ends after %llu of the %llu frames it declares",
                          static_cast<unsigned long long>(fileFramesRead_ + std::max<sf_count_t>(got, 0)),
                          static_cast<unsigned long long>(info_.fileFrames));
        return false;
    }
    fileFramesRead_ += static_cast<uint64_t>(got);
    return true;
}

// File frames from the current place, downmixed to the engine's channels;
// never past the frames the file declares. -1 (readError_ set) when the file
// breaks or ends before them.
int64_t Decoder::readMixed(float *out, uint64_t frames) {
    const uint64_t left = info_.fileFrames - fileFramesRead_;
    const sf_count_t want = static_cast<sf_count_t>(std::min<uint64_t>(frames, left));
    if (want == 0) return 0;
    float *target = fileChannels_ > 2 ? fileChunk_.data() : out;
    const sf_count_t got = sf_readf_float(file_, target, want);
    if (!countRead(got, want)) return -1;
    if (fileChannels_ > 2) {
        for (sf_count_t f = 0; f < got; ++f) {
            const float *in = target + f * fileChannels_;
            double left = 0.0, right = 0.0;
            for (uint32_t c = 0; c < fileChannels_; ++c) {
                left += static_cast<double>(weights_[2 * c]) * in[c];
                right += static_cast<double>(weights_[2 * c + 1]) * in[c];
            }
            out[2 * f] = static_cast<float>(left);
            out[2 * f + 1] = static_cast<float>(right);
        }
    }
    return got;
}

size_t Decoder::supplyResamplerInput(const float **data, size_t requestedFrames) {
    const uint64_t want = std::min<uint64_t>(requestedFrames, chunkFrames_);
    const int64_t got = readMixed(mixChunk_.data(), want);
    if (got < 0) {
        *data = nullptr; // tells libsoxr the input failed
        return 0;
    }
    *data = mixChunk_.data();
    return static_cast<size_t>(got);
}

// Engine frames out of the resampler; after the input has ended, whatever
// the resampler gives less than the exact count is made up with silence.
int64_t Decoder::readResampled(float *out, uint64_t frames) {
    uint64_t done = 0;
    while (done < frames) {
        const size_t got = soxr_output(resampler_, out + done * channels_, frames - done);
        if (readError_[0]) return -1;
        if (got == 0) break;
        done += got;
    }
    std::fill(out + done * channels_, out + frames * channels_, 0.0f);
    return static_cast<int64_t>(frames);
}

int64_t Decoder::read(int16_t *out, uint64_t frames, const char *function) {
    frames = std::min(frames, info_.frames - position_);
    if (readsShorts_) {
        const sf_count_t want = static_cast<sf_count_t>(frames);
        if (!countRead(sf_readf_short(file_, out, want), want)) {
            fail(readErrorCode_, function, "%s", readError_);
            return -1;
        }
        position_ += frames;
        return static_cast<int64_t>(frames);
    }
    uint64_t done = 0;
    while (done < frames) {
        const uint64_t step = std::min<uint64_t>(frames - done, chunkFrames_);
        float *chunk = rateFactor_ > 1 ? outChunk_.data() : mixChunk_.data();
        const int64_t got = rateFactor_ > 1 ? readResampled(chunk, step) : readMixed(chunk, step);
        if (got < 0) {
            fail(readErrorCode_, function, "%s", readError_);
            return -1;
        }
        toSamples(chunk, static_cast<size_t>(got) * channels_, out + done * channels_);
        done += static_cast<uint64_t>(got);
        if (static_cast<uint64_t>(got) < step) break;
    }
    position_ += done;
    return static_cast<int64_t>(done);
}

// Opens the file anew: some decoders (MP3, Opus) do not come back to the
// very same samples when sought to the start.
bool Decoder::reopen(const char *function) {
    SF_INFO again{};
    TsndError code = TSND_OK;
    char reason[TSND_TEXT_MAX * 2];
    SNDFILE *file = openLocked(view_, &again, &code, reason, sizeof reason);
    if (file && (again.frames != sfInfo_.frames || again.channels != sfInfo_.channels ||
                 again.samplerate != sfInfo_.samplerate)) {
        sf_close(file);
        file = nullptr;
        code = TSND_ERROR_CORRUPT;
        copyReason(reason, sizeof reason, "the file changed");
    }
    if (!file) {
        fail(code, function, "cannot read the file again: %s", reason);
        return false;
    }
    sf_close(file_);
    file_ = file;
    return true;
}

bool Decoder::instrumentLoop(uint64_t &start, uint64_t &end) const {
    SF_INSTRUMENT instrument{};
    if (!file_ || sf_command(file_, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) != SF_TRUE ||
        instrument.loop_count < 1)
        return false;
    start = instrument.loops[0].start;
    end = instrument.loops[0].end;
    return true;
}

bool Decoder::seek(uint64_t frame, const char *function) {
    if (frame > info_.frames) {
        fail(TSND_ERROR_BAD_ARGUMENT, function, "frame %llu is beyond the end (%llu frames)",
                    static_cast<unsigned long long>(frame),
                    static_cast<unsigned long long>(info_.frames));
        return false;
    }
    const uint64_t fileFrame = std::min(frame * rateFactor_, info_.fileFrames);
    // An MP3 decoder sought to a frame starts without the data before it
    // (the bit reservoir, the filter bank's overlap): it is sought earlier
    // and decodes its way in.
    const bool mpeg = (sfInfo_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
    const uint64_t lead = mpeg ? std::min<uint64_t>(fileFrame, kMpegSeekLead) : 0;
    if (frame == 0) {
        if (!reopen(function)) return false;
    } else if (sf_seek(file_, static_cast<sf_count_t>(fileFrame - lead), SEEK_SET) < 0) {
        char reason[TSND_TEXT_MAX * 2];
        copyReason(reason, sizeof reason, sf_strerror(file_));
        fail(TSND_ERROR_CORRUPT, function, "cannot seek: %s", reason);
        return false;
    }
    fileFramesRead_ = fileFrame - lead;
    for (uint64_t skipped = 0; skipped < lead;) {
        const int64_t got = readMixed(mixChunk_.data(), std::min<uint64_t>(lead - skipped, chunkFrames_));
        if (got <= 0) {
            fail(readErrorCode_ ? readErrorCode_ : TSND_ERROR_CORRUPT, function, "cannot seek: %s",
                 readError_[0] ? readError_ : "no sound");
            return false;
        }
        skipped += static_cast<uint64_t>(got);
    }
    position_ = frame;
    readError_[0] = '\0';
    readErrorCode_ = TSND_OK;
    // A fresh resampler: the sound from here on is resampled as if the file
    // began at this frame.
    return rateFactor_ == 1 || startResampler(function);
}

} // namespace tsnd
