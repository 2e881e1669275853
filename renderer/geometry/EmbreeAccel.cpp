#include "renderer/geometry/EmbreeAccel.h"

#include "renderer/geometry/RayMesh.h"
#include "foundation/PrintOutput.h"

#include <embree3/rtcore.h>

#include <atomic>
#include <cmath>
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

EmbreeAccel::EmbreeAccel(const RayMesh* mesh_) : mesh(mesh_), scene(nullptr), memoryUsage(0)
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
