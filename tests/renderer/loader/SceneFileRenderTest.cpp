// Scene files taken end to end (parse, load, camera, world build, path tracing): the bundled
// Cornell boxes against the code-built fixture, and scenes of known radiance.

#include "api/parser/SceneParser.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/MersenneTwister.h"
#include "renderer/base/SampleSource.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/integrators/MLTPathTracer.h"
#include "renderer/spectra/SampleWavelengths.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/loader/SceneFileSupport.h"
#include "tests/renderer/world/CornellBoxFixture.h"
#include "tests/renderer/integrators/PathBuilderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

// The film's X and Z over each quadrant of the image, for the same camera paths through two
// worlds: the means of the first world's values and of their differences to the second's.
struct PairedMeans
{
    std::vector<pathtest::BatchMeans> first = std::vector<pathtest::BatchMeans>(8);
    std::vector<pathtest::BatchMeans> difference = std::vector<pathtest::BatchMeans>(8);
};

PairedMeans pairedQuadrantMeans(World& a, ThreadContext& context_a,
                                const RendererSettings& settings_a, World& b,
                                ThreadContext& context_b, const RendererSettings& settings_b,
                                uint64_t n)
{
    MersenneTwister rng_a(11u), rng_b(11u);
    MLTPathTracer tracer_a(context_a, a, rng_a, settings_a),
        tracer_b(context_b, b, rng_b, settings_b);
    pathtest::PathDriver driver_a(tracer_a, 11), driver_b(tracer_b, 11);
    PairedMeans means;
    for (uint64_t i = 0; i < n; ++i)
    {
        const SplatList& splats_a = driver_a.next();
        const SplatList& splats_b = driver_b.next();
        for (int q = 0; q < 4; ++q)
        {
            const float x0 = 0.5f * (q % 2), y0 = 0.5f * (q / 2);
            for (int c = 0; c < 2; ++c)
            {
                const int channel = 2 * c;
                const double va =
                    pathtest::layerSum(splats_a, channel, x0, y0, x0 + 0.5f, y0 + 0.5f);
                const double vb =
                    pathtest::layerSum(splats_b, channel, x0, y0, x0 + 0.5f, y0 + 0.5f);
                means.first[2 * q + c].add(va);
                means.difference[2 * q + c].add(va - vb);
            }
        }
    }
    return means;
}

class SceneFileRenderTest : public ::testing::Test
{
protected:
    void SetUp() override { SobolTestSupport::ensureLoaded(); }

    // The radiance along a ray, summed over the lanes, as the mean of n paths.
    static pathtest::BatchMeans radiance(scenefile::LoadedScene& scene, const Vec4f& origin,
                                         const Vec4f& dir, int n)
    {
        MersenneTwister rng(3u);
        MLTPathTracer tracer(scene.context, *scene.world, rng, scene.settings);
        return pathtest::rayRadiance(tracer, origin, dir, n);
    }

    // A scene of the given elements with a camera, tone mapping and plain render settings.
    static std::string sceneText(const std::string& body)
    {
        return scenefile::sceneWithCamera(body, 32, 32);
    }

    static Vec4f unit(float x, float y, float z)
    {
        const float r = 1.f / std::sqrt(x * x + y * y + z * z);
        return Vec4f(x * r, y * r, z * r, 0.f);
    }

    ExternalTool::ScratchDir dir;
};

TEST_F(SceneFileRenderTest, BundledCornellBoxesRenderLikeTheCodeBuiltFixture)
{
    for (const bool grey : {false, true})
    {
        SCOPED_TRACE(grey ? "grey" : "colour");
        scenefile::LoadedScene loaded;
        const std::string path =
            scenefile::bundledScene(grey ? "cornell_box_grey.vrs" : "cornell_box.vrs");
        ASSERT_EQ("", scenefile::attempt(
                          [&]
                          {
                              scenefile::parse(path, loaded);
                              scenefile::load(loaded);
                          }));
        // Unmerged like the fixture, so that both worlds choose their lights alike.
        loaded.settings.merging = false;
        scenefile::build(loaded);
        for (const std::string& line : loaded.log.msgs)
            EXPECT_EQ(std::string::npos, line.find("WARNING")) << line;
        EXPECT_EQ(256, loaded.settings.width);
        EXPECT_EQ(256, loaded.settings.height);
        EXPECT_EQ(1, loaded.settings.super_sample_factor);
        EXPECT_EQ(cornell::kMaxDepth, loaded.settings.max_depth);
        EXPECT_FALSE(loaded.settings.metropolis);
        EXPECT_FALSE(loaded.settings.bidirectional);

        pathtest::TestWorld fixture;
        cornell::Scene box = cornell::makeScene(fixture.tasks, grey);
        cornell::addToWorld(box, fixture.world);
        cornell::applyRenderSettings(fixture.settings);
        fixture.build();

        // The cameras agree ray for ray.
        const float positions[][2] = {{0.5f, 0.5f}, {0.1f, 0.2f}, {0.9f, 0.05f}, {0.3f, 0.95f}};
        for (const auto& p : positions)
        {
            Vec4f origin_a, dir_a, origin_b, dir_b;
            loaded.camera->getRayForImagePos(Vec2f(p[0], p[1]), origin_a, dir_a, 0.0);
            box.camera->getRayForImagePos(Vec2f(p[0], p[1]), origin_b, dir_b, 0.0);
            for (int k = 0; k < 3; ++k)
            {
                EXPECT_NEAR(origin_b.x[k], origin_a.x[k], 1e-5f) << p[0] << ", " << p[1];
                EXPECT_NEAR(dir_b.x[k], dir_a.x[k], 1e-6f) << p[0] << ", " << p[1];
            }
        }

        // The same paths through both worlds: equal scenes give equal films up to rounding, so
        // the difference of the two is held to its own (small) noise.
        const PairedMeans means =
            pairedQuadrantMeans(*loaded.world, loaded.context, loaded.settings, fixture.world,
                                fixture.context, fixture.settings, 3000);
        const std::vector<pathtest::BatchMeans>& from_file = means.first;
        for (size_t i = 0; i < from_file.size(); ++i)
        {
            const pathtest::BatchMeans& d = means.difference[i];
            EXPECT_GT(from_file[i].mean(), 0.0) << i;
            // Eight comparisons: 4.5 standard errors keep a false alarm below 1e-4.
            EXPECT_LE(std::fabs(d.mean()), 4.5 * d.standardError() + 1e-4 * from_file[i].mean())
                << "quadrant " << i / 2 << (i % 2 ? " Z " : " X ") << from_file[i].mean()
                << ", difference " << d.mean() << " +- " << d.standardError();
        }
        // The grey box is grey: its X and Z over the whole film nearly follow D65's ratio;
        // the red and green walls tip the coloured box.
        double x = 0, z = 0;
        for (int q = 0; q < 4; ++q)
        {
            x += from_file[2 * q].mean();
            z += from_file[2 * q + 1].mean();
        }
        if (grey)
            EXPECT_NEAR(1.0, x / z, 0.1);
        else
            EXPECT_GT(x / z, 1.5);
    }
}

TEST_F(SceneFileRenderTest, BundledScenesAreWellFormedAndSurviveAWriteAndRead)
{
    for (const char* name : {"cornell_box.vrs", "cornell_box_grey.vrs"})
    {
        SCOPED_TRACE(name);
        const std::string path = scenefile::bundledScene(name);
        EXPECT_EQ(0, ExternalTool::run("xmllint --noout '" + path + "' 2>&1").exit_status);

        scenefile::LoadedScene first;
        const std::string written = dir.file(std::string("first_") + name);
        ASSERT_EQ("", scenefile::attempt(
                          [&]
                          {
                              scenefile::parse(path, first);
                              first.root->writeSceneFile(Vestra::String(written), false, nullptr);
                          }));
        std::string first_text, second_text;
        FileUtils::readEntireFile(written, first_text);
        // Read back and written again over the same path (the mesh files keep their names).
        scenefile::LoadedScene second;
        ASSERT_EQ("", scenefile::attempt(
                          [&]
                          {
                              scenefile::parse(written, second);
                              second.root->writeSceneFile(Vestra::String(written), false, nullptr);
                          }));
        FileUtils::readEntireFile(written, second_text);
        EXPECT_NE(std::string::npos, first_text.find("<model2>"));
        EXPECT_TRUE(first_text == second_text) << "compare " << written;

        // The graph read back holds the same nodes as the bundled one.
        size_t num_first = 0, num_second = 0;
        for (Vestra::SceneNodeRef* c = first.root->children_begin; c != first.root->children_end;
             ++c)
        {
            ++num_first;
            const Vestra::SceneNode* other = second.root->findNode((*c)->getUID());
            ASSERT_NE(nullptr, other) << (*c)->getName().toStdString();
            EXPECT_TRUE((*c)->equals(other)) << (*c)->getName().toStdString();
        }
        for (Vestra::SceneNodeRef* c = second.root->children_begin; c != second.root->children_end;
             ++c)
            ++num_second;
        EXPECT_EQ(num_first, num_second);
        EXPECT_GE(num_first, 14u);
    }
}

TEST_F(SceneFileRenderTest, DiffuseSphereInAUniformBackgroundReflectsAlbedoTimesRadiance)
{
    const double rho = 0.6, L = 2.0;
    scenefile::LoadedScene scene;
    const std::string failure = scenefile::loadSceneText(
        sceneText("<background_settings><background_material><material><name>sky</name><diffuse>"
                  "<base_emission><constant><uniform><value>" +
                  std::to_string(L) +
                  "</value></uniform></constant></base_emission></diffuse></material>"
                  "</background_material></background_settings>"
                  "<material><uid>101</uid><name>grey</name><diffuse><albedo><constant><uniform>"
                  "<value>" +
                  std::to_string(rho) +
                  "</value></uniform></constant></albedo>"
                  "</diffuse></material>"
                  "<sphere><uid>201</uid><center>0 0 0</center><radius>1</radius>"
                  "<material_uid>101</material_uid></sphere>"),
        dir.file("sphere.vrs"), scene);
    ASSERT_EQ("", failure);
    const pathtest::BatchMeans hit =
        radiance(scene, Vec4f(0, -5, 0.3f, 1), unit(0, 1, -0.06f), 6000);
    EXPECT_NEAR(rho * L, hit.mean(), 4.0 * hit.standardError() + 1e-4);
    const pathtest::BatchMeans miss = radiance(scene, Vec4f(0, -5, 2, 1), unit(0, 1, 0), 64);
    EXPECT_NEAR(L, miss.mean(), 1e-5);
}

TEST_F(SceneFileRenderTest, LuminousFluxScaleGivesTheLightTheRadianceItImplies)
{
    // A one-sided square light of side s facing down (-z) at z = 1, scaled to a flux of v lumens:
    // its luminance is v / (pi A), and its spectral radiance, uniform over wavelength, has that
    // luminance.
    const double s = 0.5, v = 300.0;
    const double area = s * s;
    const double expected = v / (3.14159265358979323846 * area) / UniformSpectrum(1.f).luminance();
    const std::string h = std::to_string(0.5 * s);
    scenefile::LoadedScene scene;
    const std::string failure = scenefile::loadSceneText(
        sceneText("<material><uid>101</uid><name>lamp</name><diffuse>"
                  "<albedo><constant><uniform><value>0</value></uniform></constant></albedo>"
                  "<base_emission><constant><uniform><value>1</value></uniform></constant>"
                  "</base_emission></diffuse></material>"
                  "<mesh><uid>201</uid><name>panel</name><embedded_2>"
                  "<used_material_name>lamp</used_material_name>"
                  "<v p=\"-" +
                  h + " -" + h + " 1\"/><v p=\"-" + h + " " + h +
                  " 1\"/>"
                  "<v p=\"" +
                  h + " " + h + " 1\"/><v p=\"" + h + " -" + h +
                  " 1\"/>"
                  "<t v=\"0 1 2\" m=\"0\"/><t v=\"0 2 3\" m=\"0\"/></embedded_2></mesh>"
                  "<model2><uid>301</uid><name>panel</name><geometry_uid>201</geometry_uid>"
                  "<pos>0 0 0</pos><materials><uid>101</uid></materials>"
                  "<emission_scale><material_uid>101</material_uid><measure>luminous_flux</measure>"
                  "<value>" +
                  std::to_string(v) + "</value></emission_scale></model2>"),
        dir.file("panel.vrs"), scene);
    ASSERT_EQ("", failure);
    const pathtest::BatchMeans seen =
        radiance(scene, Vec4f(0.05f, 0.02f, 0, 1), unit(0, 0, 1), 256);
    EXPECT_NEAR(expected, seen.mean(), 1e-3 * expected);
    // From above the panel shows its unlit back.
    const pathtest::BatchMeans back =
        radiance(scene, Vec4f(0.05f, 0.02f, 2, 1), unit(0, 0, -1), 64);
    EXPECT_EQ(0.0, back.mean());
}

} // namespace
