#pragma once

#include "renderer/base/ShaderEvalEnv.h"

#include <cstdint>
#include <memory>
#include <vector>

struct AlbedoCache;
struct EmissionCache;
class BVHPerThreadData;
class ObjectTreePerThreadData;

// The scratch state of one thread's ray queries: each render thread, build task and pick makes
// its own and hands it to every geometry, tree and parameter query it runs, so that queries on
// different threads share nothing. Never shared between threads, never copied.
//
// The tree records are held through pointers to types declared elsewhere, so that the trees
// need only this header and this header needs none of the trees.
class alignas(32) ThreadContext
{
public:
    static constexpr size_t INDEX_STACK_SIZE = 64;

    ThreadContext();
    ~ThreadContext();

    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

    ObjectTreePerThreadData& objectTreeData() { return *object_tree_data; }
    BVHPerThreadData& bvhData() { return *bvh_data; }
    // The albedo a material last worked out on this thread, for the next scatter at that hit.
    AlbedoCache& albedoCache() { return *albedo_cache; }
    // The constant emission a material last worked out on this thread, for the path's next
    // light sample.
    EmissionCache& emissionCache() { return *emission_cache; }

    std::vector<uint32_t> index_stack; // INDEX_STACK_SIZE entries
    // Work vectors of the geometry queries; empty until a query needs them, then reused.
    std::vector<uint32_t> scratch_indices;
    std::vector<float> scratch_values;
    // The world's object-tree queries (closest hits and shadow-ray segments) made with this
    // context, for throughput figures.
    uint64_t num_tree_queries = 0;
    // The record every compiled shader on this thread is called with; each shader-driven
    // parameter writes all of its fields before its call.
    ShaderEvalEnv shader_env{};

private:
    std::unique_ptr<ObjectTreePerThreadData> object_tree_data;
    std::unique_ptr<BVHPerThreadData> bvh_data;
    std::unique_ptr<AlbedoCache> albedo_cache;
    std::unique_ptr<EmissionCache> emission_cache;
};
