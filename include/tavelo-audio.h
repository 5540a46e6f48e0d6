/*
 * tavelo-audio.h - the public interface of libtavelo-audio.
 *
 * libtavelo-audio is a small audio engine on top of OpenAL 1.1 and its
 * capture extension. An application holds one engine handle (TavEngine),
 * works with unsigned 16-bit source and buffer indices handed out by the
 * engine, keeps reference counts on them and calls tavTick() at a steady
 * rate (every 33 ms is what the engine's timing assumes).
 *
 * Ground rules
 *  - Threads: the library starts none. Every call, and every callback it
 *    makes, runs on the calling thread. Never call into one engine from two
 *    threads at once. Engines on different threads share two things: the
 *    list of live engines, which tavInit and tavFinalize change and the
 *    internal buffer operations (tavelo-audio-internal.h) search to find the
 *    engine of a buffer record, is the library's only lock, held for that
 *    moment only; the source group table (__tavSrcGroups) is not locked, so
 *    tavInit, which resets it, and the tavSrcGroup* calls must not run on two
 *    threads at once.
 *  - OpenAL: the library is not linked against OpenAL. It takes the OpenAL
 *    functions from the process that loads it, so the application links
 *    OpenAL itself (for example with -lopenal, or pkg-config tavelo-audio).
 *  - Indices: 0 means "none"; it is never handed out and every creator
 *    returns it on failure. A public function given a bad index (0, beyond
 *    the table, a free slot, or for sources an idle pooled source) does
 *    nothing and returns 0, 0.0 or an all-zero description.
 *  - Handles: zero a TavEngine before its first tavInit (TavEngine engine =
 *    {0};, or static storage); tavFinalize nulls it again. Every public
 *    function given a null engine pointer, or a handle that holds no engine
 *    (zeroed, finalised, or whose tavInit could not allocate its state), does
 *    nothing and returns 0, 0.0 or an all-zero record; so does a function
 *    given a null description (TavAudioDesc*) or status (TavStatusDesc*)
 *    pointer. Nothing is logged. tavInit itself does not read the handle, so
 *    a handle that was never zeroed is refused only once tavInit has run.
 *  - Results: flags and booleans are uint8_t 0 or 1; durations and volumes are
 *    32-bit floats (durations in seconds).
 *  - Errors: a failing OpenAL operation writes one line beginning
 *    "Tav ERROR, " to standard error (flushed at once). Refused arguments are
 *    not logged. tavFinalize writes one warning line to standard output.
 *    (A program may route these lines elsewhere: tavSetLogSink in
 *    tavelo-audio-ext.h.)
 *  - Device loss: when a device goes away (the sound server stops or
 *    restarts, a USB headset is pulled, a container loses its audio), the
 *    tick notices within about half a second (every 16th tick it asks
 *    OpenAL's ALC_EXT_disconnect; the capture pump also asks after each
 *    read) and writes one line per lost device, once:
 *    "Tav ERROR, alcGetIntegerv(ALC_CONNECTED): the playback device is
 *    disconnected" (or "the capture device"). From then on the engine does
 *    no OpenAL work that can no longer be done: stream queues are no longer
 *    reclaimed, the capture device is neither read nor stopped. A lost
 *    playback device stops every source (tavSourceIsPlaying reads 0), and
 *    OpenAL then counts whatever is queued on a stream as played although
 *    none of it was: the engine does not take it off, not even before it
 *    noticed the loss, so every stream keeps the buffers it held when the
 *    device went and those appended since, and its buffers-unqueued callback
 *    is not called for them. Every table stays consistent and every call
 *    keeps working on it. Chunks read before the loss are still delivered
 *    whole; a part of a chunk is dropped, never delivered half filled.
 *    tavCaptureFinalize and tavFinalize return promptly after any loss.
 *  - Recovery: OpenAL does not reconnect a lost device. Once the server is
 *    back, tavFinalize the engine and tavInit it again (and tavCaptureInit
 *    again for capture); the new engine plays and records as before.
 *  - Ownership: sample data passed in is copied; the caller keeps its block.
 *    A capture chunk handed to the capture callback belongs to the engine and
 *    is valid only during the callback.
 *  - Pointers into the engine's tables (the TavSource and TavBuffer records)
 *    move when a table grows: never keep one across a call that may create a
 *    source or a buffer, callbacks included. Indices stay valid until their
 *    slot is freed.
 *
 * The library also exports the internal record operations its functions are
 * made of (names beginning with two underscores); they are declared in
 * tavelo-audio-internal.h.
 */
#ifndef TAVELO_AUDIO_H
#define TAVELO_AUDIO_H

#include <stdint.h>
#include <AL/alc.h>

#if defined(TAVELO_AUDIO_BUILD)
#define TAV_API __attribute__((visibility("default")))
#else
#define TAV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Records                                                                   */
/* ------------------------------------------------------------------------ */

/* Buffer slot states (TavBuffer.state) and capture entry states. */
#define TAV_BUFFER_STATE_CREATED 50u  /* created, no data loaded yet */
#define TAV_BUFFER_STATE_LOADED 51u   /* loaded, on no source */
#define TAV_BUFFER_STATE_QUEUED 52u   /* attached to a source */
#define TAV_CAPTURE_STATE_EMPTY 50u   /* capture ring entry free for a chunk */
#define TAV_CAPTURE_STATE_FILLED 54u  /* capture ring entry holding a chunk */
#define TAV_BUFFER_STATE_RELEASED 55u /* retain count reached 0, awaiting deletion */

/* What a source has attached (TavSource.queueType). */
#define TAV_QUEUE_NONE 90u   /* 'Z'  nothing attached */
#define TAV_QUEUE_STATIC 91u /* '['  one buffer attached with AL_BUFFER */
#define TAV_QUEUE_STREAM 92u /* '\\' a queue of buffers */

/* Number of entries of the source group table. */
#define TAV_SRC_GROUPS_COUNT 8

/*
 * Description of a block of samples. The application fills one to load a
 * buffer or to set up capture; the library copies it, never keeps a pointer.
 * Accepted by the library: samplesFormat 1 with channels 1 or 2 and
 * bitsPerSample 8 or 16.
 */
typedef struct TavAudioDesc {
    uint8_t samplesFormat;  /* 1 integer PCM, 2 IEEE float (not playable) */
    uint8_t channels;       /* 1 mono, 2 stereo */
    uint8_t bitsPerSample;  /* 8 or 16 */
    uint16_t samplesPerSec; /* sample frames per second */
    uint16_t blockAlign;    /* bytes per sample frame, all channels */
} TavAudioDesc;

struct TavEngineState;

/* The application's handle. Usually a local variable; pass its address. */
typedef struct TavEngine {
    struct TavEngineState *state; /* set by tavInit, nulled by tavFinalize */
} TavEngine;

/*
 * Called when a source is finalised (its last reference released, a pooled
 * slot that still holds a callback being reassigned, or tavFinalize), after
 * its queue was emptied. The slot is still occupied during the call.
 */
typedef void (*TavSourceReleaseCallback)(TavEngine *engine, void *releaseCallbackData,
                                         uint16_t sourceIndex);

/*
 * Called by tavTick for an assigned stream source with the number (at least
 * 1) of buffers taken off its queue after playing since the last report.
 * The callback may call any function of the library, tavFinalize included:
 * the tick then returns right after the callback, reporting nothing more
 * (a tavInit made on the handle inside the callback starts an engine the
 * tick leaves alone until the next call).
 */
typedef void (*TavBufferUnqueuedCallback)(TavEngine *engine, void *bufferUnqueuedCallbackData,
                                          uint16_t sourceIndex, uint16_t buffersUnqueued);

/*
 * Called once per captured chunk, in capture order, from the call that pumps
 * the capture device (tavTick or a tavCaptureFilledBuffers* query). `data`
 * belongs to the engine and is valid only until the callback returns. The
 * callback may create buffers and queue them, and may release filled entries
 * (the chunk it is handed is the oldest one), but must not call
 * tavCaptureFinalize or tavFinalize. A tavCaptureFilledBuffers* query made
 * inside it reads the ring as it is (the chunk being handed over counts as
 * filled) and does not pump: the next chunks follow after it returns.
 */
typedef void (*TavCaptureCallback)(TavEngine *engine, void *callbackData, TavAudioDesc audioDesc,
                                   void *data, uint32_t dataBytes, uint32_t samples);

/* One slot of the sources table. */
typedef struct TavSource {
    uint32_t idSourceAL;   /* OpenAL source name, 0 when none */
    uint8_t occupied;      /* the slot holds a source (pooled or assigned) */
    uint8_t queueType;     /* TAV_QUEUE_NONE, TAV_QUEUE_STATIC or TAV_QUEUE_STREAM */
    uint8_t playRequested; /* 1 after play or pause, 0 after stop */
    uint8_t groupIndex;    /* entry of __tavSrcGroups, 0..7 */
    float volume;          /* the source's own volume, before the group factor */
    uint8_t isReusable;    /* pooled: made by tavInit, goes back to the pool */
    uint32_t retainCount;  /* 0 only for a pooled source waiting in the pool */
    TavSourceReleaseCallback releaseCallback;
    void *releaseCallbackData;
    TavBufferUnqueuedCallback bufferUnqueuedCallback;
    void *bufferUnqueuedCallbackData;
    uint16_t *queue;                 /* attached buffer indices, oldest first */
    uint16_t queueUse;               /* entries of queue in use */
    uint16_t queueSize;              /* entries of queue allocated (steps of 4) */
    uint16_t buffersUnqueuedPending; /* reclaimed buffers not yet reported */
} TavSource;

/* One slot of the buffers table. */
typedef struct TavBuffer {
    uint8_t occupied;      /* the slot holds a buffer, released ones included */
    uint32_t retainCount;  /* holders: the creator, retains, source queues */
    uint32_t idBufferAL;   /* OpenAL buffer name */
    uint32_t state;        /* TAV_BUFFER_STATE_* */
    TavAudioDesc audioDesc; /* format of the loaded data */
    void *dataPointer;     /* software copy of the samples; always null here */
    uint32_t dataBytes;    /* size of the loaded data */
    uint32_t releasedTime; /* ms since the retain count reached 0 */
} TavBuffer;

/* One entry of the capture ring. */
typedef struct TavCaptureBuffer {
    uint32_t state;         /* 50 empty, 54 filled */
    TavAudioDesc audioDesc; /* copy of the capture format */
    void *data;             /* the entry's sample block */
    uint32_t dataBytes;     /* frames per entry x channels x bytes per sample */
} TavCaptureBuffer;

/* The engine state behind a TavEngine handle. Read it; do not write it. */
typedef struct TavEngineState {
    uint32_t caps;           /* TAV_CAPS_* bits found at start-up */
    uint8_t contextIsActive; /* the engine's context is current */
    ALCcontext *context;
    ALCdevice *device;
    TavSource *sources; /* the sources table */
    uint16_t sourcesUse;  /* slots in use, slot 0 included */
    uint16_t sourcesSize; /* slots allocated */
    TavBuffer *buffers;   /* the buffers table */
    uint16_t buffersUse;
    uint16_t buffersSize;
    ALCdevice *captureDevice;
    uint32_t captureDeviceBufferSize; /* bytes asked of the capture device */
    uint8_t captureInProgress;
    uint32_t captureSamplesPerBuffer; /* sample frames per ring entry */
    TavAudioDesc captureFormat;
    TavCaptureBuffer *captureBuffers; /* the capture ring */
    uint16_t captureBuffersFirst;     /* ring index of the oldest filled entry */
    uint16_t captureBuffersFilled;
    uint16_t captureBuffersSize;
    TavCaptureCallback captureCallback;
    void *captureCallbackData;
} TavEngineState;

/* One entry of the process-wide source group table. */
typedef struct TavSrcGroup {
    uint8_t enabled; /* 0 mutes every source of the group */
    float volume;    /* factor applied to each source's own volume */
} TavSrcGroup;

/*
 * The source group table: one for the whole process, shared by every engine
 * and reset (all enabled, volume 1.0) by every tavInit. All zero before the
 * first tavInit. Use the tavSrcGroup* functions to change it.
 */
extern TAV_API TavSrcGroup __tavSrcGroups[TAV_SRC_GROUPS_COUNT];

/* Summary of what an engine holds, filled by tavGetStatusDesc. */
typedef struct TavStatusDesc {
    uint16_t countSources;         /* occupied source slots, pooled and assigned */
    uint16_t countSourcesReusable; /* of those, pooled (made by tavInit) */
    uint16_t countSourcesAssigned; /* of those, with a retain count */
    uint16_t countSourcesStatic;   /* of those, holding a static buffer */
    uint16_t countSourcesStream;   /* of those, holding a stream queue */
    uint16_t countPlayBuffers;     /* occupied buffer slots, released ones included */
    uint32_t sizePlayBuffers;      /* bytes loaded into those buffers */
    uint32_t sizePlayBuffersAtSW;  /* bytes of those kept in software (0 here) */
    uint16_t countRecBuffers;      /* capture ring entries */
    uint32_t sizeRecBuffers;       /* capture device buffer plus all ring entries */
    uint32_t sizeRecBuffersAtSW;   /* bytes of ring entries holding a block */
} TavStatusDesc;

/* Capability bits returned by tavCapabilities. */
#define TAV_CAPS_CAPTURE 1u       /* the playback device has ALC_EXT_CAPTURE */
#define TAV_CAPS_STATIC_BUFFER 2u /* AL_EXT_STATIC_BUFFER is present */
#define TAV_CAPS_OFFSET 4u        /* AL_EXT_OFFSET is present */

/* ------------------------------------------------------------------------ */
/* Engine start-up, context and capabilities                                 */
/* ------------------------------------------------------------------------ */

/*
 * Starts an engine on the default OpenAL playback device: allocates the state
 * into engine->state (the previous content of the handle is not read: zero
 * the handle beforehand, or finalise it, and a call made on it before tavInit
 * or after tavFinalize is refused instead of followed), resets
 * the source group table, opens the device, creates a context and makes it
 * current, probes the capability bits and pre-makes a pool of up to
 * maxSources reusable sources (at most 65534). A smaller pool, because OpenAL
 * ran out of sources, is not a failure.
 * Returns 1 on success. Returns 0 when the device, the context or making it
 * current fails (an error line is written); the state then stays attached to
 * the handle and must still be ended with tavFinalize. Returns 0 with
 * engine->state null when the state itself cannot be allocated, and 0 doing
 * nothing for a null engine pointer.
 */
TAV_API uint8_t tavInit(TavEngine *engine, uint16_t maxSources);

/* The stored flag: 1 while the engine's context is current. No OpenAL call. */
TAV_API uint8_t tavContextIsActive(TavEngine *engine);

/* Makes the engine's context current again. 1 on success; 0 (error line,
 * flag unchanged) when OpenAL refuses. An engine whose tavInit failed before
 * it made a context returns 0 at once, changing nothing (no line, no OpenAL
 * call, whatever context is current stays current). */
TAV_API uint8_t tavContextActivate(TavEngine *engine);

/* Releases the current context (no context is current afterwards). 1 on
 * success; 0 (error line, flag unchanged) when OpenAL refuses. While no
 * context is current the other OpenAL-backed calls have nothing to act on. */
TAV_API uint8_t tavContextDeactivate(TavEngine *engine);

/* The TAV_CAPS_* bits found by tavInit. */
TAV_API uint32_t tavCapabilities(TavEngine *engine);

/* Prints a capability report on standard output: OpenAL and ALC versions,
 * renderer, vendor, extension lists, the default device and the playback and
 * capture device lists with their counts. Does nothing (and calls no OpenAL
 * function) when tavInit failed before a context existed. */
TAV_API void tavPrintCaps(TavEngine *engine);

/* ------------------------------------------------------------------------ */
/* Tick, status and shutdown                                                 */
/* ------------------------------------------------------------------------ */

/*
 * The engine's periodic work; call it every 33 ms. In order: ages released
 * buffers by 33 ms and deletes those older than 249 ms (the eighth tick after
 * their release), pumps the capture device into the ring (calling the capture
 * callback per chunk), takes played buffers off stream sources, and reports
 * their number to each assigned source's buffers-unqueued callback, in
 * increasing source index order. Callbacks may call back into the library.
 * Every 16th tick also asks whether the devices are still connected, and a
 * tick that finds a stream's whole queue played asks for the playback device
 * before it takes the queue off (see "Device loss" above).
 */
TAV_API void tavTick(TavEngine *engine);

/* Fills *status with counts and byte totals of what the engine holds (all
 * zero for a handle without an engine; nothing for a null status). */
TAV_API void tavGetStatusDesc(TavEngine *engine, TavStatusDesc *status);

/* Debugging aid: prints a table of the occupied sources on standard output. */
TAV_API void tavDbgPrintSourcesStatus(TavEngine *engine);

/*
 * Ends the engine: ends the capture, finalises every source (stopping it,
 * emptying its queue, running its release callback), deletes every buffer
 * whatever its retain count, writes
 * "Tav WARNING, tavFinalize, forced elimination of N sources and M buffers."
 * on standard output, releases and destroys the context, closes the device,
 * frees the state and nulls engine->state. The handle may then be given to
 * tavInit again. Also cleans up after a failed tavInit.
 */
TAV_API void tavFinalize(TavEngine *engine);

/* ------------------------------------------------------------------------ */
/* Buffers                                                                   */
/* ------------------------------------------------------------------------ */

/*
 * Creates a buffer and loads `dataBytes` bytes of samples described by
 * *audioDesc into it (copied; the caller keeps `data`). A null `data` loads
 * that many zero bytes. Returns the buffer index, holding one reference for
 * the caller, or 0: the description is refused (not integer PCM, or not
 * mono/stereo 8/16-bit; no message), OpenAL fails (error line), the table is
 * full (65534 buffers) or memory runs out.
 */
TAV_API uint16_t tavBufferWithData(TavEngine *engine, const TavAudioDesc *audioDesc,
                                   const void *data, uint32_t dataBytes);

/* Replaces the data of an existing buffer that is not released. 1 when
 * loaded, else 0: a bad index or a released buffer (not yet deleted) is
 * refused without a message; OpenAL refuses new data for a buffer attached
 * to a source (error line, the old data stays), as for any upload it
 * refuses. On success a created buffer becomes loaded; the retain count and
 * the attachment are unchanged. */
TAV_API uint8_t tavBufferSetData(TavEngine *engine, uint16_t bufferIndex,
                                 const TavAudioDesc *audioDesc, const void *data,
                                 uint32_t dataBytes);

/* The buffer's retain count; 0 for a bad index. */
TAV_API uint32_t tavBufferRetainCount(TavEngine *engine, uint16_t bufferIndex);

/* Adds a reference. Does nothing for a bad index or a released buffer. */
TAV_API void tavBufferRetain(TavEngine *engine, uint16_t bufferIndex);

/*
 * Drops a reference. When the count reaches 0 the buffer is marked released;
 * tavTick deletes it on the eighth tick after (about 264 ms), and tavFinalize
 * deletes whatever is left. Release only references you hold: a buffer
 * released while a source still holds it cannot be deleted; the tick then
 * writes one error line and keeps its slot (and index) until OpenAL lets go
 * of it.
 */
TAV_API void tavBufferRelease(TavEngine *engine, uint16_t bufferIndex);

/* Duration of the loaded data in seconds; 0.0 for a bad index or a buffer
 * without data. */
TAV_API float tavBufferSeconds(TavEngine *engine, uint16_t bufferIndex);

/* The description of the loaded data; all zero for a bad index. */
TAV_API TavAudioDesc tavBufferAudioDesc(TavEngine *engine, uint16_t bufferIndex);

/* ------------------------------------------------------------------------ */
/* Sources: assignment and references                                        */
/* ------------------------------------------------------------------------ */

/*
 * Hands a source to the caller, holding one reference. With reuseFromPool the
 * lowest idle pooled source is taken (it keeps the volume and OpenAL
 * properties its previous owner left); otherwise, or when the pool is empty,
 * a fresh OpenAL source is made, which is deleted again when its last
 * reference goes. The OpenAL gain is set from the source volume and group.
 * releaseCallback (may be null) runs once when the source is finalised.
 * Returns the source index, or 0: groupIndex above 7, OpenAL cannot make a
 * source (error line), the table is full, or memory runs out.
 */
TAV_API uint16_t tavSourceAssignStatic(TavEngine *engine, uint8_t reuseFromPool,
                                       uint8_t groupIndex,
                                       TavSourceReleaseCallback releaseCallback,
                                       void *releaseCallbackData);

/* As tavSourceAssignStatic, for a stream source: bufferUnqueuedCallback (may
 * be null) is told by tavTick how many played buffers left the queue.
 * queueSizeHint is accepted and not used; queues grow on demand. */
TAV_API uint16_t tavSourceAssignStream(TavEngine *engine, uint8_t reuseFromPool,
                                       uint8_t groupIndex,
                                       TavSourceReleaseCallback releaseCallback,
                                       void *releaseCallbackData, uint16_t queueSizeHint,
                                       TavBufferUnqueuedCallback bufferUnqueuedCallback,
                                       void *bufferUnqueuedCallbackData);

/* The source's retain count; 0 for a bad index or an idle pooled source. */
TAV_API uint32_t tavSourceRetainCount(TavEngine *engine, uint16_t sourceIndex);

/* Adds a reference to an assigned source. */
TAV_API void tavSourceRetain(TavEngine *engine, uint16_t sourceIndex);

/*
 * Drops a reference. The last one finalises the source: it is stopped if it
 * was asked to play, its buffers are detached (each loses the queue's
 * reference), its release callback runs, and then a pooled source goes back
 * to the pool (not asked to play any more) while a fresh one is deleted and
 * its index freed.
 */
TAV_API void tavSourceRelease(TavEngine *engine, uint16_t sourceIndex);

/* ------------------------------------------------------------------------ */
/* Sources: buffer queue                                                     */
/* ------------------------------------------------------------------------ */

/*
 * Makes bufferIndex the source's single static buffer, after detaching
 * whatever the source held (a playing or paused source is stopped for that).
 * bufferIndex 0 only detaches. The queue takes its own reference. If the
 * source was asked to play and is not playing, it starts. Returns 1 when
 * attached or detached; 0 for a bad source or buffer index or when OpenAL
 * refuses (the source is then left without a buffer).
 */
TAV_API uint8_t tavSourceSetBuffer(TavEngine *engine, uint16_t sourceIndex, uint16_t bufferIndex);

/*
 * Queues a loaded buffer that is on no source (state 51) at the end of the
 * source's stream. The queue takes its own reference, so the caller may
 * release its own at once. If the source was asked to play and is not
 * playing, it (re)starts; a stream that ran dry first drops the buffers it
 * has already played, so they are not heard again. Returns 1 when queued; 0
 * for a bad index, a buffer not in state 51, a full queue (65532 entries),
 * memory exhaustion, or when OpenAL refuses (error line; for instance on a
 * source holding a static buffer).
 */
TAV_API uint8_t tavSourceStreamAppendBuffer(TavEngine *engine, uint16_t sourceIndex,
                                            uint16_t bufferIndex);

/* Detaches every buffer of the source (a playing or paused source is stopped
 * for that). 1 when emptied, 0 for a bad index. Detached buffers are not
 * reported to the buffers-unqueued callback. */
TAV_API uint8_t tavSourceEmptyQueue(TavEngine *engine, uint16_t sourceIndex);

/* 1 when bufferIndex is attached to the source, else 0. */
TAV_API uint8_t tavSourceHaveBuffer(TavEngine *engine, uint16_t sourceIndex, uint16_t bufferIndex);

/* ------------------------------------------------------------------------ */
/* Sources: playback control and queries                                     */
/* All do nothing (and return 0 or 0.0) for a bad or idle pooled index.      */
/* ------------------------------------------------------------------------ */

/* Looping on (any non-zero flag) or off. */
TAV_API void tavSourceSetRepeat(TavEngine *engine, uint16_t sourceIndex, uint8_t repeat);
/* Sample frames, bytes and seconds of the attached buffers (buffers whose
 * blockAlign is 0 count for none; seconds skip a rate of 0). */
TAV_API uint32_t tavSourceGetSamples(TavEngine *engine, uint16_t sourceIndex);
TAV_API uint32_t tavSourceGetBytes(TavEngine *engine, uint16_t sourceIndex);
TAV_API float tavSourceGetSeconds(TavEngine *engine, uint16_t sourceIndex);
/* The source's own volume (the name is spelled so). */
TAV_API float tavSourceGetVoume(TavEngine *engine, uint16_t sourceIndex);
/* Stores the source's own volume and sets its gain to volume x group factor
 * (0.0 while its group is disabled). No range is enforced. */
TAV_API void tavSourceSetVolume(TavEngine *engine, uint16_t sourceIndex, float volume);
/* Number of buffers attached. */
TAV_API uint16_t tavSourceGetBuffersCount(TavEngine *engine, uint16_t sourceIndex);
/* Play position in sample frames or bytes, as OpenAL reports it; 0 with
 * nothing attached. */
TAV_API uint32_t tavSourceGetOffsetSamples(TavEngine *engine, uint16_t sourceIndex);
TAV_API uint32_t tavSourceGetOffsetBytes(TavEngine *engine, uint16_t sourceIndex);
/* Moves the play position; ignored with nothing attached. */
TAV_API void tavSourceSetOffsetSamples(TavEngine *engine, uint16_t sourceIndex, uint32_t offset);
/* Plays what is attached and remembers that the source is to play: a source
 * asked to play starts again whenever a buffer is attached or appended while
 * it is not playing. With nothing attached it only remembers. */
TAV_API void tavSourcePlay(TavEngine *engine, uint16_t sourceIndex);
/* 1 while OpenAL reports the source playing. */
TAV_API uint8_t tavSourceIsPlaying(TavEngine *engine, uint16_t sourceIndex);
/* Pauses; the source still counts as asked to play (it resumes on the next
 * attach or append). */
TAV_API void tavSourcePause(TavEngine *engine, uint16_t sourceIndex);
/* Stops and forgets the request to play. */
TAV_API void tavSourceStop(TavEngine *engine, uint16_t sourceIndex);
/* Rewinds to the start (OpenAL's initial state). */
TAV_API void tavSourceRewind(TavEngine *engine, uint16_t sourceIndex);

/* ------------------------------------------------------------------------ */
/* Source groups (0..7; larger indices read as 0 and are ignored by setters) */
/* ------------------------------------------------------------------------ */

TAV_API uint8_t tavSrcGroupIsEnabled(TavEngine *engine, uint8_t groupIndex);
TAV_API float tavSrcGroupGetVolume(TavEngine *engine, uint8_t groupIndex);
/* Mutes (0) or unmutes the group: every source of the engine in the group,
 * idle pooled ones included, gets its gain recomputed. The value is stored
 * as given. */
TAV_API void tavSrcGroupSetEnabled(TavEngine *engine, uint8_t groupIndex, uint8_t enabled);
/* Sets the group volume; the gains of its sources follow while the group is
 * enabled, and take the new level when it is enabled again otherwise. */
TAV_API void tavSrcGroupSetVolume(TavEngine *engine, uint8_t groupIndex, float volume);

/* ------------------------------------------------------------------------ */
/* Capture                                                                   */
/* ------------------------------------------------------------------------ */

/*
 * Opens the default capture device for *audioDesc (integer PCM, mono or
 * stereo, 8 or 16 bits) and prepares a ring of buffersCount chunks of
 * samplesPerBuffer frames each. The device is asked for a buffer of two
 * chunks. callback (may be null) receives every chunk; without one, chunks
 * pile up in the ring until released. Each pump reads out everything the
 * device holds once that makes a whole chunk (frames short of a chunk wait
 * in the engine for the next pump); a PulseAudio server that goes away then
 * cannot hang the capture's shutdown. Returns 1 when the device is open
 * (not yet capturing; call tavCaptureStart). Returns 0 without opening a
 * device when a capture is already open or the arguments are refused; 0 with
 * an error line when the device does not open.
 */
TAV_API uint8_t tavCaptureInit(TavEngine *engine, const TavAudioDesc *audioDesc,
                               uint16_t buffersCount, uint16_t samplesPerBuffer,
                               TavCaptureCallback callback, void *callbackData);

/* Stops and closes the capture device and frees the ring. */
TAV_API void tavCaptureFinalize(TavEngine *engine);

/* 1 while capturing (after a successful tavCaptureStart). */
TAV_API uint8_t tavCaptureIsOnProgress(TavEngine *engine);

/* Starts (or resumes) capturing. 1 on success; 0 without a device, or with an
 * error line (and the ALC error code) when the capture device reports an
 * error. */
TAV_API uint8_t tavCaptureStart(TavEngine *engine);

/* Pauses capturing; the ring and what the device already holds stay. */
TAV_API void tavCaptureStop(TavEngine *engine);

/* After pumping the device once: filled ring entries, their sample frames,
 * and their duration in seconds. 0 without a capture device. */
TAV_API uint16_t tavCaptureFilledBuffersCount(TavEngine *engine);
TAV_API uint32_t tavCaptureFilledBuffersSamples(TavEngine *engine);
TAV_API float tavCaptureFilledBuffersSeconds(TavEngine *engine);

/* Empties up to `count` of the oldest filled entries. */
TAV_API void tavCaptureFilledBuffersRelease(TavEngine *engine, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif /* TAVELO_AUDIO_H */
