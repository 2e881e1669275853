#include "bench/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// The replaced operators pair malloc with free themselves; GCC cannot see that once it inlines
// them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace
{
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_large_allocations{0};
} // namespace

uint64_t AllocationCounter::allocations() { return g_allocations.load(); }
uint64_t AllocationCounter::largeAllocations() { return g_large_allocations.load(); }

namespace
{
void* countedMalloc(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (size >= AllocationCounter::LARGE_ALLOCATION_BYTES)
        g_large_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
} // namespace

// Every form without an alignment argument is replaced, the array and nothrow ones too: a
// sanitizer runtime supplies the others, and its new must not meet this delete.
void* operator new(size_t size)
{
    if (void* p = countedMalloc(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size)
{
    if (void* p = countedMalloc(size))
        return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return countedMalloc(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return countedMalloc(size); }
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
