// HRTF on the engine's device (ALC_SOFT_HRTF), switched only when asked:
// the device is reset with HRTF asked on or off explicitly, which also ends
// OpenAL Soft's own choice by what it takes the output to be.
#include <AL/alc.h>
#include <AL/alext.h>

#include "sound-internal.h"
#include "space.h"

namespace {

ALCdevice *deviceOf(TavEngine *engine) {
    // An engine without state, as before it is set up or after it has ended, gives null just as a
    // null engine does.
    return engine && engine->state ? engine->state->device : nullptr;
}

bool hasHrtf(ALCdevice *device) {
    return device && alcIsExtensionPresent(device, "ALC_SOFT_HRTF") != ALC_FALSE;
}

// The device with HRTF, else the error line and null.
ALCdevice *hrtfDevice(TavEngine *engine, const char *function) {
    ALCdevice *device = deviceOf(engine);
    // No device fails silently; the error line is only for a device that lacks the extension.
    if (!device) return nullptr;
    if (hasHrtf(device)) return device;
    tsnd::reportUnavailable(function, engine, "HRTF (ALC_SOFT_HRTF)");
    return nullptr;
}

ALCint deviceInteger(ALCdevice *device, ALCenum what) {
    // The 0 stands if the query writes nothing, so a failed query reads as off, or as no data
    // sets.
    ALCint value = 0;
    alcGetIntegerv(device, what, 1, &value);
    return value;
}

const char *statusText(ALCint status) {
    switch (status) {
    case ALC_HRTF_DISABLED_SOFT: return "HRTF is off";
    case ALC_HRTF_ENABLED_SOFT: return "HRTF is on";
    case ALC_HRTF_DENIED_SOFT: return "HRTF is denied by OpenAL's configuration";
    case ALC_HRTF_REQUIRED_SOFT: return "HRTF is required by OpenAL's configuration";
    case ALC_HRTF_HEADPHONES_DETECTED_SOFT: return "HRTF is on for detected headphones";
    case ALC_HRTF_UNSUPPORTED_FORMAT_SOFT: return "the output format does not take HRTF";
    }
    return "the HRTF status is unknown";
}

} // namespace

extern "C" {

TSND_API uint8_t tsndHrtfIsAvailable(TavEngine *engine) {
    // Asks through hasHrtf, not hrtfDevice, so that probing for HRTF writes no error line. The
    // extension alone is not enough: at least one data set must be there.
    ALCdevice *device = deviceOf(engine);
    return hasHrtf(device) && deviceInteger(device, ALC_NUM_HRTF_SPECIFIERS_SOFT) > 0 ? 1 : 0;
}

TSND_API uint8_t tsndHrtfIsOn(TavEngine *engine) {
    ALCdevice *device = hrtfDevice(engine, "tsndHrtfIsOn");
    return device && deviceInteger(device, ALC_HRTF_SOFT) == ALC_TRUE ? 1 : 0;
}

TSND_API uint32_t tsndHrtfCount(TavEngine *engine) {
    ALCdevice *device = hrtfDevice(engine, "tsndHrtfCount");
    const ALCint count = device ? deviceInteger(device, ALC_NUM_HRTF_SPECIFIERS_SOFT) : 0;
    // A negative count becomes 0 here, since the cast would make it a huge number.
    return count > 0 ? static_cast<uint32_t>(count) : 0;
}

TSND_API const char *tsndHrtfName(TavEngine *engine, uint32_t index) {
    ALCdevice *device = hrtfDevice(engine, "tsndHrtfName");
    // The count is asked for at each call, and valid indices run from 0 to count - 1: with 3 data
    // sets, index 3 gives null.
    if (!device ||
        index >= static_cast<uint32_t>(deviceInteger(device, ALC_NUM_HRTF_SPECIFIERS_SOFT)))
        return nullptr;
    // An extension function is looked up at run time, for this device, and may be missing even so.
    auto getStringi =
        reinterpret_cast<LPALCGETSTRINGISOFT>(alcGetProcAddress(device, "alcGetStringiSOFT"));
    return getStringi ? getStringi(device, ALC_HRTF_SPECIFIER_SOFT, static_cast<ALCsizei>(index))
                      : nullptr;
}

TSND_API uint8_t tsndHrtfSet(TavEngine *engine, uint8_t on, int32_t dataSet) {
    ALCdevice *device = hrtfDevice(engine, "tsndHrtfSet");
    if (!device) return 0;
    const char *name = alcGetString(device, ALC_DEVICE_SPECIFIER);
    const ALCint count = deviceInteger(device, ALC_NUM_HRTF_SPECIFIERS_SOFT);
    // A dataSet of -1 names none and leaves the choice to OpenAL; with 3 data sets, -1 to 2 pass.
    // When HRTF is being turned off dataSet is ignored, whatever its value.
    if (on && (dataSet < -1 || dataSet >= count)) {
        tsnd::reportError(TSND_ERROR_BAD_ARGUMENT, "tsndHrtfSet", name,
                          "no HRTF data set %d (the device has %d)", int(dataSet), int(count));
        return 0;
    }
    auto reset =
        reinterpret_cast<LPALCRESETDEVICESOFT>(alcGetProcAddress(device, "alcResetDeviceSOFT"));
    if (!reset) {
        tsnd::reportUnavailable("tsndHrtfSet", engine, "A device reset (alcResetDeviceSOFT)");
        return 0;
    }
    // Pairs of name and value, ended by a 0. Without a data set the third entry is that end; with
    // data set 2 the list becomes ALC_HRTF_SOFT, ALC_TRUE, ALC_HRTF_ID_SOFT, 2, 0, so the fifth
    // entry must stay 0.
    ALCint attributes[5] = {ALC_HRTF_SOFT, on ? ALC_TRUE : ALC_FALSE, 0, 0, 0};
    if (on && dataSet >= 0) {
        attributes[2] = ALC_HRTF_ID_SOFT;
        attributes[3] = dataSet;
    }
    if (!reset(device, attributes)) {
        tsnd::reportError(TSND_ERROR_ENGINE, "tsndHrtfSet", name,
                          "the device could not be reset (ALC error 0x%x)",
                          unsigned(alcGetError(device)));
        return 0;
    }
    // A reset can succeed without HRTF following the request, for example when the configuration
    // denies it, so the state is read back and success means that it matches.
    const bool isOn = deviceInteger(device, ALC_HRTF_SOFT) == ALC_TRUE;
    if (isOn == (on != 0)) return 1;
    tsnd::reportError(TSND_ERROR_UNAVAILABLE, "tsndHrtfSet", name, "HRTF stays %s: %s",
                      isOn ? "on" : "off", statusText(deviceInteger(device, ALC_HRTF_STATUS_SOFT)));
    return 0;
}

} // extern "C"
