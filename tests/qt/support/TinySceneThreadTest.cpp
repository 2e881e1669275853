// TinyScene rendered by the console program. Renders run side by side on threads, which halves
// the wait; the ThreadSanitizer tree runs its own console program here, so the engine's threads
// are checked in a whole render too.

#include "tests/qt/support/TinyScene.h"

#include "graphics/ImFormatDecoder.h"
#include "graphics/ImageMap.h"
#include "tests/console/ConsoleProgramSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using consoletest::ConsoleRun;
using consoletest::Sandbox;
using guitest::TinyScene;

struct Render
{
    TinyScene scene;
    std::unique_ptr<Sandbox> box = std::make_unique<Sandbox>();
    ConsoleRun run;
    std::vector<unsigned char> pixels; // RGB or RGBA bytes, row by row
    uint32_t width = 0, height = 0;
};

// Renders every scene on a thread of its own and reads back its PNG.
void renderAll(std::vector<Render>& renders)
{
    std::vector<std::thread> threads;
    for (Render& r : renders)
        threads.emplace_back(
            [&r]
            {
                const std::string scene = r.scene.write(r.box->path());
                r.run = r.box->run(r.scene.consoleArguments(scene, r.box->file("out.png")), 120);
            });
    for (std::thread& t : threads)
        t.join();
    for (Render& r : renders)
    {
        if (r.run.status != 0)
            continue;
        RefPtr<Map2D> map = ImFormatDecoder::decodePNG(r.box->file("out.png"));
        const auto* image = dynamic_cast<const ImageMapUInt8*>(map.getPointer());
        ASSERT_NE(nullptr, image);
        r.width = image->width();
        r.height = image->height();
        r.pixels.assign(image->getData(), image->getData() + image->getDataSize());
    }
}

} // namespace

// The seed reaches the render thread, and renders side by side each end at their halt. Their
// pixels are not compared: the render driver looks at the halt about once a second while the
// thread renders on, so two renders of one seed hold different numbers of samples.
TEST(TinySceneThreadTest, RendersSideBySideFollowTheirSeedsToTheHalt)
{
    std::vector<Render> renders(3);
    renders[0].scene.seed = 7;
    renders[1].scene.seed = 7;
    renders[2].scene.seed = 8;
    renderAll(renders);
    for (const Render& r : renders)
    {
        ASSERT_EQ(0, r.run.status) << consoletest::describe(r.run);
        const std::string seed_line =
            "Starting render thread. (RNG seed=" + std::to_string(r.scene.seed) + ")";
        EXPECT_NE(std::string::npos, r.run.out.find(seed_line)) << consoletest::describe(r.run);
        EXPECT_NE(std::string::npos, r.run.out.find("Halt samples per pixel reached, quitting..."))
            << consoletest::describe(r.run);
        EXPECT_EQ(16u, r.width);
        EXPECT_EQ(16u, r.height);
        // Not a blank picture: the box stands out from the background.
        EXPECT_NE(std::vector<unsigned char>(r.pixels.size(), r.pixels[0]), r.pixels);
    }
}

struct SceneOption
{
    const char* name;
    void (*change)(TinyScene&);
};

// Names the option in the test's description instead of the bytes of the struct.
void PrintTo(const SceneOption& option, std::ostream* out)
{
    *out << option.name;
}

class TinySceneOptionTest : public testing::TestWithParam<SceneOption>
{
};

TEST_P(TinySceneOptionTest, GivesASceneTheConsoleRendersWithoutWarnings)
{
    std::vector<Render> renders(1);
    GetParam().change(renders[0].scene);
    renderAll(renders);
    const Render& r = renders[0];
    ASSERT_EQ(0, r.run.status) << r.scene.text() << consoletest::describe(r.run);
    EXPECT_EQ(std::string::npos, r.run.out.find("Warning")) << consoletest::describe(r.run);
    // Without a settings node the image has the engine's default size.
    EXPECT_EQ(r.scene.render_settings ? 16u : 800u, r.width) << r.scene.text();
    EXPECT_EQ(r.scene.render_settings ? 16u : 600u, r.height) << r.scene.text();
}

INSTANTIATE_TEST_SUITE_P(
    Options, TinySceneOptionTest,
    testing::Values(SceneOption{"SecondObject", [](TinyScene& s) { s.second_object = true; }},
                    SceneOption{"Sphere", [](TinyScene& s) { s.sphere = true; }},
                    SceneOption{"Phong",
                                [](TinyScene& s)
                                {
                                    s.material_type = "phong";
                                    s.material_name = "a phong";
                                }},
                    SceneOption{"OrenNayar",
                                [](TinyScene& s)
                                {
                                    s.material_type = "oren_nayar";
                                    s.material_name = "an oren_nayar";
                                }},
                    SceneOption{"NullMaterial",
                                [](TinyScene& s)
                                {
                                    s.material_type = "null_material";
                                    s.material_name = "a null_material";
                                }},
                    SceneOption{"SunSky",
                                [](TinyScene& s) { s.background = TinyScene::Background::SunSky; }},
                    SceneOption{"LightLayers",
                                [](TinyScene& s)
                                {
                                    s.background = TinyScene::Background::None;
                                    s.light_layers = 2;
                                }},
                    // The halt is then the command line's: a small one ends the larger render at
                    // the driver's first look.
                    SceneOption{"NoRenderSettings",
                                [](TinyScene& s)
                                {
                                    s.render_settings = false;
                                    s.halt_spp = 0.001;
                                }}),
    [](const testing::TestParamInfo<SceneOption>& info) { return std::string(info.param.name); });
