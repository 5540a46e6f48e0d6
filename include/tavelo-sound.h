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
 *  - Threads: streams decode on the library's worker threads (see
 *    Streams); nothing else runs there. Every call and every callback runs
 *    on the calling thread: stream refills and endings inside the tick,
 *    one-shot endings inside tsndTick.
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
 *    return 0 / 0.0 / NULL, as in the engine; they write no line. The stream
 *    functions also set tsndLastError for every refusal (see Streams).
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

/*
 * A file played through one fresh engine stream source.
 *
 * What runs where:
 *  - tsndStreamOpen (and tsndStreamOpenMemory) open the file and read its
 *    header and its loop tags on the calling thread, so that its
 *    information and any opening error are there at once. From then on
 *    every read of the file, its decoding, conversion and resampling runs
 *    as jobs on the library's worker threads (started on first use), which
 *    keep up to the stream's buffering of decoded sound ready.
 *  - The caller's thread only hands ready sound to the engine: inside the
 *    tick (the source's buffers-unqueued callback in tavTick, and tsndTick's
 *    own walk over the engine's streams) and in the calls that start or move
 *    the stream. No call on the caller's thread waits for a worker; sound
 *    not yet decoded is simply handed over by a later tick. Call tsndTick
 *    (not only tavTick) while streams are open: a stream that ran dry is
 *    refilled by its walk.
 *  - The engine keeps up to the stream's buffering queued in OpenAL, in
 *    engine buffers of about 100 ms (at the converted rate), made as the
 *    first sound comes and loaded again once played. The default buffering,
 *    1.5 s, rides out a stall of the caller's thread of one second without
 *    a gap. A stream holds its ring of engine buffers, about twice its
 *    buffering of decoded sound and its decoder, whatever the file's length.
 *  - A stream that cannot go on ends with its error inside a tick: the file
 *    cannot be read on (its code, e.g. TSND_ERROR_CORRUPT; the line names
 *    tavTick as the function, or the call whose move could not be made:
 *    tsndStreamStop, tsndStreamSeekFrame, tsndStreamPlay), the engine has
 *    no room for its buffers (TSND_ERROR_ENGINE), or the playback device is
 *    gone (TSND_ERROR_DEVICE_LOST, "the playback device is gone"; nothing
 *    more is queued). A playing stream first plays the sound it has queued
 *    (not after a device loss); then the error line is written and the end
 *    callback runs with TSND_END_ERROR. A failed stream stays failed:
 *    tsndStreamPlay and the seeks return 0 and set tsndLastError to its
 *    failure (without writing the line again).
 *  - Refused arguments (a null stream or engine, a group above 7, a volume
 *    that is negative or not finite, a position beyond the end, a stream
 *    whose engine has ended or did not start) change nothing, write no line
 *    and set tsndLastError / tsndLastErrorCode (TSND_ERROR_BAD_ARGUMENT, or
 *    TSND_ERROR_ENGINE for the engine), the stream's name in the message.
 */
typedef struct TsndStream TsndStream;

/* Why a stream ended (TsndStreamEndCallback). */
#define TSND_END_PLAYED_OUT 1u /* a stream that does not loop played to its end */
#define TSND_END_ERROR 2u      /* the stream cannot go on; `message` says why */

/*
 * Called inside the tick when the stream has ended: played out, or failed
 * (the file could not be read on: TSND_ERROR_CORRUPT, TSND_ERROR_TRUNCATED or
 * another code of the file; the playback device is gone:
 * TSND_ERROR_DEVICE_LOST). `message` is null for TSND_END_PLAYED_OUT, else
 * the error line (also tsndLastError), valid only during the call. The
 * callback may call any function of the engine and of this library,
 * tsndStreamClose on this stream included.
 */
typedef void (*TsndStreamEndCallback)(TavEngine *engine, void *endCallbackData,
                                      TsndStream *stream, uint8_t reason, const char *message);

/*
 * Opens `path` for streaming on a new stream source of `engine` in group
 * `groupIndex` (0..7), stopped at the start of the file; the workers start
 * decoding its first sound at once. `endCallback` may be null. Returns the
 * stream, or NULL: a refused argument (see above), a file that cannot be
 * opened (error line), or no room in the engine (error line).
 * The stream keeps `engine`: the handle must stay where it is while the
 * stream is open. The stream ends with the engine: tavFinalize releases its
 * source and buffers at once (without waiting for a worker), and the stream
 * then does nothing until it is closed (tsndStreamInfo, the duration and
 * the last position stay readable; its state reads TSND_STREAM_ENDED).
 * Close every stream you open, before or after tavFinalize.
 */
TSND_API TsndStream *tsndStreamOpen(TavEngine *engine, const char *path, uint8_t groupIndex,
                                    TsndStreamEndCallback endCallback, void *endCallbackData);

/* Stops the stream and frees everything it holds, at once: a worker still
 * decoding for it is told to stop and frees what it holds itself. NULL does
 * nothing. */
TSND_API void tsndStreamClose(TsndStream *stream);

/* Starts or resumes playing. A paused stream goes on at the sample it
 * paused at; a stopped one starts where it stands; one that has ended
 * starts again from the start of the file. Sound not yet decoded starts
 * within a tick or so. 1 on success; 0 for a failed stream (tsndLastError
 * set to its failure) or a refused argument. */
TSND_API uint8_t tsndStreamPlay(TsndStream *stream);
/* Pauses at once: the stream stays silent until tsndStreamPlay, whenever
 * the pause falls (ticks only take played sound off and keep decoded sound
 * aside). Only a playing stream pauses. */
TSND_API void tsndStreamPause(TsndStream *stream);
/* Stops at once, takes every queued sound off and goes back to the start of
 * the file (the workers read it from the start again: a file that can no
 * longer be read ends the stream with its error in a later tick). */
TSND_API void tsndStreamStop(TsndStream *stream);
/* 1 while playing (not paused, stopped, ended or failed). */
TSND_API uint8_t tsndStreamIsPlaying(TsndStream *stream);

/* What a stream is doing (tsndStreamState). */
typedef enum TsndStreamState {
    TSND_STREAM_STOPPED = 0, /* opened, stopped or sought while stopped: waits for tsndStreamPlay */
    TSND_STREAM_PLAYING = 1, /* playing (or waiting for its next sound to be decoded) */
    TSND_STREAM_PAUSED = 2,  /* paused: silent until tsndStreamPlay */
    TSND_STREAM_ENDED = 3,   /* played out (end callback run), or its engine has ended */
    TSND_STREAM_FAILED = 4   /* cannot go on (end callback run with TSND_END_ERROR) */
} TsndStreamState;

/* The stream's state in one query, no OpenAL call; TSND_STREAM_STOPPED for
 * NULL. */
TSND_API TsndStreamState tsndStreamState(TsndStream *stream);

/* The stream source's own volume, as tavSourceSetVolume (group factor
 * applies). A volume that is negative or not finite is refused (as for
 * one-shots) and changes nothing. */
TSND_API void tsndStreamSetVolume(TsndStream *stream, float volume);
TSND_API float tsndStreamGetVolume(TsndStream *stream);

/* Looping on (non-zero) or off. A looping stream goes on from its loop
 * start (by default the file's first frame) right after its loop end (by
 * default its last frame): the seam is sample-exact, every pass the same
 * sound as the first. A loop no longer than the stream's buffering is
 * decoded once and played from memory. Turned off while playing, the pass
 * being heard plays on to the end of the file and the stream ends; sound of
 * later passes already queued or decoded is taken off at once, the sound
 * being heard going on sample for sample. (OpenAL takes buffers off only a
 * stopped source: the source is frozen while its queue is made again, some
 * tens of microseconds; should the device mix in that moment, one of its
 * periods is silent there.) */
TSND_API void tsndStreamSetLooping(TsndStream *stream, uint8_t looping);
TSND_API uint8_t tsndStreamIsLooping(TsndStream *stream);

/* Sets the loop: frames startFrame up to endFrame (exclusive; 0 means the
 * stream's end), at info.audioDesc.samplesPerSec. Played from the start,
 * a looping stream plays frames 0 to startFrame once (an intro), then the
 * loop over and over. On a playing stream the sound already queued plays as
 * it is and the new loop applies after it. 1 on success; a loop that is
 * empty or beyond the stream is refused (0). */
TSND_API uint8_t tsndStreamSetLoopPoints(TsndStream *stream, uint64_t startFrame,
                                         uint64_t endFrame);
/* The loop in frames (0 and the stream's frames unless set); 0, 0 for NULL.
 * Either pointer may be null. */
TSND_API void tsndStreamGetLoopPoints(TsndStream *stream, uint64_t *startFrame,
                                      uint64_t *endFrame);

/* How much sound (seconds, 0.2 to 30) the stream keeps queued in OpenAL, and
 * as much again decoded ahead on the workers; 1.5 s unless set. More
 * rides out longer stalls of the caller's thread, at the cost of memory and
 * engine buffers (one per 100 ms, made as the sound comes; fewer are given
 * back as they are played). 1 on success; a value out of range is refused. */
TSND_API uint8_t tsndStreamSetBuffering(TsndStream *stream, double seconds);
TSND_API double tsndStreamGetBuffering(TsndStream *stream);

/* Moves the play position to a frame (at info.audioDesc.samplesPerSec) or a
 * time (rounded to the nearest frame), at once: the queued sound is taken
 * off, the workers decode from there, and a playing stream goes on from
 * there as soon as that sound is decoded (a tick or so); a paused or stopped
 * one stays so, an ended one is stopped there. Positions at or beyond the
 * end are refused (0, no line). A file that cannot be sought ends the
 * stream with its error in a later tick (its position then stays at the
 * frame asked for). 1 when the move is made. In a resampled file the
 * resampler starts afresh at the frame: the first milliseconds after it are
 * the resampling of the file as if it began there. */
TSND_API uint8_t tsndStreamSeekFrame(TsndStream *stream, uint64_t frame);
TSND_API uint8_t tsndStreamSeekSeconds(TsndStream *stream, double seconds);

/* The frame (or time) being heard now: from the source's offset within the
 * queued sound, mapped to the file (a looping stream counts within its
 * pass: the loop start after the loop end). One that played out is at its
 * end; one that failed where its sound stopped (for a lost device, the
 * start of the oldest block then queued: up to 100 ms before the sound
 * stopped). And the stream's duration. */
TSND_API uint64_t tsndStreamPositionFrames(TsndStream *stream);
TSND_API double tsndStreamPositionSeconds(TsndStream *stream);
TSND_API double tsndStreamDurationSeconds(TsndStream *stream);

/* What leaves the device now, for syncing to what is heard (a rhythm game):
 * the position above less the output's latency where OpenAL reports it
 * (AL_SOFT_source_latency, which OpenAL Soft offers: the mixer's periods
 * and the device's own buffer), mapped back into the previous pass just
 * after a loop seam; the position itself for a stream that is not playing,
 * or without the extension. And that latency (0 without the extension). */
TSND_API double tsndStreamHeardSeconds(TsndStream *stream);
TSND_API double tsndStreamLatencySeconds(TsndStream *stream);

/* The file's information; NULL for a null stream. */
TSND_API const TsndFileInfo *tsndStreamInfo(TsndStream *stream);

/* The engine source the stream plays on (for the pitch, pan and position
 * functions below), or 0 after the engine has ended. Do not retain or
 * release it. */
TSND_API uint16_t tsndStreamSource(TsndStream *stream);

/* As tsndStreamOpen, from a file image in memory (copied: the caller keeps
 * `data`). `name` (may be null: "(memory)") names it in messages. */
TSND_API TsndStream *tsndStreamOpenMemory(TavEngine *engine, const void *data, size_t dataBytes,
                                          const char *name, uint8_t groupIndex,
                                          TsndStreamEndCallback endCallback,
                                          void *endCallbackData);

/* ------------------------------------------------------------------------ */
/* The tick                                                                  */
/* ------------------------------------------------------------------------ */

/* tavTick, plus this library's per-tick work for the engine: each open
 * stream hands its decoded sound to the engine (no file work: that is the
 * workers'; one connection query per engine, no source query), and
 * one-shots that have ended are given back and their callbacks run (one
 * source state query per playing one-shot; none while the engine's context
 * is deactivated). Call it in place of tavTick. */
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

#ifdef __cplusplus
}
#endif

#endif /* TAVELO_SOUND_H */
