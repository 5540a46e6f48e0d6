// Finalize hooks: what a companion library registers to hear of an engine's
// end before anything of the engine is torn down.
#include "tav-internal.h"

using namespace tav;

namespace {

FinalizeHookEntry *findHook(EnginePrivate *self, TavFinalizeHook hook, void *data) {
    for (uint32_t i = 0; i < self->finalizeHooksCount; ++i)
        if (self->finalizeHooks[i].hook == hook && self->finalizeHooks[i].data == data)
            return &self->finalizeHooks[i];
    return nullptr;
}

}  // namespace

namespace tav {

void runFinalizeHooks(TavEngine *engine) {
    EnginePrivate *self = priv(engine);
    // Set for the rest of tavFinalize: a hook added after its turn (from a
    // release callback) would never run, and its list would be lost.
    self->finalizing = true;
    // Taken off one at a time from the end: a hook may remove one that has
    // not run yet, which then does not run.
    while (self->finalizeHooksCount) {
        const FinalizeHookEntry entry = self->finalizeHooks[--self->finalizeHooksCount];
        entry.hook(engine, entry.data);
    }
    std::free(self->finalizeHooks);
    self->finalizeHooks = nullptr;
    self->finalizeHooksCapacity = 0;
}

}  // namespace tav

TAV_API uint8_t tavEngineAddFinalizeHook(TavEngine *engine, TavFinalizeHook hook, void *hookData) {
    if (!stateOf(engine) || !hook) return 0;
    EnginePrivate *self = priv(engine);
    if (self->finalizing || findHook(self, hook, hookData)) return 0;
    if (self->finalizeHooksCount == self->finalizeHooksCapacity) {
        const uint32_t grown = self->finalizeHooksCapacity ? 2 * self->finalizeHooksCapacity : 4;
        auto *moved = static_cast<FinalizeHookEntry *>(
            std::realloc(self->finalizeHooks, grown * sizeof(FinalizeHookEntry)));
        if (!moved) return 0;
        self->finalizeHooks = moved;
        self->finalizeHooksCapacity = grown;
    }
    self->finalizeHooks[self->finalizeHooksCount++] = FinalizeHookEntry{hook, hookData};
    return 1;
}

TAV_API uint8_t tavEngineRemoveFinalizeHook(TavEngine *engine, TavFinalizeHook hook,
                                            void *hookData) {
    if (!stateOf(engine)) return 0;
    EnginePrivate *self = priv(engine);
    FinalizeHookEntry *entry = findHook(self, hook, hookData);
    if (!entry) return 0;
    // Order matters (newest runs first): the later entries move down.
    FinalizeHookEntry *end = self->finalizeHooks + self->finalizeHooksCount;
    for (FinalizeHookEntry *next = entry + 1; next < end; ++next) next[-1] = *next;
    --self->finalizeHooksCount;
    return 1;
}
