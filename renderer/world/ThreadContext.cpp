/*
 * Creates one thread's tracing data, an index stack and two per-thread structures, where their
 * types are complete.
 */
#include "renderer/world/ThreadContext.h"

#include "renderer/geometry/BVHPerThreadData.h"
#include "renderer/geometry/ObjectTreePerThreadData.h"

ThreadContext::ThreadContext()
    : index_stack(INDEX_STACK_SIZE), object_tree_data(new ObjectTreePerThreadData()),
      bvh_data(new BVHPerThreadData())
{
}

ThreadContext::~ThreadContext() = default;
