/*
 * tavelo-audio-internal.h - the internal record operations of libtavelo-audio.
 *
 * The library exports the operations its public functions are made of, for
 * tests and for applications that manage the records themselves. They take
 * records (TavEngineState, TavSource, TavBuffer) directly and validate
 * nothing: no index check, no state check, no null check. A record pointer
 * must point into the tables of a live engine (buffer operations find the
 * engine whose table holds the record), and the pointer rules of
 * tavelo-audio.h hold: a call that may create a source or a buffer may move
 * the tables.
 *
 * An application that uses only the tav* functions does not need this header.
 */
#ifndef TAVELO_AUDIO_RECORD_OPERATIONS_H
#define TAVELO_AUDIO_RECORD_OPERATIONS_H

#include "tavelo-audio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Buffers                                                                   */
/* ------------------------------------------------------------------------ */

/* Makes an OpenAL buffer and puts it in a new slot of the buffers table:
 * state TAV_BUFFER_STATE_CREATED, no data, one reference. Returns its index,
 * or 0 (error line when OpenAL cannot make the buffer; none when the table is
 * full or cannot grow). tavBufferWithData fills such a slot before it makes a
 * new one. */
TAV_API uint16_t __tavBufferCreate(TavEngineState *state);

/* Deletes the OpenAL buffer and frees the slot at once, whatever its retain
 * count and whether a source still holds it. bufferIndex is not used. */
TAV_API void __tavBufferDestroy(TavBuffer *buffer, uint16_t bufferIndex);

/* Adds one to the retain count, whatever the buffer's state (a released
 * buffer stays released). */
TAV_API void __tavBufferRetain(TavBuffer *buffer);

/* Drops one reference (a count of 0 stays 0). When the count reaches 0 the
 * buffer becomes TAV_BUFFER_STATE_RELEASED, aged 0 ms, for the tick to
 * delete. bufferIndex is not used. */
TAV_API void __tavBufferRelease(TavBuffer *buffer, uint16_t bufferIndex);

/* Loads new data into the buffer with alBufferData, as tavBufferSetData
 * does, but whatever the buffer's state: a released buffer becomes loaded
 * again with its retain count of 0 (and so is deleted only by tavFinalize).
 * state is not used. 1 when loaded, else 0. */
TAV_API uint8_t __tavBufferSetData(TavEngineState *state, TavBuffer *buffer,
                                   const TavAudioDesc *audioDesc, const void *data,
                                   uint32_t dataBytes);

/* ------------------------------------------------------------------------ */
/* Sources: records and assignment                                           */
/* ------------------------------------------------------------------------ */

/* Fills *source as a newly assigned record: occupied, nothing attached,
 * volume 1.0, group 0, one reference, everything else zero (no OpenAL
 * source). Touches no OpenAL object. */
TAV_API void __tavSourceInit(TavSource *source);

/* Copies *source into the lowest free slot of the sources table, or appends
 * it (the table growing by one slot when it is full). Returns the index, or
 * 0 when the table is full or cannot grow. Touches no OpenAL object. */
TAV_API uint16_t __tavSourceAdd(TavEngineState *state, const TavSource *source);

/* The assignment behind tavSourceAssignStatic (bufferUnqueuedCallback null)
 * and tavSourceAssignStream; queueSizeHint is not used. */
TAV_API uint16_t __tavSourceAssign(TavEngine *engine, uint8_t reuseFromPool, uint8_t groupIndex,
                                   TavSourceReleaseCallback releaseCallback,
                                   void *releaseCallbackData, uint16_t queueSizeHint,
                                   TavBufferUnqueuedCallback bufferUnqueuedCallback,
                                   void *bufferUnqueuedCallbackData);

/* Adds one to the retain count. */
TAV_API void __tavSourceRetain(TavSource *source);

/* Drops one reference (a count of 0 stays 0); the last one finalises the
 * source, keeping it for reuse when it is a pooled source. */
TAV_API void __tavSourceRelease(TavEngine *engine, TavSource *source, uint16_t sourceIndex);

/* Finalises the source whatever its retain count: stops it if it was asked
 * to play, detaches and frees its queue, clears and runs its release
 * callback. With keepForReuse the record stays occupied (no longer asked to
 * play); otherwise its OpenAL source is deleted and the slot freed.
 * sourceIndex is used only when `source` is not in the engine's table. */
TAV_API void __tavSourceFinalize(TavEngine *engine, TavSource *source, uint16_t sourceIndex,
                                 uint8_t keepForReuse);

/* ------------------------------------------------------------------------ */
/* Sources: buffer queue                                                     */
/* ------------------------------------------------------------------------ */

/* Append bufferIndex to the record's queue (growing it by 4 entries when
 * full), take the queue's reference on the buffer and put it in state
 * TAV_BUFFER_STATE_QUEUED. They touch no OpenAL object: the OpenAL source
 * does not get the buffer. AddBuffer leaves the queue type as it is;
 * SetUniqueBuffer marks the queue static and AddStreamBuffer marks it
 * stream. None of them detaches earlier entries. Nothing is done when the
 * queue cannot grow. */
TAV_API void __tavSrcQueueAddBuffer(TavSource *source, TavBuffer *buffer, uint16_t bufferIndex);
TAV_API void __tavSrcQueueSetUniqueBuffer(TavSource *source, TavBuffer *buffer,
                                          uint16_t bufferIndex);
TAV_API void __tavSrcQueueAddStreamBuffer(TavSource *source, TavBuffer *buffer,
                                          uint16_t bufferIndex);

/* Detaches every buffer, as tavSourceEmptyQueue does. sourceIndex is not
 * used. */
TAV_API void __tavSrcQueueClear(TavEngineState *state, TavSource *source, uint16_t sourceIndex);

/* Take the `count` oldest or newest buffers (at most all of them) off the
 * queue: each goes back to TAV_BUFFER_STATE_LOADED and loses the queue's
 * reference, is not reported to the buffers-unqueued callback, and can be
 * deleted once released. Afterwards the OpenAL source holds exactly the
 * buffers the record lists, in its order. A stream that is playing or
 * paused is stopped and rewound for that, unless only buffers it has played
 * are taken off the front: the buffers left that it had already played are
 * then taken off as the tick takes played buffers off (and reported), and a
 * playing stream starts again at the start of the oldest buffer left; a
 * paused one stays stopped there until it is played again. sourceIndex is
 * not used. */
TAV_API void __tavSrcQueueRemoveBuffersOldest(TavEngineState *state, TavSource *source,
                                              uint16_t sourceIndex, uint32_t count);
TAV_API void __tavSrcQueueRemoveBuffersNewest(TavEngineState *state, TavSource *source,
                                              uint16_t sourceIndex, uint32_t count);

/* The tick step that takes the buffers OpenAL has played off every stream
 * source and counts them for the next buffers-unqueued report. */
TAV_API void __tavSreamsOpenALRemoveProcecedBuffers(TavEngine *engine);

/* The oldest buffer index of the queue, or 0 when it is empty. */
TAV_API uint16_t __tavSrcQueueFirstBuffer(TavSource *source);

/* ------------------------------------------------------------------------ */
/* Capture                                                                   */
/* ------------------------------------------------------------------------ */

/* The capture pump of tavTick and the tavCaptureFilledBuffers* queries:
 * moves whole chunks from the capture device into free ring entries and
 * hands each to the capture callback. Needs an open capture device. */
TAV_API void __tavCaptureOpenALMoveSamplesToBuffers(TavEngine *engine);

#ifdef __cplusplus
}
#endif

#endif /* TAVELO_AUDIO_RECORD_OPERATIONS_H */
