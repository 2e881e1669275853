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
// found without Embree, by testing all triangles eight or four at a time with the same watertight
// kind of edge test: a call into Embree costs more than such a test of every triangle.
class EmbreeAccel : public js::Tree
{
public:
    static constexpr size_t MAX_DIRECT_TRIANGLES = 40;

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

private:
    // Corner coordinates of eight triangles, lane by lane; unused lanes and triangles Embree would
    // leave out hold a triangle of no area, which is never hit. The four-lane test takes each
    // block as two halves of four.
    struct alignas(32) TriangleBlock
    {
        float p[3][3][8]; // corner, axis, lane
        float n[3][8];    // (p2 - p0) x (p0 - p1), axis, lane: 0 for a triangle of no area
        uint32_t index[8];
    };
    double traceDirect(const Ray& ray, HitInfo& hitinfo_out, double max_t) const;
    double traceDirectWide(const Ray& ray, HitInfo& hitinfo_out, double max_t) const;

    const RayMesh* mesh;
    std::vector<TriangleBlock> direct_blocks; // empty unless the mesh is small enough
    uint32_t direct_halves;                   // four-lane halves holding triangles
    bool wide_lanes;
    RTCSceneTy* scene; // null until built
    AABBox bounds;
    uint64_t memoryUsage;
};
