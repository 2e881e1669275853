#pragma once

#include "renderer/geometry/Geometry.h"
#include "renderer/geometry/Planef.h"
#include "renderer/geometry/Tree.h"
#include "foundation/AlignedArray.h"
#include "foundation/RefPtr.h"
#include "foundation/Vec2f.h"
#include "foundation/Vec3f.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace Vestra
{
class Mesh;
}

class RayMeshVertex
{
public:
    RayMeshVertex() = default;
    RayMeshVertex(const Vec3f& pos_, const Vec3f& normal_) : pos(pos_), normal(normal_), H(0.f) {}

    Vec3f pos;
    Vec3f normal; // the shading normal, given or computed
    float H;      // the mean curvature estimate at the vertex
};

class RayMeshTriangle
{
public:
    // 1 / |(p1 - p0) x (p2 - p0)|
    float getInvCrossMagnitude() const { return inv_cross_magnitude; }
    uint32_t getMatIndex() const { return tri_mat_index >> 1; }
    bool usesShadingNormals() const { return (tri_mat_index & 1) != 0; }

    uint32_t vertex_indices[3];
    uint32_t uv_indices[3];
    float inv_cross_magnitude;
    // The material index times two, plus 1 when the interpolated vertex normals are the shading
    // normal.
    uint32_t tri_mat_index;
};

// Quads live only until subdivideAndDisplace turns each into two triangles.
class RayMeshQuad
{
public:
    uint32_t getMatIndex() const { return mat_index >> 1; }

    uint32_t vertex_indices[4];
    uint32_t uv_indices[4];
    uint32_t mat_index; // as RayMeshTriangle::tri_mat_index
};

// The tree builders and the GPU upload read these records as plain bytes.
static_assert(sizeof(RayMeshVertex) == 28, "seven packed floats");
static_assert(sizeof(RayMeshTriangle) == 32, "eight packed words");
static_assert(sizeof(RayMeshQuad) == 36, "nine packed words");

// The polygon-mesh shape: vertices with normals, triangles and quads with per-polygon material
// indices, up to MAX_NUM_UV_SETS texture-coordinate sets, the subdivision settings of its mesh
// node, and the acceleration tree over its triangles once built.
//
// The UV pair of UV index i in set s is uvs[i * num_uv_sets + s].
class RayMesh final : public Geometry
{
public:
    // Later stages (displacement) keep room for this many sets per point.
    static constexpr uint32_t MAX_NUM_UV_SETS = 8;
    // Triangles of half the cross product below this are dropped as degenerate.
    static constexpr float MIN_TRIANGLE_AREA = 1e-20f;
    // Meshes of more triangles than this are traced by the own hierarchy instead of Embree's.
    static constexpr uint32_t MAX_NUM_EMBREE_TRIANGLES = 67108863;

    // num_smoothings is not an argument: the scene loader assigns it afterwards.
    RayMesh(const std::string& name, bool normal_smoothing, uint32_t max_num_subdivisions,
            bool subdivision_smoothing, bool view_dependent_subdivision,
            double subdivide_pixel_threshold, double subdivide_curvature_threshold,
            double displacement_error_threshold);
    ~RayMesh() override;

    RayMesh(const RayMesh&) = delete;
    RayMesh& operator=(const RayMesh&) = delete;

    // num_uv_sets becomes max(num_uv_sets, n). Throws Vestra::Exception for more than
    // MAX_NUM_UV_SETS sets, which nothing downstream has room for.
    void setMaxNumTexcoordSets(uint32_t n);
    // Appends {pos, normal, H = 0}; the mesh then counts as having vertex normals.
    void addVertex(const Vec3f& pos, const Vec3f& normal);
    // Appends one UV index: for each set the vector's element, or (0, 0) where it is shorter.
    void addUVs(const std::vector<Vec2f>& uv_set_pairs);
    // Returns 1 / |c| for c = (p1 - p0) x (p2 - p0) when the triangle is added, or the area
    // |c| / 2 when it is dropped as degenerate. The vertex indices must be valid.
    float addTriangle(const uint32_t vertex_indices_[3], const uint32_t uv_indices_[3],
                      uint32_t material_index, bool use_shading_normals);

    // Fills the mesh from the scene description's mesh, checking every index. Throws
    // Vestra::Exception for too many UV sets and for out-of-range indices, leaving the mesh
    // partly filled.
    void fromVestraMesh(const Vestra::Mesh& mesh);

    // True for the triangles a mesh refuses: half the cross product (the area) below
    // MIN_TRIANGLE_AREA, or not a number, or infinite. Keeping one would put a zero, an infinite
    // or a NaN inv_cross_magnitude into the arrays.
    static bool isDegenerateArea(float half_cross)
    {
        return !(half_cross >= MIN_TRIANGLE_AREA) || !std::isfinite(half_cross);
    }

    // Every vertex gets the mean curvature estimate H and, when compute_normals is set, the
    // unweighted mean direction of the unit normals of the polygons around it as its shading
    // normal; otherwise its normal stays as given. Triangles and quads both count (a quad by its
    // first three corners). A vertex that no polygon uses keeps its normal and gets H = 0. The
    // work is spread over the task manager's workers; the results do not depend on their number.
    void computeShadingNormals(TaskManager& task_manager, bool compute_normals,
                               PrintOutput& print_output, bool verbose);

    // A new mesh with the settings, vertices and UVs of source and the parts of its triangles on
    // the kept side (n . p - d >= 0) of every plane, clipped plane after plane; source is only
    // read. New vertices on the cut edges interpolate position, normal, H and every UV set, and
    // the pieces keep their triangle's winding and material word. Pieces of less than
    // MIN_TRIANGLE_AREA are left out. The copy has no quads and no tree and is not marked
    // subdivided.
    static RefPtr<RayMesh> clipAgainstPlanes(const RayMesh& source,
                                             const std::vector<Planef>& planes);

    uint32_t getNumUVSets() const { return num_uv_sets; }
    bool vertexNormalsGiven() const { return vertex_normals_given; }

    // Geometry
    std::string getName() const override { return name; }
    AABBox getAABBox() const override;
    double traceRay(const Ray& ray, ThreadContext& thread_context, HitInfo& hitinfo_out,
                    double max_t) const override;
    void getAllHits(const Ray& ray, ThreadContext& thread_context,
                    std::vector<DistanceHitInfo>& hits_out) const override;
    Vec4f getGeometricNormalAndMatIndex(const HitInfo& hitinfo,
                                        unsigned int& mat_index_out) const override;
    Vec2f getTexCoords(const HitInfo& hitinfo, unsigned int texcoord_set) const override;
    Vec2f getTexCoordPartialDerivs(const HitInfo& hitinfo, unsigned int texcoord_set,
                                   Matrix2f& duv_dalphabeta_out) const override;
    unsigned int getNumTexCoordSets() const override { return num_uv_sets; }
    void getPosAndGeomNormal(const HitInfo& hitinfo, Vec4f& pos_os_out, float& pos_os_abs_error_out,
                             Vec4f& N_g_os_out) const override;
    void getInfoForHit(const HitInfo& hitinfo, Vec4f& N_g_os_out,
                       Vec4f& pre_bump_Ns_os_unnormed_out, unsigned int& mat_index_out,
                       Vec4f& pos_os_out, float& pos_os_abs_error_out,
                       Vec2f& uv_0_out) const override;
    // Left untouched: callers use getIntrinsicCoordsPartialDerivs.
    void getPartialDerivs(const HitInfo&, Vec4f&, Vec4f&) const override {}
    void getIntrinsicCoordsPartialDerivs(const HitInfo& hitinfo, Vec4f& dp_dalpha_out,
                                         Vec4f& dp_dbeta_out) const override;
    unsigned int getMaterialIndexForTri(unsigned int sub_elem_index) const override
    {
        return triangles[sub_elem_index].getMatIndex();
    }
    void getSubElementSurfaceAreas(const Matrix4f& to_parent,
                                   std::vector<float>& areas_out) const override;
    void sampleSubElement(unsigned int sub_elem_index, const Vec2f& samples, Vec4f& pos_out,
                          Vec4f& N_g_out, HitInfo& hitinfo_out, unsigned int& mat_index_out,
                          Vec2f& uv_0_out) const override;
    // The triangle is chosen uniformly by index (s0), not by area; then sampleSubElement. A
    // mesh without triangles leaves out as it was.
    void sampleSurface(const Vec2f& samples, SurfaceSample& out) const override;
    // Computes the shading normals (unless given), turns the quads into triangles and marks the
    // mesh subdivided; a later call (another object sharing the mesh) only answers the
    // section-plane test, or throws GeometryExcep when the mesh asks for view-dependent
    // subdivision. Without subdivision, a displacing material displaces the vertices (after
    // which the shading normals are recomputed). With max_num_subdivisions set, the mesh is
    // refined and displaced instead; its errors, "Cancelled" included, become GeometryExcep.
    bool subdivideAndDisplace(TaskManager& task_manager, const RefPtr<Material>* materials,
                              size_t num_materials, const Matrix4f& object_to_camera,
                              const std::vector<Planef>& clip_planes, double pixel_size,
                              const std::vector<Planef>& section_planes, PrintOutput& print_output,
                              bool verbose, ShouldCancelCallback* cancel_query) override;
    void build(const std::string& cache_dir_path, const RendererSettings& settings,
               PrintOutput& print_output, bool verbose, TaskManager& task_manager) override;
    float getMeanCurvature(const HitInfo& hitinfo) const override;
    bool isPlanar(Vec4f& normal_out) const override
    {
        normal_out = plane_normal;
        return planar;
    }

    std::string name;
    js::Tree* tree; // owned; null until build
    bool normal_smoothing;
    AlignedArray<RayMeshVertex, 32> vertices;
    AlignedArray<RayMeshTriangle, 32> triangles;
    AlignedArray<RayMeshQuad, 16> quads;
    float bounding_radius; // largest distance of a vertex from the origin, set by build
    uint32_t num_uv_sets;
    std::vector<Vec2f> uvs;
    uint32_t max_num_subdivisions;
    uint32_t num_smoothings;
    double subdivide_pixel_threshold;
    double subdivide_curvature_threshold;
    bool subdivision_smoothing;
    bool subdivided;
    bool vertex_normals_given;
    bool view_dependent_subdivision;
    double displacement_error_threshold;
    bool planar;        // set by build
    Vec4f plane_normal; // set by build
    // MAX_NUM_EMBREE_TRIANGLES; tests lower it to reach the own hierarchy with small meshes.
    uint32_t max_num_embree_triangles = MAX_NUM_EMBREE_TRIANGLES;

private:
    // inv_cross_magnitude of every triangle from its current vertex positions.
    void recomputeInvCrossMagnitudes();
    // Appends two triangles per quad, (a, b, c) and (a, c, d) with their UV indices and the
    // quad's material word, leaving out degenerate halves, then empties the quad array.
    void convertQuadsToTriangles();
    // True when a vertex of some triangle lies strictly behind one of the planes.
    bool reachesBehindPlanes(const std::vector<Planef>& planes) const;

    const Vec3f& pos(uint32_t tri, int k) const
    {
        return vertices[triangles[tri].vertex_indices[k]].pos;
    }
    const Vec2f& uv(uint32_t tri, int k, unsigned int set) const
    {
        return uvs[triangles[tri].uv_indices[k] * num_uv_sets + set];
    }
};
