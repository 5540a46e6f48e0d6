/*
 * tavelo-audio-ext.h - what only the engine itself can offer beyond its core
 * interface (tavelo-audio.h).
 *
 * Everything declared in tavelo-audio.h keeps its names and behaviour: a
 * program that never includes this header sees no change. The few functions
 * here need the engine's own records or its start-up, so they live in the
 * engine library; everything else beyond the core is in libtavelo-sound
 * (tavelo-sound.h) or the C++ header (tavelo-audio.hpp).
 *
 * Threads: as in tavelo-audio.h. Every function runs on the calling thread;
 * every callback runs on the thread of the engine call that makes it.
 */
#ifndef TAVELO_AUDIO_EXT_H
#define TAVELO_AUDIO_EXT_H

#include <stdint.h>

#include <tavelo-audio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Gain factors and serials                                                  */
/*                                                                           */
/* The engine writes a source's OpenAL gain by its gain rule whenever a      */
/* volume changes (its own, its group's, the group being enabled or          */
/* disabled, an assignment). The two factors below are part of that rule:    */
/*                                                                           */
/*     gain = volume x (group enabled ? group volume : 0)                    */
/*                   x group gain factor x source gain factor                */
/*                                                                           */
/* Both are 1 unless set here, and a product with 1 is exact: without them   */
/* the gain written is the core rule's to the bit. They are meant for what   */
/* moves the level on its own (fades, in libtavelo-sound) apart from what    */
/* the caller set: tavSourceGetVoume and tavSrcGroupGetVolume keep reading   */
/* the caller's values, and changing those values keeps the factors.         */
/* Refused arguments (a bad index, a group above 7, a factor that is         */
/* negative, NaN or infinite) change nothing and are not logged.             */
/* ------------------------------------------------------------------------ */

/* A process-wide serial of the engine's start-up, never 0: a later tavInit
 * (on this handle or another, perhaps at the same address) has another one.
 * 0 for a handle without an engine. */
TAV_API uint32_t tavEngineSerial(TavEngine *engine);

/* A process-wide serial of the source's current assignment, never 0 for an
 * assigned source: it changes every time the slot is assigned again (a
 * pooled source handed to its next owner, a freed slot reused), so that
 * something kept about a source can tell it is still the same one. 0 for a
 * bad index or an idle pooled source, and when memory for the serials of
 * the sources table runs out (the first query of a slot allocates). */
TAV_API uint32_t tavSourceAssignmentId(TavEngine *engine, uint16_t sourceIndex);

/* The source's gain factor (>= 0, finite), written into its gain at once.
 * Every assignment starts it at 1. 1 when set; 0 when refused, or when
 * memory for the factors runs out (setting 1 never needs any). */
TAV_API uint8_t tavSourceSetGainFactor(TavEngine *engine, uint16_t sourceIndex, float factor);
/* The source's gain factor (1 unless set); 0.0 for a bad index. */
TAV_API float tavSourceGetGainFactor(TavEngine *engine, uint16_t sourceIndex);

/* The group's gain factor in this engine (>= 0, finite): unlike the group
 * table, which every engine of the process shares, each engine has its own
 * eight factors, 1 from tavInit on. Every source of the engine in the group
 * gets its gain written (idle pooled ones included, as the group calls do),
 * and sources assigned into the group later get it too. 1 when set, 0 when
 * refused. */
TAV_API uint8_t tavSrcGroupSetGainFactor(TavEngine *engine, uint8_t groupIndex, float factor);
/* The group's gain factor in this engine; 0.0 for a group above 7 or a
 * handle without an engine. */
TAV_API float tavSrcGroupGetGainFactor(TavEngine *engine, uint8_t groupIndex);

#ifdef __cplusplus
}
#endif

#endif /* TAVELO_AUDIO_EXT_H */
