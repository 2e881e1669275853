// A scatter's VSL compiled into its two native entries: the values they give per candidate, the
// parameter definitions the loader adds, and the messages of missing or mistyped functions.
#include "tests/renderer/shaders/ShaderParameterSupport.h"

#include "renderer/shaders/ScatterShader.h"

#include "foundation/Exception.h"
#include "foundation/PlatformUtils.h"

#include <gtest/gtest.h>

using namespace VSLTest;

namespace
{

RefPtr<ScatterShaderEvaluator> compiled(const std::string& shader,
                                        const std::string& parameters = std::string())
{
    return compileScatterShader(*keptShaderInfo(shader), PlatformUtils::getResourceDirectoryPath(),
                                parameters);
}

std::string compileError(const std::string& shader, const std::string& parameters = std::string())
{
    try
    {
        compiled(shader, parameters);
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "(compiled)";
}

} // namespace

// The entries take the candidate index and the point, and see the standard library and the
// parameter definitions; evalTransform may be defined and is left alone.
TEST(ScatterShaderTest, TheEntriesGiveTheShadersScaleAndVeto)
{
    const RefPtr<ScatterShaderEvaluator> e =
        compiled("def evalScale(int i) float : toFloat(i) * 0.5 + base()\n"
                 "def evalTransform(int i) float : 7.0\n"
                 "def evalCreate(int i, vec3 p) bool : x(p) + y(p) * 2.0 > z(p) && i != 3\n",
                 "def base() float : 1.25\n");
    EXPECT_EQ(e->evalScale(0), 1.25f);
    EXPECT_EQ(e->evalScale(3), 2.75f);
    EXPECT_EQ(e->evalScale(-2), 0.25f);
    EXPECT_TRUE(e->evalCreate(0, Vec4f(1.f, 1.f, 2.5f, 1.f)));
    EXPECT_FALSE(e->evalCreate(0, Vec4f(1.f, 1.f, 3.5f, 1.f)));
    EXPECT_FALSE(e->evalCreate(0, Vec4f(-1.f, 0.25f, 0.f, 1.f)));
    EXPECT_TRUE(e->evalCreate(1, Vec4f(-1.f, 1.f, 0.5f, 0.f)));
    EXPECT_FALSE(e->evalCreate(3, Vec4f(1.f, 1.f, 2.5f, 1.f)));
}

TEST(ScatterShaderTest, AShaderWithoutEvalTransformCompiles)
{
    const RefPtr<ScatterShaderEvaluator> e =
        compiled("def evalScale(int i) float : 1.0\n"
                 "def evalCreate(int i, vec3 p) bool : true\n");
    EXPECT_EQ(e->evalScale(12), 1.f);
    EXPECT_TRUE(e->evalCreate(12, Vec4f(0.f, 0.f, 0.f, 1.f)));
}

TEST(ScatterShaderTest, MissingAndMistypedFunctionsAreNamed)
{
    struct Case
    {
        const char* shader;
        const char* message;
    };
    const Case cases[] = {
        {"def evalScale(int i) int : i\n"
         "def evalCreate(int i, vec3 p) bool : true\n",
         "evalScale(int)  must return float."},
        {"def evalScale(int i) float : 1.0\n"
         "def evalCreate(int i) bool : true\n",
         "Failed to find function 'evalCreate(int, vec3)'"},
        {"def evalScale(int i) float : 1.0\n"
         "def evalCreate(int i, vec3 p) float : 1.0\n",
         "evalCreate(int, vec3)  must return bool."},
        {"def evalCreate(int i, vec3 p) bool : true\n", "Failed to find function 'evalScale(int)'"},
        // A scale of the real index is not a scale of the int one.
        {"def evalScale(float i) float : 1.0\n"
         "def evalCreate(int i, vec3 p) bool : true\n",
         "Failed to find function 'evalScale(int)'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compileError(c.shader), c.message) << c.shader;
}

// Without a parameter text there is no "parameters" buffer: a shader calling a parameter
// function fails to compile, and compiler errors arrive as the renderer's exception.
TEST(ScatterShaderTest, CompilerErrorsBecomeTheRenderersException)
{
    const std::string uses_parameter = "def evalScale(int i) float : base()\n"
                                       "def evalCreate(int i, vec3 p) bool : true\n";
    EXPECT_EQ(compiled(uses_parameter, "def base() float : 2.0\n")->evalScale(0), 2.f);
    EXPECT_NE(compileError(uses_parameter), "(compiled)");
    const std::string syntax = compileError("def evalScale(int i) float : (1.0\n");
    EXPECT_NE(syntax, "(compiled)");
    EXPECT_NE(syntax.find("buffer"), std::string::npos) << syntax;
}
