#include "renderer/shaders/DisplacedQuad.h"

#include "renderer/base/ShaderEvalEnv.h"
#include "renderer/shaders/ParameterShader.h"
#include "renderer/shaders/VSLTypes.h"

#include "api/materials/ShaderInfo.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/StringUtils.h"
#include "foundation/Timer.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/types/ScalarTypes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

// The lane storage of a VSL vec2 argument or result.
struct alignas(16) Lanes2
{
    float v[4];
};

// The axis of the smallest of three crossing distances; ties go to z, then y, then x.
inline int smallestAxis(const float* t)
{
    if (t[0] < t[1])
        return t[0] < t[2] ? 0 : 2;
    return t[1] < t[2] ? 1 : 2;
}

} // namespace

DisplacedQuad::DisplacedQuad(const Vestra::ShaderInfo& shader, const std::string& resources_dir,
                             float x_span_, float y_span_)
    : Geometry(/*sub_elements_curved=*/true, /*is_camera=*/false), x_span(x_span_), y_span(y_span_),
      eval_displacement_fn(nullptr), get_bounds_fn(nullptr)
{
    try
    {
        const Sorrel::TypeRef opaque = new Sorrel::OpaqueType();
        const Sorrel::FunctionSignature displacement("evalDisplacement", {opaque, makeVec2Type()});
        const Sorrel::FunctionSignature bounds("getBounds",
                                               {opaque, makeVec2Type(), makeVec2Type()});
        Sorrel::VMConstructionArgs args = shaderCompileArgs(false);
        args.sources.push_back(
            Sorrel::SourceBuffer::loadFromDisk(resources_dir + "/VSL_stdlib.txt"));
        args.sources.push_back(new Sorrel::SourceBuffer("buffer", shaderText(shader)));
        args.entry_points = {displacement, bounds};
        vm = std::make_unique<Sorrel::VirtualMachine>(args);
        eval_displacement_fn = reinterpret_cast<EvalDisplacementFn>(
            requiredShaderEntry(*vm, displacement, makeFloatType(), "real"));
        get_bounds_fn =
            reinterpret_cast<GetBoundsFn>(requiredShaderEntry(*vm, bounds, makeVec2Type(), "vec2"));
    }
    catch (const Sorrel::BaseException& e)
    {
        throw Vestra::Exception(e.what());
    }

    const Vec2f z_range = getBounds(Vec2f(0.f, 0.f), Vec2f(x_span, y_span));
    consolePrint("bounds: " + toString(z_range));
    aabb = AABBox(Vec4f(0.f, 0.f, z_range.x, 1.f), Vec4f(x_span, y_span, z_range.y, 1.f));

    grid = std::make_unique<MultiLevelGrid>();
    grid->min = aabb.min;
    const float dx = aabb.max.x[0] - aabb.min.x[0];
    const float dy = aabb.max.x[1] - aabb.min.x[1];
    const float dz = aabb.max.x[2] - aabb.min.x[2];
    const float L = (dx > dy) ? ((dx > dz) ? dx : dz) : ((dy > dz) ? dy : dz);
    grid->max = Vec4f(grid->min.x[0] + L, grid->min.x[1] + L, grid->min.x[2] + L, 1.f);
    grid->quad = this;
    double size = (double)(float)(L * 0.25);
    for (int k = 0; k < 64; ++k)
    {
        grid->cell_sizes[k] = (float)size;
        grid->recip_cell_sizes[k] = (float)(1.0 / size);
        size *= 0.25;
    }
}

DisplacedQuad::~DisplacedQuad() {}

float DisplacedQuad::evalDisplacement(float x, float y) const
{
    const ShaderEvalEnv env{};
    Lanes2 xy{{x, y, 0.f, 0.f}};
    return eval_displacement_fn(&env, xy.v);
}

Vec2f DisplacedQuad::getBounds(const Vec2f& lo, const Vec2f& hi) const
{
    const ShaderEvalEnv env{};
    Lanes2 lo_lanes{{lo.x, lo.y, 0.f, 0.f}};
    Lanes2 hi_lanes{{hi.x, hi.y, 0.f, 0.f}};
    Lanes2 result{{0.f, 0.f, 0.f, 0.f}};
    get_bounds_fn(result.v, &env, lo_lanes.v, hi_lanes.v);
    return Vec2f(result.v[0], result.v[1]);
}

bool DisplacedQuad::subdivideAndDisplace(TaskManager&, const RefPtr<Material>*, size_t,
                                         const Matrix4f& object_to_camera,
                                         const std::vector<Planef>&, double,
                                         const std::vector<Planef>&, PrintOutput&, bool,
                                         ShouldCancelCallback*)
{
    // A quad shared by several objects, or the prototype of a scatter, is refined once per
    // object; the first grid stays.
    if (!grid->nodes.empty())
        return false;

    consolePrint("Building MLG");
    const Timer build_timer;
    grid->nodes.push_back(MultiLevelGrid::Node{0, 0});
    node_keep_flags.assign(1, true);
    buildNode(0, grid->min, 0, object_to_camera);

    consolePrint("\tCompacting...");
    const Timer compact_timer;
    const size_t old_count = grid->nodes.size();
    compactGrid();
    const size_t new_count = grid->nodes.size();
    consolePrint("\told num nodes: " + StringUtils::toString((uint64_t)old_count));
    consolePrint("\tnew num nodes: " + StringUtils::toString((uint64_t)new_count));
    consolePrint("\tCompacting done.  (Elapsed: " + compact_timer.elapsedString() + ")");
    consolePrint("Done.  (Elapsed: " + build_timer.elapsedString() + ")");
    consolePrint(std::string("grid->nodes.size()") + ": " +
                 StringUtils::toString((uint64_t)new_count));
    return false;
}

uint32_t DisplacedQuad::buildNode(size_t node_index, const Vec4f& corner, int level,
                                  const Matrix4f& object_to_camera)
{
    const float s = grid->cell_sizes[level];
    const float r = grid->recip_cell_sizes[level];
    const Vec4f centre(corner.x[0] + 2 * s, corner.x[1] + 2 * s, corner.x[2] + 2 * s, 1.f);
    const Vec4f centre_cs(object_to_camera.mulVector(centre.v));
    const float dist = std::sqrt(centre_cs.x[0] * centre_cs.x[0] + centre_cs.x[1] * centre_cs.x[1] +
                                 centre_cs.x[2] * centre_cs.x[2]);
    const bool interior = level < MultiLevelGrid::MAX_LEVEL && 0.02f * dist <= 4 * s;

    uint64_t mask = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            const Vec2f lo(corner.x[0] + x * s, corner.x[1] + y * s);
            if (interior && (lo.x > x_span || lo.y > y_span))
                continue;
            const Vec2f z_range = getBounds(lo, Vec2f(lo.x + s, lo.y + s));
            const float f0 = (z_range.x - corner.x[2]) * r;
            const float f1 = (z_range.y - corner.x[2]) * r;
            if (std::isnan(f0) || std::isnan(f1))
                continue; // no height known: the column stays empty
            // Truncation toward zero, within [-1, 4] before the conversion.
            const int z0 = f0 > 0.f ? (f0 < 4.f ? (int)f0 : 4) : 0;
            const int z1 = f1 < 3.f ? (f1 > -1.f ? (int)f1 : -1) : 3;
            for (int z = z0; z <= z1; ++z)
                mask |= uint64_t(1) << (16 * z + 4 * y + x);
        }

    const uint32_t occupied = (uint32_t)__builtin_popcountll(mask);
    if (!interior)
    {
        grid->nodes[node_index] = MultiLevelGrid::Node{0, mask};
        return occupied;
    }

    const size_t first_child = grid->nodes.size();
    grid->nodes[node_index] = MultiLevelGrid::Node{(int32_t)first_child, mask};
    grid->nodes.resize(first_child + occupied, MultiLevelGrid::Node{0, 0});
    node_keep_flags.resize(grid->nodes.size(), false);

    uint32_t total = 0;
    size_t child = first_child;
    for (int bit = 0; bit < 64; ++bit)
    {
        if (((mask >> bit) & 1) == 0)
            continue;
        const int x = bit & 3, y = (bit >> 2) & 3, z = bit >> 4;
        const Vec4f child_corner(corner.x[0] + x * s, corner.x[1] + y * s, corner.x[2] + z * s,
                                 1.f);
        const uint32_t n = buildNode(child, child_corner, level + 1, object_to_camera);
        if (n == 0)
        {
            node_keep_flags[child] = false;
            grid->nodes[node_index].cell_mask &= ~(uint64_t(1) << bit);
        }
        else
            node_keep_flags[child] = true;
        total += n;
        ++child;
    }
    return total;
}

void DisplacedQuad::compactGrid()
{
    std::vector<MultiLevelGrid::Node>& nodes = grid->nodes;
    // One entry more than there are nodes: an interior node whose cells are all empty has its
    // (absent) children at the end of the array.
    std::vector<int32_t> new_index(nodes.size() + 1);
    int32_t kept = 0;
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        new_index[i] = kept;
        kept += node_keep_flags[i] ? 1 : 0;
    }
    new_index[nodes.size()] = kept;

    std::vector<MultiLevelGrid::Node> compacted;
    compacted.reserve((size_t)kept);
    for (size_t i = 0; i < nodes.size(); ++i)
        if (node_keep_flags[i])
        {
            MultiLevelGrid::Node node = nodes[i];
            node.first_child = node.first_child == 0 ? 0 : new_index[(size_t)node.first_child];
            compacted.push_back(node);
        }
    nodes.swap(compacted);
    node_keep_flags.clear();
    node_keep_flags.shrink_to_fit();
}

bool DisplacedQuad::marchCell(const Ray& ray, float t0, float t_exit, float t_rect_in,
                              float t_rect_out, MarchSample& above, float& t_hit_out) const
{
    // Only the part of the cell over the rectangle is marched.
    if (t_rect_in > t_exit || t0 > t_rect_out)
        return false;
    float t = std::max(t0, t_rect_in);
    const float end = std::min(t_exit, t_rect_out);

    const ShaderEvalEnv env{};
    const float* o = ray.origin.x;
    const float* d = ray.unit_dir.x;
    // The height gap p.z - h at t: the surface is met where it is not positive; a NaN height
    // never meets it. Every sample lies on the ray's stretch over the rectangle: the clamp only
    // undoes the rounding at its edges.
    auto gapAt = [&](float at) -> float
    {
        Lanes2 xy{{std::clamp(o[0] + at * d[0], 0.f, x_span),
                   std::clamp(o[1] + at * d[1], 0.f, y_span), 0.f, 0.f}};
        return o[2] + at * d[2] - eval_displacement_fn(&env, xy.v);
    };
    // The first sample at or below the surface: the gap step may have passed the crossing (a
    // ray steeper than the surface's slope allows, or the smallest step), so the crossing is
    // refined in the bracket from the last sample above the surface, until the bracket is at
    // most tol = 2^-20 of its far end's distance (2^-20 below a distance of 1). Cycles of a secant
    // step, a probe tol / 2 from the secant point toward the bracket's other end (which closes the
    // bracket when the secant point was that near the crossing) and, when the two did not
    // halve the bracket, a halving: at most 72 steps, at least 24 halvings' worth. The answer
    // is the bracket's end below the surface: a ray that starts below the surface still meets
    // it at its first sample.
    auto met = [&](float t_below, float gap_below) -> bool
    {
        float lo = above.t, hi = t_below, gap_lo = above.gap, gap_hi = gap_below;
        float cycle_width = hi - lo;
        int phase = 0;          // 0 secant, 1 probe, 2 halving
        bool secant_hi = false; // where the secant point went
        for (int i = 0; i < 72 && lo < hi; ++i)
        {
            const float tol = 9.5367432e-7f * std::max(1.f, hi);
            if (!(hi - lo > tol))
                break;
            float mid;
            if (phase == 0)
                mid = lo + (hi - lo) * (gap_lo / (gap_lo - gap_hi));
            else if (phase == 1)
                mid = secant_hi ? hi - 0.5f * tol : lo + 0.5f * tol;
            else
                mid = 0.5f * (lo + hi);
            if (!(mid > lo && mid < hi))
                mid = 0.5f * (lo + hi);
            if (!(mid > lo && mid < hi))
                break; // no float between the two
            const float gap = gapAt(mid);
            const bool below = gap <= 0.f;
            if (below)
            {
                hi = mid;
                gap_hi = gap;
            }
            else
            {
                lo = mid;
                gap_lo = gap; // a NaN makes the next secant point a halving
            }
            if (phase == 0)
            {
                secant_hi = below;
                phase = 1;
            }
            else if (phase == 1 && !(hi - lo <= 0.5f * cycle_width))
                phase = 2;
            else
            {
                phase = 0;
                cycle_width = hi - lo;
            }
        }
        t_hit_out = hi;
        return true;
    };

    while (t <= end)
    {
        const float gap = gapAt(t);
        if (gap <= 0.f)
            return met(t, gap);
        if (gap > 0.f)
            above = MarchSample{t, gap};
        float step = std::max(0.01f, gap); // a NaN gap takes the smallest step
        if (step <= 1e-4f * t)
            step = 1e-4f * t;
        t += step;
    }
    // One more sample where the march passed the cell's end (or at the start of a cell that
    // ends before it begins), or where the ray leaves the rectangle's column when the march
    // passed that.
    t = std::min(t, t_rect_out);
    const float gap = gapAt(t);
    if (gap <= 0.f)
        return met(t, gap);
    if (gap > 0.f)
        above = MarchSample{t, gap};
    return false;
}

double DisplacedQuad::traceRay(const Ray& ray, ThreadContext&, HitInfo& hitinfo_out,
                               double max_t) const
{
    const std::vector<MultiLevelGrid::Node>& nodes = grid->nodes;
    if (nodes.empty())
        return -1.0; // the grid is not built

    if (_mm_movemask_ps(_mm_cmpunord_ps(ray.origin.v, ray.unit_dir.v)) != 0)
        return -1.0;
    const float* o = ray.origin.x;
    const float* d = ray.unit_dir.x;
    const float* rd = ray.recip_unit_dir.x;

    // The grid's cube, and the slab of the rectangle in x and y.
    float near = -std::numeric_limits<float>::infinity();
    float far = std::numeric_limits<float>::infinity();
    float t_rect_in = near, t_rect_out = far;
    for (int i = 0; i < 3; ++i)
    {
        const float a = (grid->min.x[i] - o[i]) * rd[i];
        const float b = (grid->max.x[i] - o[i]) * rd[i];
        near = std::max(near, std::min(a, b));
        far = std::min(far, std::max(a, b));
        if (i < 2)
        {
            const float ra = (0.f - o[i]) * rd[i];
            const float rb = ((i == 0 ? x_span : y_span) - o[i]) * rd[i];
            t_rect_in = std::max(t_rect_in, std::min(ra, rb));
            t_rect_out = std::min(t_rect_out, std::max(ra, rb));
        }
    }
    float t = std::max(near, ray.min_t);
    const float t_limit = (float)std::min((double)far, max_t);
    if (!(t <= t_limit))
        return -1.0; // also a NaN anywhere in the ray

    struct Frame
    {
        int32_t node;
        int level;
        int cell[3];
        float corner[3];
        float t_next[3];
    };
    Frame stack[MultiLevelGrid::MAX_LEVEL + 1];
    int stack_size = 0;

    int step[3], exit_value[3];
    for (int i = 0; i < 3; ++i)
    {
        step[i] = d[i] >= 0.f ? 1 : -1;
        exit_value[i] = d[i] >= 0.f ? 4 : -1;
    }

    int32_t node = 0;
    int level = 0;
    int cell[3];
    float corner[3] = {grid->min.x[0], grid->min.x[1], grid->min.x[2]};
    float t_next[3], t_delta[3];
    auto enterNode = [&]()
    {
        const float s = grid->cell_sizes[level];
        const float r = grid->recip_cell_sizes[level];
        for (int i = 0; i < 3; ++i)
        {
            const float c = std::floor((o[i] + t * d[i] - corner[i]) * r);
            cell[i] = c >= 0.f ? (c <= 3.f ? (int)c : 3) : 0; // a NaN gives 0
            t_next[i] = ((float)(cell[i] + (d[i] >= 0.f ? 1 : 0)) * s + corner[i] - o[i]) * rd[i];
            t_delta[i] = s * std::fabs(rd[i]);
        }
    };
    enterNode();

    float t_hit = 0.f;
    // The last sample above the surface over the rectangle, NaN before the first.
    MarchSample above{std::numeric_limits<float>::quiet_NaN(), 0.f};
    bool met = false;
    for (;;)
    {
        for (;;)
        {
            const MultiLevelGrid::Node& n = nodes[(size_t)node];
            const int bit = 16 * cell[2] + 4 * cell[1] + cell[0];
            if (n.first_child == 0 || ((n.cell_mask >> bit) & 1) == 0)
                break;
            const int a = smallestAxis(t_next);
            if (cell[a] + step[a] != exit_value[a])
            {
                Frame& f = stack[stack_size++];
                f.node = node;
                f.level = level;
                for (int i = 0; i < 3; ++i)
                {
                    f.cell[i] = cell[i];
                    f.corner[i] = corner[i];
                    f.t_next[i] = t_next[i];
                }
                f.cell[a] += step[a];
                f.t_next[a] += t_delta[a];
            }
            const float s = grid->cell_sizes[level];
            for (int i = 0; i < 3; ++i)
                corner[i] += (float)cell[i] * s;
            node = MultiLevelGrid::childIndex(n, bit);
            ++level;
            enterNode();
        }

        const int a = smallestAxis(t_next);
        const float t_exit = t_next[a];
        const MultiLevelGrid::Node& n = nodes[(size_t)node];
        const int bit = 16 * cell[2] + 4 * cell[1] + cell[0];
        if (n.first_child == 0 && ((n.cell_mask >> bit) & 1) != 0 &&
            marchCell(ray, t, t_exit, t_rect_in, t_rect_out, above, t_hit))
        {
            met = true;
            break;
        }

        cell[a] += step[a];
        t_next[a] += t_delta[a];
        t = t_exit;
        if (t > t_limit)
            break;
        if (cell[a] == exit_value[a])
        {
            if (stack_size == 0)
                break;
            const Frame& f = stack[--stack_size];
            node = f.node;
            level = f.level;
            for (int i = 0; i < 3; ++i)
            {
                cell[i] = f.cell[i];
                corner[i] = f.corner[i];
                t_next[i] = f.t_next[i];
                t_delta[i] = grid->cell_sizes[level] * std::fabs(rd[i]);
            }
        }
    }
    if (!met)
        return -1.0;

    const float px = o[0] + t_hit * d[0];
    const float py = o[1] + t_hit * d[1];
    if (std::isnan(px) || std::isnan(py) || !((double)t_hit <= max_t) || !(t_hit < 1e7f))
        return -1.0;
    hitinfo_out = HitInfo(Vec2f(px, py), 0);
    return t_hit;
}

void DisplacedQuad::getAllHits(const Ray&, ThreadContext&,
                               std::vector<DistanceHitInfo>& hits_out) const
{
    hits_out.clear();
}

void DisplacedQuad::surfacePointAndNormal(float x, float y, Vec4f& pos_out, Vec4f& normal_out) const
{
    const float e = std::max(x_span, y_span) * 1e-5f;
    const float h0 = evalDisplacement(x, y);
    const float hx = evalDisplacement(x + e, y);
    const float hy = evalDisplacement(x, y + e);
    const float nx = -e * (hx - h0);
    const float ny = -e * (hy - h0);
    const float nz = e * e;
    const float inv_len = 1.f / std::sqrt(nx * nx + ny * ny + nz * nz);
    normal_out = Vec4f(nx * inv_len, ny * inv_len, nz * inv_len, 0.f);
    pos_out = Vec4f(x, y, h0, 1.f);
}

Vec4f DisplacedQuad::getGeometricNormalAndMatIndex(const HitInfo& hitinfo,
                                                   unsigned int& mat_index_out) const
{
    Vec4f pos, normal;
    surfacePointAndNormal(hitinfo.sub_elem_coords.x, hitinfo.sub_elem_coords.y, pos, normal);
    mat_index_out = 0;
    return normal;
}

Vec2f DisplacedQuad::getTexCoords(const HitInfo& hitinfo, unsigned int) const
{
    return hitinfo.sub_elem_coords;
}

Vec2f DisplacedQuad::getTexCoordPartialDerivs(const HitInfo& hitinfo, unsigned int,
                                              Matrix2f& duv_dalphabeta_out) const
{
    duv_dalphabeta_out = Matrix2f::identity();
    return hitinfo.sub_elem_coords;
}

void DisplacedQuad::getPosAndGeomNormal(const HitInfo& hitinfo, Vec4f& pos_os_out,
                                        float& pos_os_abs_error_out, Vec4f& N_g_os_out) const
{
    surfacePointAndNormal(hitinfo.sub_elem_coords.x, hitinfo.sub_elem_coords.y, pos_os_out,
                          N_g_os_out);
    // The point is recomputed on the surface, so only the rounding of its coordinates counts.
    pos_os_abs_error_out =
        (std::fabs(pos_os_out.x[0]) + std::fabs(pos_os_out.x[1]) + std::fabs(pos_os_out.x[2])) *
        10.f * 1.1920929e-7f;
}

void DisplacedQuad::getInfoForHit(const HitInfo& hitinfo, Vec4f& N_g_os_out,
                                  Vec4f& pre_bump_Ns_os_unnormed_out, unsigned int& mat_index_out,
                                  Vec4f& pos_os_out, float& pos_os_abs_error_out,
                                  Vec2f& uv_0_out) const
{
    getPosAndGeomNormal(hitinfo, pos_os_out, pos_os_abs_error_out, N_g_os_out);
    pre_bump_Ns_os_unnormed_out = N_g_os_out;
    mat_index_out = 0;
    uv_0_out = hitinfo.sub_elem_coords;
}

void DisplacedQuad::getPartialDerivs(const HitInfo&, Vec4f& dp_dalpha_out,
                                     Vec4f& dp_dbeta_out) const
{
    dp_dalpha_out = Vec4f(0.f, 0.f, 0.f, 0.f);
    dp_dbeta_out = Vec4f(0.f, 0.f, 0.f, 0.f);
}

void DisplacedQuad::getIntrinsicCoordsPartialDerivs(const HitInfo&, Vec4f& dp_dalpha_out,
                                                    Vec4f& dp_dbeta_out) const
{
    dp_dalpha_out = Vec4f(x_span, 0.f, 0.f, 0.f);
    dp_dbeta_out = Vec4f(0.f, y_span, 0.f, 0.f);
}
