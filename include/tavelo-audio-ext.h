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

#ifdef __cplusplus
}
#endif

#endif /* TAVELO_AUDIO_EXT_H */
