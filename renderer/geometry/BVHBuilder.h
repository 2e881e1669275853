#pragma once

#include "renderer/geometry/AABBox.h"
#include "foundation/AlignedArray.h"
#include "foundation/RefCounted.h"

#include <cstdint>
#include <vector>

class PrintOutput;
class TaskManager;

// One node of a builder's result. The root is node 0, a parent always precedes its children,
// and the children of a node are numbered depth first, left subtree before right.
class alignas(16) ResultNode
{
public:
    AABBox aabb; // w lanes 1
    // Interior: the children's indices in the result array. Leaf: the range [left, right) of
    // positions in the object order.
    int32_t left;
    int32_t right;
    // Bookkeeping of the parallel build: -1, or the chunk that holds the right child.
    int32_t right_chunk;
    uint8_t interior;
    uint8_t depth; // the root has depth 0
};

// Builds a bounding-volume hierarchy over objects given by their boxes.
class BVHBuilder : public RefCounted
{
public:
    ~BVHBuilder() override {}

    // Empties result_nodes_out and fills it with the hierarchy.
    virtual void build(TaskManager& task_manager, PrintOutput& print_output, bool verbose,
                       AlignedArray<ResultNode, 64>& result_nodes_out) = 0;

    // After build: entry i is the object at position i; leaf ranges refer to positions.
    virtual const std::vector<uint32_t>& getObjectOrder() const = 0;

    // The greatest depth of a leaf of the last build; the traversal stacks of the consumers must
    // hold this many entries.
    virtual int getMaxLeafDepth() const = 0;
};
