#pragma once

#include <cstddef>
#include <cstdint>

// Counts of the heap allocations the benchmark program has made so far (global operator new is
// replaced in AllocationCounter.cpp, which the programs that report allocations link). A
// benchmark reads them before and after its loop to show that its hot path allocates nothing.
namespace AllocationCounter
{
constexpr size_t LARGE_ALLOCATION_BYTES = size_t(1) << 20;

uint64_t allocations();
uint64_t largeAllocations(); // of at least LARGE_ALLOCATION_BYTES
} // namespace AllocationCounter
