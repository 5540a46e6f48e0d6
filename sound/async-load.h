// The asynchronous loads' part of the tick (async-load.cpp): finished
// decodes become engine buffers and their callbacks run.
#pragma once

#include "tavelo-sound.h"

namespace tsnd {

// Completes every load of the engine whose decode has finished. Nothing
// while the engine's context is not current: the buffers wait for a tick
// that can make them.
void deliverLoads(TavEngine *engine);

} // namespace tsnd
