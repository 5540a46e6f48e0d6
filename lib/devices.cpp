// Starting on a named device: the names are checked against OpenAL's own
// lists first, so that a mistyped name is refused as such rather than as a
// device that failed to open.
#include "tav-internal.h"
#include "tavelo-audio-ext.h"

#include <cstring>

using namespace tav;

namespace tav {

const char *playbackDeviceList() {
    // The full list where OpenAL offers one: without ALC_ENUMERATE_ALL_EXT,
    // ALC_DEVICE_SPECIFIER may name only one device per backend.
    if (alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT"))
        return alcGetString(nullptr, ALC_ALL_DEVICES_SPECIFIER);
    return alcGetString(nullptr, ALC_DEVICE_SPECIFIER);
}

const char *captureDeviceList() { return alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER); }

bool deviceListed(const char *list, const char *name) {
    if (!list) return false;
    for (const char *entry = list; *entry; entry += std::strlen(entry) + 1)
        if (std::strcmp(entry, name) == 0) return true;
    return false;
}

}  // namespace tav

TAV_API uint8_t tavInitWithDevice(TavEngine *engine, uint16_t maxSources, const char *deviceName) {
    if (!engine) return 0;
    if (deviceName && !deviceListed(playbackDeviceList(), deviceName)) {
        engine->state = nullptr;
        logError("Tav ERROR, tavInitWithDevice, \"%s\": no such playback device\n", deviceName);
        return 0;
    }
    if (startEngine(engine, maxSources, deviceName)) return 1;
    endFailedStart(engine);
    return 0;
}

TAV_API uint8_t tavCaptureInitWithDevice(TavEngine *engine, const char *deviceName,
                                         const TavAudioDesc *audioDesc, uint16_t buffersCount,
                                         uint16_t samplesPerBuffer, TavCaptureCallback callback,
                                         void *callbackData) {
    return openCapture(engine, deviceName, audioDesc, buffersCount, samplesPerBuffer, callback,
                       callbackData);
}
