// The GPU path tracer's kernels rendering analytic scenes on PoCL's CPU device, through the
// tracer: a convex icosphere of a Lambertian reflector in a uniform environment gives the
// environment's value in every pixel when it reflects everything, half of it on the sphere when
// it reflects half; and two tracers of different seeds render different first passes.
#include "renderer/gpu/OpenCLMaterialCode.h"
#include "renderer/gpu/OpenCLMaterialLibrary.h"
#include "renderer/gpu/OpenCLMicroKernelPathTracer.h"
#include "renderer/gpu/OpenCLProgramBuild.h"
#include "renderer/gpu/OpenCLSceneData.h"
#include "renderer/gpu/OpenCLSceneMeshData.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/opencl/OpenCLContext.h"
#include "renderer/opencl/OpenCLDevice.h"
#include "renderer/opencl/OpenCLProgramTable.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/spectra/ColourMatching.h"
#include "tests/renderer/geometry/MeshTestSupport.h"
#include "tests/renderer/gpu/GPUGeometryFixture.h"
#include "tests/renderer/gpu/GPUSceneTestSupport.h"
#include "tests/renderer/materials/MaterialTestSupport.h"
#include "tests/renderer/opencl/OpenCLTestSupport.h"
#include "tests/renderer/world/ObjectTestSupport.h"

#include "foundation/ErrorMessage.h"
#include "foundation/PrintOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{

class PassDone : public ThreadMessage
{
public:
    std::string className() const override { return "PassDone"; }
};

RefPtr<ThreadMessage> passDoneMaker(int32_t, uint64_t)
{
    return new PassDone();
}

// A film of 64 x 64 image pixels with a margin of 1, one layer, in tiles of 33 pixels.
constexpr uint32_t kFilm = 66;

// An icosphere of 1280 flat faces about the origin (radius 1), of a Lambertian reflector of
// albedo a, in a uniform environment of radiance L, seen by the fixture's camera from y = -5;
// its GPU record, the programs built from the shipped kernel texts on PoCL, and tracers.
class PoCLPathTracerRender : public OpenCLTestSupport::PoCLTest
{
protected:
    void build(float albedo, float radiance)
    {
        gpu.world.setCamera(gpu.camera());
        gpu.world.setEnvEmitter(new IsotropicEnvEmitter(new UniformSpectrum(radiance), 0));
        gpu.world.env_scale = 1.f;
        RefPtr<Geometry> sphere(meshtest::icosphere(3).release());
        const RefPtr<Material> material(new Diffuse(mattest::constantSpectrum(albedo), nullptr,
                                                    nullptr, nullptr, nullptr, nullptr, 0, false,
                                                    MaterialCommonSettings()));
        gpu.world.addObject(objtest::makeObject(sphere, {material}));
        RendererSettings s;
        s.merging = false;
        gpu.world.build(gpu.context, "", "", "", 450.0, s, &gpu.log, gpu.tasks, nullptr);

        scene.reset(new OpenCLSceneData(&gpu.world, &settings, resources.dir(), logs.path(), ""));
        OpenCLMaterialBuildSteps steps;
        steps.rebuild_material_data = rebuildOpenCLMaterialData;
        steps.build_material_refs = buildOpenCLMaterialRefs;
        steps.build_material_library_code = [](OpenCLSceneData& record)
        { buildOpenCLMaterialLibraryCode(record, newOpenCLMaterialVMArgs(record)); };
        std::string text;
        buildOpenCLSceneMeshData(*scene, gpu.tasks, gpu.world.objects, gpu.log, text, steps);
        ASSERT_EQ(scene->mesh_objects.size(), 1u);
        ASSERT_EQ(scene->triangles.size(), 1280u);
        const std::vector<RefPtr<OpenCLDevice>> devices{RefPtr<OpenCLDevice>(device)};
        buildOpenCLPrograms(*scene, context, devices, log, nullptr, table);

        settings.gpu_max_depth = 4;
        // The uniform environment straight through the lens then gives every pixel one value.
        settings.vignetting = false;
    }

    std::unique_ptr<MasterBuffer> makeFilm(uint32_t spp)
    {
        std::unique_ptr<MasterBuffer> film(new MasterBuffer(kFilm, kFilm, 1, kFilm - 2, kFilm - 2,
                                                            1, 1, {"L0"}, true, {}, true, false,
                                                            16, false));
        film->previewScale = 1;
        film->tileEdge = 33;
        film->passSamplesPerPixel = spp;
        film->passCounter = 0;
        film->clearTileQueue();
        return film;
    }

    RefPtr<OpenCLMicroKernelPathTracer> makeTracer(int32_t seed, MasterBuffer& film)
    {
        RefPtr<OpenCLMicroKernelPathTracer> tracer(new OpenCLMicroKernelPathTracer(
            *context, *device, *scene, table, seed, settings, "", &sink, passDoneMaker));
        tracer->initialise(gpu.world.objects, log, film);
        EXPECT_TRUE(tracer->isInitialised());
        return tracer;
    }

    // Renders one pass of every tile; the Y values (green) the pass added, pixel by pixel.
    std::vector<double> renderPass(OpenCLMicroKernelPathTracer& tracer, MasterBuffer& film)
    {
        const Image& image = film.getLayerBuffers().preview_layers[0].image;
        std::vector<double> before(kFilm * kFilm);
        for (uint32_t i = 0; i < kFilm * kFilm; ++i)
            before[i] = image.getPixel(i).g;
        film.buildTileQueue();
        for (int guard = 0; guard < 100 && film.getTileQueue().size() != 0; ++guard)
            tracer.renderPass(log);
        EXPECT_EQ(film.getTileQueue().size(), 0u);
        for (const RefPtr<ThreadMessage>& m : sink.messages())
            EXPECT_EQ(dynamic_cast<const ErrorMessage*>(m.getPointer()), nullptr);
        film.passCounter++;
        std::vector<double> added(kFilm * kFilm);
        for (uint32_t i = 0; i < kFilm * kFilm; ++i)
            added[i] = image.getPixel(i).g - before[i];
        return added;
    }

    // The Y one path adds per unit of flat radiance seen straight through the lens, over the
    // uniform wavelengths: the camera's importance (no vignetting, a circular aperture) times
    // the mean of the colour-matching y over 400-700 nm as the film weights read it.
    static double yPerUnitRadiance()
    {
        // The fixture's camera: lens radius 0.001, sensor 0.036 x 0.024 over the 64 image pixels
        // (the film's margin widens it), sensor-to-lens distance 0.05, exposure 0.01.
        const double margin_scale = double(kFilm) / double(kFilm - 2);
        const double sensor_area = 0.036 * margin_scale * 0.024 * margin_scale;
        const double importance = 0.7853982 * 4.0 * 0.001 * 0.001 * 0.01 * sensor_area / (0.05 * 0.05);
        double mean = 0.0;
        const int n = 30000;
        for (int i = 0; i < n; ++i)
        {
            const float lambda = 400.f + 300.f * (float(i) + 0.5f) / float(n);
            float wl[8];
            for (int k = 0; k < 8; ++k)
                wl[k] = lambda;
            Colour3f w[8];
            cieBalancedXYZForWavelengths(wl, w);
            mean += w[0].g;
        }
        mean /= n;
        return importance * mean;
    }

    GPUSceneTest::FixtureResources resources;
    ExternalTool::ScratchDir logs;
    gpugeometry::GPUWorld gpu;
    RendererSettings settings;
    std::unique_ptr<OpenCLSceneData> scene;
    OpenCLProgramTable table;
    OpenCLTestSupport::CollectingSink sink;
    BufferedPrintOutput log;
};

struct PixelStats
{
    std::vector<double> mean; // per pixel, over the passes
    double sigma = 0.0;       // pooled standard deviation of one pass's value
};

// Per-pixel means over the passes, and the pass-to-pass deviation pooled over the pixels listed.
PixelStats stats(const std::vector<std::vector<double>>& passes, const std::vector<bool>& pool)
{
    PixelStats s;
    const size_t n = passes[0].size(), P = passes.size();
    s.mean.assign(n, 0.0);
    for (const auto& p : passes)
        for (size_t i = 0; i < n; ++i)
            s.mean[i] += p[i] / double(P);
    double ss = 0.0;
    size_t count = 0;
    for (size_t i = 0; i < n; ++i)
    {
        if (!pool[i])
            continue;
        for (const auto& p : passes)
            ss += (p[i] - s.mean[i]) * (p[i] - s.mean[i]);
        count += P - 1;
    }
    s.sigma = count ? std::sqrt(ss / double(count)) : 0.0;
    return s;
}

// Whether the image pixel's whole filter footprint (the pixel and its neighbours) sees the
// sphere (inside = true) or misses it, by rays through the footprint's corners from the lens
// centre; the icosphere lies between radii 0.79 and 1 (conservative bounds).
bool footprintAll(uint32_t x, uint32_t y, bool inside)
{
    for (int cy = -1; cy <= 2; ++cy)
        for (int cx = -1; cx <= 2; ++cx)
        {
            // Film position over the margins, to camera space as the kernels map it.
            const double fx = (double(x) + cx) / kFilm, fy = (double(y) + cy) / kFilm;
            const double sw = 0.036 * kFilm / (kFilm - 2), sh = 0.024 * kFilm / (kFilm - 2);
            const double sx = (0.5 - fx) * sw, sz = (fy - 0.5) * sh;
            // Pinhole at the lens centre: the ray leaves towards -(s) scaled to the focus plane.
            double d[3] = {-sx / 0.05 * 5.0, 5.0, -sz / 0.05 * 5.0};
            const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            for (double& c : d)
                c /= len;
            // Camera at (0, -5, 0): distance of the ray from the origin.
            const double o[3] = {0, -5, 0};
            const double t = -(o[0] * d[0] + o[1] * d[1] + o[2] * d[2]);
            const double p[3] = {o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]};
            const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            if (inside ? !(r < 0.79 * 0.98) : !(r > 1.02))
                return false;
        }
    return true;
}

constexpr int kPasses = 8;
constexpr uint32_t kSpp = 4;

TEST_F(PoCLPathTracerRender, AWhiteSphereInAUniformEnvironmentDisappears)
{
    const float L = 2.f;
    build(1.f, L);
    std::unique_ptr<MasterBuffer> film = makeFilm(kSpp);
    RefPtr<OpenCLMicroKernelPathTracer> tracer = makeTracer(11, *film);
    std::vector<std::vector<double>> passes;
    for (int p = 0; p < kPasses; ++p)
        passes.push_back(renderPass(*tracer, *film));
    // Image pixels only (the margin's have part of their footprint off the film).
    std::vector<bool> image(kFilm * kFilm, false);
    for (uint32_t y = 1; y + 1 < kFilm; ++y)
        for (uint32_t x = 1; x + 1 < kFilm; ++x)
            image[y * kFilm + x] = true;
    const PixelStats s = stats(passes, image);
    const double expected = kSpp * L * yPerUnitRadiance();
    ASSERT_GT(s.sigma, 0.0);
    const double se = s.sigma / std::sqrt(double(kPasses));
    int sphere_pixels = 0;
    for (uint32_t y = 1; y + 1 < kFilm; ++y)
        for (uint32_t x = 1; x + 1 < kFilm; ++x)
        {
            sphere_pixels += footprintAll(x, y, true);
            EXPECT_NEAR(s.mean[y * kFilm + x], expected, 4.0 * se) << x << "," << y;
        }
    EXPECT_GT(sphere_pixels, 300);
}

TEST_F(PoCLPathTracerRender, AGreySphereReflectsHalfTheEnvironmentAndTheBackgroundStays)
{
    const float L = 1.5f;
    build(0.5f, L);
    std::unique_ptr<MasterBuffer> film = makeFilm(kSpp);
    RefPtr<OpenCLMicroKernelPathTracer> tracer = makeTracer(5, *film);
    std::vector<std::vector<double>> passes;
    for (int p = 0; p < kPasses; ++p)
        passes.push_back(renderPass(*tracer, *film));
    std::vector<bool> on(kFilm * kFilm, false), off(kFilm * kFilm, false);
    int n_on = 0, n_off = 0;
    for (uint32_t y = 1; y + 1 < kFilm; ++y)
        for (uint32_t x = 1; x + 1 < kFilm; ++x)
        {
            on[y * kFilm + x] = footprintAll(x, y, true);
            off[y * kFilm + x] = footprintAll(x, y, false);
            n_on += on[y * kFilm + x];
            n_off += off[y * kFilm + x];
        }
    ASSERT_GT(n_on, 300);
    ASSERT_GT(n_off, 1000);
    const double unit = kSpp * L * yPerUnitRadiance();
    for (const auto& [mask, factor] : {std::make_pair(&on, 0.5), std::make_pair(&off, 1.0)})
    {
        const PixelStats s = stats(passes, *mask);
        ASSERT_GT(s.sigma, 0.0);
        const double se = s.sigma / std::sqrt(double(kPasses));
        for (uint32_t i = 0; i < kFilm * kFilm; ++i)
            if ((*mask)[i])
                EXPECT_NEAR(s.mean[i], factor * unit, 4.0 * se) << i % kFilm << "," << i / kFilm;
    }
}

TEST_F(PoCLPathTracerRender, TracersOfDifferentSeedsRenderDifferentFirstPasses)
{
    build(0.5f, 1.f);
    std::vector<std::vector<double>> first;
    for (int32_t seed : {1, 2, 1})
    {
        std::unique_ptr<MasterBuffer> film = makeFilm(1);
        RefPtr<OpenCLMicroKernelPathTracer> tracer = makeTracer(seed, *film);
        first.push_back(renderPass(*tracer, *film));
    }
    EXPECT_NE(first[0], first[1]);
    EXPECT_EQ(first[0], first[2]);
}

} // namespace
