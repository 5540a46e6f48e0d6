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
#include <tavelo-version.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Log sink                                                                  */
/* ------------------------------------------------------------------------ */

/* What kind of line the engine or libtavelo-sound writes. */
typedef enum TavLogLevel {
    TAV_LOG_ERROR = 1,   /* "Tav ERROR, ..." lines: a failing OpenAL operation or file */
    TAV_LOG_WARNING = 2, /* "Tav WARNING, ..." lines: the report tavFinalize writes */
    TAV_LOG_BACKEND = 3  /* a line of a library OpenAL uses underneath (ALSA's "ALSA lib ...") */
} TavLogLevel;

/* Receives one line: its level and its text without the line break. The
 * text is valid only during the call. Runs on the thread whose call writes
 * the line (for the engine and libtavelo-sound, the caller's thread: inside
 * the call that fails, tavTick or tavFinalize). It may call anything but
 * tavSetLogSink. */
typedef void (*TavLogCallback)(void *userData, TavLogLevel level, const char *line);

/*
 * Routes every line the engine and libtavelo-sound write to `callback`
 * (null: back to the streams). Process-wide, not per engine: the lines are
 * written from places that know no engine (a failed start, a file that does
 * not open), so there is one sink for the process. Without one, every line
 * is written as the engine has always written it: error lines on standard
 * error, flushed at once, the tavFinalize report on standard output, flushed.
 * tavPrintCaps and tavDbgPrintSourcesStatus print reports asked for, not log
 * lines: they stay on standard output.
 *
 * Below OpenAL, where their own switches allow:
 *  - ALSA (libasound, which OpenAL Soft loads for its ALSA backend) writes
 *    "ALSA lib ..." lines on standard error when no card answers. While a
 *    sink is set they go to it as TAV_LOG_BACKEND lines (libasound's own
 *    error handler, snd_lib_error_set_handler; libasound is loaded for that
 *    when it is installed, no link dependency). Clearing the sink gives
 *    ALSA its own handler back.
 *  - OpenAL Soft writes "AL lib: (EE) ..." lines on standard error and has
 *    no way to hand them over; it reads its log level (ALSOFT_LOGLEVEL) once,
 *    at its first call. Setting a sink before the process's first OpenAL
 *    call therefore quiets it: ALSOFT_LOGLEVEL is set to 0 unless it is set
 *    already (the user's own choice wins). Set after that first call, a sink
 *    cannot quiet it.
 * Set or clear the sink while no other thread is inside a call of either
 * library (it is meant to be set once, at start-up).
 */
TAV_API void tavSetLogSink(TavLogCallback callback, void *userData);

/* Writes one line (`line` without its line break) through the sink, or as
 * the engine writes its own without one: TAV_LOG_ERROR and TAV_LOG_BACKEND
 * lines on standard error, TAV_LOG_WARNING lines on standard output, each
 * with a line break and flushed at once. libtavelo-sound writes its lines
 * with it; a program may too. A null line does nothing. */
TAV_API void tavLog(TavLogLevel level, const char *line);

/* ------------------------------------------------------------------------ */
/* Version                                                                   */
/* ------------------------------------------------------------------------ */

/* The version of the library running (TAV_VERSION_NUMBER and
 * TAV_VERSION_STRING, tavelo-version.h, as it was built), to compare with
 * the macros a program was compiled with. */
TAV_API uint32_t tavVersion(void);
TAV_API const char *tavVersionString(void);

/* ------------------------------------------------------------------------ */
/* Choosing the devices                                                      */
/* The names are OpenAL's own, as its device lists give them                 */
/* (tsndDevicesList in tavelo-sound.h lists them, the default marked).       */
/* ------------------------------------------------------------------------ */

/*
 * tavInit on the playback device named `deviceName` (null: the default
 * device, as tavInit). A name that is not in OpenAL's playback device list
 * (ALC_ALL_DEVICES_SPECIFIER where OpenAL has ALC_ENUMERATE_ALL_EXT, else
 * ALC_DEVICE_SPECIFIER) is refused before anything is opened, with the line
 * "Tav ERROR, tavInitWithDevice, "<name>": no such playback device" (the
 * source group table is then left as it is). Otherwise the start is
 * tavInit's own, with its lines and results.
 * Unlike tavInit, a start that fails leaves nothing: the handle is null
 * again (whatever failed was closed without a report), so no tavFinalize is
 * needed and none writes an error line about a device that never opened.
 * Returns 1 when started; end it with tavFinalize.
 */
TAV_API uint8_t tavInitWithDevice(TavEngine *engine, uint16_t maxSources, const char *deviceName);

/*
 * tavCaptureInit on the capture device named `deviceName` (null: the
 * default capture device, as tavCaptureInit). Refused arguments and an open
 * capture are refused silently as by tavCaptureInit; then a name that is not
 * in OpenAL's capture device list (ALC_CAPTURE_DEVICE_SPECIFIER) is refused
 * with the line "Tav ERROR, tavCaptureInitWithDevice, "<name>": no such
 * capture device". Otherwise tavCaptureInit's own behaviour and results.
 */
TAV_API uint8_t tavCaptureInitWithDevice(TavEngine *engine, const char *deviceName,
                                         const TavAudioDesc *audioDesc, uint16_t buffersCount,
                                         uint16_t samplesPerBuffer, TavCaptureCallback callback,
                                         void *callbackData);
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
 * has, a call made once tavFinalize has begun (from a hook, or from a
 * release callback while it finalises the sources), or when memory runs
 * out. Nothing is logged.
 */
TAV_API uint8_t tavEngineAddFinalizeHook(TavEngine *engine, TavFinalizeHook hook, void *hookData);

/* Removes the hook added with the same pair (hook, hookData). 1 when it was
 * there, else 0 (a null or ended engine, or no such hook). */
TAV_API uint8_t tavEngineRemoveFinalizeHook(TavEngine *engine, TavFinalizeHook hook,
                                            void *hookData);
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
