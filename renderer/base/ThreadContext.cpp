#include "renderer/world/ThreadContext.h"

#include "renderer/geometry/BVHPerThreadData.h"
#include "renderer/materials/AlbedoCache.h"
#include "renderer/geometry/ObjectTreePerThreadData.h"

ThreadContext::ThreadContext()
    : index_stack(INDEX_STACK_SIZE), object_tree_data(new ObjectTreePerThreadData()),
      bvh_data(new BVHPerThreadData()), albedo_cache(new AlbedoCache())
{
}

ThreadContext::~ThreadContext() = default;
