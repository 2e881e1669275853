#include "renderer/geometry/EmbreeAccel.h"

#include "renderer/geometry/RayMesh.h"
#include "foundation/PrintOutput.h"
#include "foundation/WideLanes.h"

#include <embree3/rtcore.h>
#include <immintrin.h>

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
    : mesh(mesh_), direct_halves(0), wide_lanes(wideLanesAvailable()), scene(nullptr),
      memoryUsage(0)
{
    bounds.setEmpty();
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
    direct_halves = 0;
    if (num_tris <= MAX_DIRECT_TRIANGLES)
    {
        direct_blocks.resize((num_tris + 7) / 8);
        direct_halves = (uint32_t)((num_tris + 3) / 4);
        for (TriangleBlock& b : direct_blocks)
            std::memset(static_cast<void*>(&b), 0, sizeof(TriangleBlock));
        for (size_t i = 0; i < num_tris; ++i)
        {
            TriangleBlock& b = direct_blocks[i / 8];
            const size_t lane = i % 8;
            b.index[lane] = (uint32_t)i;
            const RayMeshTriangle& tri = mesh->triangles[i];
            const Vec3f* p[3];
            for (int k = 0; k < 3; ++k)
                p[k] = &mesh->vertices[tri.vertex_indices[k]].pos;
            if (!(isFinite(*p[0]) && isFinite(*p[1]) && isFinite(*p[2])))
                continue; // stays a triangle of no area, as Embree leaves it out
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
    }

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

// The nearest hit so far, kept over the lanes of the blocks in lane order: a lane replaces it
// only when strictly nearer, so ties go to the first triangle.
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
            if (!found || ts[lane] < t)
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

    double result(HitInfo& hitinfo_out) const
    {
        if (!found)
            return -1.0;
        hitinfo_out.sub_elem_index = index;
        hitinfo_out.sub_elem_coords = Vec2f(u, v);
        return t;
    }
};
} // namespace

// The edge functions U (edge p2-p0), V (p0-p1), W (p1-p2) have one sign inside the triangle, and
// U, V over their sum are the barycentric coordinates of p1 and p2, as Embree gives them.
double EmbreeAccel::traceDirect(const Ray& ray, HitInfo& hitinfo_out, double max_t) const
{
    const __m128 ox = _mm_set1_ps(ray.origin.x[0]);
    const __m128 oy = _mm_set1_ps(ray.origin.x[1]);
    const __m128 oz = _mm_set1_ps(ray.origin.x[2]);
    const __m128 dx = _mm_set1_ps(ray.unit_dir.x[0]);
    const __m128 dy = _mm_set1_ps(ray.unit_dir.x[1]);
    const __m128 dz = _mm_set1_ps(ray.unit_dir.x[2]);
    const __m128 zero = _mm_setzero_ps();
    const __m128 t_near = _mm_set1_ps(ray.min_t);
    NearestHit nearest;
    nearest.t = (float)max_t;
    for (uint32_t h = 0; h < direct_halves; ++h)
    {
        const TriangleBlock& b = direct_blocks[h / 2];
        const size_t o = 4 * (h % 2);
        // The distance to each plane first: most triangles of a small mesh lie behind the ray
        // or beyond the nearest hit so far, and their edges need no test.
        const __m128 v0x = _mm_sub_ps(_mm_load_ps(b.p[0][0] + o), ox);
        const __m128 v0y = _mm_sub_ps(_mm_load_ps(b.p[0][1] + o), oy);
        const __m128 v0z = _mm_sub_ps(_mm_load_ps(b.p[0][2] + o), oz);
        const __m128 nx = _mm_load_ps(b.n[0] + o), ny = _mm_load_ps(b.n[1] + o),
                     nz = _mm_load_ps(b.n[2] + o);
        const __m128 den = dot3(nx, ny, nz, dx, dy, dz);
        const __m128 t = _mm_div_ps(dot3(nx, ny, nz, v0x, v0y, v0z), den);
        const __m128 in_range = _mm_and_ps(
            _mm_cmpneq_ps(den, zero),
            _mm_and_ps(_mm_cmpge_ps(t, t_near), _mm_cmple_ps(t, _mm_set1_ps(nearest.t))));
        if (_mm_movemask_ps(in_range) == 0)
            continue;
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
            continue;
        alignas(16) float ts[4], us[4], vs[4], sums[4];
        _mm_store_ps(ts, t);
        _mm_store_ps(us, U);
        _mm_store_ps(vs, V);
        _mm_store_ps(sums, sum);
        nearest.take(mask, ts, us, vs, sums, b.index + o);
    }
    return nearest.result(hitinfo_out);
}

// The same tests eight triangles at a time. Each lane computes what the four-lane test computes
// for it, and the lanes are taken in the same order, so the hits are the same to the last bit.
VESTRA_WIDE_LANES double EmbreeAccel::traceDirectWide(const Ray& ray, HitInfo& hitinfo_out,
                                                      double max_t) const
{
    const __m256 ox = _mm256_set1_ps(ray.origin.x[0]);
    const __m256 oy = _mm256_set1_ps(ray.origin.x[1]);
    const __m256 oz = _mm256_set1_ps(ray.origin.x[2]);
    const __m256 dx = _mm256_set1_ps(ray.unit_dir.x[0]);
    const __m256 dy = _mm256_set1_ps(ray.unit_dir.x[1]);
    const __m256 dz = _mm256_set1_ps(ray.unit_dir.x[2]);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 t_near = _mm256_set1_ps(ray.min_t);
    NearestHit nearest;
    nearest.t = (float)max_t;
    for (const TriangleBlock& b : direct_blocks)
    {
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
            continue;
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
            continue;
        alignas(32) float ts[8], us[8], vs[8], sums[8];
        _mm256_store_ps(ts, t);
        _mm256_store_ps(us, U);
        _mm256_store_ps(vs, V);
        _mm256_store_ps(sums, sum);
        nearest.take(mask, ts, us, vs, sums, b.index);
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
