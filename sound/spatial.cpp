// Pitch, pan and 3D position of engine sources, and the listener: thin
// settings on the sources' own OpenAL names.
#include <AL/alc.h>
#include <AL/alext.h>

#include <atomic>
#include <cmath>

#include "placement.h"

namespace {

constexpr float kQuarterTurn = 1.57079632679f;  // radians, straight left or right
// OpenAL's own angles of a stereo source's channels: 30 degrees to each side.
constexpr float kStereoSide = kQuarterTurn / 3.0f;

float clampedPan(float pan) {
    if (!(pan == pan)) return 0.0f;  // NaN
    return pan < -1.0f ? -1.0f : pan > 1.0f ? 1.0f : pan;
}

// Whether OpenAL turns stereo channels (AL_EXT_STEREO_ANGLES): asked once a
// context is current, since the answer is the OpenAL library's and the
// process has one. -1 until then.
std::atomic<int> stereoAngles{-1};

bool hasStereoAngles() {
    int known = stereoAngles.load(std::memory_order_relaxed);
    if (known >= 0) return known != 0;
    if (!alcGetCurrentContext()) return false;
    known = alIsExtensionPresent("AL_EXT_STEREO_ANGLES") ? 1 : 0;
    stereoAngles.store(known, std::memory_order_relaxed);
    return known != 0;
}

// The angles (counter-clockwise, left first) of a stereo source's two
// channels at `pan`: OpenAL's default +-30 degrees at 0, both channels
// straight to one side at -1 or 1, moving linearly in between.
void setStereoAngles(ALuint source, float pan) {
    if (!hasStereoAngles()) return;
    const float towards = pan < 0.0f ? -pan : pan;
    // The channel on the side panned to opens out to it, the other crosses over.
    const float nearSide = kStereoSide + towards * (kQuarterTurn - kStereoSide);
    const float farSide = kStereoSide - towards * (kQuarterTurn + kStereoSide);
    ALfloat angles[2];
    if (pan < 0.0f) {
        angles[0] = nearSide;
        angles[1] = -farSide;
    } else {
        angles[0] = farSide;
        angles[1] = -nearSide;
    }
    alSourcefv(source, AL_STEREO_ANGLES, angles);
}

}  // namespace

namespace tsnd {

const TavSource *assignedSource(TavEngine *engine, uint16_t sourceIndex) {
    if (!engine || !engine->state) return nullptr;
    const TavEngineState *state = engine->state;
    if (sourceIndex == 0 || sourceIndex >= state->sourcesUse) return nullptr;
    const TavSource *source = &state->sources[sourceIndex];
    return source->occupied && source->retainCount ? source : nullptr;
}

bool isPitch(float pitch) { return pitch > 0.0f && std::isfinite(pitch); }

bool isVolume(float volume) { return volume >= 0.0f && std::isfinite(volume); }

void setPitchAL(ALuint source, float pitch) { alSourcef(source, AL_PITCH, pitch); }

void setPanAL(ALuint source, float pan) {
    pan = clampedPan(pan);
    const float angle = pan * kQuarterTurn;
    alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(source, AL_POSITION, std::sin(angle), 0.0f, -std::cos(angle));
    setStereoAngles(source, pan);
}

}  // namespace tsnd

using namespace tsnd;

extern "C" {

TSND_API void tsndSourceSetPitch(TavEngine *engine, uint16_t sourceIndex, float pitch) {
    const TavSource *source = assignedSource(engine, sourceIndex);
    if (source && isPitch(pitch)) setPitchAL(source->idSourceAL, pitch);
}

TSND_API float tsndSourceGetPitch(TavEngine *engine, uint16_t sourceIndex) {
    const TavSource *source = assignedSource(engine, sourceIndex);
    if (!source) return 0.0f;
    ALfloat pitch = 0.0f;
    alGetSourcef(source->idSourceAL, AL_PITCH, &pitch);
    return pitch;
}

TSND_API void tsndSourceSetPan(TavEngine *engine, uint16_t sourceIndex, float pan) {
    const TavSource *source = assignedSource(engine, sourceIndex);
    if (source) setPanAL(source->idSourceAL, pan);
}

TSND_API float tsndSourceGetPan(TavEngine *engine, uint16_t sourceIndex) {
    const TavSource *source = assignedSource(engine, sourceIndex);
    if (!source) return 0.0f;
    ALint relative = AL_FALSE;
    alGetSourcei(source->idSourceAL, AL_SOURCE_RELATIVE, &relative);
    ALfloat x = 0.0f, y = 0.0f, z = 0.0f;
    alGetSource3f(source->idSourceAL, AL_POSITION, &x, &y, &z);
    // A source in the world, or at the listener itself, has no pan.
    if (!relative || (x == 0.0f && z == 0.0f)) return 0.0f;
    return clampedPan(std::atan2(x, -z) / kQuarterTurn);
}

TSND_API void tsndSourceSetPosition(TavEngine *engine, uint16_t sourceIndex, float x, float y,
                                    float z) {
    const TavSource *source = assignedSource(engine, sourceIndex);
    if (!source) return;
    alSourcei(source->idSourceAL, AL_SOURCE_RELATIVE, AL_FALSE);
    alSource3f(source->idSourceAL, AL_POSITION, x, y, z);
    setStereoAngles(source->idSourceAL, 0.0f);  // a placed source is not panned
}

TSND_API void tsndListenerSetPosition(TavEngine *engine, float x, float y, float z) {
    if (engine && engine->state) alListener3f(AL_POSITION, x, y, z);
}

TSND_API void tsndListenerSetOrientation(TavEngine *engine, float atX, float atY, float atZ,
                                         float upX, float upY, float upZ) {
    if (!engine || !engine->state) return;
    const ALfloat orientation[6] = {atX, atY, atZ, upX, upY, upZ};
    alListenerfv(AL_ORIENTATION, orientation);
}

}  // extern "C"
