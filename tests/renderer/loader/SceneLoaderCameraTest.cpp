/*
 * Pins down how the scene loader turns camera, section plane and background nodes into engine
 * objects, and which nodes it refuses. The tests make small nodes in memory, pass them straight to
 * the loader's build calls and compare the outcome with engine objects or numbers worked out by
 * hand. buildCamera hands its camera back, whereas buildSectionPlane and buildBackground write
 * into the world that context.world points at, so that pointer has to be set before either is
 * called.
 */
#include "api/materials/MaterialClasses.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/scene/EmissionScale.h"
#include "api/scene/KeyFrame.h"
#include "api/scene/SceneNodeBackgroundSettings.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeSectionPlane.h"
#include "renderer/camera/Aperture.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/camera/SphericalCamera.h"
#include "renderer/camera/ThinLensCamera.h"
#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/world/World.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/loader/SceneLoaderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{

using Vestra::Reference;

class SceneLoaderCameraTest : public SceneLoaderFixture
{
protected:
    SceneLoaderCameraTest() { context.world = &world; }

    void SetUp() override { SobolTestSupport::ensureLoaded(); }

    // Takes the type as a plain integer so that a test can ask for values outside the enum. The
    // default keyframe is there because buildCamera refuses a node without one.
    static Reference<Vestra::SceneNodeCamera> cameraNode(int32_t type)
    {
        Reference<Vestra::SceneNodeCamera> node(new Vestra::SceneNodeCamera());
        node->camera_type = static_cast<Vestra::SceneNodeCamera::CameraType>(type);
        node->keyframes.push_back(Vestra::KeyFrame());
        return node;
    }

    // Gives the loader's message, or an empty string when the camera was built. Only
    // SceneLoaderExcep is caught: an exception of another type escapes and fails the test, so a
    // non-empty result also shows that the failure arrived as the loader's own type.
    std::string cameraError(Vestra::SceneNodeCamera* node, const RendererSettings& settings)
    {
        try
        {
            loader->buildCamera(node, settings, dir.file(""), task_manager);
        }
        catch (Vestra::SceneLoaderExcep& e)
        {
            return e.what();
        }
        return "";
    }

    World world;
};

// The margin m is counted in final pixels and added on both sides, so the factor s does not change
// the result. For 600 x 450 with m = 4 the width grows by 608/600, from 0.036 to 0.03648. The
// height starts from the sensor width over the aspect ratio, 0.036 / (4/3) = 0.027, and grows by
// 458/450 to 0.02748.
TEST_F(SceneLoaderCameraTest, SensorDimensionsWidenBySuperSampledMargin)
{
    struct Case
    {
        int32_t w, h, s, m;
        double sensor, width, height;
    } cases[] = {
        {600, 450, 2, 4, 0.036, 0.036 * 608.0 / 600.0, (0.036 / (600.0 / 450.0)) * 458.0 / 450.0},
        {100, 200, 3, 4, 0.02, 0.02 * 108.0 / 100.0, (0.02 / 0.5) * 208.0 / 200.0},
        {64, 64, 1, 0, 1.0, 1.0, 1.0},
    };
    for (const Case& c : cases)
    {
        double width = 0, height = 0;
        Vestra::SceneLoader::computeSensorDimensions(c.w, c.h, c.s, c.m, c.sensor, width, height);
        EXPECT_NEAR(c.width, width, 1e-15) << c.w << " x " << c.h;
        EXPECT_NEAR(c.height, height, 1e-15) << c.w << " x " << c.h;
    }
}

// Zero and negative sizes are both refused, on either axis, and so is a super sample factor of
// zero with an otherwise good size.
TEST_F(SceneLoaderCameraTest, SensorDimensionsRefuseSizesWithoutAWidthToHeightRatio)
{
    const int32_t sizes[][3] = {{0, 450, 2},    {600, 0, 2},    {0, 0, 2},
                                {-600, 450, 2}, {600, -450, 2}, {600, 450, 0}};
    for (const auto& s : sizes)
    {
        double width = -1, height = -1;
        EXPECT_THROW(
            Vestra::SceneLoader::computeSensorDimensions(s[0], s[1], s[2], 4, 0.036, width, height),
            Vestra::SceneLoaderExcep)
            << s[0] << " x " << s[1] << " ss " << s[2];
    }
}

TEST_F(SceneLoaderCameraTest, CameraErrors)
{
    RendererSettings settings;
    EXPECT_EQ("Invalid or missing camera.", cameraError(nullptr, settings));
    Reference<Vestra::SceneNodeCamera> no_frames = cameraNode(0);
    no_frames->keyframes = Vestra::Vector<Vestra::KeyFrame>();
    EXPECT_EQ("Camera has no keyframes", cameraError(no_frames.getPointer(), settings));
    // The values 3 and -1 lie just outside the range spanned by 0 and 2, both of which are built
    // successfully by other tests here.
    EXPECT_EQ("Invalid camera type.", cameraError(cameraNode(3).getPointer(), settings));
    EXPECT_EQ("Invalid camera type.", cameraError(cameraNode(-1).getPointer(), settings));
    // The camera's own check keeps its text.
    Reference<Vestra::SceneNodeCamera> shut = cameraNode(0);
    shut->exposure_duration = 0;
    EXPECT_EQ("exposure_duration must be > 0.0", cameraError(shut.getPointer(), settings));
    // A height of zero leaves no aspect ratio to size the sensor with. Only the presence of a
    // message is checked, not its wording.
    RendererSettings flat;
    flat.height = 0;
    EXPECT_FALSE(cameraError(cameraNode(0).getPointer(), flat).empty());
    // buildCamera is not given a world, so storing the camera is left to its caller and the failed
    // calls leave this one without any.
    EXPECT_TRUE(world.camera.isNull());
}

TEST_F(SceneLoaderCameraTest, SphericalCameraTakesTheSuperSampledFilmSize)
{
    RendererSettings settings;
    settings.width = 600;
    settings.height = 450;
    settings.super_sample_factor = 3;
    const RefPtr<Camera> camera =
        loader->buildCamera(cameraNode(2).getPointer(), settings, dir.file(""), task_manager);
    // The cast to a reference throws if the loader built another kind of camera, which fails the
    // test at this point.
    const SphericalCamera& built = dynamic_cast<const SphericalCamera&>(*camera);

    TransformPath::KeyFrameArray frames;
    toEngineKeyFrames(cameraNode(2)->keyframes, frames);
    // The film is 600 * 3 = 1800 by 450 * 3 = 1350, and the margin 4 * 3 = 12. The two vectors and
    // the exposure of 0.333 have to match what an untouched node supplies, or the exact comparison
    // below fails.
    const SphericalCamera expected(frames, Vec3d(0, 0, 1), Vec3d(0, 1, 0), 0.333, 1800, 1350, 12);
    // The margin must be scaled with the image: either one left unscaled moves the pixels.
    const SphericalCamera margin_unscaled(frames, Vec3d(0, 0, 1), Vec3d(0, 1, 0), 0.333, 1800, 1350,
                                          4);
    const SphericalCamera image_unscaled(frames, Vec3d(0, 0, 1), Vec3d(0, 1, 0), 0.333, 600, 450,
                                         12);
    // One flag for each wrong camera, gathered over all positions and components. A wrong camera
    // may agree with the right one at some positions, the image centre for instance, so a
    // difference is asked for only once, after the loop.
    bool differs[2] = {false, false};
    const float positions[][2] = {{0.1f, 0.2f}, {0.5f, 0.5f}, {0.9f, 0.75f}, {0.003f, 0.997f}};
    for (const auto& p : positions)
    {
        const Vec2f pos(p[0], p[1]);
        const Vec4f d = built.directionForImagePos(pos, 0.0);
        const Vec4f e = expected.directionForImagePos(pos, 0.0);
        const Vec4f wrong[2] = {margin_unscaled.directionForImagePos(pos, 0.0),
                                image_unscaled.directionForImagePos(pos, 0.0)};
        for (int k = 0; k < 3; ++k)
        {
            // Exact equality is meant: both cameras should have been constructed from the same
            // values and so go through the same arithmetic.
            EXPECT_EQ(e.x[k], d.x[k]);
            for (int w = 0; w < 2; ++w)
                differs[w] |= wrong[w].x[k] != d.x[k];
        }
    }
    EXPECT_TRUE(differs[0]);
    EXPECT_TRUE(differs[1]);
    EXPECT_FLOAT_EQ(0.333f, camera->getExposureDuration());
}

TEST_F(SceneLoaderCameraTest, ThinLensCameraGetsARoundApertureWhenTheShapeWasEmptied)
{
    RendererSettings settings;
    Reference<Vestra::SceneNodeCamera> node = cameraNode(0);
    node->aperture_shape = Reference<Vestra::ApertureShape>();
    const RefPtr<Camera> camera =
        loader->buildCamera(node.getPointer(), settings, dir.file(""), task_manager);
    // Stops the test on a null aperture, because the next line dereferences it.
    ASSERT_NE(nullptr, camera->getAperture());
    EXPECT_TRUE(camera->getAperture()->isCircular());

    // With the shape the node was made with, the aperture records its hash.
    const Reference<Vestra::SceneNodeCamera> shaped = cameraNode(0);
    const RefPtr<Camera> second =
        loader->buildCamera(shaped.getPointer(), settings, dir.file(""), task_manager);
    // Hashing the node's shape separately ties the aperture to that very shape, which a check for
    // a non-null aperture would not do.
    EXPECT_EQ(Vestra::ApertureShape::getHash(*shaped->aperture_shape),
              second->getAperture()->shapeHash);
    // A missing obstacle map fails with the loader's exception.
    shaped->obstacle_map_path = Vestra::String(dir.file("no_such_map.png"));
    EXPECT_FALSE(cameraError(shaped.getPointer(), settings).empty());
}

TEST_F(SceneLoaderCameraTest, SectionPlanes)
{
    Reference<Vestra::SceneNodeSectionPlane> node(new Vestra::SceneNodeSectionPlane());
    // The normal is deliberately not of unit length. The loader should scale (0, 0, 2) to (0, 0,
    // 1) and store the plane's offset as the point's dot product with it, 1*0 + 2*0 + 3*1 = 3.
    node->point = Vec3d(1, 2, 3);
    node->normal = Vec3d(0, 0, 2);
    // The repeated 7, given out of order, shows that the list ends up as a set: 7, 5, 7 becomes
    // {5, 7}.
    node->object_list.push_back(7);
    node->object_list.push_back(5);
    node->object_list.push_back(7);

    // The expected counts say which of the world's two lists receives the plane: culling planes go
    // to one, the others to the second, and a disabled node to neither. List type 0 gives exclude
    // 0, while types 1 and 2 both give 1.
    struct Case
    {
        bool enabled, cull;
        uint32_t list_type;
        size_t culling, plain;
        int32_t exclude;
    } cases[] = {
        {false, true, 0, 0, 0, 0}, {false, false, 1, 0, 0, 0}, {true, false, 0, 0, 1, 0},
        {true, true, 1, 1, 0, 1},  {true, false, 2, 0, 1, 1},
    };
    for (const Case& c : cases)
    {
        // A new world for each case keeps the counts from adding up across cases, and the context
        // must be pointed at it before the build.
        World fresh;
        context.world = &fresh;
        node->enabled = c.enabled;
        node->cull_geometry = c.cull;
        node->object_list_type = c.list_type;
        loader->buildSectionPlane(node.getPointer(), context);
        ASSERT_EQ(c.culling, fresh.culling_section_planes.size());
        ASSERT_EQ(c.plain, fresh.section_planes.size());
        // Both lists were just found empty for a disabled node, so there is no plane to index.
        if (!c.enabled)
            continue;
        const SectionPlane& p = c.cull ? fresh.culling_section_planes[0] : fresh.section_planes[0];
        EXPECT_EQ(0.f, p.plane.x[0]);
        EXPECT_EQ(0.f, p.plane.x[1]);
        EXPECT_EQ(1.f, p.plane.x[2]);
        EXPECT_EQ(3.f, p.plane.x[3]);
        EXPECT_EQ(c.exclude, p.exclude);
        EXPECT_EQ((std::set<uint32_t>{5, 7}), p.objects);
    }
}

TEST_F(SceneLoaderCameraTest, BackgroundsSetTheEnvironmentAndItsEmissionScale)
{
    Reference<Vestra::SceneNodeBackgroundSettings> node(new Vestra::SceneNodeBackgroundSettings());
    Reference<Vestra::EmissionScale> scale(new Vestra::EmissionScale());
    scale->measure = Vestra::EmissionScale::Luminance;
    scale->value = 250.0;

    // Without a material nothing changes, the scale notwithstanding.
    const RefPtr<EnvEmitter> before(
        new IsotropicEnvEmitter(RefPtr<Spectrum>(new UniformSpectrum(1.f)), 0));
    world.setEnvEmitter(before);
    // A marker entry that differs from what the node's scale would produce (3, 250.0), so that an
    // overwrite would show.
    world.background_emission_scales = {MaterialEmissionScale(2, 9.0)};
    node->emission_scale = scale;
    loader->buildBackground(node.getPointer(), context);
    EXPECT_EQ(before.getPointer(), world.env_emitter.getPointer());
    EXPECT_EQ(std::vector<MaterialEmissionScale>{MaterialEmissionScale(2, 9.0)},
              world.background_emission_scales);

    Vestra::DiffuseMaterial* diffuse = new Vestra::DiffuseMaterial();
    diffuse->base_emission =
        new Vestra::ConstantWavelengthDependentParam(new Vestra::UniformSpectrum(2.0));
    // A luminance scale becomes an entry of kind 3 with its value, and a missing one becomes (0,
    // 0.0). The sun and sky material gets (0, 0.0) even though the node carries a scale, so its
    // scale is ignored.
    struct Case
    {
        Vestra::Material* material;
        bool with_scale;
        MaterialEmissionScale expected;
    } cases[] = {
        {diffuse, true, MaterialEmissionScale(3, 250.0)},
        {diffuse, false, MaterialEmissionScale(0, 0.0)},
        {new Vestra::SunSkyMaterial(), true, MaterialEmissionScale(0, 0.0)},
    };
    for (const Case& c : cases)
    {
        node->background_material = c.material;
        node->emission_scale = c.with_scale ? scale : Reference<Vestra::EmissionScale>();
        loader->buildBackground(node.getPointer(), context);
        EXPECT_TRUE(world.env_emitter.nonNull());
        // The reference held in before keeps the first emitter alive, so a new emitter cannot
        // reuse its address and pass for it.
        EXPECT_NE(before.getPointer(), world.env_emitter.getPointer());
        // The world is shared by the cases, so a list of exactly one entry shows that each build
        // replaces the scales instead of appending to them.
        EXPECT_EQ(std::vector<MaterialEmissionScale>{c.expected}, world.background_emission_scales);
    }
    EXPECT_THROW(loader->buildBackground(nullptr, context), Vestra::SceneLoaderExcep);
}

} // namespace
