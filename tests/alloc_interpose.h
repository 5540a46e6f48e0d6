// Failing the engine's own heap allocations on demand.
//
// A test program that links alloc_interpose.cpp defines malloc, calloc,
// realloc and free itself and forwards each call to glibc (__libc_malloc and
// friends). Calls made from the code of libtavelo-audio are told apart by
// their return address: those are counted, and an armed one fails (returns
// null and leaves its block alone) the way an exhausted heap answers. Every
// other caller (the test, gtest, OpenAL Soft and its threads) is only
// forwarded.
//
// AddressSanitizer's allocator cannot be bypassed that way, so in sanitizer
// builds nothing is interposed and available() is false: tests skip then.
#pragma once

// 1 when AddressSanitizer owns the allocator in this build.
#if defined(__SANITIZE_ADDRESS__)
#define TAV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAV_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef TAV_ADDRESS_SANITIZER
#define TAV_ADDRESS_SANITIZER 0
#endif

namespace allochook {

bool available();

// Lets the next `successes` allocations the library makes through and fails
// the one after them; one failure, then the hook disarms itself.
void failLibraryAllocation(unsigned successes = 0);
void disarm();

// Allocations the library has asked for (failed ones included), and the
// blocks it holds (allocated by its own calls and not yet freed by them).
unsigned long libraryAllocations();
long libraryBlocks();

} // namespace allochook

// First statement of a test that needs the hook.
#define TAV_ALLOC_HOOK_REQUIRE()                                                                   \
    do {                                                                                           \
        if (!allochook::available())                                                               \
            GTEST_SKIP() << "allocation failures cannot be injected under AddressSanitizer";       \
    } while (0)
