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
 *  - Threads: every call and every callback runs on the calling thread.
 *    The library's worker threads (see "Worker threads") decode streams
 *    (see "Streams") and asynchronous loads (see "Asynchronous loads" for
 *    exactly what runs where); they never call the engine, OpenAL or a
 *    callback. Stream refills and endings, one-shot endings, fades and
 *    the completions of asynchronous loads happen inside tsndTick.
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
 *       at its high quality, on the decoding thread, without dither. The
 *       engine gets exactly ceil(file frames / factor) frames.
 *  - Errors: every failing call returns 0 / NULL, writes the line
 *    "Tav ERROR, <function>, "<file>": <reason>" through the engine's log
 *    sink (tavSetLogSink in tavelo-audio-ext.h; without one, to standard
 *    error, flushed at once) (the
 *    reason in libsndfile's words where it has them; <file> is the path, or
 *    the name given for a file in memory), and leaves nothing behind (no
 *    engine buffer, source or memory). The same text, without the newline,
 *    stays readable with tsndLastError(). A file that ends before the
 *    frames it declares is an error (see "Untrusted files" below for
 *    where the count is only an estimate).
 *  - Bad arguments (a null engine, a bad index, a null stream) do nothing and
 *    return 0 / 0.0 / NULL, as in the engine; they write no line. The stream
 *    functions also set tsndLastError for every refusal (see Streams).
 */
#ifndef TAVELO_SOUND_H
#define TAVELO_SOUND_H

#include <stddef.h>
#include <stdint.h>

#include <tavelo-audio.h>
#include <tavelo-version.h>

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

/*
 * Untrusted files. Every function that opens a file (tsndFileInfoRead, the
 * loads, tsndStreamOpen) reads it, from a path or from memory, through a
 * view that has first walked its header, reading the chunk headers only
 * (never the sound data, nothing copied), and trusts no size in it. No file
 * makes an open, a load or a tick spin or allocate by what its header
 * declares:
 *  - WAV (RIFF, RIFX), RF64 and AIFF/AIFC. libsndfile 1.2 can spin for ever
 *    on a LIST chunk whose sub-chunk sizes overrun it (its sums wrap at 32
 *    bits). Such a LIST, any chunk that runs past the end of the file or is
 *    2 GiB or more long (the sound data aside), a chunk with an unprintable
 *    name, a chunk libsndfile would not read to its end (a second WAV
 *    format chunk, an AIFF format chunk or channel map of an odd size), and
 *    the chunks libsndfile would parse that this library does not use (cue
 *    points, sampler loops, ACID, broadcast, cart and peak data; AIFF
 *    comments, markers, instrument and application chunks) are hidden from
 *    libsndfile's parser, which skips them by their size. The sound
 *    then loads as if they were not there; only the title and artist of a
 *    hidden LIST are lost. A header cut inside a chunk header ends the file
 *    before it. Such a file behind ID3v2 tags (which libsndfile skips) is
 *    read without them.
 *  - Refused: sound data declared past the end of the file, in WAV, RF64,
 *    AIFF, Wave64 and CAF (TSND_ERROR_TRUNCATED, "the file ends before its
 *    sound data does (its data chunk declares N bytes from byte O, the file
 *    has M)"); an RF64 file without the ds64 chunk that gives its data size
 *    (TSND_ERROR_CORRUPT); a header of more than 10000 chunks
 *    (TSND_ERROR_CORRUPT); a rate above 768000 Hz (TSND_ERROR_UNSUPPORTED,
 *    "the file's rate of N Hz is above 768000 Hz, the most this library
 *    resamples": the resampler's work grows with the factor). What a hidden
 *    chunk leaves libsndfile unable to open is refused in its words (e.g. a
 *    LIST past the end of the file before the sound data: "No 'data' chunk
 *    marker", TSND_ERROR_CORRUPT).
 *  - Lengths that are only an estimate. A WAV data chunk of size 0xFFFFFFFF
 *    (written by a recorder that never came back to it) runs to the end of
 *    the file. An MP3 without a frame-count tag (no Xing, Info or VBRI tag,
 *    as sox writes them) has no declared length, only libsndfile's estimate
 *    from its bit rate: tsndFileInfoRead and tsndStreamInfo report that
 *    estimate; a load decodes what the file holds and reports those frames
 *    (fileFrames, frames and seconds in its info); a stream plays what it
 *    holds and ends there (its info and duration read the estimate until
 *    its decoding gets to the end, then what decodes: see tsndStreamInfo).
 *    A file for which libsndfile knows no count at all (an Ogg file cut
 *    short) is decoded once when it is opened and
 *    counted: every function then reports the frames that decode. Such
 *    files are never refused for being shorter than an estimate; a file
 *    that decodes nothing is ("the file holds no sample frames",
 *    TSND_ERROR_UNSUPPORTED).
 *  - Paths must name regular files (not a FIFO or a device:
 *    TSND_ERROR_NOT_FOUND, "not a regular file"); they are opened without
 *    blocking.
 *  - Failure reasons are each open's own: libsndfile keeps the reason of a
 *    failed open in process-wide globals, so opens are made one at a time
 *    (a process-wide lock around libsndfile's open and the reading of its
 *    reason); reading and decoding run in parallel.
 */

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
    char title[TSND_TEXT_MAX];     /* the file's title tag, "" when it has none; a longer */
    char artist[TSND_TEXT_MAX];    /* one is cut before the first UTF-8 character that does not fit */
} TsndFileInfo;

/* Reads a file's information without decoding its sound. 1 on success,
 * else 0 (`info` untouched). */
TSND_API uint8_t tsndFileInfoRead(const char *path, TsndFileInfo *info);

/*
 * Decodes a whole file into one new engine buffer. Returns the buffer index,
 * holding one reference for the caller (release it with tavBufferRelease),
 * or 0. `info` (may be null) receives the file's information (untouched on
 * failure). One buffer takes at most 2147483647 bytes (INT32_MAX: OpenAL
 * counts a buffer's size in a signed 32-bit int) of converted sound, about
 * 3 h 22 min of 44.1 kHz stereo; a longer file is refused before anything is
 * decoded (TSND_ERROR_TOO_LARGE, "... stream the file"): stream it.
 * Memory: a file is decoded into a block that the new buffer copies, so the
 * sound is held twice for a moment; where OpenAL has AL_SOFTX_map_buffer
 * (OpenAL Soft has) and the engine's context is current, uncompressed 8- or
 * 16-bit PCM WAV and AIFF files of one or two channels at a rate up to
 * 65535 Hz are decoded straight into the buffer's own storage instead, and
 * held once.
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
 * tsndStreamClose on this stream included, and tavFinalize (the tick returns
 * right after).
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
 * aside). Only a playing stream pauses. tsndEnginePause and tsndGroupPause
 * pause streams this way too, and the fades (tsndStreamFade,
 * tsndStreamCrossfade: see "Stream fades") pause and stop them through
 * these calls. */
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

/* The file's information; NULL for a null stream. Where the file only
 * estimates its length (an MP3 without a frame count, whose count libsndfile
 * guesses from its bit rate), frames, fileFrames and seconds (and a loop end
 * at the end of the file) become what decodes once the stream's decoding
 * gets there; a shorter file then plays out where its sound ends. */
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
 * workers'; one connection query per engine, no source query); asynchronous
 * loads that have finished become buffers and their callbacks run (see
 * "Asynchronous loads"); fades move on (and the actions of those that end
 * are done); then one-shots that have ended are given back and their
 * callbacks run (one source state query per playing one-shot). None of this
 * happens while the engine's context is deactivated. A callback inside it
 * may end the engine (tavFinalize, in a stream's end callback for
 * instance): the tick then returns at once. Call it in place of tavTick. */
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
/* Asynchronous loads                                                        */
/* ------------------------------------------------------------------------ */

/*
 * A whole file loaded into one engine buffer without holding up the calling
 * thread: the call returns at once; the file is opened, decoded, downmixed,
 * resampled and converted on the library's worker threads, exactly as
 * tsndBufferFromFile does it (the same samples, the same limits and error
 * texts); the engine buffer is made later, inside a tsndTick on the calling
 * thread, where the completion callback runs. A batch of loads runs in
 * parallel, one file per worker thread; completions come in whatever order
 * the decodes finish, each exactly once.
 *
 * What runs on which thread:
 *  - the calling thread, inside tsndBufferLoadAsync and
 *    tsndBufferLoadMemoryAsync: the arguments are checked, the file image
 *    copied (memory loads), the request queued;
 *  - a worker thread: libsndfile opens and decodes the file, libsoxr
 *    resamples it, the library downmixes and converts it into a block of
 *    samples. Nothing else: no engine or OpenAL call, no callback, no
 *    output, no tsndLastError;
 *  - the calling thread, inside tsndTick (while the engine's context is
 *    current; a tick without it leaves finished loads waiting): the engine
 *    buffer is made from the block (tavBufferWithData, one copy; the block
 *    is freed before the callback runs), or the failure's error line
 *    written and tsndLastError set; then the callback runs;
 *  - the calling thread, inside tsndLoadCancel and tavFinalize: the
 *    callbacks of what they cancel.
 * Engines on different threads each get their completions on their own
 * thread (the thread that calls their tsndTick).
 */

/*
 * Called exactly once for every request tsndBufferLoadAsync or
 * tsndBufferLoadMemoryAsync accepted, on the calling thread:
 *  - inside tsndTick when the load has finished: `bufferIndex` is the new
 *    buffer, holding one reference for the callback's owner (release it
 *    with tavBufferRelease), `error` TSND_OK, `message` null and `info` the
 *    file's information; or, when it failed, `bufferIndex` 0, `error` the
 *    kind of failure (TSND_ERROR_NOT_FOUND, _NOT_AUDIO, _TRUNCATED,
 *    _TOO_LARGE...), `message` its error line, already written to standard
 *    error and kept as this thread's tsndLastError, and `info` null;
 *  - inside tsndLoadCancel when it was cancelled: `bufferIndex` 0, `error`
 *    TSND_ERROR_CANCELLED, `message` a line in the same form ("Tav ERROR,
 *    tsndLoadCancel, "<file>": the load was cancelled") that is not written
 *    anywhere, since a cancellation is not a failure; `info` null;
 *  - inside tavFinalize when the engine ends first: the same, the message
 *    naming tavFinalize. The engine is ending: the callback may only tidy
 *    up its own data and must not call the engine or this library.
 * `message` and `info` are valid only during the call. Otherwise the
 * callback may call any function of the engine and of this library (start
 * or cancel loads included), but not tsndTick or tavFinalize.
 * No callback runs after tavFinalize has returned.
 */
typedef void (*TsndLoadCallback)(TavEngine *engine, void *callbackData, uint32_t request,
                                 uint16_t bufferIndex, TsndError error, const char *message,
                                 const TsndFileInfo *info);

/*
 * Starts loading the file at `path` into a new buffer of `engine`. Returns
 * the request's identifier (never 0; process-wide, not reused for about
 * four billion loads) at once; the result comes to `callback` (not null)
 * inside a later tsndTick. A file that is missing, not a sound, too large,
 * broken, and so on, is found on the worker: the request is accepted and
 * its callback tells the failure.
 * Returns 0, and the callback never runs, for a null or ended engine, one
 * whose tavInit failed before it made a context, or a null callback
 * (nothing written); for a null path (error line,
 * TSND_ERROR_BAD_ARGUMENT); when no worker thread can be started
 * (TSND_ERROR_UNAVAILABLE) or memory runs out (TSND_ERROR_OUT_OF_MEMORY).
 * The engine handle must stay where it is while its loads are pending.
 */
TSND_API uint32_t tsndBufferLoadAsync(TavEngine *engine, const char *path,
                                      TsndLoadCallback callback, void *callbackData);

/*
 * As tsndBufferLoadAsync, from a file image in memory. The image is copied
 * before this returns (one memcpy on the calling thread), so the caller may
 * free or reuse `data` at once; the copy is freed as soon as the file is
 * decoded, or when the worker learns of a cancellation. `name` (may be null:
 * "(memory)") names it in messages. A null `data` or a `dataBytes` of 0 is
 * refused (error line, TSND_ERROR_BAD_ARGUMENT, 0).
 */
TSND_API uint32_t tsndBufferLoadMemoryAsync(TavEngine *engine, const void *data, size_t dataBytes,
                                            const char *name, TsndLoadCallback callback,
                                            void *callbackData);

/*
 * Cancels a pending load: its callback runs before this returns (as
 * cancelled), and no buffer is made, even when the decode had already
 * finished. Returns 1 then; 0 for a null or ended engine, an unknown,
 * completed or already cancelled request, or another engine's request.
 * Never waits for a worker: a decode in progress stops at its next step
 * (about a second of sound) and frees what it made.
 */
TSND_API uint8_t tsndLoadCancel(TavEngine *engine, uint32_t request);

/* Requests of the engine whose callbacks have not run yet. */
TSND_API uint32_t tsndLoadsPending(TavEngine *engine);

/*
 * The engine's end: tavFinalize cancels every pending load of the engine
 * before it tears anything down (a finalize hook, tavelo-audio-ext.h):
 * each callback runs once, as cancelled, inside tavFinalize, and none runs
 * afterwards. tavFinalize never waits for a worker. A worker still decoding
 * for one of those requests goes on to its next step, sees the cancellation,
 * frees its block and the decoder and drops the request's last record.
 * While a worker is stuck inside a library call (a file on a hung network
 * mount, say), what that request holds (its decoder, its block so far, the
 * copy of its file image) stays allocated until the call returns; nothing
 * of it refers to the engine.
 */

/* ------------------------------------------------------------------------ */
/* Worker threads                                                            */
/* ------------------------------------------------------------------------ */

/*
 * The pool that decodes asynchronous loads, shared by every engine of the
 * process. It starts with the first asynchronous load, with
 * tsndWorkerThreads() threads, and its threads wait for work between loads.
 * Jobs start in the order queued, as many at once as the pool has threads.
 *
 * tsndSetWorkerThreads sets the number of threads from now on (clamped to
 * 1..64); 0 goes back to the default: one per processor the process may
 * run on (its affinity mask: taskset, a container's CPU set) beyond the
 * calling one, at least 1 and at most 4. A running pool grows at once and shrinks
 * as threads finish their current job. It may be called from any thread, at
 * any time.
 *
 * At process exit (an atexit handler) loads not yet started are dropped,
 * decodes in progress are told to stop at their next step, and the exit
 * waits for them as long as they go on making progress; one that shows none
 * for 100 ms (stuck inside a library) is left to the end of the process.
 * Nothing calls back at exit: end the engines (tavFinalize) before for the
 * callbacks to run. Do not unload the library (dlclose) while loads are
 * pending.
 */
TSND_API void tsndSetWorkerThreads(unsigned count);
/* The number of threads the pool has or will start with. Any thread. */
TSND_API unsigned tsndWorkerThreads(void);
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
    /* Sound in a space, each as its source function sets it (see "Sound in
     * a space" below); what the pointers point to is read only during the
     * play call. */
    const struct TsndFilter *filter;     /* the direct path's filter; default null: none */
    uint32_t environment;                /* one of this engine's, sent into; default 0: none */
    float sendLevel;                     /* 0..1, the share sent into it; default 1 */
    const struct TsndDistance *distance; /* default null: the engine's default */
    float velocityX, velocityY, velocityZ; /* units per second, finite; default 0 */
    int32_t resampler;                   /* a tsndResamplerName index; default -1: the engine's */
} TsndPlayOptions;

/* Fills *options with the defaults above and its size. Null does nothing. */
TSND_API void tsndPlayOptionsInit(TsndPlayOptions *options);

/*
 * As tsndOneShotPlay, with its settings from *options. A fade-in starts the
 * source silent (its fade level is 0 before it plays) and rises linearly to
 * the volume over fadeInSeconds (see "Fades" below). The space settings are
 * set as tsndSourceSetFilter, tsndSourceSetEnvironment,
 * tsndSourceSetDistance, tsndSourceSetVelocity and tsndSourceSetResampler
 * set them, on the clean source the one-shot takes (see "Clean sources");
 * the group's environment and filter apply as well.
 *
 * Returns the one-shot's identifier, or 0 without playing. Every option is
 * checked before a source is taken, and one that is refused refuses the
 * whole play: nothing plays, no source is taken or touched, and
 * tsndLastError says why.
 *  - Refused without a line, as every bad argument of a play
 *    (TSND_ERROR_BAD_ARGUMENT; the source functions write one): what
 *    tsndOneShotPlay refuses, a null options, a size smaller than the first
 *    version's record (everything up to z) or larger than this library's,
 *    a negative or non-finite fade-in, a non-finite position or velocity, a
 *    filter, send level or distance outside its ranges, an environment that
 *    is not one of this engine's, a resampler below -1 or beyond the count.
 *  - Refused with the line the source function writes, "... is not offered
 *    by this OpenAL or device" (TSND_ERROR_UNAVAILABLE), once for the first
 *    such option: a filter or an environment without EFX, a distance model
 *    other than INVERSE_CLAMPED without AL_EXT_source_distance_model, a
 *    resampler other than -1 without AL_SOFT_source_resampler.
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
/* Stream fades                                                              */
/*                                                                           */
/* A stream fades its source's fade level as above (curve, steps, stalls:    */
/* a stream plays on from its queue while the caller's thread stalls, its    */
/* gain held where the last tick left it, and the first tick after lands on  */
/* the target; a faded stop ends within two mixing updates of that tick).    */
/* The actions go through the stream's own calls: TSND_FADE_PAUSE is         */
/* tsndStreamPause, TSND_FADE_STOP tsndStreamStop (back to the start of the  */
/* file; a stream that is stopped or has ended by then is left as it is),    */
/* and the level is 1 again after either. Fade a stream with these calls,    */
/* not with tsndSourceFade on tsndStreamSource: that one stops the source    */
/* behind the stream's back. tsndSourceGetFadeLevel and tsndSourceIsFading   */
/* read a stream's fade on tsndStreamSource.                                 */
/*  - The fade is the stream's one: a new fade, a crossfade or a fade-in     */
/*    replaces the one in progress, starting from the level reached.         */
/*  - A stream that ends mid-fade (played out or failed) loses its fade:     */
/*    its level is set to the fade's target after TSND_FADE_HOLD, to 1       */
/*    after TSND_FADE_PAUSE or TSND_FADE_STOP (it is silent then). A stream  */
/*    closed, or whose engine ends, mid-fade leaves nothing behind.          */
/*  - Refusals (nothing changes, tsndLastError says why, no line): a null    */
/*    stream or one whose engine has ended, a failed stream (tsndLastError   */
/*    set to its failure, as by tsndStreamPlay), a level or time that is     */
/*    negative or not finite, an unknown `then` or TSND_FADE_RELEASE (a      */
/*    stream's source is its own).                                           */
/* All run on the calling thread; every action runs inside tsndTick.         */
/* ------------------------------------------------------------------------ */

/* Fades the stream to `level` (1 is its volume as set, 0 silence) over
 * `seconds` (0: at the next tick), then does `then` (TSND_FADE_HOLD,
 * TSND_FADE_PAUSE or TSND_FADE_STOP). A stream that is not playing fades
 * too, silently. 1 when started. */
TSND_API uint8_t tsndStreamFade(TsndStream *stream, float level, float seconds, uint8_t then);
/* Plays the stream from silence (fade level 0 before it plays: a paused
 * stream goes on where it paused, a stopped one where it stands) and fades
 * it to 1 over `seconds`. A stream that plays already rises from its level
 * now, without a restart. 1 when started. */
TSND_API uint8_t tsndStreamPlayFadeIn(TsndStream *stream, float seconds);
/* Stops the stream after a fade of TSND_STOP_FADE_SECONDS, without a click:
 * tsndStreamFade(stream, 0, TSND_STOP_FADE_SECONDS, TSND_FADE_STOP). */
TSND_API uint8_t tsndStreamStopFaded(TsndStream *stream);
/* Crossfades from one stream to another of the same engine over `seconds`
 * with the equal-power curves: `from` goes down to 0 and is then stopped
 * (tsndStreamStop); `to` rises to level 1, from its level now if it plays,
 * else from silence, played at once (as tsndStreamPlayFadeIn). Refused
 * besides: the same stream twice, streams of two engines, `to` failed.
 * 1 when started. */
TSND_API uint8_t tsndStreamCrossfade(TsndStream *from, TsndStream *to, float seconds);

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
 * paused sources hold their time until resumed.
 * Streams are covered through their own calls: a playing stream (one
 * waiting for its next sound to be decoded included) is paused as
 * tsndStreamPause does, so it stays silent however many ticks pass and
 * is handed no sound; the resume plays it on with tsndStreamPlay, from
 * the sample it paused at, if it is still paused then. A stream the caller
 * paused, stopped or faded to pause stays so. A group faded out to stop
 * stops its streams with tsndStreamStop (those playing or paused).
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

/* ------------------------------------------------------------------------ */
/* Version                                                                   */
/* ------------------------------------------------------------------------ */

/* The version of the library running (TSND_VERSION_NUMBER and
 * TSND_VERSION_STRING, tavelo-version.h, as it was built; the engine's and
 * this library's are one version). */
TSND_API uint32_t tsndVersion(void);
TSND_API const char *tsndVersionString(void);

/* ------------------------------------------------------------------------ */
/* Devices                                                                   */
/* No engine is needed to list them; to start on one, see tavInitWithDevice  */
/* and tavCaptureInitWithDevice (tavelo-audio-ext.h).                        */
/* ------------------------------------------------------------------------ */

/* Which devices tsndDevicesList lists. */
typedef enum TsndDeviceKind {
    TSND_DEVICES_PLAYBACK = 0,
    TSND_DEVICES_CAPTURE = 1
} TsndDeviceKind;

/* Called once per device, in OpenAL's order; `name` is valid only during the
 * call. `isDefault` is 1 for the device OpenAL opens when given no name. */
typedef void (*TsndDeviceCallback)(void *data, const char *name, uint8_t isDefault);

/*
 * Lists the playback or capture devices by the names OpenAL reports (the
 * full list, ALC_ALL_DEVICES_SPECIFIER, where OpenAL has
 * ALC_ENUMERATE_ALL_EXT), calling `each` (may be null: only count) for every
 * one, on the calling thread, before it returns. Returns their number (0
 * when OpenAL lists none). Asking OpenAL probes its backends: a sound server
 * that does not answer can make this take a moment.
 */
TSND_API uint32_t tsndDevicesList(TsndDeviceKind kind, TsndDeviceCallback each, void *data);

/* The name OpenAL gives the engine's playback device, or of its open capture
 * device; "" for a null or ended engine, one without a device, or no open
 * capture. Valid until the device is closed. */
TSND_API const char *tsndEngineDeviceName(TavEngine *engine);
TSND_API const char *tsndEngineCaptureDeviceName(TavEngine *engine);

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
/* functions gets the same with tsndSourceJoinSpace. A one-shot may start   */
/* with settings of its own, given at play time (TsndPlayOptions).          */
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
