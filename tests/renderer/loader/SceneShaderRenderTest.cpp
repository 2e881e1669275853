// Scenes with shader inputs taken end to end (parse, load, world build, path tracing): shaders
// render like the inputs they stand for and get the built-ins' fallbacks where they run outside
// a pass.

#include "foundation/MersenneTwister.h"
#include "graphics/Bitmap.h"
#include "graphics/PNGEncoder.h"
#include "renderer/geometry/RayMesh.h"
#include "renderer/world/CurrentWorld.h"
#include "renderer/world/Object.h"
#include "renderer/world/World.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/integrators/PathBuilderTestSupport.h"
#include "tests/renderer/loader/SceneFileSupport.h"
#include "tests/renderer/loader/ShaderSceneFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

typedef scenefile::ShaderSceneFixture SceneShaderRenderTest;

TEST_F(SceneShaderRenderTest, AShaderReadingATextureRendersLikeTheTextureParameter)
{
    // Four quadrants of distinct colours over the panel, 4 x 4 texels each.
    const unsigned char colours[4][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {90, 90, 90}};
    std::vector<unsigned char> pixels;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 3; ++c)
                pixels.push_back(colours[(y / 4) * 2 + x / 4][c]);
    const std::string png = dir.file("quadrants.png");
    PNGEncoder::writePlain(Bitmap(8, 8, 3, pixels.data()), png);
    const std::string texture = "<texture><path>" + png +
                                "</path><tex_coord_generation><uv><matrix>1 0 0 1</matrix>"
                                "</uv></tex_coord_generation></texture>";

    scenefile::LoadedScene bound, shaded;
    ASSERT_EQ("", load(uniformBackground() + diffuse(texture) + panel(), "bound.vrs", bound));
    ASSERT_EQ("", load(uniformBackground() +
                           diffuse("<shader>" + texture +
                                   "<shader><![CDATA[def eval(vec3 pos) vec3 : "
                                   "sample2DTextureVec3(0, getTexCoords(0))]]></shader>"
                                   "</shader>") +
                           panel(),
                       "shaded.vrs", shaded));
    // A panel in a uniform sky of radiance 1 reflects its albedo: the same paths through both
    // scenes give the same estimates, one per texel, and the texels differ.
    const Vec4f dirs[] = {unit(-1, 5, -1), unit(1, 5, -1), unit(-1, 5, 1), unit(1, 5, 1)};
    std::vector<double> means;
    for (const Vec4f& d : dirs)
    {
        const pathtest::BatchMeans a = radiance(bound, d, 2000);
        const pathtest::BatchMeans b = radiance(shaded, d, 2000);
        EXPECT_GT(a.mean(), 0.05);
        // Equal albedos make equal paths: the estimates differ only by rounding.
        EXPECT_NEAR(a.mean(), b.mean(), 1e-5 * a.mean());
        means.push_back(a.mean());
    }
    for (size_t i = 1; i < means.size(); ++i)
        EXPECT_GT(std::fabs(means[i] - means[0]), 0.05 * means[0]) << i;
}

TEST_F(SceneShaderRenderTest, ADisplacementShaderRunByTheLoaderGetsTheBuiltInsFallbacks)
{
    // The world build displaces the panel's vertices with the shader, on the loading thread and
    // outside any pass: sunDir and camPos answer their fallback (0, 0, 0), so the displacement
    // is 0. A constant displacement moves every vertex along its normal (-y), which shows that
    // the shader is run there at all.
    const std::string grey = "<constant><uniform><value>0.5</value></uniform></constant>";
    struct Case
    {
        const char* program;
        float y;
    };
    const Case cases[] = {
        {"def eval() real : length(sunDir()) + length(camPos())", 0.f},
        {"def eval() real : 0.25", -0.25f},
    };
    for (const Case& c : cases)
    {
        scenefile::LoadedScene scene;
        const std::string displacement =
            std::string("<displacement><shader><shader><![CDATA[") + c.program +
            "]]></shader></shader></displacement>";
        // A current world left from an earlier pass on this thread would give camPos (0, -5, 0).
        setCurrentWorld(nullptr);
        ASSERT_EQ("", load(uniformBackground() + diffuse(grey, displacement) + panel(),
                           "displaced.vrs", scene))
            << c.program;
        ASSERT_FALSE(scene.world->objects.empty());
        const RayMesh* mesh =
            dynamic_cast<const RayMesh*>(&scene.world->objects[0]->getGeometry());
        ASSERT_NE(mesh, nullptr);
        ASSERT_FALSE(mesh->vertices.empty());
        for (size_t v = 0; v < mesh->vertices.size(); ++v)
            EXPECT_NEAR(mesh->vertices[v].pos.y, c.y, 1e-6f) << c.program << " vertex " << v;
    }
}
