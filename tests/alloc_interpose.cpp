// The allocation hook (see alloc_interpose.h).
#ifndef _GNU_SOURCE
#define _GNU_SOURCE // dl_iterate_phdr
#endif
#include "alloc_interpose.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if !TAV_ADDRESS_SANITIZER

#include <link.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void __libc_free(void *block);
}

namespace {

// The library's code, found once before main runs, when it is loaded.
uintptr_t libraryStart = 0;
uintptr_t libraryEnd = 0;

// Returning 0 makes dl_iterate_phdr go on to the next loaded object and any other value ends the
// walk, so objects with no name or another name are passed over and the first match is the last
// one looked at.
int findLibrary(struct dl_phdr_info *info, size_t, void *)
{
    if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "libtavelo-audio") == nullptr)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X)) {
            // p_vaddr is relative to where the object was loaded, so dlpi_addr must be added to
            // compare it with real return addresses. The range is half open: libraryEnd is the
            // first byte after the code.
            libraryStart = info->dlpi_addr + segment.p_vaddr;
            libraryEnd = libraryStart + segment.p_memsz;
        }
    }
    return 1;
}

__attribute__((constructor)) void locateLibrary() { dl_iterate_phdr(findLibrary, nullptr); }

bool armed = false;
unsigned successesLeft = 0;
unsigned long allocations = 0;
long blocks = 0;

// Until locateLibrary has run both bounds are 0 and no address lies below libraryEnd, so early
// allocations are simply forwarded and not counted.
bool fromLibrary(const void *returnAddress)
{
    const auto address = reinterpret_cast<uintptr_t>(returnAddress);
    return address >= libraryStart && address < libraryEnd;
}

// Counts an allocation the library asks for and tells whether it fails.
bool libraryAllocationFails()
{
    // Counted before the armed check, so a request that is about to fail is included.
    ++allocations;
    if (!armed)
        return false;
    if (successesLeft > 0) {
        --successesLeft;
        return false;
    }
    // Disarmed before the failure is reported, so whatever the library allocates while handling it
    // succeeds. With successes = 2 the first two calls pass, the third fails and the fourth passes
    // again.
    armed = false;
    return true;
}

} // namespace

namespace allochook {

bool available() { return libraryEnd > libraryStart; }

void failLibraryAllocation(unsigned successes)
{
    successesLeft = successes;
    armed = true;
}

void disarm() { armed = false; }
unsigned long libraryAllocations() { return allocations; }
long libraryBlocks() { return blocks; }

} // namespace allochook

// The library runs on the test's thread only; OpenAL Soft's threads come
// here too, but never from the library's code, so they only pass through.
extern "C" __attribute__((visibility("default"))) void *malloc(size_t size)
{
    // The return address has to be read here, in the interposed function itself: inside a helper
    // it would point back into this file and no caller would look like the library.
    if (!fromLibrary(__builtin_return_address(0)))
        return __libc_malloc(size);
    if (libraryAllocationFails())
        return nullptr;
    void *block = __libc_malloc(size);
    // Adds 1 for a block and 0 for null, so a real out-of-memory answer does not upset the
    // balance.
    blocks += block != nullptr;
    return block;
}

extern "C" __attribute__((visibility("default"))) void *calloc(size_t count, size_t size)
{
    if (!fromLibrary(__builtin_return_address(0)))
        return __libc_calloc(count, size);
    if (libraryAllocationFails())
        return nullptr;
    void *block = __libc_calloc(count, size);
    blocks += block != nullptr;
    return block;
}

extern "C" __attribute__((visibility("default"))) void *realloc(void *block, size_t size)
{
    if (!fromLibrary(__builtin_return_address(0)))
        return __libc_realloc(block, size);
    if (libraryAllocationFails())
        return nullptr;
    void *moved = __libc_realloc(block, size);
    // A block that is resized or moved is still one block, so the count changes only when null
    // becomes a block or a block is freed.
    if (block == nullptr && moved != nullptr)
        ++blocks;
    else if (block != nullptr && moved == nullptr && size == 0)
        --blocks; // realloc(block, 0) frees it
    return moved;
}

extern "C" __attribute__((visibility("default"))) void free(void *block)
{
    // Freeing null is legal and must not lower the count.
    if (block != nullptr && fromLibrary(__builtin_return_address(0)))
        --blocks;
    __libc_free(block);
}

#else // AddressSanitizer owns the allocator.

namespace allochook {

bool available() { return false; }
void failLibraryAllocation(unsigned) {}
void disarm() {}
unsigned long libraryAllocations() { return 0; }
long libraryBlocks() { return 0; }

} // namespace allochook

#endif
