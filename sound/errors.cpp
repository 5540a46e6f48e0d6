// Failures: described where they happen (a worker thread included), written
// as one error line and kept as the thread's last error on the thread that
// reports them.
#include <cstdarg>
#include <cstdio>

#include "sound-internal.h"
#include "tavelo-audio-ext.h"

namespace {

// Formats a printf-style reason into a Failure, a code plus a finished line, and keeps one such
// slot per thread. describeFailure fills only the caller's object, so that can be carried to
// another thread; report then logs and stores it, while remember and refuse store without logging.
// The slot changes only through these calls, so the getters tell the latest stored failure, not
// how the latest call went.
thread_local tsnd::Failure lastFailure;

void describeList(tsnd::Failure &failure, TsndError code, const char *function, const char *name,
                  const char *format, va_list args) {
    // Formatted apart from failure.line, so an argument may point into that line, as
    // tsndLastError's result does after refuse. A reason past 383 characters is cut.
    char reason[384];
    std::vsnprintf(reason, sizeof reason, format, args);
    failure.code = code;
    std::snprintf(failure.line, sizeof failure.line, "Tav ERROR, %s, \"%s\": %s", function,
                  name ? name : "(memory)", reason);
}

} // namespace

namespace tsnd {

void describeFailure(Failure &failure, TsndError code, const char *function, const char *name,
                     const char *format, ...) {
    va_list args;
    va_start(args, format);
    describeList(failure, code, function, name, format, args);
    va_end(args);
}

void report(const Failure &failure) {
    lastFailure = failure;
    tavLog(TAV_LOG_ERROR, failure.line);
}

void reportError(TsndError code, const char *function, const char *name, const char *format,
                 ...) {
    Failure failure;
    va_list args;
    va_start(args, format);
    describeList(failure, code, function, name, format, args);
    va_end(args);
    report(failure);
}

void refuse(TsndError code, const char *function, const char *name, const char *format, ...) {
    va_list args;
    va_start(args, format);
    describeList(lastFailure, code, function, name, format, args);
    va_end(args);
}

void remember(const Failure &failure) { lastFailure = failure; }

} // namespace tsnd

extern "C" {

// The pointer leads into the calling thread's slot: that thread's next failure overwrites the
// text, so copy it to keep it.
TSND_API const char *tsndLastError(void) { return lastFailure.line; }

TSND_API TsndError tsndLastErrorCode(void) { return lastFailure.code; }

TSND_API const char *tsndErrorName(TsndError code) {
    switch (code) {
    case TSND_OK: return "ok";
    case TSND_ERROR_NOT_FOUND: return "not found";
    case TSND_ERROR_NOT_AUDIO: return "not audio";
    case TSND_ERROR_UNSUPPORTED: return "unsupported";
    case TSND_ERROR_TRUNCATED: return "truncated";
    case TSND_ERROR_CORRUPT: return "corrupt";
    case TSND_ERROR_TOO_LARGE: return "too large";
    case TSND_ERROR_BAD_ARGUMENT: return "bad argument";
    case TSND_ERROR_ENGINE: return "engine refused";
    case TSND_ERROR_DEVICE_LOST: return "device lost";
    case TSND_ERROR_OUT_OF_MEMORY: return "out of memory";
    case TSND_ERROR_CANCELLED: return "cancelled";
    case TSND_ERROR_UNAVAILABLE: return "unavailable";
    }
    // Reached by a number outside the cases above, which a C caller can pass.
    return "unknown";
}

} // extern "C"
