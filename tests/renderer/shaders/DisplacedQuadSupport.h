#pragma once

// Displaced quads for the tests: height shaders with closed forms, the compile and the grid
// build with their console output captured, and rays.

#include "tests/renderer/shaders/ShaderParameterSupport.h"

#include "renderer/shaders/DisplacedQuad.h"

#include "foundation/PlatformUtils.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace DisplacedQuadTestSupport
{
using namespace VSLTest;

// A constant height c.
inline std::string constantShader(float c)
{
    const std::string v = std::to_string(c);
    return "def evalDisplacement(opaque env, vec2 p) float : " + v +
           "\n"
           "def getBounds(opaque env, vec2 lo, vec2 hi) vec2 : vec2(" +
           v + ", " + v + ")\n";
}

// k ((x - cx)^2 + (y - cy)^2), with exact bounds over a rectangle.
inline std::string paraboloidShader(float k, float cx, float cy)
{
    const std::string K = std::to_string(k), X = std::to_string(cx), Y = std::to_string(cy);
    return "def sq(float v) float : v * v\n"
           "def qmin(float lo, float hi, float c) float :\n"
           "\tif lo <= c && c <= hi then 0.0 else min(sq(lo - c), sq(hi - c))\n"
           "def qmax(float lo, float hi, float c) float : max(sq(lo - c), sq(hi - c))\n"
           "def evalDisplacement(opaque env, vec2 p) float :\n"
           "\t" +
           K + " * (sq(x(p) - " + X + ") + sq(y(p) - " + Y +
           "))\n"
           "def getBounds(opaque env, vec2 lo, vec2 hi) vec2 :\n"
           "\tvec2(" +
           K + " * (qmin(x(lo), x(hi), " + X + ") + qmin(y(lo), y(hi), " + Y +
           ")),\n"
           "\t\t" +
           K + " * (qmax(x(lo), x(hi), " + X + ") + qmax(y(lo), y(hi), " + Y + ")))\n";
}

inline RefPtr<DisplacedQuad> makeQuad(const std::string& shader, float x_span, float y_span,
                                      std::string* printed = nullptr)
{
    testing::internal::CaptureStdout();
    RefPtr<DisplacedQuad> quad;
    try
    {
        quad = new DisplacedQuad(*keptShaderInfo(shader), PlatformUtils::getResourceDirectoryPath(),
                                 x_span, y_span);
    }
    catch (...)
    {
        testing::internal::GetCapturedStdout();
        throw;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed)
        *printed = out;
    return quad;
}

// The camera at the origin looking at the quad from a distance: object point p is at
// p + offset in camera space.
inline Matrix4f cameraAt(float ox, float oy, float oz)
{
    Matrix4f m = Matrix4f::identity();
    m.e[12] = ox;
    m.e[13] = oy;
    m.e[14] = oz;
    return m;
}

inline std::string build(DisplacedQuad& quad, const Matrix4f& object_to_camera)
{
    TaskManager tasks(0);
    StandardPrintOutput print;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(quad.subdivideAndDisplace(tasks, nullptr, 0, object_to_camera, {}, 0.0, {}, print,
                                           false, nullptr));
    return testing::internal::GetCapturedStdout();
}

inline Ray rayOf(float ox, float oy, float oz, float dx, float dy, float dz, float min_t = 0.f)
{
    const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
    return Ray(Vec4f(ox, oy, oz, 1.f), Vec4f(dx / len, dy / len, dz / len, 0.f), min_t);
}

} // namespace DisplacedQuadTestSupport
