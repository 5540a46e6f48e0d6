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
 *    tsndTick too), one-shot endings and fades inside tsndTick.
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

/* Refused arguments (a bad index or one-shot, a group above 7, a volume,
 * level or time out of range, an ended engine) are not logged: no line is
 * written, yet the refusal is kept as the last failure, with the code
 * TSND_ERROR_BAD_ARGUMENT and a message in the same form ("Tav ERROR,
 * <function>, "<what>": <reason>"), so that a program can tell why a call
 * returned 0. */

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
 * stream included, and tavFinalize (the tick returns right after).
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

/* tavTick, plus this library's per-tick work for the engine: fades move on
 * (and the actions of those that end are done), then one-shots that have
 * ended are given back and their callbacks run (one source state query
 * per playing one-shot; neither while the engine's context is
 * deactivated). A callback inside it may end the engine (tavFinalize, in a
 * stream's end callback for instance): the tick then returns at once.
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
 *    (`stopped` 1), and inside tsndTick when a fade to stop ended it
 *    (tsndOneShotFade, tsndOneShotStopFaded, tsndGroupFade; `stopped` 1);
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
 * pitch that is not above 0 (each refusal kept as the last error, see
 * "Errors"), or no source to be had (error line from the engine). The
 * finished callback never runs for a play that returned 0.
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
/* One-shots: options, state and fades                                       */
/* ------------------------------------------------------------------------ */

/*
 * How tsndOneShotPlayWith plays. Fill one with tsndPlayOptionsInit, then
 * change what you need: `size` tells the library which fields the caller
 * knows, so that fields added to the end of the record in later versions
 * take their defaults for a program built before them.
 */
typedef struct TsndPlayOptions {
    uint32_t size;       /* sizeof(TsndPlayOptions) as the caller was built: set by the init */
    uint8_t groupIndex;  /* 0..7; default 0 */
    float volume;        /* own volume, >= 0 and finite; default 1 */
    float pitch;         /* > 0 and finite; default 1 */
    float pan;           /* -1..1 (clamped) as tsndSourceSetPan; default 0; not when positioned */
    float fadeInSeconds; /* >= 0: rises from silence to the volume over this time; default 0 */
    uint8_t positioned;  /* non-zero: placed at x, y, z (tsndSourceSetPosition) instead of panned */
    float x, y, z;       /* default 0 */
} TsndPlayOptions;

/* Fills *options with the defaults above and its size. Null does nothing. */
TSND_API void tsndPlayOptionsInit(TsndPlayOptions *options);

/*
 * As tsndOneShotPlay, with its settings from *options. A fade-in starts the
 * source silent (its fade level is 0 before it plays) and rises linearly to
 * the volume over fadeInSeconds (see "Fades" below). Returns the one-shot's
 * identifier, or 0 without playing: as tsndOneShotPlay, or a null options,
 * a size smaller than the first version's record (everything up to z) or
 * larger than this library's, a negative or non-finite fade-in, or a
 * non-finite position.
 */
TSND_API uint32_t tsndOneShotPlayWith(TavEngine *engine, uint16_t bufferIndex,
                                      const TsndPlayOptions *options,
                                      TsndOneShotFinishedCallback finishedCallback,
                                      void *finishedCallbackData);

/* What a one-shot is doing (tsndOneShotState). */
#define TSND_ONESHOT_UNKNOWN 0u /* ended (its callback has run), or not a one-shot of this engine */
#define TSND_ONESHOT_PLAYING 1u /* playing, at a steady level */
#define TSND_ONESHOT_PAUSED 2u  /* paused (tsndEnginePause, tsndGroupPause, a fade to pause) */
#define TSND_ONESHOT_FADING 3u  /* playing with a fade in progress */

/* The one-shot's state. A one-shot that has just played out reads
 * TSND_ONESHOT_PLAYING until the tick that finds it ended. One OpenAL
 * query. */
TSND_API uint8_t tsndOneShotState(TavEngine *engine, uint32_t oneShot);

/* Fades a one-shot to `level` over `seconds`, then does `then` (see "Fades":
 * TSND_FADE_STOP and TSND_FADE_RELEASE both end it, its callback told
 * `stopped` 1, inside the tick that ends the fade). 1 when started; 0 for
 * an ended or unknown one-shot or a refused argument. */
TSND_API uint8_t tsndOneShotFade(TavEngine *engine, uint32_t oneShot, float level, float seconds,
                                 uint8_t then);
/* Pauses a playing one-shot, and resumes one that is paused (by this, by a
 * fade to pause, or by tsndEnginePause or tsndGroupPause). A paused one-shot holds its source until
 * it is resumed and ends, or is stopped. An ended or unknown one-shot does
 * nothing. */
TSND_API void tsndOneShotPause(TavEngine *engine, uint32_t oneShot);
TSND_API void tsndOneShotResume(TavEngine *engine, uint32_t oneShot);
/* Ends a one-shot after a fade of TSND_STOP_FADE_SECONDS, so that the cut
 * does not click: tsndOneShotFade(engine, oneShot, 0, TSND_STOP_FADE_SECONDS,
 * TSND_FADE_STOP). */
TSND_API uint8_t tsndOneShotStopFaded(TavEngine *engine, uint32_t oneShot);

/* ------------------------------------------------------------------------ */
/* Fades                                                                     */
/*                                                                           */
/* A fade moves a source's fade level, a factor of its gain kept apart from  */
/* its volume (the engine's source gain factor, tavelo-audio-ext.h): the     */
/* source plays at volume x group volume x group fade level x fade level,    */
/* and the listener's gain (the master volume) on top. Each of those can be  */
/* changed in the middle of a fade without a jump, and tavSourceGetVoume and */
/* tavSrcGroupGetVolume keep reading what the caller set. Every assignment  */
/* starts a source at fade level 1.                                          */
/*  - Curve: linear in gain from the level at the start to the target, in    */
/*    time as the steady clock counts it; crossfades follow the equal-power  */
/*    curves (cos and sin of u pi/2, u the fraction of the time gone), so   */
/*    that two uncorrelated sounds of one level keep their summed power.     */
/*  - Steps: tsndTick sets the level where the curve is at each tick, and    */
/*    OpenAL Soft moves the gain to each new value in a straight line over  */
/*    its next mixing update (1,024 frames by default): with a tick every    */
/*    16 to 33 ms the gain follows the curve without steps. The target is    */
/*    set exactly, at the first tick at or past the fade's end.              */
/*  - Ends: after a fade down to 0 the action waits two mixing updates more */
/*    (the device's ALC_REFRESH), so that the silence has been played before */
/*    the source is paused or stopped: a faded stop has no click. Then:      */
/*    TSND_FADE_HOLD stays at the target; TSND_FADE_PAUSE pauses             */
/*    (tavSourcePause) and TSND_FADE_STOP stops (tavSourceStop) the source,  */
/*    and TSND_FADE_RELEASE stops it and drops one reference                 */
/*    (tavSourceRelease: the caller's own, handed over with the call); after */
/*    those three the level is 1 again, the source being silent, so that it  */
/*    plays at its volume when it is played again.                           */
/*  - Stalls: nothing moves between ticks. When the caller's thread stalls,  */
/*    the gain holds where the last tick left it; the next tick sets it to  */
/*    where the curve is by then, so a fade whose time has passed during the */
/*    stall lands on its target at once (OpenAL's ramp over one update      */
/*    still smooths it) and a faded stop ends within two mixing updates of  */
/*    that tick, however long the stall.                                     */
/*  - A new fade of a source replaces the one in progress and starts from    */
/*    the level reached. A source released or assigned again loses its      */
/*    fade. Fades of a source paused by tsndEnginePause or tsndGroupPause   */
/*    hold their time until it is resumed.                                   */
/*  - Refusals: a bad index, a level that is negative or not finite, a time  */
/*    that is negative or not finite, an unknown `then`; 0 is returned and  */
/*    nothing changes (tsndLastError says why, nothing is written).          */
/* All run on the calling thread; every action runs inside tsndTick.         */
/* ------------------------------------------------------------------------ */

#define TSND_FADE_HOLD 0u    /* stay at the level reached */
#define TSND_FADE_PAUSE 1u   /* then pause */
#define TSND_FADE_STOP 2u    /* then stop */
#define TSND_FADE_RELEASE 3u /* then stop and release one reference */

/* The fade of the faded stops (tsndSourceStopFaded, tsndOneShotStopFaded). */
#define TSND_STOP_FADE_SECONDS 0.03f

/* Fades an assigned source's fade level to `level` (1 is its volume as set,
 * 0 silence; more than 1 is allowed) over `seconds` (0: at the next tick),
 * then does `then`. 1 when started. */
TSND_API uint8_t tsndSourceFade(TavEngine *engine, uint16_t sourceIndex, float level,
                                float seconds, uint8_t then);
/* Sets the fade level at once (ending any fade), for instance to 0 before
 * a source is played and faded in. 1 when set. */
TSND_API uint8_t tsndSourceSetFadeLevel(TavEngine *engine, uint16_t sourceIndex, float level);
/* The fade level now (1 unless faded); 0.0 for a bad index. */
TSND_API float tsndSourceGetFadeLevel(TavEngine *engine, uint16_t sourceIndex);
/* 1 while a fade of the source is in progress (its action not yet done). */
TSND_API uint8_t tsndSourceIsFading(TavEngine *engine, uint16_t sourceIndex);
/* Starts the source from silence (fade level 0, set before it plays) and
 * fades it to level 1 over `seconds`. 1 when started. */
TSND_API uint8_t tsndSourcePlayFadeIn(TavEngine *engine, uint16_t sourceIndex, float seconds);
/* Stops the source after a fade of TSND_STOP_FADE_SECONDS (without a click):
 * tsndSourceFade(engine, sourceIndex, 0, TSND_STOP_FADE_SECONDS,
 * TSND_FADE_STOP). The source goes on playing, fading, until then. */
TSND_API uint8_t tsndSourceStopFaded(TavEngine *engine, uint16_t sourceIndex);
/* Crossfades from one source to another over `seconds` with the
 * equal-power curves: `from` goes down to 0 and then does `fromThen`; `to`
 * rises from its level now to 1, and is first played from silence (level
 * 0) if it is not playing. The two must differ. 1 when started, 0 (nothing
 * changed) when either is refused. */
TSND_API uint8_t tsndSourceCrossfade(TavEngine *engine, uint16_t fromSource, uint16_t toSource,
                                     float seconds, uint8_t fromThen);

/* Fades a whole group of the engine (0..7) to `level` over `seconds`: the
 * group's fade level (the engine's group gain factor; each engine has its
 * own, while group volumes are the process's) multiplies every source of
 * the group, those assigned into it meanwhile included. `then`:
 * TSND_FADE_PAUSE pauses the group as tsndGroupPause does (tsndGroupResume
 * brings it back); TSND_FADE_STOP and TSND_FADE_RELEASE stop its one-shots
 * (callbacks told `stopped` 1) and every other source of the group
 * (tavSourceStop; references stay). The level is 1 again after those. 1
 * when started. */
TSND_API uint8_t tsndGroupFade(TavEngine *engine, uint8_t groupIndex, float level, float seconds,
                               uint8_t then);
/* The group's fade level now in this engine; 0.0 for a group above 7. */
TSND_API float tsndGroupGetFadeLevel(TavEngine *engine, uint8_t groupIndex);

/* ------------------------------------------------------------------------ */
/* Pause everything, master volume                                           */
/* ------------------------------------------------------------------------ */

/*
 * Pauses every source of the engine that is playing (one-shots, streams,
 * the caller's own sources), or only those of one group (0..7), and
 * remembers which. The matching resume plays exactly those again, each
 * from where it was paused; what was not playing (paused or stopped by the
 * caller, or by another pause) is left as it is, and so is what the caller
 * has played, stopped or released in between. Sounds started while paused
 * play. Pausing again adds what plays by then. tsndEngineResume resumes
 * what tsndEnginePause paused; tsndGroupResume what tsndGroupPause (or a
 * group fade to pause) paused in that group. Pausing is at once (a sound
 * cut mid-wave may click; fade first for a soft pause). Fades of the
 * paused sources hold their time until resumed. A stream is paused as
 * tsndStreamPause does.
 */
TSND_API void tsndEnginePause(TavEngine *engine);
TSND_API void tsndEngineResume(TavEngine *engine);
TSND_API void tsndGroupPause(TavEngine *engine, uint8_t groupIndex);
TSND_API void tsndGroupResume(TavEngine *engine, uint8_t groupIndex);

/* The engine's master volume, over every group and source: the gain of its
 * OpenAL listener (default 1), which belongs to the engine's own context.
 * Set on that context whichever is current (the current one is made
 * current again afterwards). OpenAL Soft ramps the change as it ramps a
 * source's gain. A negative or non-finite volume is refused. The getter
 * reads 0.0 for a handle without an engine. */
TSND_API void tsndEngineSetMasterVolume(TavEngine *engine, float volume);
TSND_API float tsndEngineGetMasterVolume(TavEngine *engine);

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

#ifdef __cplusplus
}
#endif

#endif /* TAVELO_SOUND_H */
