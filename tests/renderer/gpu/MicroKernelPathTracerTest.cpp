// The GPU path tracer's host side: its buffers, constant block, launches, pass accounting and
// failures, driven on PoCL's CPU device with stand-in kernels of the kernel table's names and
// arguments, through an entry table that records kernel creations, launches and buffer creations
// and fails chosen calls.
#include "renderer/gpu/OpenCLMicroKernelPathTracer.h"

#include "foundation/ErrorMessage.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"
#include "graphics/ImageMap.h"
#include "renderer/camera/Aperture.h"
#include "renderer/camera/OrthographicCamera.h"
#include "renderer/camera/ThinLensCamera.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/gpu/OpenCLSceneData.h"
#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/lights/MapEnvEmitter.h"
#include "renderer/lights/SkyLight.h"
#include "foundation/PlatformUtils.h"
#include "renderer/textures/TexCoordGenerators.h"
#include "api/scene/Rotation.h"
#include "graphics/Half.h"
#include "renderer/opencl/OpenCLCommandQueue.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLKernel.h"
#include "renderer/opencl/OpenCLProgram.h"
#include "renderer/opencl/OpenCLProgramHandle.h"
#include "renderer/opencl/OpenCLProgramTable.h"
#include "renderer/shaders/HashedName.h"
#include "renderer/shaders/ObsResources.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/spectra/ColourMatching.h"
#include "renderer/world/World.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/opencl/OpenCLTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstring>
#include <thread>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

using namespace OpenCLTestSupport;

namespace
{

// ---- What the entry table records and fails ----

struct Recorder
{
    std::mutex mutex;
    std::map<cl_kernel, std::string> kernel_names; // by handle, the plain names
    std::vector<std::pair<std::string, size_t>> launches; // plain name, work items
    std::vector<std::vector<int32_t>> filter_args;        // per filtering launch: args 0-4, 10-13
    std::map<cl_kernel, std::map<cl_uint, int32_t>> int_args;
    int buffers_created = 0;
    std::string failing_launch; // plain kernel name
    bool failing_write = false;
    bool failing_read = false;
};
Recorder* recorder = nullptr;
OpenCLEntryPoints real;

const char* const kKernelNames[] = {
    "QMC_kernel", "filtering_kernel", "sampleCameraKernel", "rayTracingKernel",
    "envEmissionKernel", "splatKernel", "initQueueNumItemsKernel", "compactToRayTraceQueueKernel",
    "clearRayToTraceQueueKernel", "clearRayHitMaterialQueueKernel", "materialScatterKernel_0",
    "evalMaterialTransmittanceKernel_0"};

std::string plainName(const char* hashed)
{
    for (const char* name : kKernelNames)
        if (hashedName(name) == hashed)
            return name;
    return hashed;
}

cl_kernel CL_API_CALL recordedCreateKernel(cl_program program, const char* name, cl_int* error)
{
    cl_kernel kernel = real.clCreateKernel(program, name, error);
    if (kernel && recorder)
    {
        std::lock_guard<std::mutex> lock(recorder->mutex);
        recorder->kernel_names[kernel] = plainName(name);
    }
    return kernel;
}

cl_int CL_API_CALL recordedSetKernelArg(cl_kernel kernel, cl_uint index, size_t size,
                                        const void* value)
{
    if (recorder && size == 4 && value)
    {
        std::lock_guard<std::mutex> lock(recorder->mutex);
        int32_t v;
        std::memcpy(&v, value, 4);
        recorder->int_args[kernel][index] = v;
    }
    return real.clSetKernelArg(kernel, index, size, value);
}

cl_int CL_API_CALL recordedLaunch(cl_command_queue queue, cl_kernel kernel, cl_uint dims,
                                  const size_t* offset, const size_t* global, const size_t* local,
                                  cl_uint num_events, const cl_event* events, cl_event* event)
{
    if (recorder)
    {
        std::lock_guard<std::mutex> lock(recorder->mutex);
        const std::string name = recorder->kernel_names[kernel];
        if (name == recorder->failing_launch)
            return CL_OUT_OF_RESOURCES;
        size_t items = 1;
        for (cl_uint d = 0; d < dims; ++d)
            items *= global[d];
        recorder->launches.emplace_back(name, items);
        if (name == "filtering_kernel")
        {
            std::map<cl_uint, int32_t>& a = recorder->int_args[kernel];
            recorder->filter_args.push_back(
                {a[0], a[1], a[2], a[3], a[4], a[10], a[11], a[12], a[13]});
        }
    }
    return real.clEnqueueNDRangeKernel(queue, kernel, dims, offset, global, local, num_events,
                                       events, event);
}

cl_mem CL_API_CALL recordedCreateBuffer(cl_context context, cl_mem_flags flags, size_t size,
                                        void* host, cl_int* error)
{
    cl_mem mem = real.clCreateBuffer(context, flags, size, host, error);
    if (mem && recorder)
    {
        std::lock_guard<std::mutex> lock(recorder->mutex);
        ++recorder->buffers_created;
    }
    return mem;
}

cl_int CL_API_CALL recordedWrite(cl_command_queue queue, cl_mem buffer, cl_bool blocking,
                                 size_t offset, size_t size, const void* data, cl_uint num_events,
                                 const cl_event* events, cl_event* event)
{
    if (recorder && recorder->failing_write)
        return CL_OUT_OF_HOST_MEMORY;
    return real.clEnqueueWriteBuffer(queue, buffer, blocking, offset, size, data, num_events,
                                     events, event);
}

cl_int CL_API_CALL recordedRead(cl_command_queue queue, cl_mem buffer, cl_bool blocking,
                                size_t offset, size_t size, void* data, cl_uint num_events,
                                const cl_event* events, cl_event* event)
{
    if (recorder && recorder->failing_read)
        return CL_OUT_OF_RESOURCES;
    return real.clEnqueueReadBuffer(queue, buffer, blocking, offset, size, data, num_events,
                                    events, event);
}

OpenCLEntryPoints recordingEntryPoints()
{
    real = linkedOpenCLEntryPoints();
    OpenCLEntryPoints e = real;
    e.clCreateKernel = recordedCreateKernel;
    e.clSetKernelArg = recordedSetKernelArg;
    e.clEnqueueNDRangeKernel = recordedLaunch;
    e.clCreateBuffer = recordedCreateBuffer;
    e.clEnqueueWriteBuffer = recordedWrite;
    e.clEnqueueReadBuffer = recordedRead;
    return e;
}

// ---- Stand-in kernels ----

// Every kernel of the main program with its arguments. The filter writes, for each interior
// pixel of the bucket and layer l, (s, (l + 1) s, s, s / 2) with s the launch's samples, and
// zeros in the margin: every image pixel then holds the pass's samples per pixel once.
const char* const kMainSource = R"(
__kernel void $QMC_kernel(uint pass, __global const uint* dirs, __global const uint* scrambles,
	__global float* out) {}
__kernel void $sampleCameraKernel(__global const float* kf, __global const float* qmc,
	__global const $GPUSceneConstants* c, __global const float* env, __global uchar* ps,
	__global float* pr, __global uint* q, __global uint* qc, __global const int* rects,
	int num_rects, int x0, int y0, int spp, int tile, int sample_offset, int samples) {}
__kernel void $rayTracingKernel(__global const float* nodes, __global const float* objects,
	__global const float* kf, __global const float* tris, __global const uchar* refs,
	__global const uchar* mat, __global uchar* ps, __global float* pr,
	__global const $GPUSceneConstants* c, __global uint* q, __global uint* qc) {}
__kernel void $envEmissionKernel(__global const float* qmc, __global const $GPUSceneConstants* c,
	__global const float* env, __global uchar* ps, __global float* pr, __global uint* q,
	__global uint* qc, int x0, int y0, int spp, int tile, int sample_offset, int samples) {}
__kernel void $splatKernel(__global const float* qmc, __global const $GPUSceneConstants* c,
	__global float* splats, __global uchar* ps, __global float* pr, __global uint* q,
	__global uint* qc, int x0, int y0, int spp, int tile, int sample_offset, int samples) {}
__kernel void $initQueueNumItemsKernel(__global uint* qc) {}
__kernel void $compactToRayTraceQueueKernel(__global uchar* ps, __global uint* q,
	__global uint* qc) {}
__kernel void $clearRayToTraceQueueKernel(__global uint* qc) {}
__kernel void $clearRayHitMaterialQueueKernel(__global uint* qc) {}
__kernel void $filtering_kernel(int x0, int y0, int width, int height, int seed, float clamp,
	int layers, __global const float* qmc, __global const float* splats, __global float* bucket,
	int spp, int tile, int sample_offset, int samples)
{
	const int edge = tile + 2;
	const int bx = get_global_id(0), by = get_global_id(1);
	const bool margin = bx == 0 || by == 0 || bx == edge - 1 || by == edge - 1;
	const float s = margin ? 0.0f : (float)samples;
	for (int l = 0; l < layers; ++l)
	{
		__global float* p = bucket + ((by * edge + bx) * layers + l) * 4;
		p[0] = s;
		p[1] = (l + 1) * s;
		p[2] = s;
		p[3] = 0.5f * s;
	}
}
)";

const char* const kMaterialSource = R"(
__kernel void $materialScatterKernel_0(__global const float* a0, __global const float* a1,
	__global const float* a2, __global const float* a3, __global const float* a4,
	__global const float* a5, __global const float* a6, __global const uchar* a7,
	__global const uchar* a8, __global const float* a9, __global const uchar* a10,
	__global const float* a11, __global const float* a12, __global const float* a13,
	__global const float* a14, __global const uint* a15, __global const uint* a16,
	__global const uint* a17, __global uchar* a18, __global float* a19, __global uint* a20,
	__global uint* a21, int entry, int x0, int y0, int spp, int tile, int sample_offset,
	int samples) {}
__kernel void $evalMaterialTransmittanceKernel_0(__global const float* a0, __global const float* a1,
	__global const float* a2, __global const float* a3, __global const float* a4,
	__global const float* a5, __global const float* a6, __global const uchar* a7,
	__global const uchar* a8, __global const float* a9, __global const uchar* a10,
	__global const float* a11, __global const float* a12, __global const float* a13,
	__global const float* a14, __global const uint* a15, __global const uint* a16,
	__global const uint* a17, __global uchar* a18, __global uint* a19, __global uint* a20,
	int queue, int x0, int y0, int spp, int tile, int sample_offset, int samples) {}
)";

std::string layoutHeader()
{
    std::string text;
    FileUtils::readEntireFile(VESTRA_GPU_LAYOUTS_HEADER, text);
    return text;
}

std::string expanded(const std::string& text)
{
    std::map<std::string, std::string> seen;
    return expandHashedNameMarks(text, seen);
}

RefPtr<ThreadMessage> passDoneMaker(int32_t pass, uint64_t change_count);

// The pass-done messages the tracer made, in order.
class PassDone : public ThreadMessage
{
public:
    PassDone(int32_t pass_, uint64_t change_count_) : pass(pass_), change_count(change_count_) {}
    std::string className() const override { return "PassDone"; }
    const int32_t pass;
    const uint64_t change_count;
};

RefPtr<ThreadMessage> passDoneMaker(int32_t pass, uint64_t change_count)
{
    return new PassDone(pass, change_count);
}

// ---- The fixture ----

// A world with a thin-lens camera and a uniform environment of radiance 2 (scale 1.5), its GPU
// record without geometry and one material type with a transmittance kernel, the stand-in
// programs in a program table, a 64 x 64 film with margin 1 in 32-pixel tiles, and the tracer.
class PoCLMicroKernelTracer : public testing::Test
{
protected:
    void SetUp() override
    {
        SobolTestSupport::ensureLoaded();
        recorder = &record;
        cl = enumeratePoCL(recordingEntryPoints());
        ASSERT_TRUE(cl.nonNull());
        device = findPoCLDevice(*cl);
        context = new OpenCLContext(cl, device->platform_id);

        TransformPath::KeyFrameArray frames;
        frames.resize(1);
        frames[0] = TransformPath::KeyFrame(0.0, Vec4f(0, -5, 0, 0), Vec4f(0, 0, 0, 1));
        world.setCamera(new ThinLensCamera(frames, Vec3d(0, 0, 1), Vec3d(0, 1, 0), false,
                                           new CircularAperture(RefPtr<Map2D>(), tasks), 0.001,
                                           5, 0.036, 0.024, 0.036, 0.024, 0.05, 0.01, "", 0, 0,
                                           false, false));
        world.setEnvEmitter(new IsotropicEnvEmitter(new UniformSpectrum(2.f), 0));
        world.env_scale = 1.5f;
        scene.reset(new OpenCLSceneData(&world, &settings, "", "", ""));
        RefPtr<MaterialKernelInfo> type = new MaterialKernelInfo();
        type->name = "diffuse_generic";
        type->has_transmittance_kernel = 1;
        scene->material_types.push_back(type);
        scene->material_kernel_infos[type->name] = type;

        std::string log;
        const std::vector<RefPtr<OpenCLDevice>> devices{RefPtr<OpenCLDevice>(device)};
        main_program = buildOpenCLProgram(*cl, expanded(layoutHeader() + kMainSource),
                                          context->getHandle(), devices, "", log);
        material_program = buildOpenCLProgram(*cl, expanded(kMaterialSource),
                                              context->getHandle(), devices, "", log);
        table.setMainProgram(device->platform_id, new OpenCLProgramHandle("main", main_program));
        table.resize(1);
        table.setGenericProgram(0, device->platform_id,
                                new OpenCLProgramHandle(type->name, material_program), true);

        settings.gpu_max_depth = 4;
        film.reset(new MasterBuffer(66, 66, 1, 64, 64, 1, 1, {"L0"}, true, {}, true, false, 16,
                                    false));
        film->previewScale = 1;
        film->tileEdge = 32;
        film->passSamplesPerPixel = 2;
        film->passCounter = 1;
        film->scene_sequence = 7;
        film->clearTileQueue(); // the film queued a tile of its own size
    }

    void TearDown() override
    {
        tracer = nullptr;
        recorder = nullptr;
    }

    void makeTracer(int32_t seed = 1)
    {
        tracer = new OpenCLMicroKernelPathTracer(*context, *device, *scene, table, seed, settings,
                                                 PlatformUtils::getResourceDirectoryPath(), &sink,
                                                 passDoneMaker);
    }

    void initialise()
    {
        if (tracer.isNull())
            makeTracer();
        tracer->initialise(world.objects, log, *film);
    }

    // Renders tiles until the queue is empty; the samples rendered.
    uint64_t renderAllTiles()
    {
        uint64_t samples = 0;
        for (int guard = 0; guard < 1000 && film->getTileQueue().size() != 0; ++guard)
            samples += tracer->renderPass(log);
        EXPECT_EQ(film->getTileQueue().size(), 0u);
        return samples;
    }

    // The error texts and pass-done messages posted since message_start.
    std::vector<std::string> errors()
    {
        std::vector<std::string> texts;
        const std::vector<RefPtr<ThreadMessage>> all = sink.messages();
        for (size_t i = message_start; i < all.size(); ++i)
            if (const ErrorMessage* e = dynamic_cast<const ErrorMessage*>(all[i].getPointer()))
                texts.push_back(e->getMessage());
        return texts;
    }

    std::vector<RefPtr<PassDone>> passesDone()
    {
        std::vector<RefPtr<PassDone>> done;
        const std::vector<RefPtr<ThreadMessage>> all = sink.messages();
        for (size_t i = message_start; i < all.size(); ++i)
            if (PassDone* p = dynamic_cast<PassDone*>(all[i].getPointer()))
                done.push_back(RefPtr<PassDone>(p));
        return done;
    }

    size_t countLaunches(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(record.mutex);
        size_t n = 0;
        for (const auto& l : record.launches)
            n += l.first == name ? 1 : 0;
        return n;
    }

    void clearLaunches()
    {
        std::lock_guard<std::mutex> lock(record.mutex);
        record.launches.clear();
        record.filter_args.clear();
    }

    Recorder record;
    RefPtr<OpenCL> cl;
    OpenCLDevice* device = nullptr;
    RefPtr<OpenCLContext> context;
    TaskManager tasks{1};
    World world;
    RendererSettings settings;
    std::unique_ptr<OpenCLSceneData> scene;
    OpenCLProgramTable table;
    RefPtr<OpenCLProgram> main_program, material_program;
    std::unique_ptr<MasterBuffer> film;
    CollectingSink sink;
    size_t message_start = 0;
    BufferedPrintOutput log;
    RefPtr<OpenCLMicroKernelPathTracer> tracer;
};

// ---- Pure host logic ----

TEST(MicroKernelTileSplit, LaunchesCoverEverySampleWithinThePathsInFlight)
{
    struct Case
    {
        uint32_t tile, spp;
        uint64_t paths;
        std::vector<std::pair<uint32_t, uint32_t>> expected; // offset, samples
    };
    const Case cases[] = {
        {32, 2, 1048576, {{0, 2}}},                  // fits at once
        {1024, 1, 1048576, {{0, 1}}},                // the largest tile at one sample
        {128, 64, 1048576, {{0, 64}}},               // exactly the paths in flight
        {128, 100, 1048576, {{0, 64}, {64, 36}}},    // a shorter last launch
        {256, 48, 1048576, {{0, 16}, {16, 16}, {32, 16}}},
        {1024, 2, 1048576, {{0, 1}, {1, 1}}},
        {2048, 1, 1048576, {}},                      // one sample of the tile does not fit
        {32, 0, 1048576, {}},
    };
    for (const Case& c : cases)
    {
        const std::vector<TileLaunch> launches = splitTileSamples(c.tile, c.spp, c.paths);
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (const TileLaunch& l : launches)
        {
            EXPECT_LE((uint64_t)c.tile * c.tile * l.samples, c.paths);
            got.emplace_back(l.sample_offset, l.samples);
        }
        EXPECT_EQ(got, c.expected) << "tile " << c.tile << ", spp " << c.spp;
    }
}

// A bucket whose entry (bx, by, layer l) holds (1000 l + 100 + bx, by, l, 10 by + bx): each image
// pixel then shows which bucket pixel reached it.
std::vector<float> codedBucket(int32_t size, int32_t margin, uint32_t layers)
{
    const int32_t edge = size + 2 * margin;
    std::vector<float> bucket((size_t)edge * edge * layers * 4);
    for (int32_t by = 0; by < edge; ++by)
        for (int32_t bx = 0; bx < edge; ++bx)
            for (uint32_t l = 0; l < layers; ++l)
            {
                float* p = &bucket[(((size_t)by * edge + bx) * layers + l) * 4];
                p[0] = 1000.f * l + 100.f + bx;
                p[1] = (float)by;
                p[2] = (float)l;
                p[3] = 10.f * by + bx;
            }
    return bucket;
}

TEST(MicroKernelBucket, AddsTheInImagePartOfTileAndMarginToEveryLayerAndTheAlpha)
{
    // A 10 x 8 pass image in tiles of 4 with margin 1: interior, corner and edge tiles.
    struct Case
    {
        const char* what;
        int32_t x0, y0;
        int32_t rx0, ry0, rx1, ry1; // the image rectangle that receives values
    };
    const Case cases[] = {
        {"first tile: no left or top margin", 0, 0, 0, 0, 5, 5},
        {"interior tile: margins on every side", 4, 0, 3, 0, 9, 5},
        {"right edge: cut at the width", 8, 4, 7, 3, 10, 8},
        {"bottom edge: cut at the height", 0, 4, 0, 3, 5, 8},
    };
    const int32_t size = 4, margin = 1;
    const uint32_t layers = 2;
    for (const Case& c : cases)
    {
        MasterBuffer film(10, 8, layers, 8, 6, 1, 1, {"a", "b"}, true, {}, true, false, 16, false);
        ASSERT_EQ(film.getLayerBuffers().preview_layers[0].image.width(), 10u);
        ASSERT_EQ(film.getLayerBuffers().preview_alpha.width(), 10u);
        const std::vector<float> bucket = codedBucket(size, margin, layers);
        ASSERT_TRUE(accumulateBucket(bucket.data(), c.x0, c.y0, size, margin, layers, film));
        const LayerBuffers& b = film.getLayerBuffers();
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 10; ++x)
            {
                const bool inside = x >= c.rx0 && x < c.rx1 && y >= c.ry0 && y < c.ry1;
                const int32_t bx = x - (c.x0 - margin), by = y - (c.y0 - margin);
                for (uint32_t l = 0; l < layers; ++l)
                {
                    const Colour3f& p = b.preview_layers[l].image.getPixel(x, y);
                    const Colour3f want =
                        inside ? Colour3f(1000.f * l + 100.f + bx, (float)by, (float)l)
                               : Colour3f(0, 0, 0);
                    ASSERT_EQ(p.r, want.r) << c.what << " at " << x << "," << y << " layer " << l;
                    ASSERT_EQ(p.g, want.g) << c.what << " at " << x << "," << y;
                    ASSERT_EQ(p.b, want.b) << c.what << " at " << x << "," << y;
                }
                const float alpha = b.preview_alpha.getData()[y * 10 + x];
                ASSERT_EQ(alpha, inside ? 10.f * by + bx : 0.f) << c.what << " at " << x << "," << y;
            }
    }
}

TEST(MicroKernelBucket, AddsToWhatThePassAlreadyHoldsAndNeedsPassLayers)
{
    MasterBuffer film(6, 6, 1, 4, 4, 1, 1, {"a"}, true, {}, false, false, 16, false);
    const std::vector<float> bucket = codedBucket(4, 1, 1);
    ASSERT_TRUE(accumulateBucket(bucket.data(), 0, 0, 4, 1, 1, film));
    ASSERT_TRUE(accumulateBucket(bucket.data(), 0, 0, 4, 1, 1, film));
    // Pixel (2, 3) is bucket pixel (3, 4) both times; the film keeps no alpha.
    EXPECT_EQ(film.getLayerBuffers().preview_layers[0].image.getPixel(2, 3).r, 2 * 103.f);
    EXPECT_EQ(film.getLayerBuffers().preview_alpha.getDataSize(), 0u);

    MasterBuffer no_pass(6, 6, 1, 4, 4, 1, 1, {"a"}, false, {}, false, false, 16, false);
    EXPECT_FALSE(accumulateBucket(bucket.data(), 0, 0, 4, 1, 1, no_pass));
}

// ---- The shared layout ----

// The kernels' form of the structs, compiled by PoCL, has the C++ offsets field by field.
class PoCLMicroKernelLayout : public PoCLTest
{
};

TEST_F(PoCLMicroKernelLayout, KernelsSeeTheConstantBlockAtTheHostsOffsets)
{
    std::string body;
    std::vector<size_t> expected;
    auto field = [&](const std::string& type, const char* name, size_t offset) {
        body += "\tout[" + std::to_string(expected.size()) + "] = (uint)__builtin_offsetof(" +
                type + ", " + name + ");\n";
        expected.push_back(offset);
    };
#define VESTRA_ENV_FIELD(type, name, count, offset)                                                \
    field("$EnvParams", #name, offsetof(EnvParams, name));
#define VESTRA_CONSTANTS_FIELD(type, name, count, offset)                                          \
    field("$GPUSceneConstants", #name, offsetof(GPUSceneConstants, name));
#include "renderer/gpu/GPUSceneConstantsFields.def"
#undef VESTRA_ENV_FIELD
#undef VESTRA_CONSTANTS_FIELD
    body += "\tout[" + std::to_string(expected.size()) + "] = sizeof($GPUSceneConstants);\n";
    expected.push_back(1232);
    body += "\tout[" + std::to_string(expected.size()) + "] = sizeof($EnvParams);\n";
    expected.push_back(144);
    const std::string source =
        layoutHeader() + "__kernel void offsets(__global uint* out)\n{\n" + body + "}\n";
    std::string build_log;
    RefPtr<OpenCLProgram> program =
        buildOpenCLProgram(*cl, expanded(source), context->getHandle(),
                           {RefPtr<OpenCLDevice>(device)}, "", build_log);
    ASSERT_TRUE(program.nonNull()) << build_log;
    OpenCLKernel kernel(*program, "offsets", device->device_id, false);
    CheckedBuffer out(*cl, context->getHandle(), expected.size(), 0xFFFFFFFFu);
    kernel.setKernelArgBuffer(0, out.get());
    OpenCLCommandQueue queue(context, device->device_id, false);
    kernel.launchKernel(queue.getCommandQueue(), 1);
    const std::vector<uint32_t> got = out.read(queue.getCommandQueue());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(got[i], expected[i]) << "value " << i;
}

// ---- The tracer on PoCL ----

// One pass over the film: every tile is taken, rendered and counted once, each pixel holds the
// pass's samples from the stand-in filter, and one pass-done message carries the pass number
// and the film's change count.
TEST_F(PoCLMicroKernelTracer, APassRendersEveryTileOnceAndEndsWithOneMessage)
{
    initialise();
    ASSERT_TRUE(tracer->isInitialised());
    film->buildTileQueue();
    ASSERT_EQ(film->getTileCount(), 9); // 66 x 66 in tiles of 32
    EXPECT_EQ(renderAllTiles(), 9u * 32 * 32 * 2);
    EXPECT_EQ(errors(), std::vector<std::string>());
    const std::vector<RefPtr<PassDone>> done = passesDone();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]->pass, 0);
    EXPECT_EQ(done[0]->change_count, 7u);
    EXPECT_EQ(film->getTileCount(), 0);
    const LayerBuffers& b = film->getLayerBuffers();
    for (uint32_t y = 0; y < 66; ++y)
        for (uint32_t x = 0; x < 66; ++x)
        {
            ASSERT_EQ(b.preview_layers[0].image.getPixel(x, y).r, 2.f) << x << "," << y;
            ASSERT_EQ(b.preview_alpha.getData()[y * 66 + x], 1.f) << x << "," << y;
        }
    // The sample values are made once per pass, not per tile.
    EXPECT_EQ(countLaunches("QMC_kernel"), 1u);
    EXPECT_EQ(countLaunches("filtering_kernel"), 9u);
}

// The launch sequence of a tile and its bounce loop: twice the GPU depth at full resolution, the
// depth itself while the preview is coarse.
TEST_F(PoCLMicroKernelTracer, BounceLoopRunsTwiceTheDepthAtFullResolutionAndTheDepthWhenCoarse)
{
    initialise();
    for (uint32_t scale : {1u, 2u})
    {
        clearLaunches();
        film->previewScale = scale;
        film->buildTileQueue();
        ASSERT_GT(tracer->renderPass(log), 0u);
        const int iterations = scale == 1 ? 8 : 4;
        std::vector<std::pair<std::string, size_t>> expected;
        const size_t n = 32 * 32 * 2;
        if (scale == 1)
            expected.emplace_back("QMC_kernel", 0);
        expected.emplace_back("initQueueNumItemsKernel", 1);
        expected.emplace_back("sampleCameraKernel", n);
        for (int i = 0; i < iterations; ++i)
        {
            expected.emplace_back("compactToRayTraceQueueKernel", n);
            expected.emplace_back("rayTracingKernel", n);
            expected.emplace_back("clearRayToTraceQueueKernel", 1);
            expected.emplace_back("materialScatterKernel_0", n);
            expected.emplace_back("evalMaterialTransmittanceKernel_0", n);
            expected.emplace_back("clearRayHitMaterialQueueKernel", 1);
        }
        expected.emplace_back("envEmissionKernel", n);
        expected.emplace_back("splatKernel", n);
        expected.emplace_back("filtering_kernel", 34 * 34);
        std::vector<std::pair<std::string, size_t>> got;
        {
            std::lock_guard<std::mutex> lock(record.mutex);
            got = record.launches;
        }
        // The QMC launch is rounded up to the work-group multiple: only its presence is compared.
        if (!got.empty() && got[0].first == "QMC_kernel")
        {
            EXPECT_GE(got[0].second, 2u * 21200);
            got[0].second = 0;
        }
        EXPECT_EQ(got, expected) << "preview scale " << scale;
        film->clearTileQueue();
    }
}

// A tile of more paths than are in flight runs as several launches over subsets of its samples;
// the filter learns each subset, and the pixels still receive every sample once.
TEST_F(PoCLMicroKernelTracer, ATileOfTooManyPathsRunsAsLaunchesOverItsSamples)
{
    settings.gpu_max_depth = 1;
    initialise();
    film->tileEdge = 128;
    film->passSamplesPerPixel = 100;
    film->buildTileQueue();
    ASSERT_EQ(film->getTileCount(), 1);
    EXPECT_EQ(tracer->renderPass(log), 128u * 128 * 100);
    EXPECT_TRUE(errors().empty());
    std::vector<std::vector<int32_t>> filters;
    {
        std::lock_guard<std::mutex> lock(record.mutex);
        filters = record.filter_args;
        for (const auto& l : record.launches)
        {
            if (l.first != "QMC_kernel")
            {
                EXPECT_LE(l.second, MicroKernelLimits::kNumPaths) << l.first;
            }
        }
    }
    // x0 - margin, y0 - margin, width, height, seed; spp, tile, first sample, samples.
    const std::vector<std::vector<int32_t>> expected = {{-1, -1, 66, 66, 1, 100, 128, 0, 64},
                                                        {-1, -1, 66, 66, 1, 100, 128, 64, 36}};
    EXPECT_EQ(filters, expected);
    EXPECT_EQ(film->getLayerBuffers().preview_layers[0].image.getPixel(65, 65).r, 100.f);
    EXPECT_EQ(passesDone().size(), 1u);
}

// Passes of more samples than the sample sets are refused: an error stops the render and the
// pass still ends.
TEST_F(PoCLMicroKernelTracer, MoreThan256SamplesPerPixelAreRefused)
{
    initialise();
    film->tileEdge = 16;
    film->passSamplesPerPixel = 257;
    film->buildTileQueue();
    const int64_t tiles = film->getTileCount();
    EXPECT_EQ(renderAllTiles(), 0u);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0], "Exception while advancing OpenCL PT on device '" + device->name +
                               "': A GPU pass of 257 samples per pixel exceeds the 256 sample "
                               "sets of the device.");
    EXPECT_EQ(countLaunches("filtering_kernel"), 0u);
    EXPECT_EQ(passesDone().size(), 1u);
    EXPECT_GT(tiles, 1);
}

// Failures of a launch, a write and the read-back, each injected through the entry table: the
// message names the call, the render is stopped by one error, later tiles are still taken and
// counted without device work, and the pass ends.
TEST_F(PoCLMicroKernelTracer, AFailingLaunchWriteOrReadStopsTheRenderAndThePassStillEnds)
{
    struct Case
    {
        const char* failing_launch;
        bool write, read;
        std::string message;
    };
    const Case cases[] = {
        {"rayTracingKernel", false, false,
         "clEnqueueNDRangeKernel failed for kernel '" + hashedName("rayTracingKernel") + "'"},
        {"QMC_kernel", false, false, "clEnqueueNDRangeKernel failed: CL_OUT_OF_RESOURCES"},
        {"filtering_kernel", false, false,
         "clEnqueueNDRangeKernel failed for filtering kernel: CL_OUT_OF_RESOURCES"},
        {"", true, false, "clEnqueueWriteBuffer failed: CL_OUT_OF_HOST_MEMORY"},
        {"", false, true, "clEnqueueReadBuffer failed reading bucket: CL_OUT_OF_RESOURCES"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        tracer = nullptr;
        message_start = sink.messages().size();
        makeTracer();
        initialise();
        // The write fails where the pass image changed size: the constant block is re-sent.
        film->setPreviewScale(c.write ? 2 : 1);
        {
            std::lock_guard<std::mutex> lock(record.mutex);
            record.failing_launch = c.failing_launch;
            record.failing_write = c.write;
            record.failing_read = c.read;
        }
        film->buildTileQueue();
        EXPECT_EQ(renderAllTiles(), 0u);
        {
            std::lock_guard<std::mutex> lock(record.mutex);
            record.failing_launch.clear();
            record.failing_write = record.failing_read = false;
        }
        EXPECT_TRUE(tracer->hasFailed());
        const std::vector<std::string> texts = errors();
        ASSERT_EQ(texts.size(), 1u);
        const std::string head =
            "Exception while advancing OpenCL PT on device '" + device->name + "': ";
        EXPECT_EQ(texts[0].substr(0, head.size() + c.message.size()), head + c.message);
        EXPECT_EQ(passesDone().size(), 1u);
        EXPECT_EQ(film->getTileCount(), 0);
        // A failed tracer does no more device work.
        clearLaunches();
        film->buildTileQueue();
        EXPECT_EQ(renderAllTiles(), 0u);
        EXPECT_EQ(countLaunches("filtering_kernel") + countLaunches("sampleCameraKernel"), 0u);
        EXPECT_EQ(passesDone().size(), 2u);
    }
}

// Tiles outside every render region launch nothing but count towards the pass's end; the one
// message comes also when the last tile is such a tile.
TEST_F(PoCLMicroKernelTracer, TilesOutsideTheRegionsLaunchNothingAndTheLastOneStillEndsThePass)
{
    // Image pixels 2..9 of the 64 x 64 image: buffer pixels 3..10 with the margin of 1, all in
    // the first tile; the last tile of the queue lies outside.
    world.settings.render_regions = {PixelRegion{2, 2, 10, 10}};
    initialise();
    EXPECT_EQ(tracer->getRegionPixelRects(), (std::vector<int32_t>{3, 3, 11, 11}));
    film->buildTileQueue();
    EXPECT_EQ(renderAllTiles(), 32u * 32 * 2);
    EXPECT_EQ(countLaunches("filtering_kernel"), 1u);
    EXPECT_EQ(passesDone().size(), 1u);
    EXPECT_TRUE(errors().empty());
    // The kernel got the one rectangle.
    EXPECT_EQ(tracer->getConstants()->image_width, 66);
}

TEST_F(PoCLMicroKernelTracer, AnUpdateOfUnchangedSizesCreatesNoBuffer)
{
    initialise();
    int before;
    {
        std::lock_guard<std::mutex> lock(record.mutex);
        before = record.buffers_created;
    }
    // Without geometry, materials, textures, regions or lights only the work buffers, the tables of
    // the sample values, the constant block with its staging copy and the environment data exist.
    EXPECT_EQ(before, 12);
    scene->env_changed = 1;
    scene->camera_update_flags = 1;
    tracer->initialiseOrUpdate(log);
    tracer->initialiseOrUpdate(log);
    EXPECT_TRUE(errors().empty());
    {
        std::lock_guard<std::mutex> lock(record.mutex);
        EXPECT_EQ(record.buffers_created, before);
    }
    // A full reset creates them again.
    tracer->markForReinitialisation();
    tracer->initialiseOrUpdate(log);
    EXPECT_TRUE(tracer->isInitialised());
    std::lock_guard<std::mutex> lock(record.mutex);
    EXPECT_EQ(record.buffers_created, 2 * before);
}

// A live material edit: the first pass with a specialised program switches to it, an update
// after its invalidation falls back to the generic kernel, and the next pass takes the new one.
TEST_F(PoCLMicroKernelTracer, ALiveMaterialEditFallsBackToTheGenericKernelThenTakesTheNewOne)
{
    initialise();
    film->buildTileQueue();
    ASSERT_GT(tracer->renderPass(log), 0u);
    EXPECT_FALSE(tracer->usesSpecialisedKernel(0));
    table.setSpecialisedProgram(0, device->platform_id,
                                new OpenCLProgramHandle("diffuse_generic", material_program));
    ASSERT_GT(tracer->renderPass(log), 0u);
    EXPECT_TRUE(tracer->usesSpecialisedKernel(0));
    table.invalidateSpecialisedPrograms("diffuse_generic");
    tracer->initialiseOrUpdate(log);
    EXPECT_FALSE(tracer->usesSpecialisedKernel(0));
    ASSERT_GT(tracer->renderPass(log), 0u); // the invalid program is not taken again
    EXPECT_FALSE(tracer->usesSpecialisedKernel(0));
    table.setSpecialisedProgram(0, device->platform_id,
                                new OpenCLProgramHandle("diffuse_generic", material_program));
    ASSERT_GT(tracer->renderPass(log), 0u);
    EXPECT_TRUE(tracer->usesSpecialisedKernel(0));
    EXPECT_TRUE(errors().empty());
}

TEST_F(PoCLMicroKernelTracer, SeedZeroGivesZeroScramblesAnotherSeedTheMersenneTwisterSequence)
{
    makeTracer(0);
    for (uint32_t i = 0; i < MicroKernelLimits::kQMCDimensions; ++i)
        ASSERT_EQ(tracer->getDimensionScrambles()[i], 0u) << i;
    // MT19937 of seed 5489: the reference implementation's first and 10000th outputs.
    makeTracer(5489);
    EXPECT_EQ(tracer->getDimensionScrambles()[0], 3499211612u);
    EXPECT_EQ(tracer->getDimensionScrambles()[9999], 4123659995u);
}

TEST_F(PoCLMicroKernelTracer, ASixteenBitTextureIsRefused)
{
    RefPtr<ImageMapUInt16> map = new ImageMapUInt16(2, 2, 3);
    scene->texture_uploads.emplace_back(RefPtr<Map2D>(map.getPointer()), 0);
    scene->texture_data_size = 12;
    makeTracer();
    try
    {
        tracer->initialise(world.objects, log, *film);
        FAIL() << "initialised";
    }
    catch (const Vestra::Exception& e)
    {
        EXPECT_EQ(e.what(), "OpenCL rendering: Texture format not supported.");
    }
    // Through the per-thread renderer's reset it reaches the user as an error.
    tracer->markForReinitialisation();
    tracer->initialiseOrUpdate(log);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0],
              "GPU path tracing initialisation failed: OpenCL rendering: Texture format not "
              "supported.");
    EXPECT_FALSE(tracer->isInitialised());
}

// The constant block for the fixture's camera, environment and film, field by field.
TEST_F(PoCLMicroKernelTracer, TheConstantBlockHoldsTheCameraEnvironmentAndFilm)
{
    initialise();
    const GPUSceneConstants& c = *tracer->getConstants();
    struct Field
    {
        const char* name;
        double got, want;
    };
    const float sensor_w = 0.036f, sensor_h = 0.024f;
    const Field fields[] = {
        {"camera_to_world[3] (x translation)", c.camera_to_world[3], 0.0},
        {"camera_to_world[7] (y translation)", c.camera_to_world[7], -5.0},
        {"camera_to_world[15]", c.camera_to_world[15], 1.0},
        {"lens_centre[3]", c.lens_centre[3], 1.0},
        {"sensor_centre[1]", c.sensor_centre[1], -0.05},
        {"sensor_width (with the margin)", c.sensor_width, sensor_w * 66.f / 64.f},
        {"sensor_height (with the margin)", c.sensor_height, sensor_h * 66.f / 64.f},
        {"sensor_to_lens_dist", c.sensor_to_lens_dist, 0.05},
        {"exposure_duration", c.exposure_duration, 0.01},
        {"lens_radius", c.lens_radius, 0.001},
        {"lens_diameter", c.lens_diameter, 0.002},
        {"focus_distance", c.focus_distance, 5.0},
        {"focus_sensor_ratio", c.focus_sensor_ratio, 100.0},
        {"four_lens_radius_sq", c.four_lens_radius_sq, 4e-6},
        {"vignetting", (double)c.vignetting, 1.0},
        {"sensor_r_recip_av_F[0] without alpha", c.sensor_r_recip_av_F[0], 0.0},
        {"recip_av_aperture_factor without alpha", c.recip_av_aperture_factor, 1.0},
        {"aperture word 1 (circular)", (double)c.aperture_words[0], 1.0},
        {"aperture word 2 (no obstacle map)", (double)c.aperture_words[1], 0.0},
        {"cie_xyz[1] (y-bar at 380 nm)", c.cie_xyz[1], cieXYZTable()[1]},
        {"cie_xyz[191]", c.cie_xyz[191], cieXYZTable()[191]},
        {"image_width", (double)c.image_width, 66.0},
        {"image_height", (double)c.image_height, 66.0},
        {"rng_seed", (double)c.rng_seed, 1.0},
        {"num_light_refs", (double)c.num_light_refs, 0.0},
        {"num_layers", (double)c.num_layers, 1.0},
        {"env_kind (uniform)", (double)c.env_kind, 0.0},
        {"env radiance[0] (2 x scale 1.5)", c.env.radiance[0], 3.0},
        {"env radiance[7]", c.env.radiance[7], 3.0},
        {"render_foreground_alpha", (double)c.render_foreground_alpha, 0.0},
    };
    for (const Field& f : fields)
        EXPECT_NEAR(f.got, f.want, 1e-6 * std::max(1.0, std::abs(f.want))) << f.name;
    uint32_t half;
    const float h = 0.5f;
    std::memcpy(&half, &h, 4);
    EXPECT_EQ(c.aperture_words[2], half);
}

TEST_F(PoCLMicroKernelTracer, AfterReleaseNoPassRendersAndTheMaximumContributionFollowsTheSetter)
{
    initialise();
    tracer->setMaxContribution(3.f);
    EXPECT_EQ(tracer->getMaxContribution(), 3.f);
    tracer->setRealtime(true);
    tracer->releaseGPUResources();
    EXPECT_FALSE(tracer->isInitialised());
    film->buildTileQueue();
    EXPECT_EQ(renderAllTiles(), 0u);
    EXPECT_EQ(countLaunches("filtering_kernel"), 0u);
    EXPECT_EQ(passesDone().size(), 1u);
}

// A map environment: kind 1, its texels after the 20 reserved floats (floats as they are, halves
// packed two per float, 8-bit values converted), then its sampling tables, and the map's fields.
TEST_F(PoCLMicroKernelTracer, AnEnvironmentMapUploadsItsTexelsAndSamplingTables)
{
    const uint32_t w = 16, h = 8;
    struct Case
    {
        const char* what;
        RefPtr<Map2D> map;
        size_t texel_floats;
    };
    RefPtr<ImageMapFloat> f(new ImageMapFloat(w, h, 3));
    RefPtr<ImageMapHalf> hm(new ImageMapHalf(w, h, 3));
    RefPtr<ImageMapUInt8> b(new ImageMapUInt8(w, h, 1));
    for (uint32_t i = 0; i < w * h; ++i)
    {
        for (int c = 0; c < 3; ++c)
        {
            f->getData()[3 * i + c] = (float)(i + c);
            hm->getData()[3 * i + c] = half((float)(c + 1));
        }
        b->getData()[i] = (unsigned char)(i % 256);
    }
    const Case cases[] = {{"float", RefPtr<Map2D>(f.getPointer()), w * h * 3},
                          {"half", RefPtr<Map2D>(hm.getPointer()), w * h * 3 / 2},
                          {"8-bit, one channel", RefPtr<Map2D>(b.getPointer()), w * h * 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const MaterialTexture tex(c.map,
                                  new SphericalTexCoordGenerator(Vestra::Reference<Vestra::Rotation>(
                                      new Vestra::MatrixRotation())),
                                  0.f, 1.f, 0.f, 1.f, 0);
        RefPtr<MapEnvEmitter> env(new MapEnvEmitter(new UniformSpectrum(0.5f), tex, 0));
        env->prepare(log, tasks);
        world.setEnvEmitter(env.getPointer());
        tracer = nullptr;
        makeTracer();
        initialise();
        const GPUSceneConstants& k = *tracer->getConstants();
        EXPECT_EQ(k.env_kind, 1);
        EXPECT_EQ(k.env.table_dims[0], w);
        EXPECT_EQ(k.env.table_dims[1], h);
        EXPECT_EQ(k.env.table_dims[2], 3u);
        EXPECT_EQ(k.env.radiance[3], 0.5f * 1.5f);
        EXPECT_EQ(k.env.sum_params[0], 0u);
        uint32_t one;
        const float one_f = 1.f;
        std::memcpy(&one, &one_f, 4);
        EXPECT_EQ(k.env.sum_params[1], one);
        const uint32_t rows = k.env.table_1d_length, row_length = k.env.table_2d_row_length;
        EXPECT_GE(rows, 2u);
        EXPECT_GE(row_length, 2u);
        const std::vector<float>& data = tracer->getEnvData();
        const size_t texels = 65536 + 20;
        ASSERT_EQ(data.size(), texels + c.texel_floats + rows + (size_t)(rows - 1) * row_length);
        if (c.map.getPointer() == f.getPointer())
        {
            EXPECT_EQ(data[texels + 3 * 5 + 2], 7.f); // texel 5, blue
        }
        else if (c.map.getPointer() == hm.getPointer())
        {
            uint16_t bits[2];
            std::memcpy(bits, &data[texels], 4);
            EXPECT_EQ(bits[0], half(1.f).bits());
            EXPECT_EQ(bits[1], half(2.f).bits());
        }
        else
        {
            EXPECT_EQ(data[texels + 3 * 9 + 1], b->getPixelValue(9, 0, 0)); // the one channel
        }
        // The marginal's table is cumulative: it starts at 0 and ends at 1.
        EXPECT_EQ(data[texels + c.texel_floats], 0.f);
        EXPECT_NEAR(data[texels + c.texel_floats + rows - 1], 1.f, 1e-6);
        EXPECT_TRUE(errors().empty());
    }
}

// A sky light becomes a sky model of its sun and layers, said once per initialisation and not on
// an update; the sun's fields and the sky table's dimensions reach the constant block.
TEST_F(PoCLMicroKernelTracer, ASkyLightIsConvertedToASkyModelOncePerInitialisation)
{
    world.setEnvEmitter(new SkyLight(0.3, 0.2, 0.9, false, true, log, 2, 2.0, 1));
    initialise();
    const std::string said =
        "Converting original sky model to captured-simulation for GPU rendering.";
    EXPECT_EQ(std::count(log.msgs.begin(), log.msgs.end(), said), 1);
    const GPUSceneConstants& c = *tracer->getConstants();
    EXPECT_EQ(c.env_kind, 2);
    EXPECT_EQ(c.env_sun_layer, 1);
    EXPECT_EQ(c.env_sky_layer, 2);
    EXPECT_EQ(c.num_layers, 3);
    EXPECT_GT(c.env.table_dims[0] * c.env.table_dims[1] * c.env.table_dims[2], 0u);
    const float n = std::sqrt(0.3f * 0.3f + 0.2f * 0.2f + 0.9f * 0.9f);
    EXPECT_NEAR(c.env.sun_dir[0], 0.3f / n, 1e-5);
    EXPECT_NEAR(c.env.sun_dir[2], 0.9f / n, 1e-5);
    EXPECT_NEAR(c.env.sun_angular_radius, 0.004645788f, 1e-9);
    EXPECT_NEAR(c.env.sun_solid_angle, 6.7806e-5f, 1e-8);
    EXPECT_GT(c.env.sun_sample_probability, 0.f);
    EXPECT_LE(c.env.sun_sample_probability, 1.f);
    // The tables: reserved floats, ground, sky table, then the sampling tables.
    const size_t expected = 65536 + 20 + c.env.table_dims[2] +
                            (size_t)c.env.table_dims[0] * c.env.table_dims[1] * c.env.table_dims[2] +
                            c.env.table_1d_length +
                            (size_t)(c.env.table_1d_length - 1) * c.env.table_2d_row_length;
    EXPECT_EQ(tracer->getEnvData().size(), expected);
    scene->env_changed = 1;
    tracer->initialiseOrUpdate(log);
    EXPECT_EQ(std::count(log.msgs.begin(), log.msgs.end(), said), 1);
    EXPECT_EQ(tracer->getEnvData().size(), expected);
    EXPECT_TRUE(errors().empty());
}

// Scenes the device cannot take: each fails the initialisation with its message, which the reset
// turns into the user's error; the tracer stays uninitialised, and once the scene is mended the
// next reset initialises it.
TEST_F(PoCLMicroKernelTracer, AnInitialisationFailureReachesTheUserAndALaterResetRecovers)
{
    struct Case
    {
        const char* message;
        std::function<void()> spoil, mend;
    };
    RefPtr<Camera> thin_lens = world.camera;
    ThinLensCamera& cam = dynamic_cast<ThinLensCamera&>(*thin_lens);
    const std::vector<float> radial = cam.sensor_r_recip_av_F.values;
    const Case cases[] = {
        {"Only Thin lens camera supported with GPU rendering currently.",
         [&] {
             TransformPath::KeyFrameArray frames;
             frames.resize(1);
             frames[0] = TransformPath::KeyFrame(0.0, Vec4f(0, -5, 0, 0), Vec4f(0, 0, 0, 1));
             world.setCamera(new OrthographicCamera(frames, Vec3d(0, 0, 1), Vec3d(0, 1, 0), 1.f,
                                                    1.f, 1.f, 1.f, 1.f));
         },
         [&] { world.setCamera(thin_lens); }},
        {"cam->sensor_r_recip_av_F.getData() had incorrect size: 3",
         [&] {
             settings.render_foreground_alpha = true;
             cam.sensor_r_recip_av_F.values = {1.f, 2.f, 3.f};
         },
         [&] { cam.sensor_r_recip_av_F.values = radial; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        message_start = sink.messages().size();
        c.spoil();
        tracer = nullptr;
        makeTracer();
        // The first initialisation throws to the render thread; a reset reports to the user.
        EXPECT_EQ(errorOf([&] { initialise(); }), c.message);
        EXPECT_TRUE(errors().empty());
        tracer->markForReinitialisation();
        tracer->initialiseOrUpdate(log);
        ASSERT_EQ(errors().size(), 1u);
        EXPECT_EQ(errors()[0], std::string("GPU path tracing initialisation failed: ") + c.message);
        EXPECT_FALSE(tracer->isInitialised());
        c.mend();
        tracer->initialiseOrUpdate(log);
        EXPECT_TRUE(tracer->isInitialised());
        EXPECT_EQ(errors().size(), 1u);
        // Initialised now: a further reset is an update.
        tracer->initialiseOrUpdate(log);
        EXPECT_TRUE(tracer->isInitialised());
        settings.render_foreground_alpha = false;
    }
}

// Two tracers of one device share a film, as two render threads do: each takes tiles until the
// queue is empty; every tile is rendered once, and exactly one of them ends the pass.
TEST_F(PoCLMicroKernelTracer, TwoTracersOnOneFilmEndThePassOnce)
{
    initialise();
    RefPtr<OpenCLMicroKernelPathTracer> second = new OpenCLMicroKernelPathTracer(
        *context, *device, *scene, table, 2, settings, "", &sink, passDoneMaker);
    second->initialise(world.objects, log, *film);
    film->tileEdge = 16; // 25 tiles
    film->buildTileQueue();
    std::atomic<uint64_t> samples{0};
    auto render = [&](OpenCLMicroKernelPathTracer* t) {
        BufferedPrintOutput own_log;
        for (int guard = 0; guard < 1000 && film->getTileQueue().size() != 0; ++guard)
            samples += t->renderPass(own_log);
    };
    std::thread a(render, tracer.getPointer());
    std::thread b(render, second.getPointer());
    a.join();
    b.join();
    EXPECT_EQ(samples.load(), 25u * 16 * 16 * 2);
    EXPECT_EQ(passesDone().size(), 1u);
    EXPECT_TRUE(errors().empty());
    const LayerBuffers& lb = film->getLayerBuffers();
    for (uint32_t y = 0; y < 66; ++y)
        for (uint32_t x = 0; x < 66; ++x)
            ASSERT_EQ(lb.preview_layers[0].image.getPixel(x, y).r, 2.f) << x << "," << y;
}

} // namespace
