#pragma once

// Scene texts for the shader scenes: a camera at (0, -5, 0) looking along +y at a 4 x 4 panel made
// by a surface program, its material 101, and a uniform sky.

#include "foundation/MersenneTwister.h"
#include "renderer/integrators/MLTPathTracer.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/integrators/PathBuilderTestSupport.h"
#include "tests/renderer/loader/SceneFileSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace scenefile
{

class ShaderSceneFixture : public ::testing::Test
{
protected:
    void SetUp() override { SobolTestSupport::ensureLoaded(); }

    // A scene of the given elements with a camera at (0, -5, 0) looking along +y, tone mapping
    // and plain render settings.
    static std::string sceneText(const std::string& body) { return sceneWithCamera(body, 16, 8); }

    // A 4 x 4 square at y = 0 facing the camera, made by a surface program (UVs u, v over it),
    // with material 101.
    static std::string panel()
    {
        return "<parametric_surface><uid>201</uid><name>panel</name><shader><shader><![CDATA["
               "def eval(vec2 uv, int s) vec3 : vec3(4.0 * x(uv) - 2.0, 0.0, 4.0 * y(uv) - 2.0)"
               "]]></shader></shader><num_u>3</num_u><num_v>3</num_v></parametric_surface>"
               "<model2><uid>301</uid><name>panel</name><geometry_uid>201</geometry_uid>"
               "<pos>0 0 0</pos><materials><uid>101</uid></materials></model2>";
    }

    static std::string uniformBackground()
    {
        return "<background_settings><background_material><material><name>sky</name><diffuse>"
               "<base_emission><constant><uniform><value>1</value></uniform></constant>"
               "</base_emission></diffuse></material></background_material>"
               "</background_settings>";
    }

    static std::string diffuse(const std::string& albedo, const std::string& extra = "")
    {
        return "<material><uid>101</uid><name>paint</name><diffuse><albedo>" + albedo +
               "</albedo>" + extra + "</diffuse></material>";
    }

    static Vec4f unit(float x, float y, float z)
    {
        const float r = 1.f / std::sqrt(x * x + y * y + z * z);
        return Vec4f(x * r, y * r, z * r, 0.f);
    }

    static pathtest::BatchMeans radiance(scenefile::LoadedScene& scene, const Vec4f& dir, int n)
    {
        MersenneTwister rng(3u);
        MLTPathTracer tracer(scene.context, *scene.world, rng, scene.settings);
        return pathtest::rayRadiance(tracer, Vec4f(0, -5, 0, 1), dir, n);
    }

    // Loads, builds and checks a scene; "" or the failure.
    std::string load(const std::string& body, const std::string& name,
                     scenefile::LoadedScene& scene)
    {
        return scenefile::loadSceneText(sceneText(body), dir.file(name), scene);
    }

    ExternalTool::ScratchDir dir;
};

} // namespace scenefile
