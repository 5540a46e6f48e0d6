// Decoding straight into OpenAL Soft's buffer storage (AL_SOFTX_map_buffer),
// so that a loaded sound is not held twice (our block and OpenAL's copy of
// it) while it is loaded. The extension is experimental: its tokens and
// functions are declared here, found at run time, and without it (or for
// any file it does not suit) loads go the usual way.
#include <AL/al.h>

#include "tavelo-audio-ext.h"
#include "whole-load.h"

namespace {

// AL_SOFTX_map_buffer, as OpenAL Soft 1.19 implements it.
typedef unsigned int ALbitfieldSOFTX;
constexpr ALbitfieldSOFTX kMapWriteBit = 0x00000002;
using BufferStorage = void(AL_APIENTRY *)(ALuint buffer, ALenum format, const ALvoid *data,
                                          ALsizei size, ALsizei frequency, ALbitfieldSOFTX flags);
using MapBuffer = void *(AL_APIENTRY *)(ALuint buffer, ALsizei offset, ALsizei length,
                                         ALbitfieldSOFTX access);
using UnmapBuffer = void(AL_APIENTRY *)(ALuint buffer);

struct Mapping {
    BufferStorage storage = nullptr;
    MapBuffer map = nullptr;
    UnmapBuffer unmap = nullptr;
};

// The functions of the current context's OpenAL, or none.
Mapping mappingFunctions() {
    Mapping found;
    if (!alIsExtensionPresent("AL_SOFTX_map_buffer")) return found;
    found.storage = reinterpret_cast<BufferStorage>(alGetProcAddress("alBufferStorageSOFT"));
    found.map = reinterpret_cast<MapBuffer>(alGetProcAddress("alMapBufferSOFT"));
    found.unmap = reinterpret_cast<UnmapBuffer>(alGetProcAddress("alUnmapBufferSOFT"));
    if (!found.storage || !found.map || !found.unmap) found = Mapping{};
    return found;
}

// Uncompressed PCM that the decoder reads as it lies (no downmix, no
// resampling), in a container whose declared size libsndfile checks.
bool suits(const tsnd::Decoder &decoder) {
    const int format = decoder.sndfileFormat();
    const int major = format & SF_FORMAT_TYPEMASK, subtype = format & SF_FORMAT_SUBMASK;
    const TsndFileInfo &info = decoder.info();
    return (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_AIFF) &&
           (subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_S8 ||
            subtype == SF_FORMAT_PCM_U8) &&
           info.fileChannels <= 2 && info.fileSampleRate == info.audioDesc.samplesPerSec;
}

ALenum formatOf(const TavAudioDesc &desc) {
    return desc.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
}

} // namespace

namespace tsnd {

bool loadMapped(TavEngine *engine, Decoder &decoder, const char *function, uint16_t &buffer,
                Failure &failure) {
    buffer = 0;
    const TsndFileInfo &info = decoder.info();
    if (!engine->state->contextIsActive || !suits(decoder) || info.frames == 0 ||
        info.frames > kMaxBufferBytes / info.audioDesc.blockAlign)
        return false;
    static const Mapping mapping = mappingFunctions();
    if (!mapping.storage) return false;
    const ALsizei bytes = static_cast<ALsizei>(info.frames * info.audioDesc.blockAlign);

    alGetError();
    ALuint name = 0;
    alGenBuffers(1, &name);
    if (alGetError() != AL_NO_ERROR || name == 0) return false;
    mapping.storage(name, formatOf(info.audioDesc), nullptr, bytes, info.audioDesc.samplesPerSec,
                    kMapWriteBit);
    int16_t *samples = alGetError() == AL_NO_ERROR
                           ? static_cast<int16_t *>(mapping.map(name, 0, bytes, kMapWriteBit))
                           : nullptr;
    if (!samples) {
        // Refused (no memory, a limit of this OpenAL): the usual way may do.
        alGetError();
        alDeleteBuffers(1, &name);
        return false;
    }
    uint64_t done = 0;
    while (done < info.frames) {
        const int64_t got = decoder.read(samples + done * info.audioDesc.channels,
                                         info.frames - done, function);
        if (got <= 0) break;
        done += static_cast<uint64_t>(got);
    }
    mapping.unmap(name);
    if (done == info.frames) buffer = tavBufferAdoptAL(engine, name, &info.audioDesc,
                                                       static_cast<uint32_t>(bytes));
    if (!buffer) {
        alDeleteBuffers(1, &name);
        failure = decoder.failure();
        if (!failure)
            describeFailure(failure, done == info.frames ? TSND_ERROR_ENGINE : TSND_ERROR_TRUNCATED,
                            function, decoder.name(),
                            done == info.frames ? "the engine did not take the sound"
                                                : "the file ends before the frames it declares");
    }
    return true;
}

} // namespace tsnd
