#pragma once

#include <cstdint>
#include <vector>

// One entry of an object-tree walk: the distance at which the ray enters a node and the node.
struct ObjectTreeStackEntry
{
    float entry_dist;
    uint32_t node;
};

// The per-thread scratch of object-tree queries: a traversal stack that starts with room for
// 256 entries. Each ThreadContext owns one.
class ObjectTreePerThreadData
{
public:
    static constexpr size_t INITIAL_STACK_SIZE = 256;

    ObjectTreePerThreadData() : stack(INITIAL_STACK_SIZE) {}

    ObjectTreePerThreadData(const ObjectTreePerThreadData&) = delete;
    ObjectTreePerThreadData& operator=(const ObjectTreePerThreadData&) = delete;

    std::vector<ObjectTreeStackEntry> stack;
};
