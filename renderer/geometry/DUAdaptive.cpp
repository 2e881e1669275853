/*
 * Decides for each polygon of a subdivision level whether it is kept whole (child count 1) or
 * split (one child per corner). computeAdaptiveChildCounts gathers pointers to the level's arrays
 * in one closure and spreads the polygons over range tasks, each of which writes only the counts
 * of its own range. The tests run in a fixed order, and the first to settle the matter ends the
 * work on a polygon: flags and level, size on screen, bending of the normals, displacement error.
 * The clipping functions serve the screen test, which measures just the part inside the view
 * volume.
 */
#include "renderer/geometry/DU.h"

#include "renderer/geometry/Vec3fMath.h"
#include "renderer/materials/Material.h"
#include "renderer/textures/MatParameter.h"
#include "renderer/base/ThreadContext.h"
#include "foundation/Task.h"

#include <algorithm>
#include <cmath>

// The split-or-keep test of the adaptive levels and the view-volume clipping it uses.

namespace DU
{

// Walks the edges once and emits each inside corner, plus a crossing point wherever an edge
// changes side. Inside means a signed distance of zero or less, so a corner on the plane is kept.
// polygon_out is cleared before polygon_in is read, so the two must be different objects.
void clipPolygonToPlane(const Planef& plane, const ClipPolygon& polygon_in,
                        ClipPolygon& polygon_out)
{
    polygon_out.clear();
    const size_t n = polygon_in.size();
    for (size_t i = 0; i < n; ++i)
    {
        const Vec3f& a = polygon_in[i];
        const Vec3f& b = polygon_in[i + 1 == n ? 0 : i + 1];
        const float da = plane.signedDistance(a);
        const float db = plane.signedDistance(b);
        const bool a_inside = da <= 0.f;
        const bool b_inside = db <= 0.f;
        if (a_inside)
            polygon_out.push_back(a);
        if (a_inside != b_inside)
        {
            // One end is inside and the other is not, so da - db cannot be zero. With da = -1 and
            // db = 3, t = -1 / -4 = 0.25, a quarter of the way from a to b.
            const float t = da / (da - db);
            polygon_out.push_back(v3::add(v3::scale(a, 1.f - t), v3::scale(b, t)));
        }
    }
}

// Cuts by one plane after another, feeding each result back through scratch because the
// single-plane cut cannot work in place. With no planes polygon_out is left untouched; run() calls
// this only after some plane has rejected a corner, so there is at least one.
void clipPolygonToPlanes(const std::vector<Planef>& planes, const ClipPolygon& polygon_in,
                         ClipPolygon& scratch, ClipPolygon& polygon_out)
{
    if (planes.empty())
        return;
    scratch = polygon_in;
    for (const Planef& plane : planes)
    {
        clipPolygonToPlane(plane, scratch, polygon_out);
        scratch = polygon_out;
    }
}

namespace
{

struct AdaptiveClosure
{
    const DUOptions* options;
    int level;
    int always_split_level; // every polygon not kept before is split below this level
    uint32_t num_uv_sets;
    int32_t* counts;
    const DUVertex* displaced;
    const DUQuad* quads;
    const Vec2f* uvs;
    const RefPtr<Material>* materials;
    size_t num_materials;
    int32_t resolution; // of the displacement error test's sample grid
};

// Object space to the camera's image plane at unit depth (camera y is the depth).
inline void project(const Matrix4f& m, const Vec3f& p, float& x_out, float& z_out)
{
    const float x = m.elem(0, 0) * p.x + m.elem(0, 1) * p.y + m.elem(0, 2) * p.z + m.elem(0, 3);
    const float y = m.elem(1, 0) * p.x + m.elem(1, 1) * p.y + m.elem(1, 2) * p.z + m.elem(1, 3);
    const float z = m.elem(2, 0) * p.x + m.elem(2, 1) * p.y + m.elem(2, 2) * p.z + m.elem(2, 3);
    x_out = x / y;
    z_out = z / y;
}

// A zero normal comes back as zero rather than NaN. Its dot products are then 0, which makes the
// curvature test split the quad for any threshold below a right angle.
inline Vec3f normalised(const Vec3f& v)
{
    const float len = v3::length(v);
    return len > 0.f ? v3::scale(v, 1.f / len) : v;
}

class BuildSubdividingQuadTask : public Vestra::Task
{
public:
    BuildSubdividingQuadTask(AdaptiveClosure& closure_, size_t begin_, size_t end_)
        : closure(&closure_), begin(begin_), end(end_)
    {
    }

    void run(size_t) override
    {
        const AdaptiveClosure& c = *closure;
        const DUOptions& options = *c.options;
        const uint32_t num_uv_sets = std::min<uint32_t>(c.num_uv_sets, RayMesh::MAX_NUM_UV_SETS);

        ThreadContext thread_context;
        DUUVCoordEvaluator evaluator;
        evaluator.pos = Vec4f(0.f, 0.f, 0.f, 1.f);
        evaluator.num_uv_sets = num_uv_sets;
        ClipPolygon corners_polygon(4), scratch, clipped;
        scratch.reserve(4 + options.clip_planes.size());
        clipped.reserve(4 + options.clip_planes.size());
        std::vector<Vec2f> corner_uvs(4 * (size_t)num_uv_sets);

        const float alpha = (float)options.subdivide_curvature_threshold;
        const float cos_alpha = (float)std::cos((double)alpha);
        const double min_extent = options.pixel_size * options.subdivide_pixel_threshold;

        DUErrorQuery query;
        query.thread_context = &thread_context;
        query.uv_evaluator = &evaluator;
        query.corner_uvs = corner_uvs.data();
        query.num_corners = 4;
        query.num_uv_sets = (int32_t)num_uv_sets;
        query.error_threshold = (float)options.displacement_error_threshold;
        query.resolution = c.resolution;

        for (size_t i = begin; i < end; ++i)
        {
            const DUQuad& quad = c.quads[i];
            const int nc = quad.numCorners();
            const int32_t split = nc;
            if (quad.flags & DUQuad::KEPT_FLAG)
            {
                c.counts[i] = 1;
                continue;
            }
            // Triangles never get past this point, so everything below can rely on four corners.
            if (nc == 3 || c.level < c.always_split_level)
            {
                c.counts[i] = split;
                continue;
            }
            const DUVertex* v[4] = {&c.displaced[quad.vertices[0]], &c.displaced[quad.vertices[1]],
                                    &c.displaced[quad.vertices[2]], &c.displaced[quad.vertices[3]]};

            if (options.view_dependent_subdivision)
            {
                for (int k = 0; k < 4; ++k)
                    corners_polygon[k] = v[k]->pos;
                const ClipPolygon* visible = &corners_polygon;
                bool all_inside = true;
                for (const Planef& plane : options.clip_planes)
                    for (int k = 0; k < 4; ++k)
                        all_inside = all_inside && plane.signedDistance(v[k]->pos) <= 0.f;
                if (!all_inside)
                {
                    clipPolygonToPlanes(options.clip_planes, corners_polygon, scratch, clipped);
                    visible = &clipped;
                }
                if (visible->empty())
                {
                    c.counts[i] = 1;
                    continue;
                }
                float min_x = 0.f, max_x = 0.f, min_z = 0.f, max_z = 0.f;
                for (size_t k = 0; k < visible->size(); ++k)
                {
                    float x, z;
                    project(options.object_to_camera, (*visible)[k], x, z);
                    min_x = k == 0 ? x : std::min(min_x, x);
                    max_x = k == 0 ? x : std::max(max_x, x);
                    min_z = k == 0 ? z : std::min(min_z, z);
                    max_z = k == 0 ? z : std::max(max_z, z);
                }
                const double extent = std::max((double)(max_x - min_x), (double)(max_z - min_z));
                // Written so that a NaN extent (points at the camera) keeps the polygon too.
                if (!(extent > min_extent))
                {
                    c.counts[i] = 1;
                    continue;
                }
            }

            // A threshold angle of zero or less means an unconditional split for quads that passed
            // the screen test; the displacement error is then not looked at.
            if (!(alpha > 0.f))
            {
                c.counts[i] = split;
                continue;
            }
            if (alpha <= 1.5707964f)
            {
                Vec3f n[4];
                for (int k = 0; k < 4; ++k)
                    n[k] = normalised(v[k]->normal);
                // Compares the four pairs along the quad's edges, the last wrapping from corner 3
                // to corner 0. The smallest dot product belongs to the widest angle: with alpha =
                // 0.5, cos_alpha is about 0.878, so a pair with dot product 0.8 splits the quad.
                float min_dot = v3::dot(n[0], n[1]);
                for (int k = 1; k < 4; ++k)
                    min_dot = std::min(min_dot, v3::dot(n[k], n[(k + 1) & 3]));
                if (min_dot <= cos_alpha)
                {
                    c.counts[i] = split;
                    continue;
                }
            }

            if (!(options.displacement_error_threshold > 0.0))
            {
                c.counts[i] = split;
                continue;
            }
            // The cast turns a negative index into a huge one, so the single range comparison
            // rejects it too.
            const uint32_t m = (uint32_t)quad.material_index;
            if (m >= c.num_materials || c.materials[m].isNull())
            {
                c.counts[i] = 1;
                continue;
            }
            for (int k = 0; k < 4; ++k)
            {
                query.corners[k] = Vec4f(v[k]->pos.x, v[k]->pos.y, v[k]->pos.z, 1.f);
                query.corner_displacements[k] = v[k]->displacement;
                // The stride is the mesh's full UV set count, though only the clamped number of
                // sets is copied. The destination is grouped by set: set 1 of corner 2 goes to
                // index 1 * 4 + 2 = 6.
                const Vec2f* vertex_uvs = c.uvs + (size_t)quad.vertices[k] * c.num_uv_sets;
                for (uint32_t s = 0; s < num_uv_sets; ++s)
                    corner_uvs[s * 4 + k] = vertex_uvs[s];
            }
            c.counts[i] = c.materials[m]->displacementUsesTexture(query) ? split : 1;
        }
    }

private:
    const AdaptiveClosure* closure;
    size_t begin, end;
};

} // namespace

void computeAdaptiveChildCounts(TaskManager& task_manager, const RefPtr<Material>* materials,
                                size_t num_materials, const std::vector<DUQuad>& quads,
                                const std::vector<DUVertex>& displaced_verts,
                                const std::vector<Vec2f>& uvs, uint32_t num_uv_sets, int level,
                                const DUOptions& options, std::vector<int32_t>& counts_out)
{
    counts_out.resize(quads.size());
    AdaptiveClosure closure;
    closure.options = &options;
    closure.level = level;
    // With view dependence the first half of the levels split whatever their size on screen: a
    // maximum of 5 gives 2, so levels 0 and 1. Otherwise the tests apply from level 0.
    closure.always_split_level =
        options.view_dependent_subdivision ? options.max_num_subdivisions / 2 : 0;
    closure.num_uv_sets = num_uv_sets;
    closure.counts = counts_out.data();
    closure.displaced = displaced_verts.data();
    closure.quads = quads.data();
    closure.uvs = uvs.data();
    closure.materials = materials;
    closure.num_materials = num_materials;
    // The grid per quad shrinks as quads multiply, until the minimum of 4 takes over: 1024 quads
    // get 512 / 32 = 16, 100000 quads get 4. With no quads the division gives infinity, which the
    // cap turns into 512 before the integer cast.
    const float grid = std::floor(512.f / std::sqrt((float)quads.size()));
    closure.resolution = std::max(4, (int32_t)std::min(grid, 512.f));
    runRangeTasks<BuildSubdividingQuadTask>(task_manager, &closure, 0, quads.size());
}

} // namespace DU
