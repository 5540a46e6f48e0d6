// The log sink: where the engine's lines (and libtavelo-sound's, through
// tavLog) go, and what the libraries under OpenAL are told while one is set.
// Also the version queries.
#include "tav-internal.h"
#include "tavelo-audio-ext.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>

namespace {

// One sink for the process. The lock only keeps the pair whole while it is
// read; the callback runs outside it, on the thread that writes the line.
pthread_mutex_t sinkLock = PTHREAD_MUTEX_INITIALIZER;
TavLogCallback sinkCallback = nullptr;
void *sinkData = nullptr;

struct Sink {
    TavLogCallback callback;
    void *data;
};

Sink currentSink() {
    pthread_mutex_lock(&sinkLock);
    const Sink sink{sinkCallback, sinkData};
    pthread_mutex_unlock(&sinkLock);
    return sink;
}

// Writes `text` (which ends with its line break when `broken`) as a line of
// `level`: to the sink without the break, else to the level's stream.
void emit(TavLogLevel level, const char *text, bool broken) {
    const Sink sink = currentSink();
    if (sink.callback) {
        const size_t length = std::strlen(text);
        if (broken && length > 0 && text[length - 1] == '\n') {
            char line[1024];
            std::snprintf(line, sizeof line, "%.*s", static_cast<int>(length - 1), text);
            sink.callback(sink.data, level, line);
        } else {
            sink.callback(sink.data, level, text);
        }
        return;
    }
    FILE *stream = level == TAV_LOG_WARNING ? stdout : stderr;
    if (broken)
        std::fputs(text, stream);
    else
        std::fprintf(stream, "%s\n", text);
    std::fflush(stream);
}

// ALSA's error handler type (alsa/error.h), and what the engine takes of
// libasound by name: it is loaded, when installed, only to reach its
// handler, so the engine gains no link dependency.
using AlsaErrorHandler = void (*)(const char *file, int line, const char *function, int err,
                                  const char *format, ...);
using AlsaSetHandler = int (*)(AlsaErrorHandler handler);
using AlsaStrerror = const char *(*)(int errnum);

AlsaSetHandler alsaSetHandler = nullptr;
AlsaStrerror alsaStrerror = nullptr;

// libasound's line as ALSA's default handler words it, sent to the sink.
void routeAlsaLine(const char *file, int line, const char *function, int err, const char *format,
                   ...) {
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    char text[768];
    if (err && alsaStrerror)
        std::snprintf(text, sizeof text, "ALSA lib %s:%i:(%s) %s: %s", file, line, function,
                      message, alsaStrerror(err));
    else
        std::snprintf(text, sizeof text, "ALSA lib %s:%i:(%s) %s", file, line, function, message);
    emit(TAV_LOG_BACKEND, text, false);
}

// Loads libasound once (kept loaded: OpenAL Soft, which opens it itself,
// then finds the same library with the handler set).
bool reachAlsa() {
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (void *alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL)) {
            alsaSetHandler = reinterpret_cast<AlsaSetHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
            alsaStrerror = reinterpret_cast<AlsaStrerror>(dlsym(alsa, "snd_strerror"));
        }
    }
    return alsaSetHandler != nullptr;
}

}  // namespace

namespace tav {

void logError(const char *format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    emit(TAV_LOG_ERROR, line, true);
}

void logWarning(const char *format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    emit(TAV_LOG_WARNING, line, true);
}

}  // namespace tav

TAV_API void tavSetLogSink(TavLogCallback callback, void *userData) {
    pthread_mutex_lock(&sinkLock);
    sinkCallback = callback;
    sinkData = callback ? userData : nullptr;
    pthread_mutex_unlock(&sinkLock);
    if (callback) setenv("ALSOFT_LOGLEVEL", "0", 0);
    if (reachAlsa()) alsaSetHandler(callback ? routeAlsaLine : nullptr);
}

TAV_API void tavLog(TavLogLevel level, const char *line) {
    if (line) emit(level, line, false);
}

TAV_API uint32_t tavVersion(void) { return TAV_VERSION_NUMBER; }

TAV_API const char *tavVersionString(void) { return TAV_VERSION_STRING; }
