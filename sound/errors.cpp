// The last failure's message, kept per thread, and its error line.
#include "tavelo-sound.h"

namespace {
thread_local char lastError[512];
}

extern "C" TSND_API const char *tsndLastError(void) { return lastError; }
