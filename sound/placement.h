// What the one-shots share with the pitch, pan and position functions: the
// source check of every public function and the OpenAL settings behind pitch
// and pan, applied to an OpenAL source name.
#ifndef TSND_PLACEMENT_H
#define TSND_PLACEMENT_H

#include <AL/al.h>

#include "tavelo-sound.h"

namespace tsnd {

// The engine's own index rule: a live engine, 1 <= index < sourcesUse, an
// occupied slot with a retain count. Null when it fails. The pointer moves
// with the table (see tavelo-audio.h).
const TavSource *assignedSource(TavEngine *engine, uint16_t sourceIndex);

// Pitch factors the library accepts: finite and above 0.
bool isPitch(float pitch);

// Volumes the library accepts, for one-shots and streams alike: finite and
// 0 or more.
bool isVolume(float volume);

// Sets the pitch factor (one the library accepts).
void setPitchAL(ALuint source, float pitch);

// Places the source at `pan` (clamped to -1..1) relative to the listener:
// mono sound on the unit circle in front, stereo sound by turning its two
// channels' angles where OpenAL has AL_EXT_STEREO_ANGLES.
void setPanAL(ALuint source, float pan);

// Gives an assigned source clean space settings (see tavelo-sound.h, "Clean
// sources": filters, sends, distance, velocity, cone, resampler) and its
// group's environment and filter; what one-shots do with the source they take.
void resetSourceSpace(TavEngine *engine, uint16_t sourceIndex);

}  // namespace tsnd

#endif
