/*
 * Puts same-named forwarders in front of the libsndfile and libsoxr functions, so that a call
 * resolving to them passes through note() before it goes on to the next definition. countedTick
 * raises a per-thread flag around tsndTick, and note() records a call only while that flag is up.
 * The open count and the seek switch ignore the flag and act on every thread, hence their atomics.
 */
#include "library_calls.h"

#include <dlfcn.h>
#include <sndfile.h>
#include <soxr.h>

#include <atomic>
#include <string>

namespace {

// Each thread has its own copy, false at first, so a worker decoding during the tick leaves the
// count alone.
thread_local bool armed = false;
std::atomic<unsigned long> counted{0};
std::string names; // written on the test's thread only
std::atomic<unsigned long> opens{0};
std::atomic<bool> seeksFail{false};

void note(const char *name)
{
    if (!armed)
        return;
    ++counted;
    if (names.find(name) == std::string::npos)
        names += std::string(names.empty() ? "" : " ") + name;
}

template <typename F> F real(const char *name)
{
    // RTLD_NEXT starts the search after the object holding this code; an ordinary lookup could
    // find the forwarder itself and recurse without end.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

namespace tsndtest {

void countedTick(TavEngine *engine)
{
    armed = true;
    tsndTick(engine);
    armed = false;
}

// Nothing resets the count, so one stretch is measured as a difference: 5 before and 8 after means
// 3 calls.
unsigned long libraryCallsInTicks() { return counted; }
unsigned long fileOpens() { return opens; }
// The forwarder notes a seek before it tests this switch, so a seek made to fail still counts
// while armed.
void failSeeks(bool on) { seeksFail = on; }
// The pointer is into names and may dangle once a later tick appends to it.
const char *libraryCallNames() { return names.c_str(); }

} // namespace tsndtest

// Each forwarder counts its call, and may answer in place of libsndfile
// (`early`).
#define TSND_FORWARD_OR(ret, name, params, args, early)                                      \
    extern "C" ret name params                                                               \
    {                                                                                        \
        note(#name);                                                                         \
        early;                                                                               \
        static const auto next = real<ret(*) params>(#name);                                 \
        return next args;                                                                    \
    }
#define TSND_FORWARD(ret, name, params, args) TSND_FORWARD_OR(ret, name, params, args, )

// The increment precedes the real call, so opens that fail are counted too.
TSND_FORWARD_OR(SNDFILE *, sf_open, (const char *path, int mode, SF_INFO *info),
                (path, mode, info), ++opens)
TSND_FORWARD_OR(SNDFILE *, sf_open_virtual,
                (SF_VIRTUAL_IO * io, int mode, SF_INFO *info, void *user), (io, mode, info, user),
                ++opens)
TSND_FORWARD(sf_count_t, sf_readf_float, (SNDFILE * file, float *out, sf_count_t frames),
             (file, out, frames))
TSND_FORWARD(sf_count_t, sf_readf_short, (SNDFILE * file, short *out, sf_count_t frames),
             (file, out, frames))
TSND_FORWARD_OR(sf_count_t, sf_seek, (SNDFILE * file, sf_count_t frames, int whence),
                (file, frames, whence), if (seeksFail) return -1)
TSND_FORWARD(int, sf_close, (SNDFILE * file), (file))
TSND_FORWARD(size_t, soxr_output, (soxr_t resampler, soxr_out_t out, size_t frames),
             (resampler, out, frames))
TSND_FORWARD(soxr_t, soxr_create,
             (double inRate, double outRate, unsigned channels, soxr_error_t *error,
              const soxr_io_spec_t *io, const soxr_quality_spec_t *quality,
              const soxr_runtime_spec_t *runtime),
             (inRate, outRate, channels, error, io, quality, runtime))
TSND_FORWARD(void, soxr_delete, (soxr_t resampler), (resampler))
