#include "renderer/geometry/EmbreeAccel.h"

#include "renderer/geometry/RayMesh.h"
#include "foundation/PrintOutput.h"
#include "foundation/WideLanes.h"

#include <embree3/rtcore.h>
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace
{

std::atomic<int64_t> device_bytes{0};
std::atomic<int64_t> device_memory_limit{-1};

bool memoryMonitor(void*, ssize_t bytes, bool)
{
    const int64_t now = device_bytes.fetch_add(bytes) + bytes;
    const int64_t limit = device_memory_limit.load();
    if (bytes > 0 && limit >= 0 && now > limit)
    {
        // A refused allocation is not made, so it is not counted.
        device_bytes.fetch_sub(bytes);
        return false;
    }
    return true;
}

bool isFinite(const Vec3f& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Releases the scene and geometry of a build that failed half way.
struct SceneGuard
{
    RTCScene scene = nullptr;
    RTCGeometry geometry = nullptr;
    ~SceneGuard()
    {
        if (geometry)
            rtcReleaseGeometry(geometry);
        if (scene)
            rtcReleaseScene(scene);
    }
};

const char* const MEMORY_FAILURE = "Memory allocation failure";

void throwOnDeviceError(RTCDevice device)
{
    if (rtcGetDeviceError(device) != RTC_ERROR_NONE)
        throw js::TreeExcep(MEMORY_FAILURE);
}

} // namespace

namespace
{

std::mutex device_mutex;
RTCDevice process_device = nullptr; // guarded by device_mutex

} // namespace

RTCDeviceTy* EmbreeAccel::getDevice()
{
    std::lock_guard<std::mutex> lock(device_mutex);
    if (!process_device)
    {
        process_device = rtcNewDevice("threads=0");
        if (process_device)
            rtcSetDeviceMemoryMonitorFunction(process_device, memoryMonitor, nullptr);
    }
    return process_device;
}

void EmbreeAccel::releaseDevice()
{
    std::lock_guard<std::mutex> lock(device_mutex);
    if (process_device)
        rtcReleaseDevice(process_device);
    process_device = nullptr;
}

bool EmbreeAccel::hasDevice()
{
    std::lock_guard<std::mutex> lock(device_mutex);
    return process_device != nullptr;
}

void EmbreeAccel::setDeviceMemoryLimit(int64_t max_bytes) { device_memory_limit = max_bytes; }

EmbreeAccel::EmbreeAccel(const RayMesh* mesh_)
    : mesh(mesh_), wide_lanes(wideLanesAvailable()), scene(nullptr), memoryUsage(0)
{
    bounds.setEmpty();
    std::memset(static_cast<void*>(&block_boxes), 0, sizeof(BlockBoxes));
}

EmbreeAccel::~EmbreeAccel()
{
    if (scene)
        rtcReleaseScene(scene);
}

void EmbreeAccel::build(PrintOutput& print_output, bool, TaskManager&)
{
    if (!mesh->quads.empty())
        print_output.print("Warning: tried to create acceleration structure for object with quads");

    const size_t num_tris = mesh->triangles.size();
    bounds.setEmpty();
    for (size_t i = 0; i < num_tris; ++i)
    {
        const RayMeshTriangle& tri = mesh->triangles[i];
        const Vec3f* p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = &mesh->vertices[tri.vertex_indices[k]].pos;
        // Embree leaves out triangles with a non-finite corner; so does the box.
        if (!(isFinite(*p[0]) && isFinite(*p[1]) && isFinite(*p[2])))
            continue;
        for (int k = 0; k < 3; ++k)
            bounds.enlargeToHoldPoint(Vec4f(p[k]->x, p[k]->y, p[k]->z, 1.f));
    }

    direct_blocks.clear();
    if (num_tris <= MAX_DIRECT_TRIANGLES)
        buildDirectBlocks();

    RTCDevice device = getDevice();
    if (!device)
        throw js::TreeExcep(MEMORY_FAILURE);
    rtcGetDeviceError(device); // forget errors of earlier calls on this thread

    const int64_t bytes_before = device_bytes.load();
    SceneGuard guard;
    guard.scene = rtcNewScene(device);
    throwOnDeviceError(device);
    rtcSetSceneFlags(guard.scene, RTC_SCENE_FLAG_ROBUST);
    rtcSetSceneBuildQuality(guard.scene, RTC_BUILD_QUALITY_MEDIUM);
    if (num_tris > 0)
    {
        guard.geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        throwOnDeviceError(device);
        rtcSetSharedGeometryBuffer(guard.geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                   mesh->vertices.data(), 0, sizeof(RayMeshVertex),
                                   mesh->vertices.size());
        rtcSetSharedGeometryBuffer(guard.geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                   mesh->triangles.data(), 0, sizeof(RayMeshTriangle), num_tris);
        rtcSetGeometryBuildQuality(guard.geometry, RTC_BUILD_QUALITY_MEDIUM);
        rtcCommitGeometry(guard.geometry);
        throwOnDeviceError(device);
        rtcAttachGeometry(guard.scene, guard.geometry);
        throwOnDeviceError(device);
        rtcReleaseGeometry(guard.geometry);
        guard.geometry = nullptr;
    }
    rtcCommitScene(guard.scene);
    throwOnDeviceError(device);

    if (scene)
        rtcReleaseScene(scene);
    scene = guard.scene;
    guard.scene = nullptr;
    const int64_t used = device_bytes.load() - bytes_before;
    memoryUsage = used > 0 ? (uint64_t)used : 0;
}

namespace
{

// A triangle of a small mesh while the direct test's blocks are made.
struct PlacedTriangle
{
    AABBox box;
    float centre[3];
    uint32_t index;
};

size_t blocksFor(size_t n) { return (n + 7) / 8; }

// Splits tris[begin, end) into groups of at most eight that lie close together, in at most
// `budget` groups (enough for eight triangles per group): at each step the cut along the axis
// and at the place that the surface-area measure prefers among those the budget allows.
void splitByPlace(std::vector<PlacedTriangle>& tris, size_t begin, size_t end, size_t budget,
                  std::vector<std::vector<uint32_t>>& groups_out)
{
    const size_t n = end - begin;
    if (n <= 8)
    {
        groups_out.emplace_back();
        for (size_t i = begin; i < end; ++i)
            groups_out.back().push_back((uint32_t)i);
        return;
    }
    auto sortOn = [&](int axis) {
        std::sort(tris.begin() + (ptrdiff_t)begin, tris.begin() + (ptrdiff_t)end,
                  [axis](const PlacedTriangle& a, const PlacedTriangle& b) {
                      return a.centre[axis] < b.centre[axis] ||
                             (a.centre[axis] == b.centre[axis] && a.index < b.index);
                  });
    };
    float best_cost = std::numeric_limits<float>::infinity();
    int best_axis = 0;
    size_t best_left = 8;
    std::vector<float> right_area(n);
    for (int axis = 0; axis < 3; ++axis)
    {
        sortOn(axis);
        AABBox acc = AABBox::emptyAABBox();
        for (size_t k = n; k-- > 1;)
        {
            acc.enlargeToHoldAABBox(tris[begin + k].box);
            right_area[k] = acc.getHalfSurfaceArea();
        }
        acc.setEmpty();
        for (size_t k = 1; k < n; ++k)
        {
            acc.enlargeToHoldAABBox(tris[begin + k - 1].box);
            if (blocksFor(k) + blocksFor(n - k) > budget)
                continue;
            const float cost = acc.getHalfSurfaceArea() * (float)k + right_area[k] * (float)(n - k);
            if (cost < best_cost)
            {
                best_cost = cost;
                best_axis = axis;
                best_left = k;
            }
        }
    }
    sortOn(best_axis);
    const size_t left_blocks = blocksFor(best_left), right_blocks = blocksFor(n - best_left);
    const size_t spare = budget - left_blocks - right_blocks;
    splitByPlace(tris, begin, begin + best_left, left_blocks + spare / 2, groups_out);
    splitByPlace(tris, begin + best_left, end, budget - left_blocks - spare / 2, groups_out);
}

// Groups the triangles into at most `budget` groups of at most eight, so that the summed
// surface area of the groups' boxes (what a ray meets of them, and so the blocks it tests) is
// small: from one group per triangle, the two groups whose joined box adds the least area are
// joined, as long as that adds none or there are more groups than the budget. Triangles in one
// plane join first, and a wall of a room stays a group apart from the objects in the room.
// Where the joins leave too many groups of too many triangles to join, the triangles are cut
// apart by place instead. Depends only on the triangles.
void groupByPlace(std::vector<PlacedTriangle>& tris, size_t budget,
                  std::vector<std::vector<uint32_t>>& groups_out)
{
    struct Group
    {
        AABBox box;
        std::vector<uint32_t> members;
    };
    std::vector<Group> groups(tris.size());
    for (size_t i = 0; i < tris.size(); ++i)
    {
        groups[i].box = tris[i].box;
        groups[i].members.push_back((uint32_t)i);
    }
    while (groups.size() > 1)
    {
        float best = std::numeric_limits<float>::infinity();
        size_t bi = 0, bj = 0;
        for (size_t i = 0; i < groups.size(); ++i)
            for (size_t j = i + 1; j < groups.size(); ++j)
            {
                if (groups[i].members.size() + groups[j].members.size() > 8)
                    continue;
                AABBox u = groups[i].box;
                u.enlargeToHoldAABBox(groups[j].box);
                const float added = u.getHalfSurfaceArea() - groups[i].box.getHalfSurfaceArea() -
                                    groups[j].box.getHalfSurfaceArea();
                if (added < best)
                {
                    best = added;
                    bi = i;
                    bj = j;
                }
            }
        const bool found = best < std::numeric_limits<float>::infinity();
        if (!(found && (best <= 0.f || groups.size() > budget)))
            break;
        groups[bi].box.enlargeToHoldAABBox(groups[bj].box);
        groups[bi].members.insert(groups[bi].members.end(), groups[bj].members.begin(),
                                  groups[bj].members.end());
        groups.erase(groups.begin() + (ptrdiff_t)bj);
    }
    if (groups.size() > budget)
    {
        splitByPlace(tris, 0, tris.size(), budget, groups_out);
        return;
    }
    for (Group& g : groups)
        groups_out.push_back(std::move(g.members));
}

} // namespace

void EmbreeAccel::buildDirectBlocks()
{
    // Triangles Embree would leave out (a non-finite corner) are left out here too.
    std::vector<PlacedTriangle> tris;
    for (size_t i = 0; i < mesh->triangles.size(); ++i)
    {
        const RayMeshTriangle& tri = mesh->triangles[i];
        PlacedTriangle t;
        t.box.setEmpty();
        t.index = (uint32_t)i;
        bool finite = true;
        for (int k = 0; k < 3; ++k)
        {
            const Vec3f& p = mesh->vertices[tri.vertex_indices[k]].pos;
            finite = finite && isFinite(p);
            t.box.enlargeToHoldPoint(Vec4f(p.x, p.y, p.z, 1.f));
        }
        if (!finite)
            continue;
        for (int a = 0; a < 3; ++a)
            t.centre[a] = 0.5f * (t.box.min.x[a] + t.box.max.x[a]);
        tris.push_back(t);
    }
    std::vector<std::vector<uint32_t>> groups;
    if (!tris.empty())
        groupByPlace(tris,
                     blocksFor(tris.size()) < MIN_BOXED_BLOCKS ? blocksFor(tris.size())
                                                               : MAX_DIRECT_BLOCKS,
                     groups);

    // The blocks of larger boxes first: a ray usually meets them, and their hits narrow the
    // search before the smaller blocks are reached.
    std::vector<AABBox> group_boxes(groups.size());
    std::vector<size_t> order(groups.size());
    for (size_t g = 0; g < groups.size(); ++g)
    {
        group_boxes[g].setEmpty();
        for (uint32_t i : groups[g])
            group_boxes[g].enlargeToHoldAABBox(tris[i].box);
        order[g] = g;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return group_boxes[a].getHalfSurfaceArea() > group_boxes[b].getHalfSurfaceArea();
    });

    direct_blocks.resize(groups.size());
    std::memset(static_cast<void*>(&block_boxes), 0, sizeof(BlockBoxes));
    for (size_t slot = 0; slot < groups.size(); ++slot)
    {
        const size_t g = order[slot];
        TriangleBlock& b = direct_blocks[slot];
        std::memset(static_cast<void*>(&b), 0, sizeof(TriangleBlock));
        const size_t count = groups[g].size();
        b.halves = count > 4 ? 2 : 1;
        for (size_t lane = 0; lane < count; ++lane)
        {
            const uint32_t i = tris[groups[g][lane]].index;
            b.index[lane] = i;
            const RayMeshTriangle& tri = mesh->triangles[i];
            const Vec3f* p[3];
            for (int k = 0; k < 3; ++k)
                p[k] = &mesh->vertices[tri.vertex_indices[k]].pos;
            for (int k = 0; k < 3; ++k)
            {
                b.p[k][0][lane] = p[k]->x;
                b.p[k][1][lane] = p[k]->y;
                b.p[k][2][lane] = p[k]->z;
            }
            const float e0[3] = {p[2]->x - p[0]->x, p[2]->y - p[0]->y, p[2]->z - p[0]->z};
            const float e1[3] = {p[0]->x - p[1]->x, p[0]->y - p[1]->y, p[0]->z - p[1]->z};
            b.n[0][lane] = e0[1] * e1[2] - e0[2] * e1[1];
            b.n[1][lane] = e0[2] * e1[0] - e0[0] * e1[2];
            b.n[2][lane] = e0[0] * e1[1] - e0[1] * e1[0];
        }
        // Grown by a share of the box's size and of its distance from the origin: far more
        // than the rounding of the box test and of the edge test near a boundary, and little
        // enough to leave the boxes tight.
        const AABBox& box = group_boxes[g];
        float extent = 0.f, magnitude = 0.f;
        for (int a = 0; a < 3; ++a)
        {
            extent = std::max(extent, box.max.x[a] - box.min.x[a]);
            magnitude =
                std::max(magnitude, std::max(std::fabs(box.min.x[a]), std::fabs(box.max.x[a])));
        }
        const float margin = 0x1p-10f * extent + 0x1p-16f * magnitude;
        for (int a = 0; a < 3; ++a)
        {
            block_boxes.lo[a][slot] = box.min.x[a] - margin;
            block_boxes.hi[a][slot] = box.max.x[a] + margin;
        }
    }
}

namespace
{

inline void fillRay(RTCRayHit& rh, const Vec4f& origin, const Vec4f& dir, float tnear, float tfar)
{
    rh.ray.org_x = origin.x[0];
    rh.ray.org_y = origin.x[1];
    rh.ray.org_z = origin.x[2];
    rh.ray.tnear = tnear;
    rh.ray.dir_x = dir.x[0];
    rh.ray.dir_y = dir.x[1];
    rh.ray.dir_z = dir.x[2];
    rh.ray.time = 0.f;
    rh.ray.tfar = tfar;
    rh.ray.mask = 0xFFFFFFFFu;
    rh.ray.id = 0;
    rh.ray.flags = 0;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.primID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
}

// Embree asserts (and so ends the process) on a ray with a non-finite or huge origin or
// direction, or a negative or NaN near distance. Such rays hit nothing here instead.
inline bool isTraceable(const Vec4f& origin, const Vec4f& dir, float tnear, float tfar)
{
    const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 large = _mm_set1_ps(1.8e18f);
    const __m128 ok = _mm_and_ps(_mm_cmple_ps(_mm_and_ps(origin.v, abs_mask), large),
                                 _mm_cmple_ps(_mm_and_ps(dir.v, abs_mask), large));
    return (_mm_movemask_ps(ok) & 7) == 7 && tnear >= 0 && tnear <= tfar && !(tfar != tfar);
}

} // namespace

double EmbreeAccel::traceRay(const Ray& ray, ThreadContext&, HitInfo& hitinfo_out,
                             double max_t) const
{
    if (!scene || !isTraceable(ray.origin, ray.unit_dir, ray.min_t, (float)max_t))
        return -1.0;
    if (!direct_blocks.empty())
        return wide_lanes ? traceDirectWide(ray, hitinfo_out, max_t)
                          : traceDirect(ray, hitinfo_out, max_t);
    return traceEmbree(ray, hitinfo_out, max_t);
}

// Kept out of traceRay, as the four-lane test is, so that traceRay needs no stack frame and
// passes each ray of a small mesh straight on to its test.
__attribute__((noinline)) double EmbreeAccel::traceEmbree(const Ray& ray, HitInfo& hitinfo_out,
                                                          double max_t) const
{
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    alignas(16) RTCRayHit rh;
    fillRay(rh, ray.origin, ray.unit_dir, ray.min_t, (float)max_t);
    rtcIntersect1(scene, &context, &rh);
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID)
        return -1.0;
    hitinfo_out.sub_elem_index = rh.hit.primID;
    hitinfo_out.sub_elem_coords = Vec2f(rh.hit.u, rh.hit.v);
    return rh.ray.tfar;
}

void EmbreeAccel::setWideLanes(bool wide)
{
    wide_lanes = wide && wideLanesAvailable();
}

namespace
{
inline __m128 dot3(__m128 ax, __m128 ay, __m128 az, __m128 bx, __m128 by, __m128 bz)
{
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(ax, bx), _mm_mul_ps(ay, by)), _mm_mul_ps(az, bz));
}

VESTRA_WIDE_LANES inline __m256 dot3(__m256 ax, __m256 ay, __m256 az, __m256 bx, __m256 by,
                                     __m256 bz)
{
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(ax, bx), _mm256_mul_ps(ay, by)),
                         _mm256_mul_ps(az, bz));
}

// dot(cross(e, s), d) for the edge e = b - a and s = a + b of corners a and b (relative to the
// ray origin). Swapping a and b negates e exactly and leaves s as it is, so the two triangles
// on an edge get exactly opposite values there, and a ray through the edge meets one of them:
// no ray slips between the triangles of a closed mesh.
inline __m128 edgeFunction(__m128 ax, __m128 ay, __m128 az, __m128 bx, __m128 by, __m128 bz,
                           __m128 dx, __m128 dy, __m128 dz)
{
    const __m128 ex = _mm_sub_ps(bx, ax), ey = _mm_sub_ps(by, ay), ez = _mm_sub_ps(bz, az);
    const __m128 sx = _mm_add_ps(ax, bx), sy = _mm_add_ps(ay, by), sz = _mm_add_ps(az, bz);
    const __m128 cx = _mm_sub_ps(_mm_mul_ps(ey, sz), _mm_mul_ps(ez, sy));
    const __m128 cy = _mm_sub_ps(_mm_mul_ps(ez, sx), _mm_mul_ps(ex, sz));
    const __m128 cz = _mm_sub_ps(_mm_mul_ps(ex, sy), _mm_mul_ps(ey, sx));
    return dot3(cx, cy, cz, dx, dy, dz);
}

// The same, eight lanes at a time.
VESTRA_WIDE_LANES inline __m256 edgeFunction(__m256 ax, __m256 ay, __m256 az, __m256 bx, __m256 by,
                                             __m256 bz, __m256 dx, __m256 dy, __m256 dz)
{
    const __m256 ex = _mm256_sub_ps(bx, ax), ey = _mm256_sub_ps(by, ay), ez = _mm256_sub_ps(bz, az);
    const __m256 sx = _mm256_add_ps(ax, bx), sy = _mm256_add_ps(ay, by), sz = _mm256_add_ps(az, bz);
    const __m256 cx = _mm256_sub_ps(_mm256_mul_ps(ey, sz), _mm256_mul_ps(ez, sy));
    const __m256 cy = _mm256_sub_ps(_mm256_mul_ps(ez, sx), _mm256_mul_ps(ex, sz));
    const __m256 cz = _mm256_sub_ps(_mm256_mul_ps(ex, sy), _mm256_mul_ps(ey, sx));
    return dot3(cx, cy, cz, dx, dy, dz);
}

// The nearest hit so far. Of equal distances the triangle of the lowest index wins, whatever
// the order the blocks are tested in.
struct NearestHit
{
    float t;
    bool found = false;
    uint32_t index = 0;
    float u = 0.f, v = 0.f;

    void take(int mask, const float* ts, const float* us, const float* vs, const float* sums,
              const uint32_t* indices)
    {
        for (; mask != 0; mask &= mask - 1)
        {
            const int lane = __builtin_ctz((unsigned)mask);
            if (!found || ts[lane] < t || (ts[lane] == t && indices[lane] < index))
            {
                found = true;
                t = ts[lane];
                index = indices[lane];
                const float r = 1.f / sums[lane];
                u = us[lane] * r;
                v = vs[lane] * r;
            }
        }
    }

    // Whether a block the ray enters at distance entry may hold a hit as near as this one; the
    // allowance covers the rounding of both distances.
    bool mayHoldNearer(float entry) const { return !(entry > t * (1.f + 0x1p-14f)); }

    double result(HitInfo& hitinfo_out) const
    {
        if (!found)
            return -1.0;
        hitinfo_out.sub_elem_index = index;
        hitinfo_out.sub_elem_coords = Vec2f(u, v);
        return t;
    }
};

// The slab test of a ray against four blocks' boxes: where the ray is within all three slabs,
// from distance 0 to max_t. The exit is moved out by a few ulps, so that the rounding of the
// products never cuts off a box the ray touches.
inline int blockBoxesHit(const float (*lo)[8], const float (*hi)[8], size_t first, __m128 ox,
                         __m128 oy, __m128 oz, __m128 rx, __m128 ry, __m128 rz, float max_t,
                         float* entries_out)
{
    const __m128 t0x = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(lo[0] + first), ox), rx);
    const __m128 t1x = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(hi[0] + first), ox), rx);
    const __m128 t0y = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(lo[1] + first), oy), ry);
    const __m128 t1y = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(hi[1] + first), oy), ry);
    const __m128 t0z = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(lo[2] + first), oz), rz);
    const __m128 t1z = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(hi[2] + first), oz), rz);
    const __m128 entry =
        _mm_max_ps(_mm_max_ps(_mm_min_ps(t0x, t1x), _mm_min_ps(t0y, t1y)),
                   _mm_max_ps(_mm_min_ps(t0z, t1z), _mm_setzero_ps()));
    const __m128 exit =
        _mm_min_ps(_mm_min_ps(_mm_max_ps(t0x, t1x), _mm_max_ps(t0y, t1y)),
                   _mm_min_ps(_mm_max_ps(t0z, t1z), _mm_set1_ps(max_t)));
    _mm_store_ps(entries_out + first, entry);
    return _mm_movemask_ps(_mm_cmple_ps(entry, _mm_mul_ps(exit, _mm_set1_ps(1.f + 0x1p-20f))));
}

// The same for eight blocks.
VESTRA_WIDE_LANES inline int blockBoxesHit(const float (*lo)[8], const float (*hi)[8], __m256 ox,
                                           __m256 oy, __m256 oz, __m256 rx, __m256 ry, __m256 rz,
                                           float max_t, float* entries_out)
{
    const __m256 t0x = _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(lo[0]), ox), rx);
    const __m256 t1x = _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(hi[0]), ox), rx);
    const __m256 t0y = _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(lo[1]), oy), ry);
    const __m256 t1y = _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(hi[1]), oy), ry);
    const __m256 t0z = _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(lo[2]), oz), rz);
    const __m256 t1z = _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(hi[2]), oz), rz);
    const __m256 entry =
        _mm256_max_ps(_mm256_max_ps(_mm256_min_ps(t0x, t1x), _mm256_min_ps(t0y, t1y)),
                      _mm256_max_ps(_mm256_min_ps(t0z, t1z), _mm256_setzero_ps()));
    const __m256 exit =
        _mm256_min_ps(_mm256_min_ps(_mm256_max_ps(t0x, t1x), _mm256_max_ps(t0y, t1y)),
                      _mm256_min_ps(_mm256_max_ps(t0z, t1z), _mm256_set1_ps(max_t)));
    _mm256_store_ps(entries_out, entry);
    return _mm256_movemask_ps(_mm256_cmp_ps(
        entry, _mm256_mul_ps(exit, _mm256_set1_ps(1.f + 0x1p-20f)), _CMP_LE_OS));
}

// The edge functions U (edge p2-p0), V (p0-p1), W (p1-p2) have one sign inside the triangle, and
// U, V over their sum are the barycentric coordinates of p1 and p2, as Embree gives them.
// Tests four triangles of block b from lane o on, narrowing nearest.
__attribute__((always_inline)) inline void
testTriangles(const EmbreeAccel::TriangleBlock& b, size_t o, __m128 ox, __m128 oy, __m128 oz,
              __m128 dx, __m128 dy, __m128 dz, __m128 t_near, NearestHit& nearest)
{
    const __m128 zero = _mm_setzero_ps();
    // The distance to each plane first: most triangles of a small mesh lie behind the ray or
    // beyond the nearest hit so far, and their edges need no test.
    const __m128 v0x = _mm_sub_ps(_mm_load_ps(b.p[0][0] + o), ox);
    const __m128 v0y = _mm_sub_ps(_mm_load_ps(b.p[0][1] + o), oy);
    const __m128 v0z = _mm_sub_ps(_mm_load_ps(b.p[0][2] + o), oz);
    const __m128 nx = _mm_load_ps(b.n[0] + o), ny = _mm_load_ps(b.n[1] + o),
                 nz = _mm_load_ps(b.n[2] + o);
    const __m128 den = dot3(nx, ny, nz, dx, dy, dz);
    const __m128 t = _mm_div_ps(dot3(nx, ny, nz, v0x, v0y, v0z), den);
    const __m128 in_range =
        _mm_and_ps(_mm_cmpneq_ps(den, zero),
                   _mm_and_ps(_mm_cmpge_ps(t, t_near), _mm_cmple_ps(t, _mm_set1_ps(nearest.t))));
    if (_mm_movemask_ps(in_range) == 0)
        return;
    const __m128 v1x = _mm_sub_ps(_mm_load_ps(b.p[1][0] + o), ox);
    const __m128 v1y = _mm_sub_ps(_mm_load_ps(b.p[1][1] + o), oy);
    const __m128 v1z = _mm_sub_ps(_mm_load_ps(b.p[1][2] + o), oz);
    const __m128 v2x = _mm_sub_ps(_mm_load_ps(b.p[2][0] + o), ox);
    const __m128 v2y = _mm_sub_ps(_mm_load_ps(b.p[2][1] + o), oy);
    const __m128 v2z = _mm_sub_ps(_mm_load_ps(b.p[2][2] + o), oz);
    const __m128 U = edgeFunction(v0x, v0y, v0z, v2x, v2y, v2z, dx, dy, dz);
    const __m128 V = edgeFunction(v1x, v1y, v1z, v0x, v0y, v0z, dx, dy, dz);
    const __m128 W = edgeFunction(v2x, v2y, v2z, v1x, v1y, v1z, dx, dy, dz);
    const __m128 lo = _mm_min_ps(U, _mm_min_ps(V, W));
    const __m128 hi = _mm_max_ps(U, _mm_max_ps(V, W));
    const __m128 inside = _mm_or_ps(_mm_cmpge_ps(lo, zero), _mm_cmple_ps(hi, zero));
    const __m128 sum = _mm_add_ps(U, _mm_add_ps(V, W));
    const __m128 valid = _mm_and_ps(in_range, _mm_and_ps(inside, _mm_cmpneq_ps(sum, zero)));
    const int mask = _mm_movemask_ps(valid);
    if (mask == 0)
        return;
    alignas(16) float ts[4], us[4], vs[4], sums[4];
    _mm_store_ps(ts, t);
    _mm_store_ps(us, U);
    _mm_store_ps(vs, V);
    _mm_store_ps(sums, sum);
    nearest.take(mask, ts, us, vs, sums, b.index + o);
}

// The same for the eight triangles of block b.
VESTRA_WIDE_LANES __attribute__((always_inline)) inline void
testTriangles(const EmbreeAccel::TriangleBlock& b, __m256 ox, __m256 oy, __m256 oz, __m256 dx,
              __m256 dy, __m256 dz, __m256 t_near, NearestHit& nearest)
{
    const __m256 zero = _mm256_setzero_ps();
    const __m256 v0x = _mm256_sub_ps(_mm256_load_ps(b.p[0][0]), ox);
    const __m256 v0y = _mm256_sub_ps(_mm256_load_ps(b.p[0][1]), oy);
    const __m256 v0z = _mm256_sub_ps(_mm256_load_ps(b.p[0][2]), oz);
    const __m256 nx = _mm256_load_ps(b.n[0]), ny = _mm256_load_ps(b.n[1]),
                 nz = _mm256_load_ps(b.n[2]);
    const __m256 den = dot3(nx, ny, nz, dx, dy, dz);
    const __m256 t = _mm256_div_ps(dot3(nx, ny, nz, v0x, v0y, v0z), den);
    const __m256 in_range =
        _mm256_and_ps(_mm256_cmp_ps(den, zero, _CMP_NEQ_UQ),
                      _mm256_and_ps(_mm256_cmp_ps(t, t_near, _CMP_GE_OS),
                                    _mm256_cmp_ps(t, _mm256_set1_ps(nearest.t), _CMP_LE_OS)));
    if (_mm256_movemask_ps(in_range) == 0)
        return;
    const __m256 v1x = _mm256_sub_ps(_mm256_load_ps(b.p[1][0]), ox);
    const __m256 v1y = _mm256_sub_ps(_mm256_load_ps(b.p[1][1]), oy);
    const __m256 v1z = _mm256_sub_ps(_mm256_load_ps(b.p[1][2]), oz);
    const __m256 v2x = _mm256_sub_ps(_mm256_load_ps(b.p[2][0]), ox);
    const __m256 v2y = _mm256_sub_ps(_mm256_load_ps(b.p[2][1]), oy);
    const __m256 v2z = _mm256_sub_ps(_mm256_load_ps(b.p[2][2]), oz);
    const __m256 U = edgeFunction(v0x, v0y, v0z, v2x, v2y, v2z, dx, dy, dz);
    const __m256 V = edgeFunction(v1x, v1y, v1z, v0x, v0y, v0z, dx, dy, dz);
    const __m256 W = edgeFunction(v2x, v2y, v2z, v1x, v1y, v1z, dx, dy, dz);
    const __m256 lo = _mm256_min_ps(U, _mm256_min_ps(V, W));
    const __m256 hi = _mm256_max_ps(U, _mm256_max_ps(V, W));
    const __m256 inside =
        _mm256_or_ps(_mm256_cmp_ps(lo, zero, _CMP_GE_OS), _mm256_cmp_ps(hi, zero, _CMP_LE_OS));
    const __m256 sum = _mm256_add_ps(U, _mm256_add_ps(V, W));
    const __m256 valid =
        _mm256_and_ps(in_range, _mm256_and_ps(inside, _mm256_cmp_ps(sum, zero, _CMP_NEQ_UQ)));
    const int mask = _mm256_movemask_ps(valid);
    if (mask == 0)
        return;
    alignas(32) float ts[8], us[8], vs[8], sums[8];
    _mm256_store_ps(ts, t);
    _mm256_store_ps(us, U);
    _mm256_store_ps(vs, V);
    _mm256_store_ps(sums, sum);
    nearest.take(mask, ts, us, vs, sums, b.index);
}

} // namespace

__attribute__((noinline)) double EmbreeAccel::traceDirect(const Ray& ray, HitInfo& hitinfo_out,
                                                          double max_t) const
{
    const __m128 ox = _mm_set1_ps(ray.origin.x[0]);
    const __m128 oy = _mm_set1_ps(ray.origin.x[1]);
    const __m128 oz = _mm_set1_ps(ray.origin.x[2]);
    const __m128 dx = _mm_set1_ps(ray.unit_dir.x[0]);
    const __m128 dy = _mm_set1_ps(ray.unit_dir.x[1]);
    const __m128 dz = _mm_set1_ps(ray.unit_dir.x[2]);
    const __m128 t_near = _mm_set1_ps(ray.min_t);
    NearestHit nearest;
    nearest.t = (float)max_t;
    const size_t num_blocks = direct_blocks.size();
    if (num_blocks < MIN_BOXED_BLOCKS)
    {
        for (const TriangleBlock& b : direct_blocks)
            for (uint32_t h = 0; h < b.halves; ++h)
                testTriangles(b, 4 * h, ox, oy, oz, dx, dy, dz, t_near, nearest);
        return nearest.result(hitinfo_out);
    }
    alignas(16) float entries[MAX_DIRECT_BLOCKS];
    const __m128 rx = _mm_set1_ps(ray.recip_unit_dir.x[0]);
    const __m128 ry = _mm_set1_ps(ray.recip_unit_dir.x[1]);
    const __m128 rz = _mm_set1_ps(ray.recip_unit_dir.x[2]);
    int hit = blockBoxesHit(block_boxes.lo, block_boxes.hi, 0, ox, oy, oz, rx, ry, rz, nearest.t,
                            entries);
    if (num_blocks > 4)
        hit |= blockBoxesHit(block_boxes.lo, block_boxes.hi, 4, ox, oy, oz, rx, ry, rz, nearest.t,
                             entries)
               << 4;
    for (hit &= (1 << num_blocks) - 1; hit != 0; hit &= hit - 1)
    {
        const int block = __builtin_ctz((unsigned)hit);
        if (!nearest.mayHoldNearer(entries[block]))
            continue;
        const TriangleBlock& b = direct_blocks[(size_t)block];
        for (uint32_t h = 0; h < b.halves; ++h)
            testTriangles(b, 4 * h, ox, oy, oz, dx, dy, dz, t_near, nearest);
    }
    return nearest.result(hitinfo_out);
}

// The same tests eight triangles (and eight boxes) at a time. Each lane computes what the
// four-lane test computes for it, and the blocks are taken in the same order, so the hits are
// the same to the last bit.
VESTRA_WIDE_LANES double EmbreeAccel::traceDirectWide(const Ray& ray, HitInfo& hitinfo_out,
                                                      double max_t) const
{
    const __m256 ox = _mm256_set1_ps(ray.origin.x[0]);
    const __m256 oy = _mm256_set1_ps(ray.origin.x[1]);
    const __m256 oz = _mm256_set1_ps(ray.origin.x[2]);
    const __m256 dx = _mm256_set1_ps(ray.unit_dir.x[0]);
    const __m256 dy = _mm256_set1_ps(ray.unit_dir.x[1]);
    const __m256 dz = _mm256_set1_ps(ray.unit_dir.x[2]);
    const __m256 t_near = _mm256_set1_ps(ray.min_t);
    NearestHit nearest;
    nearest.t = (float)max_t;
    const size_t num_blocks = direct_blocks.size();
    if (num_blocks < MIN_BOXED_BLOCKS)
    {
        for (const TriangleBlock& b : direct_blocks)
            testTriangles(b, ox, oy, oz, dx, dy, dz, t_near, nearest);
        return nearest.result(hitinfo_out);
    }
    alignas(32) float entries[MAX_DIRECT_BLOCKS];
    int hit = blockBoxesHit(block_boxes.lo, block_boxes.hi, ox, oy, oz,
                            _mm256_set1_ps(ray.recip_unit_dir.x[0]),
                            _mm256_set1_ps(ray.recip_unit_dir.x[1]),
                            _mm256_set1_ps(ray.recip_unit_dir.x[2]), nearest.t, entries);
    for (hit &= (1 << num_blocks) - 1; hit != 0; hit &= hit - 1)
    {
        const int block = __builtin_ctz((unsigned)hit);
        if (nearest.mayHoldNearer(entries[block]))
            testTriangles(direct_blocks[(size_t)block], ox, oy, oz, dx, dy, dz, t_near, nearest);
    }
    return nearest.result(hitinfo_out);
}

// Nearest-hit queries restarted from each hit. A restart that meets the triangle it starts on
// again (a grazing hit) moves on past it without listing it twice.
void EmbreeAccel::getAllHits(const Ray& ray, ThreadContext&,
                             std::vector<DistanceHitInfo>& hits_out) const
{
    hits_out.clear();
    if (!scene || !isTraceable(ray.origin, ray.unit_dir, ray.min_t, INFINITY))
        return;
    const size_t num_tris = mesh->triangles.size();
    // Each step moves the origin forward, but a step of zero length is possible in principle:
    // the step count is bounded as well as the record count.
    const size_t max_steps = 4 * num_tris + 16;
    const float inf = std::numeric_limits<float>::infinity();

    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    alignas(16) RTCRayHit rh;
    fillRay(rh, ray.origin, ray.unit_dir, ray.min_t, inf);
    float dist = 0.f;
    uint32_t prev_tri = RTC_INVALID_GEOMETRY_ID;
    for (size_t step = 0; step < max_steps; ++step)
    {
        rtcIntersect1(scene, &context, &rh);
        if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID)
            return;
        dist += rh.ray.tfar;
        const HitInfo hitinfo(Vec2f(rh.hit.u, rh.hit.v), rh.hit.primID);
        if (rh.hit.primID != prev_tri)
            hits_out.push_back(DistanceHitInfo(hitinfo, dist));
        if (hits_out.size() >= num_tris)
            return;

        Vec4f pos, N;
        float error;
        mesh->getPosAndGeomNormal(hitinfo, pos, error, N);
        const float cos_theta = std::fabs(N.x[0] * ray.unit_dir.x[0] + N.x[1] * ray.unit_dir.x[1] +
                                          N.x[2] * ray.unit_dir.x[2]);
        const float near = std::min(20.f, 1.f / cos_theta) * 4.f * error;
        prev_tri = rh.hit.primID;
        if (!isTraceable(pos, ray.unit_dir, near, inf))
            return;
        fillRay(rh, pos, ray.unit_dir, near, inf);
    }
}
