// Definitions of the interposed OpenAL functions (see al_interpose.h).
#ifndef _GNU_SOURCE
#define _GNU_SOURCE // RTLD_NEXT
#endif
#include "al_interpose.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace alhook {
namespace {

// One function's failure schedule, used up by enter(): successesLeft runs down first, then
// failuresLeft. After arm(fn, 2, 1) calls one and two pass, call three fails and clears armed, and
// call four passes again.
struct Arming {
    bool armed = false;
    unsigned successesLeft = 0;
    unsigned failuresLeft = 0; // kForever: no end
    // Outlives the clearing of armed, because the last scheduled failure is already disarmed when
    // its error code is read.
    int error = AL_NO_ERROR;
};

// Grows for the whole run and is not reset by disarmAll(), so a count over a stretch of calls is
// the difference of two readings.
std::array<unsigned long, kFunctionCount> callCounts{};
unsigned long totalCount = 0;
std::array<Arming, kFunctionCount> armings{};
std::array<std::function<void()>, kFunctionCount> hooks{};
std::map<ALCenum, unsigned long> integerQueryCounts;
BufferDataTap bufferDataTap;

// Errors "raised" by failed calls, reported by the next alGetError /
// alcGetError. As in OpenAL, the first error stays until it is read.
ALenum injectedAlError = AL_NO_ERROR;
// Held once for all devices: whichever device alcGetError is asked about next gets it.
ALCenum injectedAlcError = ALC_NO_ERROR;

std::size_t slot(Fn fn) { return static_cast<std::size_t>(fn); }

// Counts the call and tells whether it is to fail.
bool enter(Fn fn)
{
    // The hook is taken out of its slot before it runs, so a hook that calls the same function
    // does not start itself again, and one that sets a new hook keeps it for a later call. Running
    // ahead of the lines below, it can still arm or disarm the very call in progress, and its own
    // OpenAL calls are counted before this one.
    if (std::function<void()> hook = std::exchange(hooks[slot(fn)], nullptr))
        hook();
    // Calls that are about to fail are counted too.
    ++totalCount;
    ++callCounts[slot(fn)];
    Arming &a = armings[slot(fn)];
    if (!a.armed)
        return false;
    if (a.successesLeft > 0) {
        --a.successesLeft;
        return false;
    }
    // kForever is tested first because it is zero, and decrementing it would wrap round to the
    // largest unsigned value. A finite count that reaches zero must clear armed at once, or the
    // next call would read that zero as kForever and go on failing.
    if (a.failuresLeft != kForever && --a.failuresLeft == 0)
        a.armed = false;
    return true;
}

// Still gives the code after enter() has used up the last failure; disarm() and disarmAll() put it
// back to AL_NO_ERROR.
int armedError(Fn fn) { return armings[slot(fn)].error; }

void raiseAl(Fn fn)
{
    // Two failures in a row without an alGetError between them leave only the first one's code.
    if (injectedAlError == AL_NO_ERROR)
        injectedAlError = armedError(fn);
}

void raiseAlc(Fn fn)
{
    if (injectedAlcError == ALC_NO_ERROR)
        injectedAlcError = armedError(fn);
}

template <typename F> F realFunction(const char *name)
{
    // RTLD_NEXT searches the objects after this one. An ordinary lookup could find the interposer
    // itself, which would then forward to itself without end.
    void *symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        std::fprintf(stderr,
                     "al_interpose: no %s after the test program; is libopenal linked "
                     "(tav_test_executable links it with --no-as-needed)?\n",
                     name);
        // Without the real function there is nothing to forward to.
        std::abort();
    }
    return reinterpret_cast<F>(symbol);
}

} // namespace

unsigned long calls(Fn fn) { return callCounts[slot(fn)]; }
unsigned long totalCalls() { return totalCount; }

unsigned long integerQueries(ALCenum param)
{
    // Uses find() so that asking about a parameter never queried gives 0 without adding an entry.
    const auto found = integerQueryCounts.find(param);
    return found == integerQueryCounts.end() ? 0 : found->second;
}

void arm(Fn fn, unsigned successes, unsigned failures, int error)
{
    // Replaces the whole schedule, so what was left of an earlier one is lost. An error already
    // raised stays pending.
    armings[slot(fn)] = Arming{true, successes, failures, error};
}

// Leaves a pending hook and an error already raised in place; disarmAll() drops those as well.
void disarm(Fn fn) { armings[slot(fn)] = Arming{}; }

// One hook per function: a second one set before the call replaces the first, and an empty one
// cancels it.
void runBeforeNextCall(Fn fn, std::function<void()> hook) { hooks[slot(fn)] = std::move(hook); }

void tapBufferData(BufferDataTap tap) { bufferDataTap = std::move(tap); }

void disarmAll()
{
    armings.fill(Arming{});
    hooks.fill(nullptr);
    // Otherwise an error raised but never read would turn up in a later alGetError. The call
    // counts stay, so a live CallCounter remains right.
    injectedAlError = AL_NO_ERROR;
    injectedAlcError = ALC_NO_ERROR;
}

// Takes a snapshot instead of resetting anything, so counters can overlap. If a function stood at
// 40 here and stands at 43 now, of() gives 3.
CallCounter::CallCounter()
    : start_(callCounts), startTotal_(totalCount), startQueries_(integerQueryCounts)
{
}
unsigned long CallCounter::total() const { return totalCount - startTotal_; }
unsigned long CallCounter::of(Fn fn) const { return callCounts[slot(fn)] - start_[slot(fn)]; }
unsigned long CallCounter::integerQueries(ALCenum param) const
{
    const auto found = startQueries_.find(param);
    // A parameter first queried after construction is missing from the snapshot and counts from 0.
    // The alhook:: prefix is needed: without it the name means this member, which would call
    // itself.
    return alhook::integerQueries(param) - (found == startQueries_.end() ? 0 : found->second);
}

} // namespace alhook

// Interposer bodies. Default visibility keeps them interposing even when a
// test program is built with -fvisibility=hidden.
// `failure` names how a failing call answers: RETURNS_NULL, RETURNS_FALSE,
// or RAISES_AL / RAISES_ALC (an error for the next alGetError / alcGetError).
#define TAV_INTERPOSE(ret, name, params, args, failure)                        \
    extern "C" __attribute__((visibility("default"))) ret name params         \
    {                                                                          \
        static const auto real = alhook::realFunction<decltype(&name)>(#name); \
        if (alhook::enter(alhook::Fn::name))                                   \
            TAV_FAIL_##failure(name);                                          \
        return real args;                                                      \
    }

#define TAV_FAIL_RETURNS_NULL(name) return nullptr
// Serves both ALCboolean and ALboolean, whose false value is 0.
#define TAV_FAIL_RETURNS_FALSE(name) return 0
// A void function may return a void expression, so this records the error and leaves before the
// call is forwarded. Output arguments stay as the caller had them.
#define TAV_FAIL_RAISES_AL(name) return alhook::raiseAl(alhook::Fn::name)
#define TAV_FAIL_RAISES_ALC(name) return alhook::raiseAlc(alhook::Fn::name)

// Devices and contexts.
TAV_INTERPOSE(ALCdevice *, alcOpenDevice, (const ALCchar *name), (name), RETURNS_NULL)
TAV_INTERPOSE(ALCcontext *, alcCreateContext, (ALCdevice * device, const ALCint *attributes),
              (device, attributes), RETURNS_NULL)
TAV_INTERPOSE(ALCboolean, alcMakeContextCurrent, (ALCcontext * context), (context), RETURNS_FALSE)
TAV_INTERPOSE(void, alcDestroyContext, (ALCcontext * context), (context), RAISES_ALC)
TAV_INTERPOSE(ALCboolean, alcCloseDevice, (ALCdevice * device), (device), RETURNS_FALSE)

// Extensions and strings.
TAV_INTERPOSE(ALCboolean, alcIsExtensionPresent, (ALCdevice * device, const ALCchar *name),
              (device, name), RETURNS_FALSE)
TAV_INTERPOSE(ALboolean, alIsExtensionPresent, (const ALchar *name), (name), RETURNS_FALSE)
TAV_INTERPOSE(const ALchar *, alGetString, (ALenum param), (param), RETURNS_NULL)
TAV_INTERPOSE(const ALCchar *, alcGetString, (ALCdevice * device, ALCenum param),
              (device, param), RETURNS_NULL)

// Counted by what it asks for as well.
extern "C" __attribute__((visibility("default"))) void alcGetIntegerv(ALCdevice *device,
                                                                      ALCenum param,
                                                                      ALCsizei size,
                                                                      ALCint *values)
{
    // Looked up once, on the first call.
    static const auto real = alhook::realFunction<decltype(&alcGetIntegerv)>("alcGetIntegerv");
    // Counted ahead of enter(), so a hook on this function already sees the query here but not yet
    // in calls(). Armed failures are included.
    ++alhook::integerQueryCounts[param];
    if (alhook::enter(alhook::Fn::alcGetIntegerv))
        return alhook::raiseAlc(alhook::Fn::alcGetIntegerv);
    real(device, param, size, values);
}

// Errors: a failure reports the armed code; otherwise an injected error
// counts only when OpenAL itself has none pending.
extern "C" __attribute__((visibility("default"))) ALenum alGetError(void)
{
    static const auto real = alhook::realFunction<decltype(&alGetError)>("alGetError");
    const bool fail = alhook::enter(alhook::Fn::alGetError);
    // Asked even when the call is to fail, so that OpenAL's own pending error is consumed.
    ALenum error = real();
    if (error == AL_NO_ERROR)
        error = fail ? alhook::armedError(alhook::Fn::alGetError) : alhook::injectedAlError;
    // Cleared even when another code was returned. With AL_INVALID_VALUE pending in OpenAL and
    // AL_INVALID_OPERATION injected, the caller gets the first and the second is dropped.
    alhook::injectedAlError = AL_NO_ERROR;
    return error;
}

extern "C" __attribute__((visibility("default"))) ALCenum alcGetError(ALCdevice *device)
{
    static const auto real = alhook::realFunction<decltype(&alcGetError)>("alcGetError");
    const bool fail = alhook::enter(alhook::Fn::alcGetError);
    // The device matters only to the real call; the injected code is not tied to it.
    ALCenum error = real(device);
    if (error == ALC_NO_ERROR)
        error = fail ? alhook::armedError(alhook::Fn::alcGetError) : alhook::injectedAlcError;
    alhook::injectedAlcError = ALC_NO_ERROR;
    return error;
}

// Sources.
TAV_INTERPOSE(void, alGenSources, (ALsizei n, ALuint *names), (n, names), RAISES_AL)
TAV_INTERPOSE(void, alDeleteSources, (ALsizei n, const ALuint *names), (n, names),
              RAISES_AL)
TAV_INTERPOSE(void, alSourcef, (ALuint source, ALenum param, ALfloat value),
              (source, param, value), RAISES_AL)
TAV_INTERPOSE(void, alSourcei, (ALuint source, ALenum param, ALint value),
              (source, param, value), RAISES_AL)
TAV_INTERPOSE(void, alGetSourcef, (ALuint source, ALenum param, ALfloat *value),
              (source, param, value), RAISES_AL)
TAV_INTERPOSE(void, alGetSourcei, (ALuint source, ALenum param, ALint *value),
              (source, param, value), RAISES_AL)
TAV_INTERPOSE(void, alGetSourceiv, (ALuint source, ALenum param, ALint *values),
              (source, param, values), RAISES_AL)
TAV_INTERPOSE(void, alSourcePlay, (ALuint source), (source), RAISES_AL)
TAV_INTERPOSE(void, alSourcePause, (ALuint source), (source), RAISES_AL)
TAV_INTERPOSE(void, alSourceStop, (ALuint source), (source), RAISES_AL)
TAV_INTERPOSE(void, alSourceRewind, (ALuint source), (source), RAISES_AL)
TAV_INTERPOSE(void, alSourceQueueBuffers, (ALuint source, ALsizei n, const ALuint *buffers),
              (source, n, buffers), RAISES_AL)
TAV_INTERPOSE(void, alSourceUnqueueBuffers, (ALuint source, ALsizei n, ALuint *buffers),
              (source, n, buffers), RAISES_AL)

// Buffers.
TAV_INTERPOSE(void, alGenBuffers, (ALsizei n, ALuint *names), (n, names), RAISES_AL)
TAV_INTERPOSE(void, alDeleteBuffers, (ALsizei n, const ALuint *names), (n, names),
              RAISES_AL)
extern "C" __attribute__((visibility("default"))) void
alBufferData(ALuint buffer, ALenum format, const ALvoid *data, ALsizei size, ALsizei frequency)
{
    static const auto real = alhook::realFunction<decltype(&alBufferData)>("alBufferData");
    if (alhook::enter(alhook::Fn::alBufferData))
        return alhook::raiseAl(alhook::Fn::alBufferData);
    // An empty std::function throws when called, hence the test. The tap gets the caller's own
    // pointer, so it must copy any samples it wants to keep.
    if (alhook::bufferDataTap)
        alhook::bufferDataTap(buffer, format, data, size, frequency);
    real(buffer, format, data, size, frequency);
}

// Capture.
TAV_INTERPOSE(ALCdevice *, alcCaptureOpenDevice,
              (const ALCchar *name, ALCuint frequency, ALCenum format, ALCsizei bufferSize),
              (name, frequency, format, bufferSize), RETURNS_NULL)
TAV_INTERPOSE(void, alcCaptureStart, (ALCdevice * device), (device), RAISES_ALC)
TAV_INTERPOSE(void, alcCaptureStop, (ALCdevice * device), (device), RAISES_ALC)
TAV_INTERPOSE(void, alcCaptureSamples, (ALCdevice * device, ALCvoid *buffer, ALCsizei samples),
              (device, buffer, samples), RAISES_ALC)
TAV_INTERPOSE(ALCboolean, alcCaptureCloseDevice, (ALCdevice * device), (device), RETURNS_FALSE)
