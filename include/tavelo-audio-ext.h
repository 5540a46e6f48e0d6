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
/* Finalize hooks                                                            */
/* ------------------------------------------------------------------------ */

/*
 * Called by tavFinalize before it does anything else, on the thread that
 * calls tavFinalize, while the engine is still whole: its sources, buffers,
 * capture and context are as they were. A library that keeps work of its
 * own for an engine (loads in flight, registries) learns of the engine's end
 * here rather than through the release callbacks of its sources. The hook
 * may call the engine's functions on this engine (releasing what it holds,
 * for instance) but not tavFinalize or tavInit on it.
 */
typedef void (*TavFinalizeHook)(TavEngine *engine, void *hookData);

/*
 * Adds a hook to the engine. Several hooks may be added; tavFinalize runs
 * them once each, the most recently added first, and forgets them (a hook
 * that is to run for the next engine on the same handle is added again
 * after that engine's tavInit). A hook removed, by itself or by an earlier
 * one, before its turn does not run. Returns 1 when added; 0 for a null or
 * ended engine, a null hook, a pair (hook, hookData) the engine already
 * has, a call made while tavFinalize runs the hooks, or when memory runs
 * out. Nothing is logged.
 */
TAV_API uint8_t tavEngineAddFinalizeHook(TavEngine *engine, TavFinalizeHook hook, void *hookData);

/* Removes the hook added with the same pair (hook, hookData). 1 when it was
 * there, else 0 (a null or ended engine, or no such hook). */
TAV_API uint8_t tavEngineRemoveFinalizeHook(TavEngine *engine, TavFinalizeHook hook,
                                            void *hookData);

/* ------------------------------------------------------------------------ */
/* Buffers filled outside the engine                                         */
/* ------------------------------------------------------------------------ */

/*
 * Takes an OpenAL buffer that the caller made and filled itself on the
 * engine's context (for instance with OpenAL Soft's alBufferStorageSOFT and
 * a mapping, to decode straight into OpenAL's own storage rather than into a
 * block that alBufferData then copies) into a new slot of the buffers table:
 * state TAV_BUFFER_STATE_LOADED, one reference for the caller, `audioDesc`
 * and `dataBytes` recorded as what it holds (as tavBufferWithData records
 * them). From then on it is the engine's like any buffer: released,
 * attached, deleted by the tick or by tavFinalize. The engine makes no
 * OpenAL call here and trusts the name: it must be a buffer of the engine's
 * context that is not mapped. Returns the index, or 0 and the buffer stays
 * the caller's: a null or ended engine, a null or refused description (see
 * tavBufferWithData), a name of 0 or one the table already holds, a full
 * table or no memory. Nothing is logged.
 */
TAV_API uint16_t tavBufferAdoptAL(TavEngine *engine, uint32_t alBuffer,
                                  const TavAudioDesc *audioDesc, uint32_t dataBytes);

#ifdef __cplusplus
}
#endif

#endif /* TAVELO_AUDIO_EXT_H */
