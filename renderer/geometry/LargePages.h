#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Asks the kernel to back the whole 2 MiB pages inside [p, p + bytes) with large pages. Call it
// on memory not yet written: the pages are chosen when first touched. Tree arrays of tens of
// megabytes are read at random by every ray; with 4 KiB pages nearly every node visit also
// misses the address-translation cache, which costs about as much again as the memory access.
// Without kernel support, or for smaller ranges, nothing happens.
inline void adviseLargePages(const void* p, size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t LARGE = (uintptr_t)2 << 20;
    const uintptr_t begin = ((uintptr_t)p + LARGE - 1) & ~(LARGE - 1);
    const uintptr_t end = ((uintptr_t)p + bytes) & ~(LARGE - 1);
    if (begin < end)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}
