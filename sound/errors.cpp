// The last failure's message, kept per thread, and its error line.
#include <cstdarg>
#include <cstdio>

#include "sound-internal.h"

namespace {
thread_local char lastError[512];
}

namespace tsnd {

void reportError(const char *function, const char *name, const char *format, ...) {
    char reason[384];
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    std::snprintf(lastError, sizeof lastError, "Tav ERROR, %s, \"%s\": %s", function,
                  name ? name : "(memory)", reason);
    std::fprintf(stderr, "%s\n", lastError);
    std::fflush(stderr);
}

} // namespace tsnd

extern "C" TSND_API const char *tsndLastError(void) { return lastError; }
