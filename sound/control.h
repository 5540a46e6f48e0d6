// What the fades and the pauses offer the rest of the library: the streams
// and the one-shots fade their sources and take part in pause-all through
// these calls. Everything runs on the engine's thread; every callback runs
// inside tsndTick (or inside the call that names it).
#pragma once

#include <cstdint>

#include "tavelo-sound.h"

namespace tsnd {

// The shape of a fade from its start level to its target, u running from 0
// to 1 over the fade's time. Linear moves the gain in a straight line;
// the two equal-power shapes are a crossfade's halves: the level going up
// follows sin(u pi/2), the one going down cos(u pi/2) (of the distance
// between start and target), so that two uncorrelated sounds of one level
// keep their summed power.
enum class FadeCurve : uint8_t { Linear, EqualPowerIn, EqualPowerOut };

// Told once per fade: `reached` true when the fade has reached its target
// (for a target of 0 only once the mixer has had the time to play the
// silence, so that the callback may stop or pause the source without a
// click), false when it was replaced by another fade of the same source,
// cancelled, or its source was released or assigned again (told at the next
// tick). Never called once the engine has ended. An owner whose `data` goes
// away first (a stream being closed) calls cancelFade before it goes. The
// callback may call anything of the engine and of this library except
// tsndTick and tavFinalize.
using FadeDone = void (*)(TavEngine *engine, void *data, uint16_t sourceIndex, bool reached);

// Fades the source's fade level (its engine gain factor, see
// tavelo-audio-ext.h) from where it is to `target` (>= 0, finite) over
// `seconds` (>= 0; 0 sets it at the next tick). Any fade the source had is
// replaced (its callback runs, reached false, before this returns). False
// for a bad source or argument; nothing changes then.
bool fadeSource(TavEngine *engine, uint16_t sourceIndex, float target, double seconds,
                FadeCurve curve, FadeDone done, void *data);
// Two fades started together: `from` down to 0 (EqualPowerOut), `to` up to
// `toTarget` (EqualPowerIn). `to` is not started playing here. False (and
// nothing changes) when either is refused.
bool crossfadeSources(TavEngine *engine, uint16_t from, uint16_t to, float toTarget, double seconds,
                      FadeDone fromDone, void *fromData, FadeDone toDone, void *toData);
// Ends the source's fade where it is now (its callback runs, reached false).
void cancelFade(TavEngine *engine, uint16_t sourceIndex);
// Whether the source has a fade in progress.
bool isFading(TavEngine *engine, uint16_t sourceIndex);
// Sets the fade level at once, ending any fade (as cancelFade).
bool setFadeLevel(TavEngine *engine, uint16_t sourceIndex, float level);

// A source whose playing something else in this library drives (a
// stream) is paused, resumed and stopped by pause-all and by group fades
// through its hook instead of with tavSourcePause, tavSourcePlay and
// tavSourceStop, so that its owner knows.
struct PlaybackHook {
    // Pauses the source if it is playing; true when it did (pause-all then
    // resumes it later). A stream that is playing but has run dry for a
    // moment counts as playing.
    bool (*pause)(TavEngine *engine, void *owner, uint16_t sourceIndex);
    // Resumes what `pause` paused.
    void (*resume)(TavEngine *engine, void *owner, uint16_t sourceIndex);
    // Stops it (a group faded out to stop).
    void (*stop)(TavEngine *engine, void *owner, uint16_t sourceIndex);
};
// Installs (or, with a null hook, removes) the hook of an assigned source,
// for its current assignment only: a source assigned again has none. The
// hook record must outlive its use (a static one). False for a bad source
// or when memory runs out.
bool setPlaybackHook(TavEngine *engine, uint16_t sourceIndex, const PlaybackHook *hook,
                     void *owner);

// The per-tick work of the fades: called by tsndTick after tavTick.
void advanceFades(TavEngine *engine);

} // namespace tsnd
