// OpenAL entry points interposed by every test program.
//
// The test programs define the OpenAL functions that libtavelo-audio calls.
// Calls the library makes reach these definitions first (the library takes
// its OpenAL functions from the program); each one is counted and forwarded
// to OpenAL Soft, found with dlsym(RTLD_NEXT). A test can arm a function to
// fail on a chosen call. A failing call does not reach OpenAL and answers
// the way OpenAL answers a failure:
//   - functions returning a device, a context or a string return null;
//   - functions returning ALCboolean or ALboolean return false;
//   - alGetError and alcGetError return the armed error code (a real pending
//     error is consumed, and reported instead if there was one);
//   - every other al* function does nothing, and the next alGetError reports
//     the armed code; every other alc* function does nothing, and the next
//     alcGetError reports it.
// The test's own OpenAL calls go through the same definitions and count too.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>

#include <array>
#include <cstddef>
#include <functional>
#include <map>

namespace alhook {

// Every OpenAL function the library calls (the exports check makes sure of
// that), plus the two the tests themselves read state with.
#define TAV_AL_INTERPOSED(X)                                                            \
    X(alcOpenDevice) X(alcCreateContext) X(alcMakeContextCurrent) X(alcDestroyContext)  \
    X(alcCloseDevice) X(alcIsExtensionPresent) X(alIsExtensionPresent) X(alGetString)   \
    X(alcGetString) X(alcGetIntegerv) X(alGetError) X(alcGetError) X(alGenSources)      \
    X(alDeleteSources) X(alSourcef) X(alSourcei) X(alGetSourcef) X(alGetSourcei)        \
    X(alGetSourceiv) X(alSourcePlay) X(alSourcePause) X(alSourceStop) X(alSourceRewind) \
    X(alSourceQueueBuffers) X(alSourceUnqueueBuffers) X(alGenBuffers) X(alDeleteBuffers) \
    X(alBufferData) X(alcCaptureOpenDevice) X(alcCaptureStart) X(alcCaptureStop)         \
    X(alcCaptureSamples) X(alcCaptureCloseDevice)

enum class Fn : std::size_t {
#define TAV_AL_ENUMERATOR(name) name,
    TAV_AL_INTERPOSED(TAV_AL_ENUMERATOR)
#undef TAV_AL_ENUMERATOR
};

#define TAV_AL_COUNT_ONE(name) +1
inline constexpr std::size_t kFunctionCount = 0 TAV_AL_INTERPOSED(TAV_AL_COUNT_ONE);
#undef TAV_AL_COUNT_ONE

// For arm(): keep failing every call until disarmed.
inline constexpr unsigned kForever = 0;

// Calls of `fn` since the program started, and of all interposed functions.
unsigned long calls(Fn fn);
unsigned long totalCalls();
// Calls of alcGetIntegerv since the program started that asked for `param`
// (the library asks for ALC_CAPTURE_SAMPLES and ALC_CONNECTED, among others).
unsigned long integerQueries(ALCenum param);

// Lets the next `successes` calls of `fn` through, then fails `failures`
// calls (kForever: all of them). `error` is the code reported for the
// failures of functions that report through alGetError / alcGetError.
void arm(Fn fn, unsigned successes, unsigned failures = 1, int error = AL_INVALID_OPERATION);
void disarm(Fn fn);
// Runs `hook` once, right before the next call of `fn` is counted and goes
// on: a test can make something happen between two of the library's calls.
// The hook may call OpenAL itself.
void runBeforeNextCall(Fn fn, std::function<void()> hook);
// Disarms every function and drops every pending hook.
void disarmAll();

// Sees the arguments of every alBufferData call that goes on to OpenAL
// (an armed failure does not), right before it is forwarded; an empty
// function stops it. For tests that check the very samples a buffer was
// given. Not cleared by disarmAll.
using BufferDataTap = std::function<void(ALuint buffer, ALenum format, const ALvoid *data,
                                         ALsizei size, ALsizei frequency)>;
void tapBufferData(BufferDataTap tap);

// Counts the calls made from its construction on.
class CallCounter {
public:
    CallCounter();
    unsigned long total() const;
    unsigned long of(Fn fn) const;
    unsigned long integerQueries(ALCenum param) const;

private:
    std::array<unsigned long, kFunctionCount> start_;
    unsigned long startTotal_;
    std::map<ALCenum, unsigned long> startQueries_;
};

} // namespace alhook
