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

void* operator new(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (size >= AllocationCounter::LARGE_ALLOCATION_BYTES)
        g_large_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
