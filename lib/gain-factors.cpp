// The engine additions of tavelo-audio-ext.h: gain factors per source and
// per group that the gain rule multiplies in, and serials that tell one
// source assignment from the next.
#include "tav-internal.h"
#include "tavelo-audio-ext.h"

#include <atomic>
#include <cmath>

using namespace tav;

namespace {

std::atomic<uint32_t> lastSerial{0};

bool isFactor(float factor) { return factor >= 0.0f && std::isfinite(factor); }

// Makes the slot array cover `sourceIndex`; new entries have factor 1 and
// no serial yet. False when it cannot grow.
bool coverSlot(EnginePrivate *engine, uint16_t sourceIndex) {
    if (sourceIndex < engine->sourceExtrasSize) return true;
    const uint32_t size = engine->pub.sourcesSize;  // sourceIndex is below it
    auto *grown = static_cast<SourceExtra *>(
        std::realloc(engine->sourceExtras, size * sizeof(SourceExtra)));
    if (!grown) return false;
    for (uint32_t i = engine->sourceExtrasSize; i < size; ++i) grown[i] = SourceExtra{1.0f, 0};
    engine->sourceExtras = grown;
    engine->sourceExtrasSize = size;
    return true;
}

}  // namespace

namespace tav {

uint32_t nextSerial() {
    uint32_t serial = lastSerial.fetch_add(1, std::memory_order_relaxed) + 1;
    while (serial == 0) serial = lastSerial.fetch_add(1, std::memory_order_relaxed) + 1;
    return serial;
}

}  // namespace tav

TAV_API uint32_t tavSourceAssignmentId(TavEngine *engine, uint16_t sourceIndex) {
    if (!assignedSourceAt(stateOf(engine), sourceIndex)) return 0;
    EnginePrivate *self = priv(engine);
    if (!coverSlot(self, sourceIndex)) return 0;
    SourceExtra &extra = self->sourceExtras[sourceIndex];
    // A slot covered only now was assigned before anyone asked: its first
    // serial is given here, and every later assignment gives it a new one.
    if (extra.assignment == 0) extra.assignment = nextSerial();
    return extra.assignment;
}

TAV_API uint8_t tavSourceSetGainFactor(TavEngine *engine, uint16_t sourceIndex, float factor) {
    if (!assignedSourceAt(stateOf(engine), sourceIndex) || !isFactor(factor)) return 0;
    EnginePrivate *self = priv(engine);
    if (factor != 1.0f && !coverSlot(self, sourceIndex)) return 0;
    if (sourceIndex < self->sourceExtrasSize) self->sourceExtras[sourceIndex].gainFactor = factor;
    applyGain(self, sourceIndex);
    return 1;
}

TAV_API float tavSourceGetGainFactor(TavEngine *engine, uint16_t sourceIndex) {
    if (!assignedSourceAt(stateOf(engine), sourceIndex)) return 0.0f;
    const EnginePrivate *self = priv(engine);
    return sourceIndex < self->sourceExtrasSize ? self->sourceExtras[sourceIndex].gainFactor
                                                : 1.0f;
}

TAV_API uint8_t tavSrcGroupSetGainFactor(TavEngine *engine, uint8_t groupIndex, float factor) {
    TavEngineState *state = stateOf(engine);
    if (!state || groupIndex >= TAV_SRC_GROUPS_COUNT || !isFactor(factor)) return 0;
    EnginePrivate *self = priv(state);
    self->groupGainFactors[groupIndex] = factor;
    // Idle pooled sources too, as the group calls do.
    for (uint16_t i = 1; i < state->sourcesUse; ++i)
        if (state->sources[i].occupied && state->sources[i].groupIndex == groupIndex)
            applyGain(self, i);
    return 1;
}

TAV_API float tavSrcGroupGetGainFactor(TavEngine *engine, uint8_t groupIndex) {
    if (!stateOf(engine) || groupIndex >= TAV_SRC_GROUPS_COUNT) return 0.0f;
    return priv(engine)->groupGainFactors[groupIndex];
}
