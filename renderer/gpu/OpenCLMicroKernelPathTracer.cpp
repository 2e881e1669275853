/*
 * Drives a path tracer whose work is split into small OpenCL kernels that hand paths to one
 * another through queues on the device. Initialisation copies the scene record into device
 * buffers, builds the environment data and the constant block, creates the kernels and binds their
 * arguments; an update rewrites what may have changed and binds again, because a reallocated
 * buffer has a new handle. A render call then pops one tile from the film's queue, splits its
 * samples into launches that fit the path pool, runs the kernels for each launch and adds the
 * filtered result to the film. The host copies of the constants and the environment data are
 * shared by these steps: they are edited in place and reach the kernels only after an upload. A
 * failure while rendering marks the tracer as failed, after which it still takes tiles and counts
 * them off so that a pass can end.
 */
#include "renderer/gpu/OpenCLMicroKernelPathTracer.h"

#include "foundation/ConsolePrint.h"
#include "foundation/ErrorMessage.h"
#include "foundation/Exception.h"
#include "foundation/Lock.h"
#include "foundation/MersenneTwister.h"
#include "foundation/PrintOutput.h"
#include "foundation/SobolBatchGenerator.h"
#include "foundation/SobolDirectionNumbers.h"
#include "foundation/StringUtils.h"
#include "foundation/ThreadMessageSink.h"
#include "graphics/ImageMap.h"
#include "renderer/base/Distribution2D.h"
#include "renderer/camera/Aperture.h"
#include "renderer/camera/ThinLensCamera.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/ToneMapper.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/gpu/OpenCLProgramBuild.h"
#include "renderer/gpu/OpenCLSceneData.h"
#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/lights/MapEnvEmitter.h"
#include "renderer/lights/SkyLight.h"
#include "renderer/lights/SkyModel2.h"
#include "renderer/lights/SunSkyMapSumEnvEmitter.h"
#include "renderer/textures/MaterialTexture.h"
#include "foundation/TaskManager.h"
#include "renderer/opencl/OpenCL.h"
#include "renderer/opencl/OpenCLCommandQueue.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLErrors.h"
#include "renderer/opencl/OpenCLKernel.h"
#include "renderer/opencl/OpenCLProgram.h"
#include "renderer/opencl/OpenCLProgramHandle.h"
#include "renderer/opencl/OpenCLProgramTable.h"
#include "renderer/shaders/HashedName.h"
#include "renderer/spectra/ColourMatching.h"
#include "renderer/spectra/Spectrum.h"
#include "renderer/world/Object.h"
#include "renderer/world/World.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

using namespace MicroKernelLimits;

namespace
{
// Length of the aperture image that opens the environment data: 65536 floats, or 262144 bytes. The
// environment's own tables start right after it, so this is also the index at which they are
// written, cut off and uploaded.
const uint64_t kApertureFloats = 256 * 256;
// Floats that open a sky's or map's tables in the environment data (the sun's spectrum).
const size_t kEnvReservedFloats = 20;
// In radians, about 0.27 degrees; writeSunFields derives the cosine and the solid angle from it,
// so the three stay consistent.
const float kSunAngularRadius = 0.004645788f;
const size_t kConstantsSize = sizeof(GPUSceneConstants);

// The eight wavelengths at which the environment's radiance is given to the kernels.
float envWavelength(int k) { return 400.f + 37.5f * ((float)k + 0.5f); }

// Reinterprets a float as its 32 bits, for constant fields that are declared as integer words but
// carry a float in some slots. 1.0f becomes 0x3F800000, not 1. The memcpy avoids the undefined
// behaviour of reading a float through an integer pointer.
uint32_t floatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Turns an OpenCL status into an exception. The error's name is appended directly to the given
// text, which is why callers end theirs with a colon and a space.
void check(cl_int result, const char* what)
{
    if (result != CL_SUCCESS)
        throw Vestra::Exception(std::string(what) + getOpenCLErrorString(result));
}

// Creates a kernel by the hashed form of its name, which has to match the name in the built
// program. A program lookup that found nothing may be passed straight in: a null handle, or a
// handle without a program, ends in an exception that names the kernel.
RefPtr<OpenCLKernel> makeKernel(const OpenCLProgramHandle* handle, const std::string& name,
                                cl_device_id device)
{
    if (!handle || handle->program.isNull())
        throw Vestra::Exception("No OpenCL program to create the kernel '" + name + "' from.");
    return new OpenCLKernel(*handle->program, hashedName(name), device, false);
}
} // namespace

// Divides a tile's samples into launches, each small enough that one path per pixel and sample
// fits into num_paths. A 128 pixel tile has 16384 pixels, so with 262144 paths a launch takes 16
// samples per pixel; 40 samples per pixel then give the launches (0, 16), (16, 16) and (32, 8) as
// offset and count.
std::vector<TileLaunch> splitTileSamples(uint32_t tile_size, uint32_t samples_per_pixel,
                                         uint64_t num_paths)
{
    std::vector<TileLaunch> launches;
    const uint64_t pixels = (uint64_t)tile_size * tile_size;
    // A tile with more pixels than paths cannot get even one sample per pixel, so it yields no
    // launches. The test also keeps the division below from a zero divisor and per_launch from
    // being 0, which would make the loop endless.
    if (pixels == 0 || samples_per_pixel == 0 || pixels > num_paths)
        return launches;
    const uint32_t per_launch =
        (uint32_t)std::min<uint64_t>(samples_per_pixel, num_paths / pixels);
    for (uint32_t offset = 0; offset < samples_per_pixel; offset += per_launch)
        launches.push_back(TileLaunch{offset, std::min(per_launch, samples_per_pixel - offset)});
    return launches;
}

// Adds one filtered bucket to the film's pass layers and alpha. The bucket covers the tile plus a
// margin on each side, so neighbouring tiles write to the same film pixels; that is why values are
// added rather than stored, and why the image mutex is held throughout. Returns false, with
// nothing written, when the film has no layers.
bool accumulateBucket(const float* bucket, int32_t x0, int32_t y0, int32_t size, int32_t margin,
                      uint32_t num_layers, MasterBuffer& film)
{
    Lock lock(film.imageMutex);
    LayerArray& layers = film.getLayerBuffers().preview_layers;
    if (layers.empty())
        return false;
    const int32_t width = (int32_t)layers[0].image.width();
    const int32_t height = (int32_t)layers[0].image.height();
    const int32_t bucket_width = size + 2 * margin;
    // The bucket's origin in the image, negative for tiles at the left or top edge. The ranges
    // below are clipped to the image, while bucket indices are still counted from this origin:
    // with x0 = 0 and a margin of 1, bx0 is -1 and the first column read is bucket column 1.
    const int32_t bx0 = x0 - margin, by0 = y0 - margin;
    const int32_t rx0 = std::max(0, bx0), ry0 = std::max(0, by0);
    const int32_t rx1 = std::min(x0 + size + margin, width);
    const int32_t ry1 = std::min(y0 + size + margin, height);
    const uint32_t layer_count = std::min<uint32_t>(num_layers, (uint32_t)layers.size());
    for (int32_t y = ry0; y < ry1; ++y)
        for (int32_t x = rx0; x < rx1; ++x)
        {
            // The stride uses num_layers, the bucket's own layout, and not layer_count. If the
            // film has fewer layers than the bucket, the surplus is skipped, but the distance
            // between pixels stays the same.
            const float* entry =
                bucket + ((size_t)(y - by0) * bucket_width + (size_t)(x - bx0)) * num_layers * 4;
            for (uint32_t l = 0; l < layer_count; ++l)
            {
                Colour3f& pixel = layers[l].image.getPixel((size_t)x, (size_t)y);
                pixel.r += entry[4 * l + 0];
                pixel.g += entry[4 * l + 1];
                pixel.b += entry[4 * l + 2];
            }
        }
    // Alpha is the fourth float of a pixel's first layer; the fourth floats of further layers are
    // not read. An alpha image whose size differs from the layers' is left untouched, since it is
    // indexed with the layers' width.
    ImageMapFloat& alpha = film.getLayerBuffers().preview_alpha;
    if (alpha.width() == (uint32_t)width && alpha.height() == (uint32_t)height && rx0 < rx1 &&
        ry0 < ry1)
        for (int32_t y = ry0; y < ry1; ++y)
            for (int32_t x = rx0; x < rx1; ++x)
                alpha.getData()[(size_t)y * width + x] +=
                    bucket[((size_t)(y - by0) * bucket_width + (size_t)(x - bx0)) * num_layers * 4 +
                           3];
    return true;
}

// Creates the command queue and the scramble words but no scene buffers or kernels. Until
// initialise has succeeded, renderPass merely counts tiles off.
OpenCLMicroKernelPathTracer::OpenCLMicroKernelPathTracer(
    OpenCLContext& context_, OpenCLDevice& device_, OpenCLSceneData& scene_,
    OpenCLProgramTable& program_table, int32_t rng_seed, const RendererSettings& settings_,
    const std::string& data_dir, ThreadMessageSink* message_sink,
    PassDoneMessageMaker make_pass_done)
    : initialised(false), failed(false), world(scene_.world), scene(scene_),
      programTable(program_table), masterBuffer(nullptr), rngSeed(rng_seed), dataDir(data_dir),
      settings(settings_), openCL(context_.getOpenCL()), context(&context_), device(&device_),
      clContext(context_.getHandle()), clQueue(nullptr), envParams(), mappedConstants(nullptr),
      lastQMCPassIndex(0xFFFFFFFFu), filterMargin(1), maxContribution(1.0e35f),
      messageSink(message_sink), makePassDone(make_pass_done), sensorWidth(0), sensorHeight(0),
      needsReinitialisation(false)
{
    // The contribution limit depends on the tone mapper's white level, which is usable here only
    // if it does not depend on the image's statistics. Otherwise the limit stays at 1.0e35, in
    // effect no limit. launchTile applies it only when the settings ask for clamping.
    const ToneMapper* tone_mapper = settings.tone_mapper.getPointer();
    if (tone_mapper && !tone_mapper->usesImageStatistics())
        maxContribution = 2.f * tone_mapper->getHalfWhiteLevel(0.f, 0.f) * settings.max_contribution;

    queue = new OpenCLCommandQueue(context, device->device_id, false);
    clQueue = queue->getCommandQueue();

    // One 32-bit word per sample dimension, passed to the QMC kernel. The generator is seeded from
    // rng_seed alone, so equal seeds give equal words; a seed of 0 gives zero for each dimension.
    dimensionScrambles.resize(kQMCDimensions);
    if (rngSeed != 0)
    {
        MersenneTwister twister((uint32_t)rngSeed);
        for (uint32_t i = 0; i < kQMCDimensions; ++i)
            dimensionScrambles[i] = twister.genrandInt32();
    }
    else
        std::fill(dimensionScrambles.data(), dimensionScrambles.data() + kQMCDimensions, 0u);
}

// releaseGPUResources throws the first error it met, and an exception leaving a destructor would
// end the program, so it is printed here instead.
OpenCLMicroKernelPathTracer::~OpenCLMicroKernelPathTracer()
{
    try
    {
        releaseGPUResources();
    }
    catch (const Vestra::Exception& e)
    {
        consolePrint("Releasing the OpenCL path tracer's resources failed: " + e.what());
    }
}

// The number of queues, used to size both the queue storage and the array of counts: one per
// material type, one per transmittance kernel and two more. Five material types and two
// transmittance kernels give 9. setKernelArgs numbers the transmittance kernels after the material
// types, so the same two numbers decide the indices it passes.
uint32_t OpenCLMicroKernelPathTracer::numQueues() const
{
    return (uint32_t)scene.numMaterialTypes() + (uint32_t)getNumTransmittanceKernels(scene) + 2;
}

void OpenCLMicroKernelPathTracer::alloc(OpenCLBuffer& buffer, size_t size, cl_mem_flags flags)
{
    buffer.alloc(*openCL, clContext, size, flags);
}

void OpenCLMicroKernelPathTracer::allocFrom(OpenCLBuffer& buffer, const void* data, size_t size,
                                            cl_mem_flags flags)
{
    buffer.allocFrom(*openCL, clContext, data, size, flags);
}

void OpenCLMicroKernelPathTracer::allocZeroed(OpenCLBuffer& buffer, size_t size)
{
    // Zeroed from one block of a queue's size, so that the host never holds a zero copy of the
    // whole buffer (under a CPU device the buffer itself is host memory).
    alloc(buffer, size, CL_MEM_READ_WRITE);
    // The block is no longer than the buffer, and the last write is cut to what remains: a size of
    // two and a half blocks takes three writes. The writes block because the block of zeros is
    // gone when the method returns.
    AlignedArray<unsigned char, 16> zeros((size_t)std::min<uint64_t>(size, kQueueBytes));
    for (size_t offset = 0; offset < size; offset += zeros.size())
        buffer.copyToDeviceAtOffset(*openCL, clQueue, offset, zeros.data(),
                                    std::min(zeros.size(), size - offset), true);
}

template <typename Array>
void OpenCLMicroKernelPathTracer::allocArray(OpenCLBuffer& buffer, const Array& array)
{
    // OpenCL refuses to create a buffer of size zero, so an empty array leaves the buffer as it
    // is. Kernels that take the buffer are still bound to its handle, hence they must go by the
    // counts in the constants rather than read from it.
    if (array.size() != 0)
        allocFrom(buffer, array.data(), array.size() * sizeof(array[0]), CL_MEM_READ_ONLY);
}

// Returns the tracer to its state before initialisation, so that initialise can run again. The
// constant block is unmapped first, since its staging buffer is among those freed afterwards and
// the pointer would dangle.
void OpenCLMicroKernelPathTracer::releaseGPUResources()
{
    if (mappedConstants)
    {
        // A failed unmapping is only printed: throwing here would skip the freeing of the buffers
        // below.
        const cl_int result = openCL->clEnqueueUnmapMemObject(
            clQueue, constantsStagingBuffer.mem, mappedConstants, 0, nullptr, nullptr);
        if (result != CL_SUCCESS)
            consolePrint("clEnqueueUnmapMemObject failed: " + getOpenCLErrorString(result));
        mappedConstants = nullptr;
    }
    // Every buffer is freed, also after a failed release; the first error is thrown at the end.
    std::string error;
    // The list is written out by hand, so a buffer added to the class needs an entry here, or it
    // keeps its memory when the tracer is released for a new initialisation.
    for (OpenCLBuffer* buffer :
         {&constantsStagingBuffer, &bvhNodesBuffer, &trianglesBuffer, &shadingTrianglesBuffer,
          &meshObjectsBuffer, &keyFramesBuffer, &lightRefsBuffer, &lightCDFBuffer,
          &emitterTriangleCDFBuffer, &uvsBuffer, &vertexNormalsBuffer, &materialRefsBuffer,
          &textureUnitsBuffer, &textureDataBuffer, &constantsBuffer, &envDataBuffer,
          &materialDataBuffer, &mediaBuffer, &iesDataBuffer, &sobolDirectionsBuffer,
          &qmcSamplesBuffer, &splatsBuffer, &bucketBuffer, &regionRectsBuffer,
          &dimensionScramblesBuffer, &pathRadianceBuffer, &pathStatesBuffer, &queuesBuffer,
          &queueCountsBuffer})
    {
        try
        {
            buffer->free(*openCL);
        }
        catch (const Vestra::Exception& e)
        {
            if (error.empty())
                error = e.what();
        }
    }
    sampleCameraKernel = nullptr;
    rayTracingKernel = nullptr;
    envEmissionKernel = nullptr;
    genericScatterKernels.clear();
    specialisedScatterKernels.clear();
    scatterKernels.clear();
    specialisedProgramHandles.clear();
    transmittanceKernels.clear();
    splatKernel = nullptr;
    clearRayToTraceQueueKernel = nullptr;
    clearRayHitMaterialQueueKernel = nullptr;
    initQueueNumItemsKernel = nullptr;
    compactToRayTraceQueueKernel = nullptr;
    initialised = false;
    // Thrown only after the kernels are dropped and initialised is cleared, so a caller that
    // catches it finds a tracer that will not render with freed buffers.
    if (!error.empty())
        throw Vestra::Exception(error);
}

// Packs the scene's textures into one device buffer at the byte offsets the scene record has
// assigned. Each block pairs an image with its offset. Only 8-bit images are accepted; another
// format throws, as its texels would not match the byte layout.
void OpenCLMicroKernelPathTracer::uploadTextures()
{
    if (scene.texture_data_size == 0)
        return;
    alloc(textureDataBuffer, scene.texture_data_size, CL_MEM_READ_ONLY);
    for (const OpenCLTextureBlock& block : scene.texture_uploads)
    {
        const ImageMapUInt8* map = dynamic_cast<const ImageMapUInt8*>(block.first.getPointer());
        if (!map)
            throw Vestra::Exception("OpenCL rendering: Texture format not supported.");
        // One byte per channel, so a 1024 by 512 image with 3 channels takes 1572864 bytes. The
        // range is tested before the copy, so that a wrong offset gives a clear message instead of
        // an OpenCL error.
        const size_t bytes = (size_t)map->width() * map->height() * map->channelCount();
        if (block.second + bytes > scene.texture_data_size)
            throw Vestra::Exception("OpenCL rendering: a texture lies outside the texture data.");
        textureDataBuffer.copyToDeviceAtOffset(*openCL, clQueue, block.second, map->getData(),
                                               bytes, true);
    }
}

// Rebuilds the flat list of render regions, four integers for each: x0, y0, x1, y1. With a margin
// of 2 and a supersample factor of 2, a region from x = 10 to 20 becomes 24 to 44. An empty list
// means that no region restricts the render.
void OpenCLMicroKernelPathTracer::computeRegionRects()
{
    // One rule for the upload and the tile test: image pixels plus the film's margin, times its
    // supersample factor, in the film's buffer pixels.
    regionPixelRects.clear();
    // Without a film the margin is 0 and the factor 1, which leaves the regions in plain image
    // pixels.
    const int32_t margin = masterBuffer ? (int32_t)masterBuffer->getMargin() : 0;
    const int32_t ss = masterBuffer ? (int32_t)masterBuffer->getSupersampleFactor() : 1;
    for (const PixelRegion& r : settings.render_regions)
        for (int32_t v : {r.x0, r.y0, r.x1, r.y1})
            regionPixelRects.push_back((v + margin) * ss);
}

// Fills the camera fields of the mapped constant block. Nothing reaches the device until
// uploadConstants is called, so callers do that afterwards. Throws when there is no camera or when
// it is not a thin lens camera. The sensor size depends on the film's current preview scale, which
// is why renderPass calls this again when the pass image changes size.
void OpenCLMicroKernelPathTracer::writeCameraConstants()
{
    GPUSceneConstants& c = *mappedConstants;
    const Camera* camera = world ? world->camera.getPointer() : nullptr;
    if (!camera)
        throw Vestra::Exception("GPU rendering needs a camera.");
    // The matrix at time 0, stored row by row: the element in row 1, column 3 lands at index 7.
    // Movement over the exposure is given separately, by the camera's key frame range further
    // down.
    const Matrix4f m = camera->getTransformPath().getObjectToWorldMatrix(0.0);
    for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 4; ++col)
            c.camera_to_world[4 * r + col] = m.elem(r, col);
    const ThinLensCamera* cam = dynamic_cast<const ThinLensCamera*>(camera);
    if (!cam)
        throw Vestra::Exception("Only Thin lens camera supported with GPU rendering currently.");
    sensorWidth = (float)cam->sensor_width_no_margin;
    sensorHeight = (float)cam->sensor_height_no_margin;
    const bool alpha = settings.render_foreground_alpha;
    const std::vector<float>& radial = cam->sensor_r_recip_av_F.values;
    // Four values or none are accepted when foreground alpha is on; with none, the factors below
    // become 1. With alpha off the table is ignored and zeros are written, so its length does not
    // matter.
    if (alpha && !radial.empty() && radial.size() != 4)
        throw Vestra::Exception("cam->sensor_r_recip_av_F.getData() had incorrect size: " +
                                StringUtils::toString((uint64_t)radial.size()));

    for (int i = 0; i < 4; ++i)
    {
        c.lens_centre[i] = cam->lensCentre.x[i];
        c.sensor_centre[i] = cam->sensorCentre.x[i];
    }
    c.sensor_to_lens_dist = cam->lens_sensor_dist;
    c.exposure_duration = cam->getExposureDuration();
    c.lens_diameter = cam->lens_diameter;
    c.lens_radius = cam->lens_radius;
    c.focus_sensor_ratio = cam->focus_distance / cam->lens_sensor_dist;
    c.recip_sensor_area = cam->recip_sensor_area;
    c.four_lens_radius_sq = 4.f * cam->lens_radius * cam->lens_radius;
    c.lens_shift_up_distance = cam->lens_shift_up;
    c.lens_shift_right_distance = cam->lens_shift_right;
    c.focus_distance = cam->focus_distance;
    c.vignetting = settings.vignetting ? 1 : 0;
    for (int i = 0; i < 4; ++i)
        c.sensor_r_recip_av_F[i] = alpha ? (radial.size() == 4 ? radial[i] : 1.f) : 0.f;
    // The camera keeps its grid table interpolated, without the 16 raw values: the kernels get
    // the neutral table.
    if (alpha)
        for (int i = 0; i < 16; ++i)
            c.sensor_grid_norm[i] = 1.f;
    c.max_sensor_radius = cam->maxSensorRadius;
    c.recip_av_aperture_factor = alpha ? cam->invMeanApertureWeight : 1.f;
    c.simple_lens = cam->radial_norm ? 1 : 0;
    c.camera_key_frame_start = scene.camera_key_frame_start;
    c.num_camera_key_frames = scene.num_camera_key_frames;

    const Aperture* aperture = cam->getAperture();
    // Describes the aperture in three words, the last being the bits of a float radius. A circular
    // aperture gets the constant radius 0.5, the other two kinds report their own. The middle word
    // is 0 only for a circular aperture that calls itself circular. An aperture of a kind not
    // tested here leaves the words as they were.
    if (const CircularAperture* circular = dynamic_cast<const CircularAperture*>(aperture))
    {
        c.aperture_words[0] = 1;
        c.aperture_words[1] = circular->isCircular() ? 0 : 1;
        c.aperture_words[2] = floatBits(0.5f);
    }
    else if (const GeneratedAperture* generated = dynamic_cast<const GeneratedAperture*>(aperture))
    {
        c.aperture_words[0] = 1;
        c.aperture_words[1] = 1;
        c.aperture_words[2] = floatBits(generated->getSamplingRadius());
    }
    else if (const ImageAperture* image = dynamic_cast<const ImageAperture*>(aperture))
    {
        c.aperture_words[0] = image->usesDisc() ? 1 : 0;
        c.aperture_words[1] = 1;
        c.aperture_words[2] = floatBits(image->getDiscRadius());
    }

    // The sensor with the film's margin, at the current pass image's resolution.
    if (masterBuffer)
    {
        const uint32_t block = masterBuffer->getPreviewScale();
        const uint32_t ss = std::max<uint32_t>(1, masterBuffer->getSupersampleFactor());
        uint32_t w = masterBuffer->getFinalWidth(), h = masterBuffer->getFinalHeight();
        if (block >= 2)
        {
            // The reduction of the pass image against the final one, with supersampling already
            // counted and never below 1. A width of 1001 at preview scale 4 and supersample factor
            // 2 gives d = 2 and, rounded up, 501 pixels, so a partly covered last column is kept.
            const uint32_t d = std::max<uint32_t>(1, block / ss);
            w = (w + d - 1) / d;
            h = (h + d - 1) / d;
        }
        const float m = (float)masterBuffer->getMargin();
        // Widens the sensor by the film's margin in proportion to the pixels, so that a pixel
        // keeps its size on the sensor. A sensor width of 0.036 with 1000 pixels and a margin of 1
        // becomes 0.036 * 1002 / 1000 = 0.036072. A width of zero skips the division.
        c.sensor_width = w ? sensorWidth * ((float)w + 2.f * m) / (float)w : sensorWidth;
        c.sensor_height = h ? sensorHeight * ((float)h + 2.f * m) / (float)h : sensorHeight;
    }
}

// Appends the sampling tables of a 2D distribution to the environment data and records their
// lengths. No offset is stored, so the tables have to follow directly after the data they belong
// to; callers therefore make this their last addition.
void OpenCLMicroKernelPathTracer::appendDistribution(const Distribution2D& distribution)
{
    // The marginal's cumulative table, then one row of cumulative values per row of the image.
    const std::vector<float>& marginal = distribution.getMarginal().cdf;
    const uint32_t row_length =
        distribution.getConditional().empty() ? 0 : (uint32_t)distribution.getConditional()[0].cdf.size();
    envParams.table_1d_length = (uint32_t)marginal.size();
    envParams.table_2d_row_length = row_length;
    envData.insert(envData.end(), marginal.begin(), marginal.end());
    // A cumulative table has one entry more than it has intervals, so a marginal of 4 entries
    // stands for 3 image rows.
    const size_t rows = marginal.empty() ? 0 : marginal.size() - 1;
    for (size_t r = 0; r < rows; ++r)
    {
        const std::vector<float>* row =
            r < distribution.getConditional().size() ? &distribution.getConditional()[r].cdf : nullptr;
        // Rows are written at one fixed length, taken from the first row, so that a row can be
        // found by multiplication. Missing entries are filled with 1, the end value of a
        // cumulative table, which gives the filled part no probability after a complete row.
        for (uint32_t k = 0; k < row_length; ++k)
            envData.push_back(row && k < row->size() ? (*row)[k] : 1.f);
    }
}

// Sets the sun's direction, size and share of the environment samples. The probability is a
// parameter because the callers differ: a sky on its own passes the value it computed, the sum
// environment a fixed one half.
void OpenCLMicroKernelPathTracer::writeSunFields(const EnvEmitter& sun_sky, float probability)
{
    const Vec4f d = sun_sky.getSunDirection();
    envParams.sun_sample_probability = probability;
    for (int i = 0; i < 3; ++i)
        envParams.sun_dir[i] = d.x[i];
    envParams.sun_angular_radius = kSunAngularRadius;
    envParams.cos_sun_angular_radius = std::cos(kSunAngularRadius);
    // 2 pi (1 - cos r) without the cancellation of 1 - cos r in float.
    const double half_sine = std::sin(0.5 * (double)kSunAngularRadius);
    // Uses 1 - cos r = 2 sin^2(r / 2), which gives about 6.78e-5 steradians here. The difference 1
    // - cos r is only about 1.08e-5, while floats just below 1 are 6e-8 apart, so the direct form
    // would lose most of its digits.
    envParams.sun_solid_angle = (float)(4.0 * 3.14159265358979323846 * half_sine * half_sine);
}

// The sun's spectrum padded with repeats of its last value to the reserved floats.
void OpenCLMicroKernelPathTracer::appendSunSpectrum(const SkyModel2& sky, size_t at)
{
    // Writes in place and does not grow the data: the reserved floats must already exist from
    // index at onwards.
    const float* sun = sky.sunSpectrum();
    // At most 16 of the reserved 20 floats take distinct values. With 11 wavelengths, floats 11 to
    // 19 repeat value 10; with none, the floats are zeroed, which also keeps n - 1 from wrapping
    // around.
    const size_t n = std::min<size_t>(sky.numWavelengths(), kEnvReservedFloats - 4);
    for (size_t i = 0; i < kEnvReservedFloats; ++i)
        envData[at + i] = n == 0 ? 0.f : sun[std::min(i, n - 1)];
}

// Appends a sky to the environment data in a fixed order: the reserved floats with the sun's
// spectrum, the ground's radiance, the sky table and the sampling tables. The device finds these
// parts from the dimensions in table_dims, so the order and the dimensions must change together
// with the kernels.
void OpenCLMicroKernelPathTracer::uploadSkyModel(const SkyModel2& sky)
{
    envParams.table_dims[0] = sky.xRes();
    envParams.table_dims[1] = sky.yRes();
    envParams.table_dims[2] = sky.numWavelengths();
    for (int k = 0; k < 8; ++k)
        envParams.radiance[k] = 1.f;
    const float transform[4] = {0.f, 1.f, 0.f, 1.f};
    std::copy(transform, transform + 4, envParams.transform);
    envParams.neg_sun_azimuth = -sky.sunAzimuth();
    writeSunFields(sky, sky.sunProbability());

    const size_t at = envData.size();
    envData.resize(at + kEnvReservedFloats);
    appendSunSpectrum(sky, at);
    // The ground's radiance per wavelength bin, then the sky table, then its sampling tables.
    const size_t nw = sky.numWavelengths();
    for (size_t i = 0; i < nw; ++i)
        envData.push_back(sky.groundRadiance()[i]);
    // The table holds one value per wavelength for each cell: 64 by 32 cells with 11 wavelengths
    // would be 22528 floats. The product is formed in size_t so that large tables do not wrap.
    const size_t table = (size_t)sky.xRes() * sky.yRes() * nw;
    envData.insert(envData.end(), sky.skyTable(), sky.skyTable() + table);
    appendDistribution(sky.getWholeSkyDistribution());
}

// Appends an environment map as the reserved floats, its RGB texels and its sampling tables.
// Whatever its channel count, three values per texel are written, so table_dims[2] is 3. A map
// without pixels is refused, as it would leave tables with nothing to index.
void OpenCLMicroKernelPathTracer::uploadEnvMap(const MapEnvEmitter& map_emitter)
{
    const Map2D* map = map_emitter.getTexture().map.getPointer();
    if (!map || map->width() == 0 || map->height() == 0)
        throw Vestra::Exception("The environment map has no pixels.");
    const uint32_t w = map->width(), h = map->height(), channels = map->channelCount();
    envParams.table_dims[0] = w;
    envParams.table_dims[1] = h;
    envParams.table_dims[2] = 3;
    const float scale = world ? world->env_scale : 1.f;
    // The base emission is sampled at the centres of eight equal bins between 400 and 700, from
    // 418.75 to 681.25, and scaled by the world's environment factor.
    for (int k = 0; k < 8; ++k)
        envParams.radiance[k] = map_emitter.getBaseEmission()->evaluate(envWavelength(k)) * scale;
    // The texture's mapping of values (a v^2 + b v + c after the gamma).
    const MaterialTexture& texture = map_emitter.getTexture();
    const float transform[4] = {texture.gamma, texture.a, texture.b, texture.c};
    std::copy(transform, transform + 4, envParams.transform);
    // The world-to-map rotation, row-major.
    const Matrix4f& r = map_emitter.getWorldToMap();
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            envParams.map_params[3 * row + col] = r.elem(row, col);

    const size_t at = envData.size();
    // Zero for a map on its own. In a sum environment uploadSunSkyPart later overwrites exactly
    // these floats with the sun's spectrum, so they are reserved even though a plain map does not
    // fill them.
    envData.resize(at + kEnvReservedFloats, 0.f);
    const size_t texels = (size_t)w * h;
    // Images with fewer than three channels repeat their first channel, so a grey map becomes
    // equal red, green and blue. A fourth channel is skipped by the channel stride in the reads
    // below.
    auto channel = [channels](uint32_t k) { return channels >= 3 ? k : 0u; };
    if (const ImageMapFloat* f = dynamic_cast<const ImageMapFloat*>(map))
    {
        const float* v = f->getData();
        for (size_t i = 0; i < texels; ++i)
            for (uint32_t k = 0; k < 3; ++k)
                envData.push_back(v[i * channels + channel(k)]);
    }
    else if (const ImageMapHalf* half_map = dynamic_cast<const ImageMapHalf*>(map))
    {
        // Two halves per float, RGB texel after texel; a last odd half pads with zero.
        const half* v = half_map->getData();
        // Gathered as 16-bit patterns first, since the environment data is an array of floats. A
        // map of 3 texels gives 9 halves, padded to 10, which take 5 floats.
        std::vector<uint16_t> bits;
        bits.reserve(texels * 3 + 1);
        for (size_t i = 0; i < texels; ++i)
            for (uint32_t k = 0; k < 3; ++k)
                bits.push_back(v[i * channels + channel(k)].bits());
        if (bits.size() % 2)
            bits.push_back(0);
        const size_t start = envData.size();
        envData.resize(start + bits.size() / 2);
        // Copies bits, it does not convert: each resulting float is two packed halves and has no
        // meaning as a number, so this part must be read as halves.
        std::memcpy(&envData[start], bits.data(), bits.size() * 2);
    }
    else
    {
        consolePrint("Warning: slow conversion of env map data.");
        // The fallback for other image types asks for each value through the virtual accessor and
        // stores plain floats, in the same row by row order as the branches above.
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (uint32_t k = 0; k < 3; ++k)
                    envData.push_back(map->getPixelValue(x, y, channel(k)));
    }
    appendDistribution(map_emitter.getWholeMapDistribution());
}

// Adds the sun to an environment map that is already in place. uploadEnvMap must have run first on
// data that held just the aperture image, because the spectrum goes to the fixed index
// kApertureFloats, where that call reserved the floats. Of the sky part, only its sun fields,
// spectrum and weight are passed on, not its sky table.
void OpenCLMicroKernelPathTracer::uploadSunSkyPart(const SunSkyMapSumEnvEmitter& sum,
                                                   PrintOutput& log)
{
    const EnvEmitter* part = sum.getSunSkyPart().getPointer();
    RefPtr<SkyModel2> converted;
    const SkyModel2* sky = dynamic_cast<const SkyModel2*>(part);
    // A converted sky is owned by the local reference, which has to outlive the raw pointer used
    // below; both last until the method returns.
    if (const SkyLight* sky_light = dynamic_cast<const SkyLight*>(part))
    {
        converted = convertSkyLightToSkyModel(*sky_light, log);
        sky = converted.getPointer();
    }
    if (!sky)
        throw Vestra::Exception("The sum environment's sun and sky part is of an unknown kind.");
    writeSunFields(*sky, 0.5f);
    envParams.sum_params[0] = floatBits(sum.getSunSkyWeight());
    envParams.sum_params[1] = floatBits(sum.getSecondWeight());
    appendSunSpectrum(*sky, kApertureFloats);
}

// Builds the table-based sky that matches an analytic one, with the same sun direction and the
// same sun and sky layers. prepare has to run before the result is used, because the callers read
// its tables and spectrum. This happens again at each environment update, as the result is not
// kept.
RefPtr<SkyModel2> OpenCLMicroKernelPathTracer::convertSkyLightToSkyModel(const SkyLight& sky_light,
                                                                          PrintOutput& log)
{
    const Vec4f d = sky_light.getSunDirection();
    RefPtr<SkyModel2> sky = new SkyModel2(dataDir, Vec4f(d.x[0], d.x[1], d.x[2], 0.f),
                                          sky_light.getSkyLayerIndex(),
                                          sky_light.getSunLayerIndex());
    TaskManager tasks(0);
    sky->prepare(log, tasks);
    return sky;
}

// Translates the world's environment into envParams, the environment data and env_kind: -1 for
// none, 0 for a constant one, 1 for a map, 2 for a sky, 3 for a map plus sun. It appends, so the
// data must hold exactly the aperture image on entry. envParams is filled on the host and copied
// into the constant block by the caller. An emitter of another type keeps -1.
void OpenCLMicroKernelPathTracer::writeEnvironment(bool print_messages, PrintOutput& log)
{
    GPUSceneConstants& c = *mappedConstants;
    const EnvEmitter* emitter = world ? world->env_emitter.getPointer() : nullptr;
    c.env_kind = -1;
    if (!emitter)
        return;
    if (const IsotropicEnvEmitter* iso = dynamic_cast<const IsotropicEnvEmitter*>(emitter))
    {
        // A constant environment needs just eight radiance values and adds no tables, so the
        // environment data stays at the aperture image's length.
        const float scale = world->env_scale;
        for (int k = 0; k < 8; ++k)
            envParams.radiance[k] = iso->getEmission()->evaluate(envWavelength(k)) * scale;
        c.env_kind = 0;
    }
    else if (const SkyLight* sky_light = dynamic_cast<const SkyLight*>(emitter))
    {
        if (print_messages)
        {
            const std::string text =
                "Converting original sky model to captured-simulation for GPU rendering.";
            consolePrint(text);
            log.print(text);
        }
        // The temporary reference lives until the end of this statement, so the sky stays valid
        // during the upload, which copies what it needs.
        uploadSkyModel(*convertSkyLightToSkyModel(*sky_light, log));
        c.env_kind = 2;
    }
    else if (const SkyModel2* sky = dynamic_cast<const SkyModel2*>(emitter))
    {
        uploadSkyModel(*sky);
        c.env_kind = 2;
    }
    else if (const MapEnvEmitter* map = dynamic_cast<const MapEnvEmitter*>(emitter))
    {
        uploadEnvMap(*map);
        // The weights of a sum whose sun and sky part counts 0 and whose map counts 1, in the same
        // fields that uploadSunSkyPart fills for a real sum.
        envParams.sum_params[0] = floatBits(0.f);
        envParams.sum_params[1] = floatBits(1.f);
        c.env_kind = 1;
    }
    else if (const SunSkyMapSumEnvEmitter* sum = dynamic_cast<const SunSkyMapSumEnvEmitter*>(emitter))
    {
        const MapEnvEmitter* map_part =
            dynamic_cast<const MapEnvEmitter*>(sum->getSecondPart().getPointer());
        if (!map_part)
            throw Vestra::Exception("The sum environment's second part is not a map.");
        // The order is fixed: this call reserves the floats into which uploadSunSkyPart writes the
        // spectrum, and it sets the map fields which that call leaves alone.
        uploadEnvMap(*map_part);
        uploadSunSkyPart(*sum, log);
        c.env_kind = 3;
    }
}

// Needed after a change to the mapped block, since the kernels are bound to constantsBuffer and
// not to the staging memory.
void OpenCLMicroKernelPathTracer::uploadConstants()
{
    // Blocking: the host rewrites the staged block in place at the next change, which may come
    // before any other wait on the queue (an update right after the initialisation, a pass
    // whose image size changed); the copy is 1232 bytes.
    constantsBuffer.copyToDevice(*openCL, clQueue, mappedConstants, kConstantsSize, true);
}

// Builds the whole device state for a scene and a film: buffers, environment, constants, kernels
// and their arguments. An error throws and leaves initialised false. The film is kept by pointer,
// so it has to outlive the tracer's use of it.
void OpenCLMicroKernelPathTracer::initialise(const std::vector<RefPtr<Object>>& objects,
                                             PrintOutput& log, MasterBuffer& master_buffer)
{
    // A second initialisation without a release first lets go of the first one's resources
    // (the staging memory is still mapped).
    if (initialised || mappedConstants)
        releaseGPUResources();
    // Set before the rest, because computeRegionRects and writeCameraConstants read the film's
    // margin, supersample factor and preview scale through it.
    masterBuffer = &master_buffer;
    SobolBatchGenerator sobol;

    // These lists are filled by appending below and are indexed by material type, so leftovers
    // from an earlier attempt would shift the indices.
    materialProgramNames.clear();
    genericScatterKernels.clear();
    specialisedScatterKernels.clear();
    scatterKernels.clear();
    specialisedProgramHandles.clear();
    transmittanceKernels.clear();

    allocArray(bvhNodesBuffer, scene.bvh_nodes);
    allocArray(meshObjectsBuffer, scene.mesh_objects);
    allocArray(lightRefsBuffer, scene.light_refs);
    allocArray(lightCDFBuffer, scene.light_cdf);
    allocArray(emitterTriangleCDFBuffer, scene.emitter_triangle_cdf);
    allocArray(keyFramesBuffer, scene.key_frames);
    // Two floats, 8 bytes, per texture coordinate, and below three floats, 12 bytes, per normal.
    // The buffers are created at full size and then filled mesh by mesh at the offsets in the
    // build info.
    if (scene.num_uvs != 0)
        alloc(uvsBuffer, scene.num_uvs * 8, CL_MEM_READ_ONLY);
    if (scene.num_vnorms != 0)
        alloc(vertexNormalsBuffer, scene.num_vnorms * 12, CL_MEM_READ_ONLY);

    // Several objects may share one mesh. Its build info identifies it, so shared data is copied
    // to the device once.
    std::set<const OpenCLSceneData::MeshBuildInfo*> handled;
    for (const RefPtr<Object>& object : objects)
    {
        const RayMesh* mesh = dynamic_cast<const RayMesh*>(&object->getGeometry());
        if (!mesh)
            continue;
        const auto found = scene.mesh_build_infos.find(mesh);
        if (found == scene.mesh_build_infos.end())
            throw Vestra::Exception("Couldn't find mesh build info");
        const OpenCLSceneData::MeshBuildInfo& info = found->second;
        if (!handled.insert(&info).second)
            continue;
        if (info.has_uvs && !mesh->uvs.empty())
        {
            const size_t bytes = mesh->uvs.size() * 8;
            // The 64-bit factor makes the offset's arithmetic 64 bits wide before it is compared
            // with the buffer's size, so large scenes do not wrap. The normals below are tested
            // the same way.
            if (info.uv_offset * 8ull + bytes > uvsBuffer.size)
                throw Vestra::Exception("A mesh's texture coordinates lie outside the GPU's.");
            uvsBuffer.copyToDeviceAtOffset(*openCL, clQueue, info.uv_offset * 8ull,
                                           mesh->uvs.data(), bytes, true);
        }
        if (info.has_normals && mesh->vertices.size() != 0)
        {
            // Normals sit between other vertex data in the mesh, so they are first gathered into a
            // tight array of three floats per vertex.
            std::vector<float> normals(mesh->vertices.size() * 3);
            for (size_t v = 0; v < mesh->vertices.size(); ++v)
            {
                normals[3 * v + 0] = mesh->vertices[v].normal.x;
                normals[3 * v + 1] = mesh->vertices[v].normal.y;
                normals[3 * v + 2] = mesh->vertices[v].normal.z;
            }
            if (info.normal_offset * 12ull + normals.size() * 4 > vertexNormalsBuffer.size)
                throw Vestra::Exception("A mesh's normals lie outside the GPU's.");
            vertexNormalsBuffer.copyToDeviceAtOffset(*openCL, clQueue, info.normal_offset * 12ull,
                                                     normals.data(), normals.size() * 4, true);
        }
    }

    allocArray(materialRefsBuffer, scene.material_refs);
    allocArray(textureUnitsBuffer, scene.texture_units);
    uploadTextures();
    allocArray(trianglesBuffer, scene.triangles);
    allocArray(shadingTrianglesBuffer, scene.shading_triangles);
    allocFrom(sobolDirectionsBuffer, sobol.getTableByDim(), (size_t)SOBOL_MAX_DIMENSIONS * 32 * 4,
              CL_MEM_READ_ONLY);
    // Room for one value per sample and dimension at the largest permitted sample count.
    // renderPass refuses passes above kMaxSamplesPerPixel because the QMC kernel would write past
    // this buffer.
    alloc(qmcSamplesBuffer, (size_t)kMaxSamplesPerPixel * kQMCDimensions * 4, CL_MEM_READ_WRITE);
    if (!scene.material_data.buf.empty())
        allocFrom(materialDataBuffer, scene.material_data.buf.data(),
                  scene.material_data.buf.size(), CL_MEM_READ_ONLY);
    allocArray(mediaBuffer, scene.media);
    allocArray(iesDataBuffer, scene.ies_data);

    // The aperture image, then the environment's tables.
    envData.assign(kApertureFloats, 0.f);
    const ThinLensCamera* cam =
        world ? dynamic_cast<const ThinLensCamera*>(world->camera.getPointer()) : nullptr;
    // The aperture image is used only if it has exactly 65536 values. Otherwise the zeros written
    // above stay, so that the environment's tables keep their place behind it.
    if (cam && cam->getAperture())
    {
        const RefPtr<ImageMapFloat> image = cam->getAperture()->getTransmissionMap();
        if (image.nonNull() && image->getDataSize() == kApertureFloats)
            std::copy(image->getData(), image->getData() + kApertureFloats, envData.begin());
    }

    const uint32_t num_layers = (uint32_t)std::max(1, world ? world->getNumLayers() : 1);
    alloc(splatsBuffer, (size_t)num_layers * kNumPaths * 16, CL_MEM_READ_WRITE);
    // Four floats per layer for each pixel of the largest tile, with the filter's margin on both
    // sides. A 128 pixel tile with a margin of 1 needs 130 * 130 * 4 = 67600 floats per layer. The
    // host copy grows but does not shrink.
    const size_t bucket_floats =
        (size_t)(kMaxTileSize + 2 * filterMargin) * (kMaxTileSize + 2 * filterMargin) * num_layers * 4;
    alloc(bucketBuffer, bucket_floats * 4, CL_MEM_READ_WRITE);
    if (bucketHost.size() < bucket_floats)
        bucketHost.resize(bucket_floats);
    alloc(pathRadianceBuffer, (size_t)num_layers * kNumPaths * 32, CL_MEM_READ_WRITE);
    alloc(constantsBuffer, kConstantsSize, CL_MEM_READ_ONLY);
    // Host memory that stays mapped from here until the release, so that the code can edit the
    // constants through a plain pointer. The mapping blocks, which makes the pointer usable at
    // once.
    alloc(constantsStagingBuffer, kConstantsSize, CL_MEM_ALLOC_HOST_PTR | CL_MEM_READ_ONLY);
    cl_int map_result = CL_SUCCESS;
    void* mapped = openCL->clEnqueueMapBuffer(clQueue, constantsStagingBuffer.mem, CL_TRUE,
                                              CL_MAP_WRITE, 0, kConstantsSize, 0, nullptr, nullptr,
                                              &map_result);
    check(map_result, "clEnqueueMapBuffer failed: ");
    mappedConstants = static_cast<GPUSceneConstants*>(mapped);
    // Fields that depend on a condition, such as the aperture words or the layers of an
    // environment, thus read as zero when nothing sets them.
    std::memset(mappedConstants, 0, kConstantsSize);
    envParams = EnvParams();

    // Has to run before the next allocation, since it appends the environment's tables to the data
    // that is uploaded there.
    writeEnvironment(true, log);
    allocFrom(envDataBuffer, envData.data(), envData.size() * 4, CL_MEM_READ_ONLY);

    allocZeroed(pathStatesBuffer, kNumPaths * kPathStateSize);
    const uint32_t q = numQueues();
    allocZeroed(queuesBuffer, (size_t)q * kQueueBytes);
    // The counts start at zero except for queue 0, which starts with the whole path pool.
    std::vector<uint32_t> counts(q, 0);
    counts[0] = (uint32_t)kNumPaths;
    allocFrom(queueCountsBuffer, counts.data(), counts.size() * 4, CL_MEM_READ_WRITE);

    settings.render_regions = world ? world->settings.render_regions : settings.render_regions;
    computeRegionRects();
    if (!regionPixelRects.empty())
        allocFrom(regionRectsBuffer, regionPixelRects.data(), regionPixelRects.size() * 4,
                  CL_MEM_READ_ONLY);
    allocFrom(dimensionScramblesBuffer, dimensionScrambles.data(), kQMCDimensions * 4,
              CL_MEM_READ_ONLY);

    GPUSceneConstants& c = *mappedConstants;
    writeCameraConstants();
    // The size of the pass image for which these constants hold. renderPass compares it with the
    // film before it renders a tile and rewrites the camera fields when it differs.
    const LayerArray& pass_layers = master_buffer.getLayerBuffers().preview_layers;
    c.image_width = pass_layers.empty() ? 0 : (int32_t)pass_layers[0].image.width();
    c.image_height = pass_layers.empty() ? 0 : (int32_t)pass_layers[0].image.height();
    c.rng_seed = rngSeed;
    c.num_light_refs = (int32_t)scene.light_refs.size();
    c.num_layers = (int32_t)num_layers;
    const EnvEmitter* emitter = world ? world->env_emitter.getPointer() : nullptr;
    if (emitter)
    {
        // A sun and sky environment can put its two parts on separate layers; another emitter has
        // just one layer, which is stored as the sky's.
        c.env_sun_layer = emitter->isSunSky() ? (int32_t)emitter->getSunLayerIndex() : 0;
        c.env_sky_layer = emitter->isSunSky() ? (int32_t)emitter->getSkyLayerIndex()
                                              : (int32_t)emitter->getMaxLayerIndex();
    }
    c.env = envParams;
    c.render_foreground_alpha = settings.render_foreground_alpha ? 1 : 0;
    std::memcpy(c.cie_xyz, cieXYZTable(), sizeof(c.cie_xyz));
    uploadConstants();

    const cl_device_id device_id = device->device_id;
    const RefPtr<OpenCLProgramHandle> main_program = programTable.getMainProgram(device->platform_id);
    filteringKernel = makeKernel(main_program.getPointer(), "filtering_kernel", device_id);
    qmcKernel = makeKernel(main_program.getPointer(), "QMC_kernel", device_id);
    sampleCameraKernel = makeKernel(main_program.getPointer(), "sampleCameraKernel", device_id);
    rayTracingKernel = makeKernel(main_program.getPointer(), "rayTracingKernel", device_id);
    // Without an environment the kernel stays null. setKernelArgs and launchTile test for that, so
    // the stage is left out instead of running on missing tables.
    if (c.env_kind != -1)
        envEmissionKernel = makeKernel(main_program.getPointer(), "envEmissionKernel", device_id);
    const int num_materials = (int)programTable.getNumMaterials();
    // The generic, specialised and active kernels, the handles and the names share the material
    // type as their index, so one entry is added to each per round. The active list starts with
    // the generic kernels. The transmittance list is compact: if only the second of three
    // materials has such a kernel, it is entry 0 and not entry 1.
    for (int i = 0; i < num_materials; ++i)
    {
        const std::string name = programTable.getProgramName(i);
        const RefPtr<OpenCLProgramHandle> generic =
            programTable.findGenericProgram(device->platform_id, name);
        const RefPtr<OpenCLKernel> kernel =
            makeKernel(generic.getPointer(), "materialScatterKernel_0", device_id);
        genericScatterKernels.push_back(kernel);
        scatterKernels.push_back(kernel);
        specialisedScatterKernels.push_back(nullptr);
        specialisedProgramHandles.push_back(nullptr);
        if (programTable.hasTransmittanceKernel(i))
            transmittanceKernels.push_back(
                makeKernel(generic.getPointer(), "evalMaterialTransmittanceKernel_0", device_id));
        materialProgramNames.push_back(name);
    }
    splatKernel = makeKernel(main_program.getPointer(), "splatKernel", device_id);
    clearRayToTraceQueueKernel =
        makeKernel(main_program.getPointer(), "clearRayToTraceQueueKernel", device_id);
    clearRayHitMaterialQueueKernel =
        makeKernel(main_program.getPointer(), "clearRayHitMaterialQueueKernel", device_id);
    initQueueNumItemsKernel =
        makeKernel(main_program.getPointer(), "initQueueNumItemsKernel", device_id);
    compactToRayTraceQueueKernel =
        makeKernel(main_program.getPointer(), "compactToRayTraceQueueKernel", device_id);

    // Comes after the last allocation, because it binds the buffers' current handles.
    setKernelArgs();
    // With initialised still false this only resets the pass index of the sample sets, so that the
    // first tile generates them anew.
    update(log);
    initialised = true;
}

// Brings the device up to date after a scene change without building the kernels again. Data that
// outgrew its buffer gets a new one, and the closing call to setKernelArgs passes the new handles
// on. Before the first successful initialisation just the sample sets are marked as stale.
void OpenCLMicroKernelPathTracer::update(PrintOutput& log)
{
    lastQMCPassIndex = 0xFFFFFFFFu;
    if (!initialised)
        return;

    bool aperture_copied = false;
    // Bit 0 of the flags requests a new aperture image. It overwrites the front of the environment
    // data in place, and the tables behind it are not touched.
    if (scene.camera_update_flags & 1)
    {
        const ThinLensCamera* cam =
            world ? dynamic_cast<const ThinLensCamera*>(world->camera.getPointer()) : nullptr;
        if (cam && cam->getAperture())
        {
            const RefPtr<ImageMapFloat> image = cam->getAperture()->getTransmissionMap();
            if (image.nonNull() && image->getDataSize() == kApertureFloats)
            {
                std::copy(image->getData(), image->getData() + kApertureFloats, envData.begin());
                aperture_copied = true;
            }
        }
    }
    bool env_written = false;
    if (world && world->env_emitter.nonNull() && scene.env_changed)
    {
        // Cuts the data back to the aperture image, so that writeEnvironment appends fresh tables
        // at the same index and the old ones do not pile up.
        envData.resize(kApertureFloats);
        // writeEnvironment sets the kind from the emitter it finds. The earlier value is put back,
        // so the kind changes only through a full initialisation, which is also where the
        // environment kernel is created or left out.
        const int32_t kind = mappedConstants->env_kind;
        writeEnvironment(false, log);
        mappedConstants->env_kind = kind;
        env_written = true;
    }
    // The writes of an update block, as the constant block's do: the host memory they read (the
    // environment data, the record's material data and media) changes again at the next update.
    if (aperture_copied || env_written)
    {
        // Tables that still fit are written in parts: the aperture's 262144 bytes and the rest
        // separately, so that a change to one does not send the other. Only growth costs a new
        // buffer and a full upload.
        if (envDataBuffer.size < envData.size() * 4)
        {
            envDataBuffer.free(*openCL);
            allocFrom(envDataBuffer, envData.data(), envData.size() * 4, CL_MEM_READ_ONLY);
        }
        else
        {
            if (aperture_copied)
                envDataBuffer.copyToDevice(*openCL, clQueue, envData.data(), kApertureFloats * 4,
                                           true);
            if (env_written && envData.size() > kApertureFloats)
                envDataBuffer.copyToDeviceAtOffset(*openCL, clQueue, kApertureFloats * 4,
                                                   envData.data() + kApertureFloats,
                                                   (envData.size() - kApertureFloats) * 4, true);
        }
    }

    if (world)
        settings.render_regions = world->settings.render_regions;
    // Kept for comparison, so unchanged regions are not sent again. When the last region is
    // removed nothing is uploaded; setKernelArgs then passes a count of 0, which makes the old
    // contents irrelevant.
    const std::vector<int32_t> old_rects = regionPixelRects;
    computeRegionRects();
    if (!regionPixelRects.empty() && regionPixelRects != old_rects)
    {
        if (regionRectsBuffer.size >= regionPixelRects.size() * 4)
            regionRectsBuffer.copyToDevice(*openCL, clQueue, regionPixelRects.data(),
                                           regionPixelRects.size() * 4, true);
        else
            allocFrom(regionRectsBuffer, regionPixelRects.data(), regionPixelRects.size() * 4,
                      CL_MEM_READ_ONLY);
    }

    writeCameraConstants();
    mappedConstants->env = envParams;
    std::memcpy(mappedConstants->cie_xyz, cieXYZTable(), sizeof(mappedConstants->cie_xyz));
    uploadConstants();

    const std::vector<unsigned char>& data = scene.material_data.buf;
    if (!data.empty())
    {
        if (materialDataBuffer.size < data.size())
            allocFrom(materialDataBuffer, data.data(), data.size(), CL_MEM_READ_ONLY);
        else
            materialDataBuffer.copyToDevice(*openCL, clQueue, data.data(), data.size(), true);
    }
    if (scene.media.size() != 0)
    {
        const size_t bytes = scene.media.size() * sizeof(OpenCLMediumRecord);
        if (mediaBuffer.size < bytes)
            allocFrom(mediaBuffer, scene.media.data(), bytes, CL_MEM_READ_ONLY);
        else
            mediaBuffer.copyToDevice(*openCL, clQueue, scene.media.data(), bytes, true);
    }

    // A specialised kernel whose program was invalidated gives way to the generic one of the same
    // material. Its entry is cleared, so renderPass looks for a new specialised program at the
    // next tile.
    for (size_t i = 0; i < specialisedProgramHandles.size(); ++i)
        if (specialisedProgramHandles[i].nonNull() && !specialisedProgramHandles[i]->isValid())
        {
            consolePrint("Specialised program " + StringUtils::toString((uint64_t)i) +
                         " was invalidated, falling back to generic kernel.");
            specialisedProgramHandles[i] = nullptr;
            specialisedScatterKernels[i] = nullptr;
            scatterKernels[i] = genericScatterKernels[i];
        }

    if (scene.material_refs.size() != 0)
    {
        const size_t bytes = scene.material_refs.size() * sizeof(OpenCLMaterialRef);
        if (materialRefsBuffer.size < bytes)
            allocFrom(materialRefsBuffer, scene.material_refs.data(), bytes, CL_MEM_READ_ONLY);
        else
            materialRefsBuffer.copyToDevice(*openCL, clQueue, scene.material_refs.data(), bytes,
                                            true);
    }
    const size_t unit_bytes = scene.texture_units.size() * sizeof(OpenCLTextureUnit);
    if (textureUnitsBuffer.size < unit_bytes)
    {
        // The unit table and the texels are replaced together. The old texel buffer is freed
        // before the new one is made, so the device need not hold both at once.
        allocFrom(textureUnitsBuffer, scene.texture_units.data(), unit_bytes, CL_MEM_READ_ONLY);
        textureDataBuffer.free(*openCL);
        uploadTextures();
    }
    // A buffer allocated above has another handle than the one its kernels were given, so the
    // arguments are bound again after each full update.
    setKernelArgs();
}

// The entry point that does not throw tracer errors: it reports them instead. A pending
// reinitialisation releases the device state and builds it again for the same film; otherwise a
// plain update is enough. The flag is cleared last, so that after a failure the next call tries
// the full path again.
void OpenCLMicroKernelPathTracer::initialiseOrUpdate(PrintOutput& log)
{
    try
    {
        if (needsReinitialisation)
        {
            releaseGPUResources();
            if (!masterBuffer)
                throw Vestra::Exception("The tracer has no film to initialise for.");
            static const std::vector<RefPtr<Object>> no_objects;
            initialise(world ? world->objects : no_objects, log, *masterBuffer);
            needsReinitialisation = false;
        }
        else
            update(log);
    }
    catch (const Vestra::Exception& e)
    {
        reportFailure("GPU path tracing initialisation failed: " + e.what(), log);
    }
}

// Sends one text to the console, the log and, if there is a sink, as an error message to the
// receiver of the render's messages.
void OpenCLMicroKernelPathTracer::reportFailure(const std::string& text, PrintOutput& log)
{
    consolePrint(text);
    log.print(text);
    if (messageSink)
        messageSink->handleMessage(RefPtr<ThreadMessage>(new ErrorMessage(text)));
}

// Says whether the active kernel of a material is its specialised one. The index is tested first,
// so a number past the end gives false.
bool OpenCLMicroKernelPathTracer::usesSpecialisedKernel(size_t i) const
{
    return i < scatterKernels.size() && specialisedScatterKernels[i].nonNull() &&
           scatterKernels[i] == specialisedScatterKernels[i];
}

// Binds one scatter kernel, generic or specialised, to the 22 buffers in the order of its
// parameters, followed by the material's index as argument 22. Binding restarts at 0, so it can be
// repeated. The next free index marks where launchTile puts its per-pass integers.
void OpenCLMicroKernelPathTracer::setMaterialKernelArgs(OpenCLKernel& k, int32_t index)
{
    k.next_arg_index = 0;
    for (const OpenCLBuffer* b :
         {&meshObjectsBuffer, &keyFramesBuffer, &trianglesBuffer, &shadingTrianglesBuffer,
          &uvsBuffer, &vertexNormalsBuffer, &textureUnitsBuffer, &textureDataBuffer,
          &materialRefsBuffer, &qmcSamplesBuffer, &materialDataBuffer, &mediaBuffer,
          &iesDataBuffer, &constantsBuffer, &envDataBuffer, &lightRefsBuffer, &lightCDFBuffer,
          &emitterTriangleCDFBuffer, &pathStatesBuffer, &pathRadianceBuffer, &queuesBuffer,
          &queueCountsBuffer})
        k.appendArgBuffer(b->mem);
    k.appendArgInt(index);
}

// Binds the arguments that stay the same from tile to tile. It must run after a buffer is
// replaced, as a kernel keeps the handle it was given. The lists are positional: swapping two
// buffers raises no error here but gives the kernel the wrong data. The filtering and QMC kernels
// are missing because their arguments are set at each launch.
void OpenCLMicroKernelPathTracer::setKernelArgs()
{
    auto bind = [](OpenCLKernel& k, std::initializer_list<const OpenCLBuffer*> buffers) {
        k.next_arg_index = 0;
        for (const OpenCLBuffer* b : buffers)
            k.appendArgBuffer(b->mem);
    };
    bind(*sampleCameraKernel,
         {&keyFramesBuffer, &qmcSamplesBuffer, &constantsBuffer, &envDataBuffer, &pathStatesBuffer,
          &pathRadianceBuffer, &queuesBuffer, &queueCountsBuffer, &regionRectsBuffer});
    // Four integers per region, so 8 integers give a count of 2, and no regions give 0.
    sampleCameraKernel->appendArgInt((int32_t)(regionPixelRects.size() / 4));
    bind(*rayTracingKernel,
         {&bvhNodesBuffer, &meshObjectsBuffer, &keyFramesBuffer, &trianglesBuffer,
          &materialRefsBuffer, &materialDataBuffer, &pathStatesBuffer, &pathRadianceBuffer,
          &constantsBuffer, &queuesBuffer, &queueCountsBuffer});
    bind(*clearRayToTraceQueueKernel, {&queueCountsBuffer});
    bind(*clearRayHitMaterialQueueKernel, {&queueCountsBuffer});
    bind(*initQueueNumItemsKernel, {&queueCountsBuffer});
    bind(*compactToRayTraceQueueKernel, {&pathStatesBuffer, &queuesBuffer, &queueCountsBuffer});
    if (envEmissionKernel.nonNull())
        bind(*envEmissionKernel,
             {&qmcSamplesBuffer, &constantsBuffer, &envDataBuffer, &pathStatesBuffer,
              &pathRadianceBuffer, &queuesBuffer, &queueCountsBuffer});
    for (size_t i = 0; i < genericScatterKernels.size(); ++i)
    {
        setMaterialKernelArgs(*genericScatterKernels[i], (int32_t)i);
        if (specialisedScatterKernels[i].nonNull())
            setMaterialKernelArgs(*specialisedScatterKernels[i], (int32_t)i);
    }
    for (size_t i = 0; i < transmittanceKernels.size(); ++i)
    {
        // Like the scatter kernels but without the path radiance buffer, so these take 21 buffers
        // and the queue index is argument 21.
        OpenCLKernel& k = *transmittanceKernels[i];
        bind(k, {&meshObjectsBuffer, &keyFramesBuffer, &trianglesBuffer, &shadingTrianglesBuffer,
                 &uvsBuffer, &vertexNormalsBuffer, &textureUnitsBuffer, &textureDataBuffer,
                 &materialRefsBuffer, &qmcSamplesBuffer, &materialDataBuffer, &mediaBuffer,
                 &iesDataBuffer, &constantsBuffer, &envDataBuffer, &lightRefsBuffer,
                 &lightCDFBuffer, &emitterTriangleCDFBuffer, &pathStatesBuffer, &queuesBuffer,
                 &queueCountsBuffer});
        // The queues of the transmittance kernels are numbered after those of the materials: with
        // 5 material types the first one gets 5.
        k.appendArgInt((int32_t)(scene.numMaterialTypes() + i));
    }
    bind(*splatKernel, {&qmcSamplesBuffer, &constantsBuffer, &splatsBuffer, &pathStatesBuffer,
                        &pathRadianceBuffer, &queuesBuffer, &queueCountsBuffer});
}

// The number of rounds of the bounce loop: twice the depth at full resolution and the plain depth
// for reduced previews, so a depth of 8 gives 16 or 8 rounds.
int32_t OpenCLMicroKernelPathTracer::bounceIterations() const
{
    const int32_t depth = settings.gpu_max_depth;
    return masterBuffer->getPreviewScale() < 2 ? depth * 2 : depth;
}

// Runs the kernel sequence for one launch of a tile, filters the result into the bucket, reads it
// back and adds it to the film. The caller guarantees that pixels times samples fit into the path
// pool, which splitTileSamples ensures. The sample sets of the pass must have been generated
// before.
void OpenCLMicroKernelPathTracer::launchTile(int32_t x0, int32_t y0, uint32_t tile_size,
                                             uint32_t spp, const TileLaunch& launch,
                                             uint32_t image_width, uint32_t image_height)
{
    // One path per pixel and sample: a 64 pixel tile with 16 samples gives 65536 work items.
    const size_t n = (size_t)tile_size * tile_size * launch.samples;
    // The per-pass integers follow each kernel's bound arguments: tile x0, tile y0, samples per
    // pixel, tile size, then the launch's first sample and its samples per pixel.
    auto set_pass_args = [&](OpenCLKernel& k) {
        // The index left behind by the binding; the six values are placed relative to it and
        // overwritten at the next launch. An argument added to a binding list therefore shifts
        // these positions in that kernel.
        const uint64_t first = k.next_arg_index;
        k.setKernelArgInt(first + 0, x0);
        k.setKernelArgInt(first + 1, y0);
        k.setKernelArgInt(first + 2, (int32_t)spp);
        k.setKernelArgInt(first + 3, (int32_t)tile_size);
        k.setKernelArgInt(first + 4, (int32_t)launch.sample_offset);
        k.setKernelArgInt(first + 5, (int32_t)launch.samples);
    };
    set_pass_args(*sampleCameraKernel);
    if (envEmissionKernel.nonNull())
        set_pass_args(*envEmissionKernel);
    for (const RefPtr<OpenCLKernel>& k : scatterKernels)
        set_pass_args(*k);
    for (const RefPtr<OpenCLKernel>& k : transmittanceKernels)
        set_pass_args(*k);
    set_pass_args(*splatKernel);

    // Resets the queue counts before the camera kernel starts new paths, so that nothing of the
    // previous launch is continued.
    initQueueNumItemsKernel->launchKernel(clQueue, 1);
    sampleCameraKernel->launchKernel(clQueue, n);
    const int32_t iterations = bounceIterations();
    for (int32_t i = 0; i < iterations; ++i)
    {
        // One round gathers the paths that need a ray, traces them, empties the ray queue's count
        // and runs the material and transmittance kernels on what was hit. The hit queues are
        // cleared only after both groups have read them. The round always covers n items, however
        // many paths are still alive, because the host does not read the counts back.
        compactToRayTraceQueueKernel->launchKernel(clQueue, n);
        rayTracingKernel->launchKernel(clQueue, n);
        clearRayToTraceQueueKernel->launchKernel(clQueue, 1);
        for (const RefPtr<OpenCLKernel>& k : scatterKernels)
            k->launchKernel(clQueue, n);
        for (const RefPtr<OpenCLKernel>& k : transmittanceKernels)
            k->launchKernel(clQueue, n);
        clearRayHitMaterialQueueKernel->launchKernel(clQueue, 1);
    }
    // Runs once after the last round rather than in each, and before the splats are written from
    // the paths' radiance.
    if (envEmissionKernel.nonNull())
        envEmissionKernel->launchKernel(clQueue, n);
    splatKernel->launchKernel(clQueue, n);

    const float clamp = settings.clamp_contributions ? maxContribution : 1.0e35f;
    OpenCLKernel& f = *filteringKernel;
    // The bucket starts one filter margin left of and above the tile. accumulateBucket assumes the
    // same shift, so the two have to agree.
    f.setKernelArgInt(0, x0 - (int32_t)filterMargin);
    f.setKernelArgInt(1, y0 - (int32_t)filterMargin);
    f.setKernelArgInt(2, (int32_t)image_width);
    f.setKernelArgInt(3, (int32_t)image_height);
    f.setKernelArgInt(4, rngSeed);
    f.setKernelArgFloat(5, clamp);
    f.setKernelArgInt(6, mappedConstants->num_layers);
    f.setKernelArgBuffer(7, qmcSamplesBuffer.mem);
    f.setKernelArgBuffer(8, splatsBuffer.mem);
    f.setKernelArgBuffer(9, bucketBuffer.mem);
    f.setKernelArgInt(10, (int32_t)spp);
    f.setKernelArgInt(11, (int32_t)tile_size);
    f.setKernelArgInt(12, (int32_t)launch.sample_offset);
    f.setKernelArgInt(13, (int32_t)launch.samples);
    // A 64 pixel tile with a margin of 1 is filtered over 66 by 66 items, one for each bucket
    // pixel. No events are passed, so filtering and reading rely on the queue running its commands
    // in order.
    const size_t edge = tile_size + 2 * filterMargin;
    const size_t global[2] = {edge, edge};
    const cl_int result = openCL->clEnqueueNDRangeKernel(clQueue, f.getKernel(), 2, nullptr,
                                                         global, nullptr, 0, nullptr, nullptr);
    check(result, "clEnqueueNDRangeKernel failed for filtering kernel: ");

    const size_t floats = edge * edge * 4 * (size_t)mappedConstants->num_layers;
    // The blocking read waits for the launch to finish. The host copy is then complete for the
    // film, and the next launch may reuse the device's buffers.
    check(openCL->clEnqueueReadBuffer(clQueue, bucketBuffer.mem, CL_TRUE, 0, floats * 4,
                                      bucketHost.data(), 0, nullptr, nullptr),
          "clEnqueueReadBuffer failed reading bucket: ");
    if (!accumulateBucket(bucketHost.data(), x0, y0, (int32_t)tile_size, (int32_t)filterMargin,
                          (uint32_t)mappedConstants->num_layers, *masterBuffer))
        throw Vestra::Exception("ERROR: back layers was empty.");
}

// Counts one tile of the pass as done and must be called exactly once for each tile taken from the
// queue: one call too few and the pass never ends. The caller that finishes the last tile
// announces the end of the pass, if there is a receiver.
void OpenCLMicroKernelPathTracer::finishTile()
{
    // The one decrement that takes the count from 1 to 0 ends the pass.
    if (masterBuffer->tile_count.fetch_sub(1) != 1 || !messageSink || !makePassDone)
        return;
    uint64_t change_count;
    {
        // The inner scope limits the lock to this one read.
        Lock lock(masterBuffer->sampleCountMutex);
        change_count = masterBuffer->scene_sequence;
    }
    // Posted after the release: the sink may take locks of its own.
    messageSink->handleMessage(
        makePassDone((int32_t)(masterBuffer->passCounter.load() - 1), change_count));
}

// Renders one tile, if one is waiting, and returns the number of samples taken. The result is 0
// without a film or a tile, after a failure, and for a tile outside the render regions. Once a
// tile has been popped, each way out goes through finishTile.
uint64_t OpenCLMicroKernelPathTracer::renderPass(PrintOutput& log)
{
    if (!masterBuffer)
        return 0;
    uint32_t tile = 0;
    if (!masterBuffer->getTileQueue().tryPop(tile))
        return 0;
    // A tracer that cannot render still takes its tiles and counts them, so the pass ends; its
    // failure has already stopped the render.
    if (!initialised || failed)
    {
        finishTile();
        return 0;
    }

    const uint32_t tile_size = (uint32_t)std::max<int32_t>(1, masterBuffer->tileEdge);
    const uint32_t spp = (uint32_t)std::max<int32_t>(0, masterBuffer->passSamplesPerPixel);
    const uint32_t pass_index = (uint32_t)masterBuffer->passCounter.load();
    uint64_t samples = 0;
    try
    {
        const LayerArray& layers = masterBuffer->getLayerBuffers().preview_layers;
        if (layers.empty())
            throw Vestra::Exception("ERROR: back layers was empty.");
        const uint32_t image_width = layers[0].image.width();
        const uint32_t image_height = layers[0].image.height();
        if (spp > kMaxSamplesPerPixel)
            throw Vestra::Exception("A GPU pass of " + StringUtils::toString((uint64_t)spp) +
                                    " samples per pixel exceeds the " +
                                    StringUtils::toString((uint64_t)kMaxSamplesPerPixel) +
                                    " sample sets of the device.");
        if (tile_size > kMaxTileSize)
            throw Vestra::Exception("A GPU tile of " + StringUtils::toString((uint64_t)tile_size) +
                                    " pixels exceeds the device's bucket.");
        // Rounded up, so that a partial tile at the right edge counts. A width of 1000 with 128
        // pixel tiles gives 8 across; tile 10 then starts at x = 2 * 128 = 256 and y = 128. The
        // lower limit of 1 keeps an empty image from dividing by zero.
        const uint32_t tiles_across = (image_width + tile_size - 1) / tile_size;
        const int32_t x0 = (int32_t)((tile % std::max<uint32_t>(1, tiles_across)) * tile_size);
        const int32_t y0 = (int32_t)((tile / std::max<uint32_t>(1, tiles_across)) * tile_size);

        GPUSceneConstants& c = *mappedConstants;
        // The preview scale can change between passes without an update. The camera fields are
        // rewritten too, since the sensor size with margin depends on the image's resolution, and
        // the upload happens before a kernel of this tile starts.
        if ((uint32_t)c.image_width != image_width || (uint32_t)c.image_height != image_height)
        {
            c.image_width = (int32_t)image_width;
            c.image_height = (int32_t)image_height;
            writeCameraConstants();
            uploadConstants();
        }
        // The sample sets depend on the pass and not on the tile, so the first tile of a pass
        // generates them and the following ones reuse them. An update resets the stored index,
        // which forces a new run.
        if (pass_index != lastQMCPassIndex && spp != 0)
        {
            lastQMCPassIndex = pass_index;
            OpenCLKernel& k = *qmcKernel;
            k.setKernelArgUInt(0, pass_index);
            k.setKernelArgBuffer(1, sobolDirectionsBuffer.mem);
            k.setKernelArgBuffer(2, dimensionScramblesBuffer.mem);
            k.setKernelArgBuffer(3, qmcSamplesBuffer.mem);
            const size_t local = std::max<uint64_t>(1, k.preferred_work_group_size_multiple);
            const size_t items = (size_t)spp * kQMCDimensions;
            // Rounded up because a given local size has to divide the global one: 1000 items with
            // a local size of 64 become 1024. The lower limit of 1 covers a kernel that reports no
            // preferred multiple.
            const size_t global = (items + local - 1) / local * local;
            check(openCL->clEnqueueNDRangeKernel(clQueue, k.getKernel(), 1, nullptr, &global,
                                                 &local, 0, nullptr, nullptr),
                  "clEnqueueNDRangeKernel failed: ");
        }

        // With regions set, a tile is rendered only if it overlaps at least one of them. The
        // comparisons are strict, so mere contact does not count: a tile from 0 to 64 does not
        // meet a region that starts at 64.
        bool rendered = true;
        if (!regionPixelRects.empty())
        {
            rendered = false;
            const int32_t size = (int32_t)tile_size;
            for (size_t r = 0; r + 3 < regionPixelRects.size(); r += 4)
            {
                const int32_t rx0 = regionPixelRects[r], ry0 = regionPixelRects[r + 1];
                const int32_t rx1 = regionPixelRects[r + 2], ry1 = regionPixelRects[r + 3];
                if (x0 + size > rx0 && ry1 > y0 && rx1 > x0 && y0 + size > ry0)
                    rendered = true;
            }
        }

        // Specialised programs may become ready while rendering goes on, so the table is asked
        // again at each tile for materials that still use the generic kernel. A program found here
        // replaces it from this tile on.
        for (size_t i = 0; i < specialisedScatterKernels.size(); ++i)
        {
            if (specialisedScatterKernels[i].nonNull())
                continue;
            const RefPtr<OpenCLProgramHandle> handle =
                programTable.findSpecialisedProgram(device->platform_id, materialProgramNames[i]);
            if (handle.isNull() || handle->program.isNull() || !handle->isValid())
                continue;
            RefPtr<OpenCLKernel> kernel =
                makeKernel(handle.getPointer(), "materialScatterKernel_0", device->device_id);
            // setKernelArgs ran before this kernel existed, so its fixed arguments are bound here;
            // launchTile adds the per-pass ones.
            setMaterialKernelArgs(*kernel, (int32_t)i);
            specialisedProgramHandles[i] = handle;
            specialisedScatterKernels[i] = kernel;
            scatterKernels[i] = kernel;
        }

        if (rendered)
        {
            const std::vector<TileLaunch> launches =
                splitTileSamples(tile_size, spp, kNumPaths);
            for (const TileLaunch& launch : launches)
                launchTile(x0, y0, tile_size, spp, launch, image_width, image_height);
            // Counts the full tile, including pixels that lie beyond the image's right or bottom
            // edge.
            samples = (uint64_t)tile_size * tile_size * spp;
        }
    }
    catch (const Vestra::Exception& e)
    {
        // From now on the check at the top sends further tiles straight to finishTile. This tile
        // is counted off as well, so that the pass still ends for its other participants.
        failed = true;
        reportFailure("Exception while advancing OpenCL PT on device '" + device->name +
                          "': " + e.what(),
                      log);
        finishTile();
        return 0;
    }
    finishTile();
    return samples;
}
