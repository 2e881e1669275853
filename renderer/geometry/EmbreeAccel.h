#pragma once

#include "renderer/geometry/Tree.h"

#include <cstdint>
#include <vector>

class RayMesh;
struct RTCDeviceTy;
struct RTCSceneTy;

// The mesh tree built and traversed by the Embree library over the mesh's own vertex and
// triangle arrays, which it reads in place: they must not change while the tree lives. This is
// the only part of the system that talks to Embree.
//
// Nearest hits on a mesh of at most MAX_DIRECT_TRIANGLES triangles (a quad light, a box) are
// found without Embree, by testing the triangles eight or four at a time with the same watertight
// kind of edge test: a call into Embree costs more than such a test of every triangle. The
// triangles are grouped by place into blocks of at most eight, and one test of the ray against
// all blocks' boxes leaves out the blocks it misses or reaches only beyond the nearest hit.
class EmbreeAccel : public js::Tree
{
public:
    static constexpr size_t MAX_DIRECT_TRIANGLES = 40;
    static constexpr size_t MAX_DIRECT_BLOCKS = 8;
    // The boxes are tested only from this many blocks on: the object's own box has already been
    // met, and for one or two blocks the test of the boxes costs more than it leaves out.
    static constexpr size_t MIN_BOXED_BLOCKS = 3;

    explicit EmbreeAccel(const RayMesh* mesh);
    ~EmbreeAccel() override;

    // The one Embree device of the process (every hardware thread builds), made on first use
    // or after releaseDevice. Thread-safe.
    static RTCDeviceTy* getDevice();

    // Drops the process's reference to the device (at process shut-down). Trees built on it
    // hold their own references, so they stay valid; the next getDevice makes a new device.
    static void releaseDevice();

    // Whether the device exists now.
    static bool hasDevice();

    // Device allocations past this many bytes fail from then on, as on a machine out of memory;
    // negative (the default) means no limit. For tests.
    static void setDeviceMemoryLimit(int64_t max_bytes);

    void build(PrintOutput& print_output, bool verbose, TaskManager& task_manager) override;
    double traceRay(const Ray& ray, ThreadContext& thread_context, HitInfo& hitinfo_out,
                    double max_t) const override;
    void getAllHits(const Ray& ray, ThreadContext& thread_context,
                    std::vector<DistanceHitInfo>& hits_out) const override;
    const AABBox& getAABBox() const override { return bounds; }
    void printStats() const override {}
    void printTraceStats() const override {}
    uint64_t getMemoryUsage() const override { return memoryUsage; }
    std::string getName() const override { return "FastBVH"; }

    // Whether nearest hits on a small mesh test eight triangles per instruction (where the
    // processor can) or four. Both give the same bits; tests compare them.
    void setWideLanes(bool wide);
    bool usesWideLanes() const { return wide_lanes; }

    // The blocks of the direct test: 0 when the mesh goes to Embree.
    size_t getNumDirectBlocks() const { return direct_blocks.size(); }

    // Corner coordinates of up to eight triangles, lane by lane (the direct test's layout); unused
    // lanes hold a triangle of no area, which is never hit. The four-lane test takes each block
    // as two halves of four.
    struct alignas(32) TriangleBlock
    {
        float p[3][3][8]; // corner, axis, lane
        float n[3][8];    // (p2 - p0) x (p0 - p1), axis, lane: 0 for a triangle of no area
        uint32_t index[8];
        uint32_t halves; // four-lane halves holding triangles: 1 or 2
    };

private:
    // The boxes of the blocks, a block per lane, each grown a little past its triangles so that
    // the rounding of the box test never leaves out a triangle the ray meets. Lanes past the
    // last block are never read.
    struct alignas(32) BlockBoxes
    {
        float lo[3][MAX_DIRECT_BLOCKS]; // axis, block
        float hi[3][MAX_DIRECT_BLOCKS];
    };
    void buildDirectBlocks();
    double traceDirect(const Ray& ray, HitInfo& hitinfo_out, double max_t) const;
    double traceEmbree(const Ray& ray, HitInfo& hitinfo_out, double max_t) const;
    double traceDirectWide(const Ray& ray, HitInfo& hitinfo_out, double max_t) const;

    const RayMesh* mesh;
    std::vector<TriangleBlock> direct_blocks; // empty unless the mesh is small enough
    BlockBoxes block_boxes;
    bool wide_lanes;
    RTCSceneTy* scene; // null until built
    AABBox bounds;
    uint64_t memoryUsage;
};
