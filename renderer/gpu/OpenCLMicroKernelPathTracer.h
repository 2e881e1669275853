#pragma once

#include "foundation/AlignedArray.h"
#include "foundation/RefPtr.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/gpu/GPUSceneConstants.h"
#include "renderer/gpu/OpenCLBuffer.h"
#include "renderer/gpu/OpenCLTracer.h"
#include "renderer/opencl/OpenCLApi.h"

#include <cstdint>
#include <string>
#include <vector>

class Distribution2D;
class EnvEmitter;
class MapEnvEmitter;
class OpenCL;
class OpenCLCommandQueue;
class OpenCLContext;
class OpenCLDevice;
class OpenCLKernel;
class OpenCLProgramHandle;
class OpenCLProgramTable;
class OpenCLSceneData;
class SkyLight;
class SkyModel2;
class SunSkyMapSumEnvEmitter;
class ThreadMessage;
class ThreadMessageSink;
class World;

// The render threads' message that a pass is done lies above this layer: its owner says how to
// make it (pass number, the film's change count).
typedef RefPtr<ThreadMessage> (*PassDoneMessageMaker)(int32_t pass, uint64_t change_count);

// Sizes of the tracer's work: paths in flight, sample sets, the bucket's tile edge.
namespace MicroKernelLimits
{
constexpr uint64_t kNumPaths = 1048576;
constexpr uint32_t kMaxSamplesPerPixel = 256;
constexpr uint32_t kQMCDimensions = 21200;
constexpr uint32_t kMaxTileSize = 1024;
constexpr uint64_t kPathStateSize = 260;
constexpr uint64_t kQueueBytes = kNumPaths * 16;
} // namespace MicroKernelLimits

// One launch group of a tile: the samples [sample_offset, sample_offset + samples) of every pixel.
struct TileLaunch
{
    uint32_t sample_offset;
    uint32_t samples;
};

// How a tile of tile_size^2 pixels at samples_per_pixel is split so that no launch exceeds the
// paths in flight: equal groups of floor(paths / tile_size^2) samples, the last one shorter.
// Empty when a single pixel's samples cannot fit (tile_size^2 > paths) or nothing is asked.
std::vector<TileLaunch> splitTileSamples(uint32_t tile_size, uint32_t samples_per_pixel,
                                         uint64_t num_paths);

// Adds a bucket read back from the device to the film's pass images: the bucket covers the tile
// (x0, y0, size) with margin pixels on each side, (size + 2 margin)^2 pixels row-major, each pixel
// num_layers x four floats. Only the part inside the images is added; the fourth float of layer
// 0 goes to the alpha image when the film keeps one. Holds the film's image mutex.
// Returns false, touching nothing, when the film has no pass layers.
bool accumulateBucket(const float* bucket, int32_t x0, int32_t y0, int32_t size, int32_t margin,
                      uint32_t num_layers, MasterBuffer& film);

// The wavefront path tracer of one OpenCL device: a fixed sequence of small kernels over a million
// paths in flight, whose state lives in device buffers, run per tile of the film's GPU passes.
// Used by its render thread only.
class OpenCLMicroKernelPathTracer : public OpenCLTracer
{
public:
    // scene: the world's GPU record (its world pointer is the world rendered); program_table:
    // the world's built programs. Neither is owned; both outlive the tracer. Throws
    // Vestra::Exception when the command queue cannot be made.
    OpenCLMicroKernelPathTracer(OpenCLContext& context, OpenCLDevice& device,
                                OpenCLSceneData& scene, OpenCLProgramTable& program_table,
                                int32_t rng_seed, const RendererSettings& settings,
                                const std::string& data_dir, ThreadMessageSink* message_sink,
                                PassDoneMessageMaker make_pass_done);
    // Releases every device resource; never throws.
    ~OpenCLMicroKernelPathTracer() override;
    OpenCLMicroKernelPathTracer(const OpenCLMicroKernelPathTracer&) = delete;
    OpenCLMicroKernelPathTracer& operator=(const OpenCLMicroKernelPathTracer&) = delete;

    void initialise(const std::vector<RefPtr<Object>>& objects, PrintOutput& log,
                    MasterBuffer& master_buffer) override;
    void initialiseOrUpdate(PrintOutput& log) override;
    void markForReinitialisation() override { needsReinitialisation = true; }
    uint64_t renderPass(PrintOutput& log) override;
    void setMaxContribution(float max_contribution) override { maxContribution = max_contribution; }
    void setRealtime(bool) override {}

    // Re-uploads what a scene change without a full rebuild may have changed.
    void update(PrintOutput& log);
    void releaseGPUResources();
    void uploadTextures();

    // Environment uploads: each fills envParams and appends its tables to the environment data.
    void uploadSkyModel(const SkyModel2& sky);
    void uploadEnvMap(const MapEnvEmitter& map);
    void uploadSunSkyPart(const SunSkyMapSumEnvEmitter& sum, PrintOutput& log);
    // A prepared sky model of the sky light's sun direction and layers.
    RefPtr<SkyModel2> convertSkyLightToSkyModel(const SkyLight& sky_light, PrintOutput& log);

    // For tests and the per-thread renderer.
    bool isInitialised() const { return initialised; }
    bool hasFailed() const { return failed; }
    float getMaxContribution() const { return maxContribution; }
    const uint32_t* getDimensionScrambles() const { return dimensionScrambles.data(); }
    // The constant block as last staged; null while not initialised.
    const GPUSceneConstants* getConstants() const { return mappedConstants; }
    const std::vector<int32_t>& getRegionPixelRects() const { return regionPixelRects; }
    // The aperture image, then the environment's tables, as uploaded.
    const std::vector<float>& getEnvData() const { return envData; }
    // Material entry i is launched with its specialised kernel.
    bool usesSpecialisedKernel(size_t i) const;

private:
    void setKernelArgs();
    void setMaterialKernelArgs(OpenCLKernel& kernel, int32_t index);
    void writeCameraConstants();
    void writeEnvironment(bool print_messages, PrintOutput& log);
    void appendDistribution(const Distribution2D& distribution);
    void writeSunFields(const EnvEmitter& sun_sky, float probability);
    void appendSunSpectrum(const SkyModel2& sky, size_t at);
    void computeRegionRects();
    void uploadConstants();
    void launchTile(int32_t x0, int32_t y0, uint32_t tile_size, uint32_t spp,
                    const TileLaunch& launch, uint32_t image_width, uint32_t image_height);
    void finishTile();
    void reportFailure(const std::string& text, PrintOutput& log);
    void allocFrom(OpenCLBuffer& buffer, const void* data, size_t size, cl_mem_flags flags);
    void alloc(OpenCLBuffer& buffer, size_t size, cl_mem_flags flags);
    // A read-write buffer of size zero bytes.
    void allocZeroed(OpenCLBuffer& buffer, size_t size);
    template <typename Array>
    void allocArray(OpenCLBuffer& buffer, const Array& array);
    uint32_t numQueues() const;
    int32_t bounceIterations() const;

    bool initialised;
    bool failed;
    World* world;
    OpenCLSceneData& scene;
    OpenCLProgramTable& programTable;
    MasterBuffer* masterBuffer;
    int32_t rngSeed;
    std::string dataDir;
    std::vector<int32_t> regionPixelRects; // x0, y0, x1, y1 per region, buffer pixels
    RendererSettings settings;
    RefPtr<OpenCL> openCL;
    RefPtr<OpenCLContext> context;
    RefPtr<OpenCLDevice> device;
    cl_context clContext;
    cl_command_queue clQueue;
    RefPtr<OpenCLCommandQueue> queue;

    RefPtr<OpenCLKernel> filteringKernel, qmcKernel, sampleCameraKernel, rayTracingKernel,
        envEmissionKernel;
    std::vector<RefPtr<OpenCLKernel>> genericScatterKernels;
    std::vector<RefPtr<OpenCLKernel>> specialisedScatterKernels;
    std::vector<RefPtr<OpenCLKernel>> scatterKernels;
    std::vector<RefPtr<OpenCLProgramHandle>> specialisedProgramHandles;
    std::vector<RefPtr<OpenCLKernel>> transmittanceKernels;
    RefPtr<OpenCLKernel> splatKernel, clearRayToTraceQueueKernel, clearRayHitMaterialQueueKernel,
        initQueueNumItemsKernel, compactToRayTraceQueueKernel;

    OpenCLBuffer bvhNodesBuffer, trianglesBuffer, shadingTrianglesBuffer, meshObjectsBuffer,
        keyFramesBuffer, lightRefsBuffer, lightCDFBuffer, emitterTriangleCDFBuffer, uvsBuffer,
        vertexNormalsBuffer, materialRefsBuffer, textureUnitsBuffer, textureDataBuffer,
        constantsBuffer, envDataBuffer, constantsStagingBuffer, materialDataBuffer, mediaBuffer,
        iesDataBuffer, sobolDirectionsBuffer, qmcSamplesBuffer, splatsBuffer, bucketBuffer,
        regionRectsBuffer, dimensionScramblesBuffer, pathRadianceBuffer, pathStatesBuffer,
        queuesBuffer, queueCountsBuffer;

    EnvParams envParams;
    GPUSceneConstants* mappedConstants;
    AlignedArray<float, 64> bucketHost;
    uint32_t lastQMCPassIndex;
    uint32_t filterMargin;
    float maxContribution;
    ThreadMessageSink* messageSink;
    PassDoneMessageMaker makePassDone;
    std::vector<std::string> materialProgramNames;
    std::vector<float> envData;
    AlignedArray<uint32_t, 64> dimensionScrambles;
    float sensorWidth, sensorHeight;
    bool needsReinitialisation;
};
