#pragma once

#include <cstdint>
#include <vector>

// The per-thread scratch of js::BVH queries: the traversal stack of node indices (entry 0 the
// root). Each ThreadContext owns one, so queries on different threads share nothing.
class BVHPerThreadData
{
public:
    BVHPerThreadData() : stack(STACK_SIZE) {}

    BVHPerThreadData(const BVHPerThreadData&) = delete;
    BVHPerThreadData& operator=(const BVHPerThreadData&) = delete;

    static constexpr uint32_t STACK_SIZE = 64;

    std::vector<uint32_t> stack;
};
