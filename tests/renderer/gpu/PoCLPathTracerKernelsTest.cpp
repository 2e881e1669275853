// The GPU path tracer's kernels launched one at a time on PoCL's CPU device: the ray traversal
// against the CPU port of the GPU traversal over a two-level scene, and the pixel filter over
// splats the test writes.
#include "renderer/gpu/OpenCLBuffer.h"
#include "renderer/gpu/OpenCLProgramBuild.h"
#include "renderer/gpu/OpenCLSceneData.h"
#include "renderer/opencl/OpenCLCommandQueue.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLKernel.h"
#include "renderer/opencl/OpenCLProgram.h"
#include "renderer/shaders/HashedName.h"
#include "tests/renderer/geometry/MeshTestSupport.h"
#include "tests/renderer/gpu/GPUGeometryFixture.h"
#include "tests/renderer/gpu/GPUSceneTestSupport.h"
#include "tests/renderer/gpu/GPUSceneTraversal.h"
#include "tests/renderer/opencl/OpenCLTestSupport.h"
#include "tests/renderer/world/ObjectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{

// The path state's fields the tests read and write (260 bytes per path).
constexpr size_t kPathBytes = 260;
constexpr size_t kOrigin = 0, kDir = 12, kTime = 88, kState = 108, kFlags = 124, kHitT = 128,
                 kHitObject = 132, kHitSlot = 136, kShadowPending = 148 + 13 * 4;
constexpr int32_t kStateTrace = 1, kStateEscaped = 3;
constexpr size_t kQueueCapacity = 4194304;

template <class T> void put(std::vector<unsigned char>& bytes, size_t offset, T value)
{
    std::memcpy(&bytes[offset], &value, sizeof(T));
}
template <class T> T get(const std::vector<unsigned char>& bytes, size_t offset)
{
    T value;
    std::memcpy(&value, &bytes[offset], sizeof(T));
    return value;
}

class PoCLPathTracerKernels : public OpenCLTestSupport::PoCLTest
{
protected:
    void SetUp() override
    {
        OpenCLTestSupport::PoCLTest::SetUp();
        queue = new OpenCLCommandQueue(context, device->device_id, false);
    }

    void TearDown() override
    {
        for (OpenCLBuffer* b : buffers)
        {
            b->free(*cl);
            delete b;
        }
    }

    // A device buffer holding the bytes (at least 4, so that an empty array is a valid buffer).
    cl_mem buffer(const void* data, size_t size)
    {
        std::vector<unsigned char> zeros(std::max<size_t>(size, 4), 0);
        if (data != nullptr && size != 0)
            std::memcpy(zeros.data(), data, size);
        OpenCLBuffer* b = new OpenCLBuffer();
        buffers.push_back(b);
        b->allocFrom(*cl, context->getHandle(), zeros.data(), zeros.size(), CL_MEM_READ_WRITE);
        return b->mem;
    }

    template <class T> std::vector<T> read(cl_mem mem, size_t count)
    {
        std::vector<T> out(count);
        EXPECT_EQ(cl->clEnqueueReadBuffer(queue->getCommandQueue(), mem, CL_TRUE, 0,
                                          count * sizeof(T), out.data(), 0, nullptr, nullptr),
                  CL_SUCCESS);
        return out;
    }

    RefPtr<OpenCLProgram> mainProgram(const OpenCLSceneData& scene)
    {
        std::string log;
        const std::vector<RefPtr<OpenCLDevice>> devices{RefPtr<OpenCLDevice>(device)};
        return buildOpenCLProgram(*cl, mainProgramSource(scene), context->getHandle(), devices,
                                  mainProgramOptions(scene, classifyEnvEmitter(nullptr)), log);
    }

    GPUSceneTest::FixtureResources resources;
    RefPtr<OpenCLCommandQueue> queue;
    std::vector<OpenCLBuffer*> buffers;
};

RefPtr<Object> placed(const RefPtr<Geometry>& mesh, const Vec4f& translation, const Vec4f& rotation,
                      float scale)
{
    return objtest::makeObject(mesh, {objtest::plainMaterial()},
                               objtest::diagonal(scale, scale, scale),
                               {TransformPath::KeyFrame(translation, rotation, 0.0)});
}

// 10^4 random rays through a scene of an icosphere, a rotated and scaled instance of it, a
// triangle soup and a grid: the kernel finds the port's triangle (the same mesh triangle, through
// the slots' canonical index) at its distance, and misses where the port misses.
TEST_F(PoCLPathTracerKernels, RayTraversalFindsTheCPUPortsHitsOverTheTwoLevelHierarchy)
{
    gpugeometry::GPUWorld gpu;
    RefPtr<Geometry> sphere(meshtest::icosphere(3).release());
    RefPtr<Geometry> soup(meshtest::soup(300, 11).release());
    RefPtr<Geometry> grid(meshtest::grid(20).release());
    const float h = std::sqrt(0.5f);
    gpu.world.addObject(placed(sphere, Vec4f(0, 0, 0, 0), Vec4f(0, 0, 0, 1), 1.f));
    gpu.world.addObject(placed(sphere, Vec4f(2.5f, 0.5f, 0, 0), Vec4f(0, 0, h, h), 0.7f));
    gpu.world.addObject(placed(soup, Vec4f(-2, 1, 0.5f, 0), Vec4f(h, 0, 0, h), 1.2f));
    gpu.world.addObject(placed(grid, Vec4f(0, -2, -1, 0), Vec4f(0, h, 0, h), 0.2f));
    std::unique_ptr<OpenCLSceneData> scene = gpu.convert(true);
    scene->base_dir = resources.dir();
    ASSERT_EQ(scene->mesh_objects.size(), 4u);
    const RefPtr<OpenCLProgram> program = mainProgram(*scene);

    const uint32_t n = 10000;
    std::vector<unsigned char> paths(n * kPathBytes, 0);
    std::vector<std::array<float, 6>> rays(n);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    std::normal_distribution<float> g(0.f, 1.f);
    for (uint32_t i = 0; i < n; ++i)
    {
        float d[3] = {g(rng), g(rng), g(rng)};
        const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        rays[i] = {4.f * u(rng), 4.f * u(rng), 4.f * u(rng), d[0] / len, d[1] / len, d[2] / len};
        for (int k = 0; k < 3; ++k)
        {
            put<float>(paths, i * kPathBytes + kOrigin + 4 * k, rays[i][k]);
            put<float>(paths, i * kPathBytes + kDir + 4 * k, rays[i][3 + k]);
        }
        put<float>(paths, i * kPathBytes + kTime, 0.f);
        put<uint32_t>(paths, i * kPathBytes + kFlags, 0u);
        put<int32_t>(paths, i * kPathBytes + kState, kStateTrace);
        put<float>(paths, i * kPathBytes + kShadowPending, 0.f);
    }
    // The ray queue (queue 0) holds every path; a second queue follows it.
    std::vector<uint32_t> queues(2 * kQueueCapacity, 0);
    for (uint32_t i = 0; i < n; ++i)
        queues[i] = i;
    const uint32_t counts[2] = {n, 0};
    // No material types: every hit's kernel index lies past the queues, so a hit path stops.
    const std::vector<int32_t> refs(7 * 64, 0);
    std::vector<unsigned char> constants(1232, 0);
    put<int32_t>(constants, 1056, 1); // one layer

    OpenCLKernel kernel(*program, hashedName("rayTracingKernel"), device->device_id, false);
    const cl_mem path_buffer = buffer(paths.data(), paths.size());
    kernel.appendArgBuffer(buffer(scene->bvh_nodes.data(), scene->bvh_nodes.size() * 64));
    kernel.appendArgBuffer(buffer(scene->mesh_objects.data(), scene->mesh_objects.size() * 192));
    kernel.appendArgBuffer(buffer(nullptr, 0));
    kernel.appendArgBuffer(buffer(scene->triangles.data(), scene->triangles.size() * 48));
    kernel.appendArgBuffer(buffer(refs.data(), refs.size() * 4));
    kernel.appendArgBuffer(buffer(nullptr, 0));
    kernel.appendArgBuffer(path_buffer);
    kernel.appendArgBuffer(buffer(nullptr, n * 8 * 4));
    kernel.appendArgBuffer(buffer(constants.data(), constants.size()));
    kernel.appendArgBuffer(buffer(queues.data(), queues.size() * 4));
    kernel.appendArgBuffer(buffer(counts, sizeof(counts)));
    kernel.launchKernel(queue->getCommandQueue(), n);
    const std::vector<unsigned char> out = read<unsigned char>(path_buffer, paths.size());

    int hits = 0, mismatches = 0, distance_errors = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        const float o[3] = {rays[i][0], rays[i][1], rays[i][2]};
        const float d[3] = {rays[i][3], rays[i][4], rays[i][5]};
        const GPUSceneTraversal::Hit port = GPUSceneTraversal::trace(*scene, o, d, 0.f, INFINITY);
        const int32_t state = get<int32_t>(out, i * kPathBytes + kState);
        if (port.hit != (state != kStateEscaped))
        {
            ++mismatches;
            continue;
        }
        if (!port.hit)
            continue;
        ++hits;
        const uint32_t slot = get<uint32_t>(out, i * kPathBytes + kHitSlot);
        uint32_t canonical;
        std::memcpy(&canonical, scene->triangles[slot].bytes + 12, 4);
        if (get<uint32_t>(out, i * kPathBytes + kHitObject) != port.mesh_object ||
            canonical != port.canonical)
            ++mismatches;
        else if (std::fabs(get<float>(out, i * kPathBytes + kHitT) - port.t) >
                 1e-5f * std::max(port.t, 1.f))
            ++distance_errors;
    }
    // Single precision against the port's double determinant: rays grazing a shared edge or a
    // silhouette may go either way (about 1e-6 of rays come that close; the limit allows a few).
    EXPECT_LE(mismatches, 3) << hits << " hits";
    EXPECT_EQ(distance_errors, 0);
    EXPECT_GT(hits, int(n / 10));
}

// The filter over one tile of 4 x 4 pixels and 3 samples per pixel, whose splats the test writes.
struct FilterCase
{
    const char* name;
    int path;               // the one path with a value, or -1 for all paths (1, 1, 1, 1)
    float value[4];
    float clamp;
    float expected_total[4];
};

TEST_F(PoCLPathTracerKernels, TheFilterSpreadsEachPathOverItsNeighboursAndKeepsItsTotal)
{
    gpugeometry::GPUWorld gpu;
    std::unique_ptr<OpenCLSceneData> scene = gpu.convert();
    scene->base_dir = resources.dir();
    const RefPtr<OpenCLProgram> program = mainProgram(*scene);
    const int size = 4, spp = 3, paths = size * size * spp, bw = size + 2;
    // Random sample values: the film positions within each pixel come from them.
    std::vector<float> qmc(spp * 21200); // the sets the tile's pixels take
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u01(0.f, 0.999f);
    for (float& v : qmc)
        v = u01(rng);
    const cl_mem qmc_buffer = buffer(qmc.data(), qmc.size() * 4);

    const FilterCase cases[] = {
        {"every path one", -1, {1, 1, 1, 1}, 1e35f, {48, 48, 48, 48}},
        {"a corner pixel's path", 1, {2, 3, 4, 1}, 1e35f, {2, 3, 4, 1}},
        {"an inner pixel's path", 3 * (1 * size + 2) + 2, {0.5f, 0.25f, 1, 0}, 1e35f, {0.5f, 0.25f, 1, 0}},
        {"a clamped path", 3 * (2 * size + 1), {10, 5, 2, 1}, 2.f, {2, 1, 0.4f, 1}},
    };
    for (const FilterCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<float> splats(4 * paths, 0.f);
        for (int p = 0; p < paths; ++p)
            if (c.path < 0 || p == c.path)
                for (int k = 0; k < 4; ++k)
                    splats[4 * p + k] = c.value[k];
        // One layer: the tile's paths come first in the layer's splats.
        const cl_mem splat_buffer = buffer(splats.data(), splats.size() * 4);
        const cl_mem bucket = buffer(nullptr, bw * bw * 16);
        OpenCLKernel kernel(*program, hashedName("filtering_kernel"), device->device_id, false);
        // A tile at (8, 4) of a 20 x 12 image: its margin lies inside the image.
        const int32_t x0 = 8, y0 = 4;
        kernel.setKernelArgInt(0, x0 - 1);
        kernel.setKernelArgInt(1, y0 - 1);
        kernel.setKernelArgInt(2, 20);
        kernel.setKernelArgInt(3, 12);
        kernel.setKernelArgInt(4, 9);
        kernel.setKernelArgFloat(5, c.clamp);
        kernel.setKernelArgInt(6, 1);
        kernel.setKernelArgBuffer(7, qmc_buffer);
        kernel.setKernelArgBuffer(8, splat_buffer);
        kernel.setKernelArgBuffer(9, bucket);
        kernel.setKernelArgInt(10, spp);
        kernel.setKernelArgInt(11, size);
        kernel.setKernelArgInt(12, 0);
        kernel.setKernelArgInt(13, spp);
        const size_t global[2] = {size_t(bw), size_t(bw)};
        ASSERT_EQ(cl->clEnqueueNDRangeKernel(queue->getCommandQueue(), kernel.getKernel(), 2,
                                             nullptr, global, nullptr, 0, nullptr, nullptr),
                  CL_SUCCESS);
        const std::vector<float> out = read<float>(bucket, bw * bw * 4);
        double total[4] = {0, 0, 0, 0};
        for (int i = 0; i < bw * bw; ++i)
            for (int k = 0; k < 4; ++k)
            {
                total[k] += out[4 * i + k];
                EXPECT_GE(out[4 * i + k], 0.f);
            }
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(total[k], c.expected_total[k], 1e-5 * std::max(1.f, c.expected_total[k]));
        if (c.path >= 0)
        {
            // Only the pixel of the path and its neighbours receive anything.
            const int pix = c.path / spp, px = pix % size + 1, py = pix / size + 1;
            for (int by = 0; by < bw; ++by)
                for (int bx = 0; bx < bw; ++bx)
                    if (std::abs(bx - px) > 1 || std::abs(by - py) > 1)
                        for (int k = 0; k < 4; ++k)
                            EXPECT_EQ(out[4 * (by * bw + bx) + k], 0.f) << bx << "," << by;
            // Its own pixel gets the largest share (a tent of radius 1 about the film position).
            float own = out[4 * (py * bw + px) + 2], largest = 0.f;
            for (int i = 0; i < bw * bw; ++i)
                largest = std::max(largest, out[4 * i + 2]);
            EXPECT_EQ(own, largest);
        }
    }
}

} // namespace
