/*
 * Builds and destroys a thread's scratch state here, where the types behind its pointers are
 * complete, as unique_ptr needs to delete them.
 */
#include "renderer/base/ThreadContext.h"

#include "renderer/base/BVHPerThreadData.h"
#include "renderer/base/AlbedoCache.h"
#include "renderer/base/EmissionCache.h"
#include "renderer/base/ObjectTreePerThreadData.h"

ThreadContext::ThreadContext()
    : index_stack(INDEX_STACK_SIZE), object_tree_data(new ObjectTreePerThreadData()),
      bvh_data(new BVHPerThreadData()), albedo_cache(new AlbedoCache()),
      emission_cache(new EmissionCache())
{
}

ThreadContext::~ThreadContext() = default;
