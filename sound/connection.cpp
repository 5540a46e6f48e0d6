// Whether an engine's playback device is still connected: OpenAL's
// ALC_EXT_disconnect, asked on the engine's own device.
#include <AL/alc.h>
#include <AL/alext.h>

#include "tavelo-sound.h"

TSND_API uint8_t tsndEngineIsConnected(TavEngine *engine) {
    const TavEngineState *state = engine ? engine->state : nullptr;
    if (!state || !state->device) return 0;
    // An OpenAL without the extension leaves the answer as preset: it
    // cannot tell, and the device counts as connected.
    ALCint connected = ALC_TRUE;
    alcGetIntegerv(state->device, ALC_CONNECTED, 1, &connected);
    return connected != ALC_FALSE ? 1 : 0;
}
