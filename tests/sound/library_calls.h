// libsndfile and libsoxr calls made on the test's own thread while it is
// inside tsndTick: the test program defines the functions the library
// decodes with, counts them while armed, and forwards each to the real one
// (dlsym(RTLD_NEXT)). Calls on other threads (the library's workers) are not
// counted.
#pragma once

#include "tavelo-sound.h"

namespace tsndtest {

// tsndTick with the count armed on this thread.
void countedTick(TavEngine *engine);
// Calls counted so far, and their names ("sf_readf_float sf_seek ...").
unsigned long libraryCallsInTicks();
const char *libraryCallNames();
// sf_open and sf_open_virtual calls on any thread.
unsigned long fileOpens();
// While on, sf_seek fails on every thread (returns -1, as libsndfile does).
void failSeeks(bool on);

} // namespace tsndtest
