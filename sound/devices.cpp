// The devices OpenAL offers, and the ones an engine uses; the library's
// version.
#include <AL/alc.h>
#include <AL/alext.h>

#include <cstdio>
#include <cstring>

#include "tavelo-sound.h"

namespace {

// Walks OpenAL's device lists for a callback and names the devices an engine has open. For
// playback, both the list and the engine's name choose their ALC token by whether
// ALC_ENUMERATE_ALL_EXT is present, so the two give names of the same kind; capture has a token of
// its own. Listing needs no engine, while the name calls read the device pointers in the engine's
// state and return an empty string, not null, when there is no engine or device.
bool enumeratesAll() { return alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT") != ALC_FALSE; }

const char *orEmpty(const char *text) { return text ? text : ""; }

} // namespace

extern "C" {

TSND_API uint32_t tsndVersion(void) { return TSND_VERSION_NUMBER; }

TSND_API const char *tsndVersionString(void) { return TSND_VERSION_STRING; }

TSND_API uint32_t tsndDevicesList(TsndDeviceKind kind, TsndDeviceCallback each, void *data) {
    const bool capture = kind == TSND_DEVICES_CAPTURE;
    const bool all = !capture && enumeratesAll();
    // OpenAL Soft probes its backends again for the default's name and
    // rewrites the list then: the default is asked and copied first.
    char fallback[512];
    std::snprintf(fallback, sizeof fallback, "%s",
                  orEmpty(alcGetString(nullptr, capture ? ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER
                                                : all     ? ALC_DEFAULT_ALL_DEVICES_SPECIFIER
                                                          : ALC_DEFAULT_DEVICE_SPECIFIER)));
    const char *list = alcGetString(nullptr, capture ? ALC_CAPTURE_DEVICE_SPECIFIER
                                             : all   ? ALC_ALL_DEVICES_SPECIFIER
                                                     : ALC_DEVICE_SPECIFIER);
    if (!list) return 0;
    uint32_t count = 0;
    // The names follow one another, each ended by a zero, and an empty name ends the list: from
    // "A\0BC\0\0" the loop takes "A", steps 2 to "BC", then 3 to the empty name and stops.
    for (const char *name = list; *name; name += std::strlen(name) + 1) {
        ++count;
        // Without a callback the call still counts the devices.
        if (each) each(data, name, std::strcmp(name, fallback) == 0 ? 1 : 0);
    }
    return count;
}

TSND_API const char *tsndEngineDeviceName(TavEngine *engine) {
    const TavEngineState *state = engine ? engine->state : nullptr;
    if (!state || !state->device) return "";
    return orEmpty(alcGetString(state->device,
                                enumeratesAll() ? ALC_ALL_DEVICES_SPECIFIER : ALC_DEVICE_SPECIFIER));
}

TSND_API const char *tsndEngineCaptureDeviceName(TavEngine *engine) {
    const TavEngineState *state = engine ? engine->state : nullptr;
    if (!state || !state->captureDevice) return "";
    return orEmpty(alcGetString(state->captureDevice, ALC_CAPTURE_DEVICE_SPECIFIER));
}

} // extern "C"
