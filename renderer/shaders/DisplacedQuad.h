#pragma once

#include "renderer/geometry/Geometry.h"

#include "sorrel/vm/VirtualMachine.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vestra
{
class ShaderInfo;
}

class DisplacedQuad;

// The sparse grid that bounds a displaced quad's surface ("MLG"): a tree of nodes, each a cube
// split into 4 x 4 x 4 cells with one occupancy bit per cell. The root (node 0, level 0) is the
// cube from min to max = min + (L, L, L), L the largest extent of the quad's box; a node of
// level k has cells of side cell_sizes[k] = L / 4^(k+1), and its children, one per set bit of an
// interior node, lie contiguously from first_child in increasing bit order. Bit 16z + 4y + x is
// cell (x, y, z). Levels run from 0 to 5.
struct alignas(32) MultiLevelGrid
{
    struct Node
    {
        int32_t first_child; // 0 for a leaf
        uint64_t cell_mask;
    };

    static constexpr int MAX_LEVEL = 5;

    // The child of bit b of an interior node.
    static int32_t childIndex(const Node& node, int bit)
    {
        return node.first_child +
               __builtin_popcountll(node.cell_mask & ((uint64_t(1) << bit) - uint64_t(1)));
    }

    Vec4f min;
    Vec4f max;
    const DisplacedQuad* quad;
    std::vector<Node> nodes;
    float cell_sizes[64];
    float recip_cell_sizes[64];
};

// A height field over the rectangle [0, x_span] x [0, y_span] of the xy plane, lifted along +z
// by the VSL function evalDisplacement(opaque env, vec2 xy) -> real. The shader also gives
// getBounds(opaque env, vec2 lo, vec2 hi) -> vec2, a conservative (lowest, highest) height over
// the rectangle [lo, hi]. Rays march through the occupied cells of a MultiLevelGrid, which
// subdivideAndDisplace builds once, finer near the camera. Hit coordinates are the object-space
// x and y of the hit (texture coordinates too, not divided by the spans); normals are finite
// differences of the height.
//
// The shader functions get the address of a zeroed ShaderEvalEnv on the caller's stack: the
// built-ins that read the shading point give their neutral answers. After subdivideAndDisplace
// the queries run on any number of threads at once.
class DisplacedQuad : public Geometry
{
public:
    // Compiles the shader (the standard library from resources_dir, then "buffer" with the
    // shader text) and prints "bounds: (z_lo,z_hi)" of getBounds over the whole rectangle.
    // Throws Vestra::Exception: "Failed to find function 'evalDisplacement(opaque, vec2)'" (or
    // getBounds(opaque, vec2, vec2)), signature + "  must return real." or "  must return
    // vec2.", or the compiler's message.
    DisplacedQuad(const Vestra::ShaderInfo& shader, const std::string& resources_dir, float x_span,
                  float y_span);
    ~DisplacedQuad() override;

    std::string getName() const override { return "DisplacedQuad"; }
    AABBox getAABBox() const override { return aabb; }

    // The grid march: the first sample below the surface, then secant steps and halvings
    // between it and the last sample above, to within 2^-20 of the distance (at least 2^-20
    // units) of a crossing, or 2^-24 of the bracket, whichever is larger. A peak thin enough for
    // the march to step over entirely is missed. A hit beyond max_t, at or beyond 1e7, or with a
    // NaN coordinate is a miss, and so is any ray before the grid is built. Only the surface over
    // the rectangle counts: a ray passing below the height function outside it marches on.
    double traceRay(const Ray& ray, ThreadContext& thread_context, HitInfo& hitinfo_out,
                    double max_t) const override;
    // Not answered: leaves hits_out empty.
    void getAllHits(const Ray& ray, ThreadContext& thread_context,
                    std::vector<DistanceHitInfo>& hits_out) const override;

    // The unit normal (not scaled by an area); material index 0.
    Vec4f getGeometricNormalAndMatIndex(const HitInfo& hitinfo,
                                        unsigned int& mat_index_out) const override;
    Vec2f getTexCoords(const HitInfo& hitinfo, unsigned int texcoord_set) const override;
    Vec2f getTexCoordPartialDerivs(const HitInfo& hitinfo, unsigned int texcoord_set,
                                   Matrix2f& duv_dalphabeta_out) const override;
    unsigned int getNumTexCoordSets() const override { return 1; }
    // The point (x, y, height(x, y)) on the surface, its rounding error bound and the unit
    // normal.
    void getPosAndGeomNormal(const HitInfo& hitinfo, Vec4f& pos_os_out, float& pos_os_abs_error_out,
                             Vec4f& N_g_os_out) const override;
    void getInfoForHit(const HitInfo& hitinfo, Vec4f& N_g_os_out,
                       Vec4f& pre_bump_Ns_os_unnormed_out, unsigned int& mat_index_out,
                       Vec4f& pos_os_out, float& pos_os_abs_error_out,
                       Vec2f& uv_0_out) const override;
    // Both zero.
    void getPartialDerivs(const HitInfo& hitinfo, Vec4f& dp_dalpha_out,
                          Vec4f& dp_dbeta_out) const override;
    // (x_span, 0, 0, 0) and (0, y_span, 0, 0), the flat rectangle's answer.
    void getIntrinsicCoordsPartialDerivs(const HitInfo& hitinfo, Vec4f& dp_dalpha_out,
                                         Vec4f& dp_dbeta_out) const override;
    unsigned int getMaterialIndexForTri(unsigned int) const override { return 0; }
    // The quad is never sampled as an emitter.
    void getSubElementSurfaceAreas(const Matrix4f&, std::vector<float>&) const override {}
    void sampleSubElement(unsigned int, const Vec2f&, Vec4f&, Vec4f&, HitInfo&, unsigned int&,
                          Vec2f&) const override
    {
    }

    // Builds the grid from object_to_camera (nodes split while their side is at least 2% of
    // their distance from the camera, down to level 5) and compacts it, printing its progress
    // with consolePrint. Only the first call builds: a shared or scattered quad keeps its grid.
    // Returns false.
    bool subdivideAndDisplace(TaskManager& task_manager, const RefPtr<Material>* materials,
                              size_t num_materials, const Matrix4f& object_to_camera,
                              const std::vector<Planef>& clip_planes, double pixel_size,
                              const std::vector<Planef>& section_planes, PrintOutput& print_output,
                              bool verbose, ShouldCancelCallback* cancel_query) override;

    float getMeanCurvature(const HitInfo&) const override { return 0.f; }
    bool isPlanar(Vec4f&) const override { return false; }

    // The shader's height at (x, y) and bounds over [lo, hi].
    float evalDisplacement(float x, float y) const;
    Vec2f getBounds(const Vec2f& lo, const Vec2f& hi) const;

    float xSpan() const { return x_span; }
    float ySpan() const { return y_span; }
    const MultiLevelGrid& getGrid() const { return *grid; }

private:
    typedef float (*EvalDisplacementFn)(const void* env, const float* xy);
    typedef void (*GetBoundsFn)(float* result, const void* env, const float* lo, const float* hi);

    uint32_t buildNode(size_t node_index, const Vec4f& corner, int level,
                       const Matrix4f& object_to_camera);
    void compactGrid();
    // The position on the surface and the unit normal at hit coordinates (x, y).
    void surfacePointAndNormal(float x, float y, Vec4f& pos_out, Vec4f& normal_out) const;
    // A sample of the march above the surface: its distance and height gap.
    struct MarchSample
    {
        float t;
        float gap;
    };
    // Marches one occupied leaf cell from t to t_exit; true with t_hit_out when the surface over
    // the rectangle is met, the crossing refined after the last sample above the surface,
    // `above` (t NaN when there is none), which the march keeps up to date across cells.
    bool marchCell(const Ray& ray, float t, float t_exit, float t_rect_in, float t_rect_out,
                   MarchSample& above, float& t_hit_out) const;

    AABBox aabb;
    float x_span;
    float y_span;
    std::vector<bool> node_keep_flags;
    std::unique_ptr<Sorrel::VirtualMachine> vm;
    EvalDisplacementFn eval_displacement_fn;
    GetBoundsFn get_bounds_fn;
    std::unique_ptr<MultiLevelGrid> grid;
};
