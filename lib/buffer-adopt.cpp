// Buffers filled outside the engine and handed to it (tavelo-audio-ext.h).
#include "tav-internal.h"

using namespace tav;

TAV_API uint16_t tavBufferAdoptAL(TavEngine *engine, uint32_t alBuffer,
                                  const TavAudioDesc *audioDesc, uint32_t dataBytes) {
    TavEngineState *state = stateOf(engine);
    if (!state || !audioDesc || alBuffer == 0 || !alFormatOf(*audioDesc)) return 0;
    for (uint16_t i = 1; i < state->buffersUse; ++i)
        if (state->buffers[i].occupied && state->buffers[i].idBufferAL == alBuffer) return 0;
    TavBuffer record{};
    record.occupied = 1;
    record.retainCount = 1;
    record.idBufferAL = alBuffer;
    // Loaded slots are not among the counted states (created, released).
    record.state = TAV_BUFFER_STATE_LOADED;
    record.audioDesc = *audioDesc;
    record.dataBytes = dataBytes;
    EnginePrivate *self = priv(engine);
    return slotTableInsert(state->buffers, state->buffersUse, state->buffersSize,
                           self->buffersCapacity, self->buffersFirstFree, record);
}
