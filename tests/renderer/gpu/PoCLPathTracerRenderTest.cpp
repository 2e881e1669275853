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
#include "renderer/opencl/OpenCLProgram.h"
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
#include <cstring>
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

// A film of 64 x 64 image pixels with a margin of 1, one layer, in tiles of 33 pixels; the renders
// take 8 passes of 4 samples per pixel.
constexpr uint32_t kFilm = 66;
constexpr int kPasses = 8;
constexpr uint32_t kSpp = 4;

// An icosphere of 1280 flat faces about the origin (radius 1), of a Lambertian reflector of
// albedo a, in a uniform environment of radiance L, seen by the fixture's camera from y = -5;
// its GPU record, the programs built from the shipped kernel texts on PoCL, and tracers.
class PoCLPathTracerRender : public OpenCLTestSupport::PoCLTest
{
protected:
    void build(float albedo, float radiance, RefPtr<Geometry> geometry = RefPtr<Geometry>(),
               float emission = 0.f, const Vec4f& centre = Vec4f(0, 0, 0, 0))
    {
        camera = gpu.camera();
        gpu.world.setCamera(camera);
        sphere_centre = centre;
        if (radiance > 0.f)
            gpu.world.setEnvEmitter(new IsotropicEnvEmitter(new UniformSpectrum(radiance), 0));
        gpu.world.env_scale = 1.f;
        const bool sphere_scene = geometry.isNull();
        RefPtr<Geometry> sphere = sphere_scene ? RefPtr<Geometry>(meshtest::icosphere(3).release()) : geometry;
        const RefPtr<Material> material(new Diffuse(
            mattest::constantSpectrum(albedo), nullptr, nullptr,
            emission > 0.f ? mattest::constantSpectrum(emission) : RefPtr<SpectrumMatParameter>(),
            nullptr, nullptr, 0, false, MaterialCommonSettings()));
        gpu.world.addObject(objtest::makeObject(sphere, {material}, Matrix3f::identity(),
                                                {TransformPath::KeyFrame(centre, Vec4f(0, 0, 0, 1), 0.0)}));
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
        if (sphere_scene)
            ASSERT_EQ(scene->triangles.size(), 1280u);
        if (build_programs)
        {
            const std::vector<RefPtr<OpenCLDevice>> devices{RefPtr<OpenCLDevice>(device)};
            buildOpenCLPrograms(*scene, context, devices, log, nullptr, table);
        }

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

    // kPasses passes' additions.
    std::vector<std::vector<double>> renderPasses(OpenCLMicroKernelPathTracer& tracer, MasterBuffer& film)
    {
        std::vector<std::vector<double>> passes;
        for (int p = 0; p < kPasses; ++p)
            passes.push_back(renderPass(tracer, film));
        return passes;
    }

    // The image pixels (the margin's have part of their footprint off the film).
    static std::vector<bool> imagePixels()
    {
        std::vector<bool> image(kFilm * kFilm, false);
        for (uint32_t y = 1; y + 1 < kFilm; ++y)
            for (uint32_t x = 1; x + 1 < kFilm; ++x)
                image[y * kFilm + x] = true;
        return image;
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

    // Whether the buffer pixel's whole filter footprint (the pixel and its neighbours) sees the
    // sphere (inside = true) or misses it, by the CPU camera's rays through the footprint's
    // corners from the lens centre; the icosphere lies between radii 0.79 and 1.
    bool footprintAll(uint32_t x, uint32_t y, bool inside) const
    {
        for (int cy = -1; cy <= 2; ++cy)
            for (int cx = -1; cx <= 2; ++cx)
            {
                // Image positions over the 64 image pixels (the film's margin is 1).
                const Vec2f pos((float(x) + cx - 1.f) / float(kFilm - 2),
                                (float(y) + cy - 1.f) / float(kFilm - 2));
                const CameraSample c =
                    camera->sampleCameraRay(pos, Vec2f(0.5f, 0.5f), false, false, 0.0, 1.f);
                double o[3], d[3];
                for (int k = 0; k < 3; ++k)
                {
                    o[k] = c.lensPos.x[k] - sphere_centre.x[k];
                    d[k] = c.dir.x[k];
                }
                const double t = -(o[0] * d[0] + o[1] * d[1] + o[2] * d[2]) /
                                 (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                const double p[3] = {o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]};
                const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
                if (inside ? !(r < 0.79 * 0.98) : !(r > 1.02))
                    return false;
            }
        return true;
    }

    GPUSceneTest::FixtureResources resources;
    ExternalTool::ScratchDir logs;
    gpugeometry::GPUWorld gpu;
    RefPtr<Camera> camera;
    Vec4f sphere_centre;
    bool build_programs = true;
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

// The mean of the pixels of mask, and whether it lies within 4 standard errors of expected (the
// pixels' pass-to-pass deviation over the root of the number of pixel passes: the filter's
// sharing of paths between neighbours only lowers the spread of a region's mean).
testing::AssertionResult regionMeanNear(const PixelStats& s, const std::vector<bool>& mask,
                                        double expected, int passes)
{
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i])
        {
            sum += s.mean[i];
            ++n;
        }
    const double mean = sum / double(n);
    const double se = s.sigma / std::sqrt(double(n) * passes);
    if (std::fabs(mean - expected) <= 4.0 * se)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "region mean " << mean << " against " << expected
                                       << " (standard error " << se << ", " << n << " pixels)";
}

// The open box and the closed emitting box of the tests below.
RefPtr<Geometry> boxMesh(float half, bool open, bool inward)
{
    std::unique_ptr<RayMesh> box = meshtest::newMesh(open ? "open box" : "closed box");
    for (int k = 0; k < 8; ++k)
    {
        const Vec3f p(k & 1 ? half : -half, k & 2 ? half : -half, k & 4 ? half : -half);
        box->vertices.push_back(RayMeshVertex(p, p));
    }
    // Faces x = -1, x = 1, y = 1 (the back), z = -1, z = 1, then y = -1 (towards the camera).
    const uint32_t quads[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {2, 3, 7, 6},
                                  {0, 1, 3, 2}, {4, 6, 7, 5}, {0, 1, 5, 4}};
    for (int f = 0; f < (open ? 5 : 6); ++f)
    {
        const uint32_t* q = quads[f];
        for (int t = 0; t < 2; ++t)
        {
            uint32_t a = q[0], b = q[1 + t], c = q[2 + t];
            if (inward)
            {
                // Wound so that the front (emitting) side faces the box's centre.
                const Vec3f& pa = box->vertices[a].pos;
                const Vec3f& pb = box->vertices[b].pos;
                const Vec3f& pc = box->vertices[c].pos;
                const Vec3f e1(pb.x - pa.x, pb.y - pa.y, pb.z - pa.z);
                const Vec3f e2(pc.x - pa.x, pc.y - pa.y, pc.z - pa.z);
                const Vec3f n(e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z,
                              e1.x * e2.y - e1.y * e2.x);
                if (n.x * pa.x + n.y * pa.y + n.z * pa.z > 0.f)
                    std::swap(b, c);
            }
            meshtest::addIndexedTriangle(*box, a, b, c);
        }
    }
    return RefPtr<Geometry>(box.release());
}


TEST_F(PoCLPathTracerRender, AWhiteSphereInAUniformEnvironmentDisappears)
{
    const float L = 2.f;
    build(1.f, L);
    std::unique_ptr<MasterBuffer> film = makeFilm(kSpp);
    RefPtr<OpenCLMicroKernelPathTracer> tracer = makeTracer(11, *film);
    const std::vector<std::vector<double>> passes = renderPasses(*tracer, *film);
    const std::vector<bool> image = imagePixels();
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
    // The sphere's pixels together, far tighter than one pixel.
    std::vector<bool> on(kFilm * kFilm, false);
    for (uint32_t y = 1; y + 1 < kFilm; ++y)
        for (uint32_t x = 1; x + 1 < kFilm; ++x)
            on[y * kFilm + x] = footprintAll(x, y, true);
    EXPECT_TRUE(regionMeanNear(s, on, expected, kPasses));
}

TEST_F(PoCLPathTracerRender, AGreySphereReflectsHalfTheEnvironmentAndTheBackgroundStays)
{
    const float L = 1.5f;
    // Off the axis, so that a mirrored or shifted film shows.
    build(0.5f, L, RefPtr<Geometry>(), 0.f, Vec4f(0.8f, 0, 0.3f, 0));
    std::unique_ptr<MasterBuffer> film = makeFilm(kSpp);
    RefPtr<OpenCLMicroKernelPathTracer> tracer = makeTracer(5, *film);
    const std::vector<std::vector<double>> passes = renderPasses(*tracer, *film);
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
        EXPECT_TRUE(regionMeanNear(s, *mask, factor * unit, kPasses));
    }
}

// A box of side 2 about the origin without the face towards the camera, reflecting everything:
// light bounces inside it, and paths cut at the depth limit only lose, so no pixel may exceed
// the environment's value; the opening's pixels see the box's inside, which sends back most of it.
TEST_F(PoCLPathTracerRender, AConcaveWhiteBoxNeverGivesMoreThanTheEnvironment)
{
    const float L = 1.f;
    build(1.f, L, boxMesh(1.f, true, false));
    std::unique_ptr<MasterBuffer> film = makeFilm(kSpp);
    RefPtr<OpenCLMicroKernelPathTracer> tracer = makeTracer(3, *film);
    const std::vector<std::vector<double>> passes = renderPasses(*tracer, *film);
    std::vector<bool> image(kFilm * kFilm, false), inside(kFilm * kFilm, false);
    int n_inside = 0;
    for (uint32_t y = 1; y + 1 < kFilm; ++y)
        for (uint32_t x = 1; x + 1 < kFilm; ++x)
        {
            image[y * kFilm + x] = true;
            // The opening spans |x|, |z| < 1 at y = -1, 4 units in front of the lens: pixels
            // within 0.75 of its centre line look into the box.
            inside[y * kFilm + x] = footprintAll(x, y, true);
            n_inside += inside[y * kFilm + x];
        }
    ASSERT_GT(n_inside, 300);
    const PixelStats s = stats(passes, image);
    const double unit = kSpp * L * yPerUnitRadiance();
    const double se = s.sigma / std::sqrt(double(kPasses));
    double inside_sum = 0.0;
    for (uint32_t i = 0; i < kFilm * kFilm; ++i)
        if (image[i])
            EXPECT_LE(s.mean[i], unit + 4.0 * se) << i % kFilm << "," << i / kFilm;
    for (uint32_t i = 0; i < kFilm * kFilm; ++i)
        if (inside[i])
            inside_sum += s.mean[i];
    const double inside_mean = inside_sum / n_inside;
    // Below the environment by more than its error (the cut paths), yet most of it.
    EXPECT_LT(inside_mean, unit - 4.0 * s.sigma / std::sqrt(double(n_inside) * kPasses));
    EXPECT_GT(inside_mean, 0.5 * unit);
}

// The camera inside a closed box of side 20 whose walls (facing inwards) emit E and reflect a
// quarter: every pixel sees E (1 + 1/4 + 1/16 + ...) = 4/3 E, light sampling and the light met by
// the scattered rays weighted against each other; the eight bounces leave 1/4^8 of it out.
TEST_F(PoCLPathTracerRender, AnEmittingReflectingEnclosureGivesTheSumOfItsBounces)
{
    const float E = 3.f, albedo = 0.25f;
    build(albedo, 0.f, boxMesh(10.f, false, true), E);
    ASSERT_EQ(scene->light_refs.size(), 1u);
    // The radiance the kernels read: the header's emission times the reference's scale.
    float header_emission, scale;
    std::memcpy(&header_emission, scene->material_data.buf.data(), 4);
    std::memcpy(&scale, scene->material_refs[0].bytes + 4, 4);
    std::unique_ptr<MasterBuffer> film = makeFilm(kSpp);
    RefPtr<OpenCLMicroKernelPathTracer> tracer = makeTracer(8, *film);
    const std::vector<std::vector<double>> passes = renderPasses(*tracer, *film);
    const std::vector<bool> image = imagePixels();
    const PixelStats s = stats(passes, image);
    const double expected = kSpp * yPerUnitRadiance() * header_emission * scale / (1.0 - albedo);
    ASSERT_GT(expected, 0.0);
    // The image's mean only: near the box's edges light sampling of the adjacent wall weighs
    // its points by 1 / distance^2, so single pixels there have heavy tails.
    EXPECT_TRUE(regionMeanNear(s, image, expected, kPasses));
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

// The programs of the scenes above, built once each so that PoCL's cache in the build tree
// holds them before the renders (CTest runs these first: one program each).
class PoCLPathTracerPrograms : public PoCLPathTracerRender
{
protected:
    void buildMain()
    {
        std::string build_log;
        const std::vector<RefPtr<OpenCLDevice>> devices{RefPtr<OpenCLDevice>(device)};
        EXPECT_TRUE(buildOpenCLProgram(*cl, mainProgramSource(*scene), context->getHandle(), devices,
                                       mainProgramOptions(*scene, classifyEnvEmitter(gpu.world.env_emitter.getPointer())),
                                       build_log)
                        .nonNull());
    }
};

TEST_F(PoCLPathTracerPrograms, TheSphereScenesMainProgramBuilds)
{
    build_programs = false;
    build(1.f, 1.f);
    buildMain();
}

TEST_F(PoCLPathTracerPrograms, TheOpenBoxScenesMainProgramBuilds)
{
    build_programs = false;
    build(1.f, 1.f, boxMesh(1.f, true, false));
    buildMain();
}

TEST_F(PoCLPathTracerPrograms, TheEnclosuresMainProgramBuilds)
{
    build_programs = false;
    build(0.25f, 0.f, boxMesh(10.f, false, true), 3.f);
    buildMain();
}

TEST_F(PoCLPathTracerPrograms, TheLambertianProgramBuilds)
{
    build_programs = false;
    build(1.f, 1.f);
    ASSERT_EQ(scene->material_types.size(), 1u);
    std::string build_log;
    const std::vector<RefPtr<OpenCLDevice>> devices{RefPtr<OpenCLDevice>(device)};
    EXPECT_TRUE(buildOpenCLProgram(*cl, scene->material_types[0]->generic_source,
                                   context->getHandle(), devices,
                                   genericProgramOptions(*scene, classifyEnvEmitter(gpu.world.env_emitter.getPointer())),
                                   build_log)
                    .nonNull());
}

} // namespace
