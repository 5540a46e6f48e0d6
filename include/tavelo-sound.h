/*
 * tavelo-sound.h - sound files, streams, one-shots and positional sound for
 * libtavelo-audio.
 *
 * libtavelo-sound is a companion library of the engine (tavelo-audio.h). It
 * reads sound files with libsndfile (WAV in every encoding libsndfile knows,
 * AIFF, FLAC, Ogg Vorbis, Opus, MP3), loads them whole into engine buffers or
 * streams them through one engine source, plays fire-and-forget sounds
 * (one-shots), and sets pitch, stereo pan and 3D position on engine sources.
 * It uses only the engine's public functions and OpenAL itself; everything
 * it creates in an engine (buffers, sources) is counted in the engine's
 * status summary like anything else.
 *
 * Ground rules (as in the engine)
 *  - Threads: none are started. Every call and every callback runs on the
 *    calling thread; stream refills happen inside tavTick (so inside
 *    tsndTick too), one-shot endings inside tsndTick.
 *  - Conversion: the engine plays 8/16-bit PCM, mono or stereo, at rates up
 *    to 65535 Hz. Whatever a file holds is converted on the way in, the
 *    same way for loads and streams. TsndFileInfo tells both the file's own
 *    format and what the engine is given.
 *     - Samples are read as libsndfile's floats (full scale 1.0) and become
 *       16-bit as round-to-nearest(x * 32768), saturated to -32768..32767.
 *     - One or two channels stay as they are. More are downmixed to stereo
 *       without attenuation (a sum beyond full scale saturates):
 *         left  = FL + 0.7071 (C + SL + BL) + 0.5 BC
 *         right = FR + 0.7071 (C + SR + BR) + 0.5 BC
 *       the low-frequency channel dropped, any other position at 0.7071 to
 *       its side (both sides when centred). Positions come from the file's
 *       channel map, else from the usual order of its container (Vorbis
 *       order for Ogg files, WAV order otherwise).
 *     - A rate above 65535 Hz is halved, as often as needed (96000 and
 *       192000 Hz become 48000, 88200 and 176400 become 44100), by libsoxr
 *       at its high quality, on the calling thread, without dither. The
 *       engine gets exactly ceil(file frames / factor) frames.
 *  - Errors: every failing call returns 0 / NULL, writes the line
 *    "Tav ERROR, <function>, "<file>": <reason>" to standard error (the
 *    reason in libsndfile's words where it has them; <file> is the path, or
 *    the name given for a file in memory), and leaves nothing behind (no
 *    engine buffer, source or memory). The same text, without the newline,
 *    stays readable with tsndLastError(). A file that ends before the
 *    frames it declares is an error.
 *  - Bad arguments (a null engine, a bad index, a null stream) do nothing and
 *    return 0 / 0.0 / NULL, as in the engine.
 */
#ifndef TAVELO_SOUND_H
#define TAVELO_SOUND_H

#include <stddef.h>
#include <stdint.h>

#include <tavelo-audio.h>

#if defined(TAVELO_SOUND_BUILD)
#define TSND_API __attribute__((visibility("default")))
#else
#define TSND_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Errors                                                                    */
/* ------------------------------------------------------------------------ */

/* What kind of failure a tsnd function met, for a program to branch on; the
 * message says the rest. */
typedef enum TsndError {
    TSND_OK = 0,                 /* no failure yet on this thread */
    TSND_ERROR_NOT_FOUND = 1,    /* the file does not exist or cannot be opened */
    TSND_ERROR_NOT_AUDIO = 2,    /* not a sound file of a format libsndfile knows */
    TSND_ERROR_UNSUPPORTED = 3,  /* a sound file in an encoding or shape that cannot be played */
    TSND_ERROR_TRUNCATED = 4,    /* the file ends before the sound its header declares */
    TSND_ERROR_CORRUPT = 5,      /* the file's data is damaged, or it changed while in use */
    TSND_ERROR_TOO_LARGE = 6,    /* more sound than one engine buffer holds: stream it */
    TSND_ERROR_BAD_ARGUMENT = 7, /* an argument was refused (a bad index, group, position...) */
    TSND_ERROR_ENGINE = 8,       /* the engine refused (no room, an OpenAL failure, an ended engine) */
    TSND_ERROR_DEVICE_LOST = 9,  /* the engine's playback device is gone */
    TSND_ERROR_OUT_OF_MEMORY = 10,
    TSND_ERROR_CANCELLED = 11,   /* the work was cancelled before it finished */
    TSND_ERROR_UNAVAILABLE = 12  /* what was asked for is not offered by this OpenAL or device */
} TsndError;

/* The message of the last failure of a tsnd function on this thread (""
 * before the first). Valid until the next failing call on the same thread. */
TSND_API const char *tsndLastError(void);
/* The kind of that failure (TSND_OK before the first). */
TSND_API TsndError tsndLastErrorCode(void);
/* A short fixed name of an error code, e.g. "truncated"; "unknown" for a
 * value that is not one. */
TSND_API const char *tsndErrorName(TsndError code);

/* ------------------------------------------------------------------------ */
/* Sound files                                                               */
/* ------------------------------------------------------------------------ */

#define TSND_TEXT_MAX 128

/* What a sound file holds, and what the engine is given of it. */
typedef struct TsndFileInfo {
    char container[TSND_TEXT_MAX]; /* libsndfile's name of the file format, e.g. "WAV (Microsoft)" */
    char encoding[TSND_TEXT_MAX];  /* libsndfile's name of the encoding, e.g. "Signed 24 bit PCM" */
    uint32_t fileSampleRate;       /* the file's own rate (Hz) */
    uint32_t fileChannels;         /* the file's own channel count */
    uint64_t fileFrames;           /* sample frames in the file, at its own rate */
    double seconds;                /* duration */
    TavAudioDesc audioDesc;        /* what the engine plays: 16-bit PCM, 1 or 2 channels */
    uint64_t frames;               /* sample frames at audioDesc.samplesPerSec */
    char title[TSND_TEXT_MAX];     /* the file's title tag, "" when it has none */
    char artist[TSND_TEXT_MAX];    /* the file's artist tag, "" when it has none */
} TsndFileInfo;

/* Reads a file's information without decoding its sound. 1 on success,
 * else 0 (`info` untouched). */
TSND_API uint8_t tsndFileInfoRead(const char *path, TsndFileInfo *info);

/*
 * Decodes a whole file into one new engine buffer. Returns the buffer index,
 * holding one reference for the caller (release it with tavBufferRelease),
 * or 0. `info` (may be null) receives the file's information (untouched on
 * failure). A file of more than 4 GiB of converted sound is refused: stream
 * it.
 */
TSND_API uint16_t tsndBufferFromFile(TavEngine *engine, const char *path, TsndFileInfo *info);

/* As tsndBufferFromFile, from a file image in memory (copied as needed; the
 * caller keeps `data`). `name` (may be null) names it in messages. */
TSND_API uint16_t tsndBufferFromMemory(TavEngine *engine, const void *data, size_t dataBytes,
                                       const char *name, TsndFileInfo *info);

/* ------------------------------------------------------------------------ */
/* Streams                                                                   */
/* ------------------------------------------------------------------------ */

/* A file played through one fresh engine stream source from a ring of four
 * engine buffers of 100 ms each (at the converted rate), loaded again and
 * appended again from the source's buffers-unqueued callback, so inside
 * tavTick. A tick decodes at most the ring's free buffers (400 ms of sound),
 * never the whole file; the stream holds the four buffers, one 100 ms block
 * and its decoder, whatever the file's length. A file that cannot be read on
 * while streaming ends the stream (TSND_END_ERROR); its error line names
 * tavTick as the function. */
typedef struct TsndStream TsndStream;

/* Why a stream ended (TsndStreamEndCallback). */
#define TSND_END_PLAYED_OUT 1u /* a stream that does not loop played to its end */
#define TSND_END_ERROR 2u      /* the file could not be read on; `message` says why */

/*
 * Called inside the tick when the stream has ended. `message` is null for
 * TSND_END_PLAYED_OUT and valid only during the call. The callback may call
 * any function of the engine and of this library, tsndStreamClose on this
 * stream included.
 */
typedef void (*TsndStreamEndCallback)(TavEngine *engine, void *endCallbackData,
                                      TsndStream *stream, uint8_t reason, const char *message);

/*
 * Opens `path` for streaming on a new stream source of `engine` in group
 * `groupIndex` (0..7), stopped at the start of the file. `endCallback` may be
 * null. Returns the stream, or NULL.
 * The stream keeps `engine`: the handle must stay where it is while the
 * stream is open. The stream ends with the engine: tavFinalize releases its
 * source, buffers and decoder at once, and the stream then does nothing
 * until it is closed (tsndStreamInfo and the duration stay readable). Close
 * every stream you open, before or after tavFinalize.
 */
TSND_API TsndStream *tsndStreamOpen(TavEngine *engine, const char *path, uint8_t groupIndex,
                                    TsndStreamEndCallback endCallback, void *endCallbackData);

/* Stops the stream and frees everything it holds. NULL does nothing. */
TSND_API void tsndStreamClose(TsndStream *stream);

/* Starts or resumes playing; a stream that has ended starts again from the
 * start of the file. 1 on success. */
TSND_API uint8_t tsndStreamPlay(TsndStream *stream);
/* Pauses; tsndStreamPlay resumes where it paused. */
TSND_API void tsndStreamPause(TsndStream *stream);
/* Stops and goes back to the start of the file. */
TSND_API void tsndStreamStop(TsndStream *stream);
/* 1 while playing (not paused, stopped or ended). */
TSND_API uint8_t tsndStreamIsPlaying(TsndStream *stream);

/* The stream source's own volume, as tavSourceSetVolume (group factor applies). */
TSND_API void tsndStreamSetVolume(TsndStream *stream, float volume);
TSND_API float tsndStreamGetVolume(TsndStream *stream);

/* Looping on (non-zero) or off. A looping stream goes on from the file's
 * first frame right after its last one: the seam is sample-exact (the next
 * pass is the same sound as the first). Turned off while playing, the pass
 * being played (or, near its end, already queued) plays to its end. */
TSND_API void tsndStreamSetLooping(TsndStream *stream, uint8_t looping);
TSND_API uint8_t tsndStreamIsLooping(TsndStream *stream);

/* Moves the play position to a frame (at info.audioDesc.samplesPerSec) or a
 * time (rounded to the nearest frame); a playing stream goes on playing from
 * there, a paused or stopped one stays so, an ended one is stopped there.
 * Positions at or beyond the end are refused (error line, 0). 1 on success.
 * In a resampled file the resampler starts afresh at the frame: the first
 * milliseconds after it are the resampling of the file as if it began there. */
TSND_API uint8_t tsndStreamSeekFrame(TsndStream *stream, uint64_t frame);
TSND_API uint8_t tsndStreamSeekSeconds(TsndStream *stream, double seconds);

/* The frame (or time) being heard now: the frames handed to the source, less
 * those still queued and not yet played (from the source's offset); a
 * looping stream counts within the pass; one that played out is at its
 * end, one that broke (TSND_END_ERROR) where the sound stopped. And the
 * stream's duration. */
TSND_API uint64_t tsndStreamPositionFrames(TsndStream *stream);
TSND_API double tsndStreamPositionSeconds(TsndStream *stream);
TSND_API double tsndStreamDurationSeconds(TsndStream *stream);

/* The file's information; NULL for a null stream. */
TSND_API const TsndFileInfo *tsndStreamInfo(TsndStream *stream);

/* The engine source the stream plays on (for the pitch, pan and position
 * functions below), or 0 after the engine has ended. Do not release it. */
TSND_API uint16_t tsndStreamSource(TsndStream *stream);

/* ------------------------------------------------------------------------ */
/* The tick                                                                  */
/* ------------------------------------------------------------------------ */

/* tavTick, plus this library's per-tick work for the engine: one-shots that
 * have ended are given back and their callbacks run (one source state query
 * per playing one-shot; none while the engine's context is deactivated).
 * Call it in place of tavTick. */
TSND_API void tsndTick(TavEngine *engine);

/* ------------------------------------------------------------------------ */
/* One-shots                                                                 */
/* ------------------------------------------------------------------------ */

/*
 * Called exactly once for every one-shot tsndOneShotPlay started, on the
 * calling thread:
 *  - inside tsndTick when it has played to its end (`stopped` 0);
 *  - inside tsndOneShotStop or tsndOneShotStopGroup when it was stopped
 *    (`stopped` 1);
 *  - inside tavFinalize when the engine ends while it plays (`stopped` 1).
 *    The engine is ending: the callback may only tidy up its own data and
 *    must not call the engine or this library.
 * Otherwise it may call any function of the engine and of this library
 * (play or stop one-shots included), but not tsndTick or tavFinalize. The
 * one-shot's source is still held during the call and goes back right after.
 * No callback runs after tavFinalize has returned.
 */
typedef void (*TsndOneShotFinishedCallback)(TavEngine *engine, void *finishedCallbackData,
                                            uint32_t oneShot, uint8_t stopped);

/*
 * Plays a loaded buffer once, fire and forget, on the lowest idle source of
 * the engine's pool, or on a fresh source when the pool is busy, in group
 * `groupIndex` (0..7). The source starts from clean properties whatever its
 * previous owner left: not looping, own volume `volume` (>= 0; the group
 * factor applies as for any source), pitch `pitch` (> 0; 1 is the recorded
 * rate) and pan `pan` (-1..1, clamped; 0 is centred; see tsndSourceSetPan).
 * When the sound has ended (found by tsndTick) or is stopped, the finished
 * callback (may be null) runs and the source goes back by itself: nothing is
 * left to release. The source holds a reference on the buffer while it
 * plays, so the caller may release its own at once.
 * Returns an identifier (never 0; process-wide, not reused for about four
 * billion plays), or 0 without playing: a null or ended engine, a bad or
 * released buffer index, a group above 7, a negative or non-finite volume, a
 * pitch that is not above 0, or no source to be had (error line from the
 * engine). The finished callback never runs for a play that returned 0.
 */
TSND_API uint32_t tsndOneShotPlay(TavEngine *engine, uint16_t bufferIndex, uint8_t groupIndex,
                                  float volume, float pitch, float pan,
                                  TsndOneShotFinishedCallback finishedCallback,
                                  void *finishedCallbackData);

/* Stops one one-shot at once; its callback runs before this returns
 * (`stopped` 1). An ended, unknown or other engine's identifier does
 * nothing. */
TSND_API void tsndOneShotStop(TavEngine *engine, uint32_t oneShot);
/* Stops every one-shot of a group (0..7) as tsndOneShotStop does. One-shots
 * the callbacks start meanwhile go on playing. */
TSND_API void tsndOneShotStopGroup(TavEngine *engine, uint8_t groupIndex);
/* One-shots playing now (started, callback not yet run). */
TSND_API uint32_t tsndOneShotCount(TavEngine *engine);

/* ------------------------------------------------------------------------ */
/* Pitch, pan and position of engine sources; the listener                   */
/* Thin settings over OpenAL on any assigned source (the engine's index      */
/* rule: a bad index, an idle pooled source or a null or ended engine does   */
/* nothing and reads 0). A pooled source keeps them for its next owner, as   */
/* it keeps its volume; one-shots reset them.                                */
/* ------------------------------------------------------------------------ */

/* Pitch factor: 1.0 (OpenAL's default) plays at the recorded rate, 2.0 an
 * octave up and twice as fast, 0.5 an octave down. Any finite value above 0
 * is accepted (OpenAL Soft limits very large factors to what it can mix);
 * others are refused and change nothing. */
TSND_API void tsndSourceSetPitch(TavEngine *engine, uint16_t sourceIndex, float pitch);
TSND_API float tsndSourceGetPitch(TavEngine *engine, uint16_t sourceIndex);

/*
 * Stereo pan from -1.0 (full left) through 0.0 (centre) to 1.0 (full right),
 * clamped (NaN reads as 0). The source is made relative to the listener:
 *  - a mono source is placed on the unit circle around the listener, at
 *    x = sin(pan * pi/2), z = -cos(pan * pi/2) (in front at 0, straight to
 *    the side at -1 and 1). The distance stays 1, so OpenAL's default
 *    distance model leaves the level alone; on stereo output full left or
 *    right puts all of the sound in that one channel;
 *  - a stereo source is not placed: OpenAL does not spatialise stereo sound
 *    (its position, the listener and distance do nothing to it). Where
 *    OpenAL has AL_EXT_STEREO_ANGLES (OpenAL Soft has), pan turns its two
 *    channels instead: from OpenAL's default of 30 degrees to each side at
 *    0, together towards one side, until at -1 or 1 both play from that
 *    side (the two channels summed there, so a sound with much the same
 *    content on both channels gets louder, up to twice). Without the
 *    extension pan does nothing to a stereo source.
 * Both are set at once, so a pan survives changing the source's buffers
 * between mono and stereo. Sources start at the listener (not relative, at
 * 0,0,0), which sounds centred and reads as pan 0.
 */
TSND_API void tsndSourceSetPan(TavEngine *engine, uint16_t sourceIndex, float pan);
/* The pan read back from the source's relative position; 0 for a source
 * placed in the world with tsndSourceSetPosition or at the listener. */
TSND_API float tsndSourceGetPan(TavEngine *engine, uint16_t sourceIndex);

/* Places the source at a 3D position in the listener's world (OpenAL's
 * AL_POSITION with AL_SOURCE_RELATIVE off), replacing any pan: OpenAL's
 * right-handed coordinates, the listener by default at 0,0,0 looking down
 * -z with +y up; distance attenuation by OpenAL's default inverse distance
 * model (reference distance 1). A stereo source is not moved (see pan). */
TSND_API void tsndSourceSetPosition(TavEngine *engine, uint16_t sourceIndex, float x, float y,
                                    float z);

/* The listener's position (default 0,0,0), and its orientation as "at" and
 * "up" vectors (default at 0,0,-1, up 0,1,0; OpenAL ignores a pair that is
 * zero or parallel). They belong to the engine's context and affect every
 * source that is not relative. */
TSND_API void tsndListenerSetPosition(TavEngine *engine, float x, float y, float z);
TSND_API void tsndListenerSetOrientation(TavEngine *engine, float atX, float atY, float atZ,
                                         float upX, float upY, float upZ);

/* ------------------------------------------------------------------------ */
/* Device connection                                                         */
/* ------------------------------------------------------------------------ */

/*
 * 1 while the engine's playback device is connected; 0 once it is lost (its
 * sound server stopped or restarted, a USB device was pulled), and for a null
 * or ended engine or one whose start-up found no device. Asks OpenAL
 * (ALC_EXT_disconnect) on every call, about 50 ns; an OpenAL without that
 * extension cannot tell and answers 1. A lost device does not come back:
 * finalise the engine and start a new one once the server is back (see
 * "Device loss" and "Recovery" in tavelo-audio.h). The engine's tick notices
 * the loss by itself and writes its error line; this is for an application
 * that wants to ask, for instance before it starts a new sound.
 */
TSND_API uint8_t tsndEngineIsConnected(TavEngine *engine);

/* ------------------------------------------------------------------------ */
/* Sound in a space: reverb, filters, distance and motion, HRTF, resampler  */
/*                                                                          */
/* Settings on the sources of an engine (the engine's index rule: a bad     */
/* index, an idle pooled source or a null or ended engine does nothing,     */
/* returns 0 and writes no line) and on its groups. They run on the calling */
/* thread and need the engine's context current, as every call does.        */
/*                                                                          */
/* Clean sources. A pooled source keeps what its last owner set. Every      */
/* source the library hands out itself (one-shots, stream sources, and the  */
/* C++ header's sources) starts clean: no filter, no sends but its group's, */
/* the engine's default distance settings, no velocity, no cone, the        */
/* engine's default resampler. A source assigned with the engine's own      */
/* functions gets the same with tsndSourceJoinSpace.                        */
/*                                                                          */
/* Groups. An environment or a filter set on a group (0..7) of an engine    */
/* reaches at once every source of the engine in that group, and later      */
/* every source the library hands out in it and every source given to       */
/* tsndSourceJoinSpace. Group and source settings combine: the source's own */
/* filter and the group's multiply (their dB add up, roughly), the group's  */
/* environment and the source's own one play side by side (two sends; where */
/* the device offers only one, the source's own takes the group's place).   */
/*                                                                          */
/* Missing features. Reverb and filters need OpenAL's EFX (ALC_EXT_EFX),    */
/* HRTF ALC_SOFT_HRTF, per-source distance models                           */
/* AL_EXT_source_distance_model and resamplers AL_SOFT_source_resampler;    */
/* OpenAL Soft 1.19 has all. Where one is missing, each call that needs it  */
/* writes one error line ("... is not offered by this OpenAL or device",    */
/* TSND_ERROR_UNAVAILABLE), returns 0 and does nothing else.                */
/* ------------------------------------------------------------------------ */

/* --- filters -------------------------------------------------------------- */

/*
 * A filter on a path of a source's sound, in the terms of what is heard:
 *  - gain: the level of the whole band, 0..1 (1 unchanged);
 *  - highCutDb: how much is taken off at 10 kHz, in dB, >= 0 (0: nothing):
 *    muffling, a low-pass. What is below 1 kHz stays as it was (less than
 *    0.5 dB off at 200 Hz);
 *  - lowCutDb: how much is taken off at 50 Hz, in dB, >= 0 (0: nothing):
 *    thinning, a high-pass. What is above 2 kHz stays as it was.
 * Both cuts together make a band-pass.
 *
 * How this maps onto OpenAL Soft 1.19. Its low-pass is a high shelf at
 * 5 kHz set by one high-frequency gain g (AL_LOWPASS_GAINHF), with no
 * cutoff, and it takes off more than g says: the shelf is the cookbook
 * biquad (slope 1, at the device's rate) given g where the cookbook takes
 * the square root of the shelf's gain, so it heads for g squared. At
 * 44100 Hz, g = -6, -20 and -40 dB take off 11.5, 33.5 and 54.6 dB at
 * 10 kHz. The library computes that biquad's response for the device's
 * rate and picks the g that takes off the dB asked:
 *
 *     dB off at 10 kHz      3       6      12      20      30      40
 *     g at 22050 Hz    0.8413  0.7079  0.5010  0.3160  0.1773  0.0991
 *     g at 44100 Hz    0.8363  0.6989  0.4854  0.2905  0.1371  0.0519
 *     g at 48000 Hz    0.8357  0.6979  0.4836  0.2878  0.1335  0.0495
 *
 * Measured through the wave-file writer (test space.sound-*): asked 6, 12,
 * 20 and 30 dB at 22050 Hz and 6, 20 and 40 dB at 48000 Hz, a 10 kHz tone
 * lost what was asked within 0.01 dB, a 200 Hz tone changed by less than
 * 0.01 dB. OpenAL Soft holds g at 0.001 at the least, so at most about
 * 74 dB come off at 10 kHz at 44100 or 48000 Hz (94 dB at 22050 Hz); a
 * larger cut is held there. The high-pass is the same low shelf at 250 Hz
 * (AL_HIGHPASS_GAINLF), its cut stated at 50 Hz (at most 88 dB; asked
 * 12 dB at 22050 Hz, a 50 Hz tone lost 12.00 dB and a 4 kHz one
 * nothing). On a
 * device at 22050 Hz or less the high cut is stated at 0.45 times its rate.
 */
typedef struct TsndFilter {
    float gain;      /* 0..1 */
    float highCutDb; /* >= 0, dB off at 10 kHz */
    float lowCutDb;  /* >= 0, dB off at 50 Hz */
} TsndFilter;

/* The shelf gain (AL_LOWPASS_GAINHF / AL_HIGHPASS_GAINLF) the library gives
 * OpenAL for a cut of `cutDb` at 10 kHz (`highPass` 0) or at 50 Hz
 * (`highPass` 1), on a device mixing at `deviceRate` Hz; and the other way,
 * the dB a shelf gain takes off there. Pure functions, any thread. */
TSND_API float tsndFilterShelfGain(float cutDb, uint8_t highPass, uint32_t deviceRate);
TSND_API float tsndFilterCutDb(float shelfGain, uint8_t highPass, uint32_t deviceRate);

/* The filter on the source's direct path (what reaches the listener
 * without reverb), on its sends (what goes into its environments), and on
 * a whole group (every path of every source in it: occlusion, under water).
 * A null filter takes the filter off. 1 when set; 0 for a bad index or
 * group, a filter outside its ranges (error line, TSND_ERROR_BAD_ARGUMENT),
 * or without EFX. */
TSND_API uint8_t tsndSourceSetFilter(TavEngine *engine, uint16_t sourceIndex,
                                     const TsndFilter *filter);
TSND_API uint8_t tsndSourceSetSendFilter(TavEngine *engine, uint16_t sourceIndex,
                                         const TsndFilter *filter);
TSND_API uint8_t tsndGroupSetFilter(TavEngine *engine, uint8_t groupIndex,
                                    const TsndFilter *filter);

/* --- reverb ------------------------------------------------------------- */

/* The parameters of OpenAL's EAX reverb (AL_EFFECT_EAXREVERB), field for
 * field the EFXEAXREVERBPROPERTIES of AL/efx-presets.h, in its units and
 * ranges (see AL/efx.h: AL_EAXREVERB_MIN_* / MAX_*). decayTime is the
 * reverberation time in seconds; measured in the 1 kHz octave band, the
 * sound decays by 60 dB in about that time (hallway 1.49 s, concert hall
 * 3.92 s; broadband it reads shorter, since the highs die sooner). */
typedef struct TsndReverbParams {
    float density, diffusion, gain, gainHF, gainLF;
    float decayTime, decayHFRatio, decayLFRatio;
    float reflectionsGain, reflectionsDelay, reflectionsPan[3];
    float lateReverbGain, lateReverbDelay, lateReverbPan[3];
    float echoTime, echoDepth, modulationTime, modulationDepth;
    float airAbsorptionGainHF, hfReference, lfReference, roomRolloffFactor;
    int32_t decayHFLimit;
} TsndReverbParams;

/* The named presets of AL/efx-presets.h (113, "generic" first): their
 * count, the name of one ("concert hall", "hallway", "castle small room",
 * "underwater"... NULL beyond the count), and a preset's parameters by
 * name, case, spaces, hyphens and underscores ignored ("ConcertHall" is
 * "concert hall"). tsndReverbPreset returns 0 for an unknown name (error
 * line, TSND_ERROR_BAD_ARGUMENT). Any thread. */
TSND_API uint32_t tsndReverbPresetCount(void);
TSND_API const char *tsndReverbPresetName(uint32_t index);
TSND_API uint8_t tsndReverbPreset(const char *name, TsndReverbParams *params);

/*
 * An environment: one reverb in the engine (an OpenAL auxiliary effect
 * slot). Made from parameters or a preset's name; returns its identifier
 * (never 0), or 0 (error line: an unknown preset, parameters out of range,
 * OpenAL out of slots, no EFX). It lives until tsndEnvironmentDestroy or
 * the end of the engine.
 * tsndEnvironmentSet changes it while sound plays, smoothly: the sends move
 * to a second slot loaded with the new parameters, so the tail already
 * ringing dies away in the old room while the sound builds up in the new
 * one (measured: a tone ringing in "hallway" changed to "concert hall"
 * stayed within 0.5 dB of its level through the change). Changing the
 * parameters of a ringing OpenAL Soft 1.19 reverb in place would drop its
 * sound by 4.6 dB within 20 ms, with a jump. The second slot is made at the
 * first change (an environment that has changed costs two reverbs of mixing
 * from then on); two changes within a decay time cut the older tail.
 * tsndEnvironmentDestroy takes it off every source and group first.
 */
TSND_API uint32_t tsndEnvironmentCreate(TavEngine *engine, const TsndReverbParams *params);
TSND_API uint32_t tsndEnvironmentFromPreset(TavEngine *engine, const char *presetName);
TSND_API uint8_t tsndEnvironmentSet(TavEngine *engine, uint32_t environment,
                                    const TsndReverbParams *params);
TSND_API void tsndEnvironmentDestroy(TavEngine *engine, uint32_t environment);

/* Sends a group's sources, or one source, into an environment at
 * `sendLevel` (0..1: the share of the sound that goes to the reverb; the
 * direct path is left as it is, so 0 leaves the dry sound alone and adds no
 * reverb). Environment 0 takes the send off. 1 when set. */
TSND_API uint8_t tsndGroupSetEnvironment(TavEngine *engine, uint8_t groupIndex,
                                         uint32_t environment, float sendLevel);
TSND_API uint8_t tsndSourceSetEnvironment(TavEngine *engine, uint16_t sourceIndex,
                                          uint32_t environment, float sendLevel);

/* Gives a source (one assigned with the engine's own functions) clean
 * settings and its group's environment and filter, as the library's own
 * sources get (see "Clean sources"). Call it after tavSourceAssignStatic or
 * tavSourceAssignStream. Without EFX only the rest is applied (no line). */
TSND_API void tsndSourceJoinSpace(TavEngine *engine, uint16_t sourceIndex);

/* --- distance and motion ------------------------------------------------ */

/* OpenAL's distance models. With distance d clamped (the _CLAMPED ones) to
 * referenceDistance..maxDistance, ref = referenceDistance, r = rolloff:
 *   INVERSE:     ref / (ref + r (d - ref))
 *   LINEAR:      1 - r (d - ref) / (maxDistance - ref)
 *   EXPONENT:    (d / ref) ^ -r
 * NONE leaves the level alone. OpenAL's default is INVERSE_CLAMPED, ref 1,
 * rolloff 1, maxDistance FLT_MAX. Measured at 1, 2, 4 and 8 times the
 * reference distance (test space.sound-22050), the level followed each
 * model within 0.01 dB. */
typedef enum TsndDistanceModel {
    TSND_DISTANCE_NONE = 0,
    TSND_DISTANCE_INVERSE = 1,
    TSND_DISTANCE_INVERSE_CLAMPED = 2,
    TSND_DISTANCE_LINEAR = 3,
    TSND_DISTANCE_LINEAR_CLAMPED = 4,
    TSND_DISTANCE_EXPONENT = 5,
    TSND_DISTANCE_EXPONENT_CLAMPED = 6
} TsndDistanceModel;

typedef struct TsndDistance {
    TsndDistanceModel model;
    float referenceDistance; /* >= 0; the distance at which the level is 1 */
    float rolloff;           /* >= 0 */
    float maxDistance;       /* >= 0; beyond it the clamped models stop falling */
} TsndDistance;

/* The source's own distance settings, or (null) back to the engine's
 * default; the engine's default, applied now to every source of the engine
 * without settings of its own and later to every clean source. A source's
 * own model needs AL_EXT_source_distance_model (the library enables
 * AL_SOURCE_DISTANCE_MODEL on the context at the first call; from then on
 * every source follows its own model, which the library keeps at the
 * default for those without their own, so use these calls rather than
 * alDistanceModel). 1 when set; 0 for values out of range (error line), or
 * for a model other than INVERSE_CLAMPED on one source without the
 * extension (TSND_ERROR_UNAVAILABLE). */
TSND_API uint8_t tsndSourceSetDistance(TavEngine *engine, uint16_t sourceIndex,
                                       const TsndDistance *distance);
TSND_API uint8_t tsndEngineSetDistance(TavEngine *engine, const TsndDistance *distance);

/* Velocities in units per second, in the listener's world (a source that is
 * panned, so relative, has its velocity relative to the listener). They only
 * make the Doppler shift: OpenAL moves nothing. */
TSND_API void tsndSourceSetVelocity(TavEngine *engine, uint16_t sourceIndex, float x, float y,
                                    float z);
TSND_API void tsndListenerSetVelocity(TavEngine *engine, float x, float y, float z);

/* The Doppler shift of the engine's context: factor (>= 0; 0 turns it off,
 * 1 is physical) and the speed of sound (> 0, units per second; 343.3 by
 * default). A source approaching at v (listener still) is heard at
 * f c / (c - factor v), receding at f c / (c + factor v) (velocities
 * limited to c / factor); measured at v = c / 10, a 441 Hz tone came out at
 * 489.99 and 400.95 Hz (490.00 and 400.91 by the formula). 1 when set; 0
 * for values out of range (error line). */
TSND_API uint8_t tsndEngineSetDoppler(TavEngine *engine, float factor, float speedOfSound);

/* A sound cone: within innerAngle degrees (full angle, 0..360) around
 * `direction` the level is 1, beyond outerAngle (innerAngle..360) it is
 * outerGain (0..1), linear in the angle between. A null cone (or a zero
 * direction) makes the source omnidirectional again. 1 when set. */
typedef struct TsndCone {
    float innerAngle;
    float outerAngle;
    float outerGain;
    float direction[3];
} TsndCone;
TSND_API uint8_t tsndSourceSetCone(TavEngine *engine, uint16_t sourceIndex, const TsndCone *cone);

/* --- resampler ------------------------------------------------------------ */

/*
 * OpenAL Soft's resamplers (AL_SOFT_source_resampler), used whenever a
 * sound's rate times its pitch differs from the device's rate: their count,
 * their names by index (1.19.1: 0 "Nearest", 1 "Linear", 2 "Cubic",
 * 3 "11th order Sinc", 4 "23rd order Sinc"; NULL beyond the count), the
 * source's own choice (-1: the engine's default), and the engine's default,
 * applied now to every source without a choice of its own and later to
 * every clean source. The library's default is TSND_RESAMPLER_DEFAULT
 * (OpenAL Soft's own default is Linear). Measured through the wave-file
 * writer at 44100 Hz (test space.resampler; bench/README.md), the alias
 * each leaves relative to a 1 kHz tone of the same level: the image of a
 * 9 kHz tone of a 22050 Hz sound at 13050 Hz, and what comes back at
 * 20100 Hz of a 16 kHz tone played at pitch 1.5 (24 kHz, which has no place
 * below 22050 Hz):
 *
 *                       22050 -> 44100 Hz    pitch 1.5
 *     Nearest                 -4.4 dB         -1.5 dB
 *     Linear                  -8.9 dB         -3.0 dB
 *     Cubic                  -10.7 dB         -2.0 dB
 *     11th order Sinc        -43.6 dB        -52.3 dB
 *     23rd order Sinc        -74.2 dB        -68.1 dB
 *
 * The 11th order Sinc takes the aliases 35 to 50 dB further down than
 * Linear and Cubic, for 1.5 points of a processor more than Linear with 64
 * sources playing (bench/resampler_bench); the 23rd order one goes 15 to
 * 30 dB further still, for another 0.6 to 0.8 points. The first step is the
 * one that matters: it is the default.
 * 1 when set; 0 for an index beyond the count (error line) or without the
 * extension.
 */
#define TSND_RESAMPLER_DEFAULT 3 /* 11th order Sinc */
TSND_API uint32_t tsndResamplerCount(TavEngine *engine);
TSND_API const char *tsndResamplerName(TavEngine *engine, uint32_t index);
TSND_API uint8_t tsndSourceSetResampler(TavEngine *engine, uint16_t sourceIndex,
                                        int32_t resampler);
TSND_API uint8_t tsndEngineSetResampler(TavEngine *engine, int32_t resampler);
TSND_API int32_t tsndEngineResampler(TavEngine *engine);

/* --- HRTF ------------------------------------------------------------------- */

/*
 * Head-related transfer functions for headphones (ALC_SOFT_HRTF): sound
 * placed around the listener reaches each ear with the delay and colour a
 * head gives it. Switched explicitly only: tsndHrtfSet resets the engine's
 * device (alcResetDeviceSOFT) with HRTF asked on or off, so OpenAL Soft's
 * own choice at start-up (its configuration's hrtf setting, "auto" by
 * default: on for a device it takes for headphones) no longer decides;
 * nothing else switches it. Measured on a PulseAudio sink marked as
 * headphones (44100 Hz stereo): OpenAL Soft 1.19.1 started with HRTF off,
 * and it stayed as asked, on or off, while a sound played through each
 * switch without stopping or going back. What plays goes on playing
 * through a reset from where it was, sources, buffers and environments
 * kept. OpenAL Soft's data set is made for 44100 Hz: turning HRTF on moves
 * the device to 44100 Hz whatever its configured rate, and turning it off
 * moves it back to that rate. OpenAL Soft's wave-file writer starts its
 * file afresh at each reset, with the new rate in its header.
 *
 *  - tsndHrtfIsAvailable: 1 when the device offers HRTF and has at least
 *    one data set (no line when not; the one question that is not an
 *    error without the extension).
 *  - tsndHrtfIsOn: 1 while the device mixes with HRTF.
 *  - tsndHrtfCount / tsndHrtfName: the data sets (OpenAL Soft 1.19.1 has one
 *    built in, "Built-In HRTF"); NULL beyond the count.
 *  - tsndHrtfSet: on (1) with data set `dataSet` (-1: OpenAL's first), or
 *    off (0). 1 when the device then mixes as asked; 0 with an error line
 *    when the device refused (the reason OpenAL gives: headphones not
 *    detected, the output is not stereo...) or the reset failed.
 */
TSND_API uint8_t tsndHrtfIsAvailable(TavEngine *engine);
TSND_API uint8_t tsndHrtfIsOn(TavEngine *engine);
TSND_API uint32_t tsndHrtfCount(TavEngine *engine);
TSND_API const char *tsndHrtfName(TavEngine *engine, uint32_t index);
TSND_API uint8_t tsndHrtfSet(TavEngine *engine, uint8_t on, int32_t dataSet);

#ifdef __cplusplus
}
#endif

#endif /* TAVELO_SOUND_H */
