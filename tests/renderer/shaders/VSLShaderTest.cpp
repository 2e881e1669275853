// Whole VSL shaders on the CPU: the standard library and a shader compiled with the built-ins and
// the env rewriter, run natively, interpreted and folded.
#include "tests/renderer/shaders/ShaderEnvFixture.h"
#include "tests/renderer/shaders/VSLTestSupport.h"

#include "renderer/shaders/EnvArgRewriter.h"
#include "renderer/shaders/ShaderSourceText.h"
#include "renderer/shaders/VSLBuiltInAdapters.h"
#include "renderer/textures/Noise.h"
#include "renderer/world/CurrentWorld.h"

#include "foundation/StringUtils.h"
#include "sorrel/ast/VMState.h"
#include "sorrel/nodes/FloatLiteral.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/vm/VirtualMachine.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace VSLTest;

namespace
{

// Noise, a texture, the hit's position and the sun.
const char* const kTexturedShader =
    "def warp(vec3 p) vec3 : p * (1.0 + 0.25 * fbm(p * 3.0, 5))\n"
    "def eval(vec3 pos) vec3 :\n"
    "\tlet\n"
    "\t\tq = warp(pos)\n"
    "\t\tc = sample2DTextureVec3(0, vec2(x(q), y(q)))\n"
    "\t\tn = noise01(q * 2.0)\n"
    "\tin\n"
    "\t\tlerp(c, vec3(n), smoothstep(0.2, 0.8, n)) + posOS() * 0.125 + sunDir() * mod(z(q), 0.5)\n";

typedef void (*Vec3EnvEntry)(VSLVec4* out, const VSLVec4* pos, const ShaderEvalEnv* env);

std::vector<Sorrel::TypeRef> vec3AndEnv()
{
    return {makeVec3Type(), new Sorrel::OpaqueType()};
}

// The interpreted call of the definition with a vec3 and the env.
VSLVec4 interpretVec3(Sorrel::FunctionDefinition& def, const VSLVec4& pos, const ShaderEvalEnv* env)
{
    Sorrel::VMState state;
    state.argument_stack = {makeVec3Value(pos.v),
                            new Sorrel::VoidPtrValue(const_cast<ShaderEvalEnv*>(env))};
    const Sorrel::ValueRef v = def.invoke(state);
    VSLVec4 r;
    VSLBuiltInForms::readLanes(v, r.v, 4);
    return r;
}

bool sameLanes(const VSLVec4& a, const VSLVec4& b)
{
    for (int k = 0; k < 4; ++k)
        if (bitsOf(a.v[k]) != bitsOf(b.v[k]))
            return false;
    return true;
}

class VSLShaderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { NoiseTables::init(); }
    void TearDown() override { setCurrentWorld(nullptr); }
    ShaderEnvFixture fx;
};

} // namespace

TEST_F(VSLShaderTest, StandardLibraryCompilesNativelyWithTheBuiltIns)
{
    // Every function the library defines is an entry point, so none is pruned before the
    // native build (a generic one is compiled where a call instantiates it).
    ParsedShaderText parsed(stdlibText(), stdlibPath());
    std::vector<Sorrel::FunctionSignature> entries;
    for (const Sorrel::ASTNodeRef& item : parsed.root->top_level_defs)
        if (item->node_type == Sorrel::NodeType::FunctionDefinition &&
            static_cast<Sorrel::FunctionDefinition&>(*item).body.nonNull() &&
            !static_cast<Sorrel::FunctionDefinition&>(*item).isGenericFunction())
            entries.push_back(static_cast<Sorrel::FunctionDefinition&>(*item).signature);
    ASSERT_GT(entries.size(), 100u);
    Sorrel::VMConstructionArgs args = shaderArgs("", entries);
    addEnvArgRewriter(args);
    const Sorrel::VirtualMachine vm(args);
    for (const Sorrel::FunctionSignature& s : entries)
        EXPECT_NE(vm.getJittedFunction(s), nullptr) << s.toString();

    // The names a shader calls without the env are the library's own: every function of the
    // library that a shader may call is one the rewriter leaves without the env (the operators
    // are called only once the rewriter has run; removeComponentInDir and the spectral helpers
    // only by generated GPU code, the spectra's and the materials').
    const std::set<std::string> generated_code_only = {
        "removeComponentInDir", "SpectralVector", "evalPeakSpectrum", "spectralReflectanceBin",
        "spectralReflectance"};
    for (const Sorrel::FunctionSignature& s : entries)
        if (s.name.compare(0, 3, "op_") != 0 && generated_code_only.count(s.name) == 0)
        {
            EXPECT_TRUE(isEnvFreeBuiltInName(s.name)) << s.name;
        }
}

TEST_F(VSLShaderTest, TexturedNoiseShaderNativeEqualsInterpreted)
{
    Sorrel::VMConstructionArgs args =
        shaderArgs(kTexturedShader, {Sorrel::FunctionSignature("eval", vec3AndEnv())});
    addEnvArgRewriter(args);
    const Sorrel::VirtualMachine vm(args);
    const Vec3EnvEntry eval = reinterpret_cast<Vec3EnvEntry>(
        vm.getJittedFunction(Sorrel::FunctionSignature("eval", vec3AndEnv())));
    Sorrel::FunctionDefinition& def =
        *vm.findMatchingFunction(Sorrel::FunctionSignature("eval", vec3AndEnv()));
    setCurrentWorld(&fx.world);
    std::mt19937 rng(870);
    std::uniform_real_distribution<float> u(-3.f, 3.f);
    int differing_from_first = 0;
    VSLVec4 first{};
    for (int i = 0; i < 300; ++i)
    {
        VSLVec4 pos{{u(rng), u(rng), u(rng), 0.f}};
        const ShaderEvalEnv* env = i % 10 == 9 ? &fx.empty_env : &fx.env;
        VSLVec4 native;
        eval(&native, &pos, env);
        const VSLVec4 interpreted = interpretVec3(def, pos, env);
        ASSERT_TRUE(sameLanes(native, interpreted))
            << i << ": native (" << native.v[0] << ", " << native.v[1] << ", " << native.v[2]
            << ", " << native.v[3] << ") interpreted (" << interpreted.v[0] << ", "
            << interpreted.v[1] << ", " << interpreted.v[2] << ", " << interpreted.v[3] << ")";
        if (i == 0)
            first = native;
        else if (!sameLanes(native, first))
            ++differing_from_first;
    }
    // The shader is not constant.
    EXPECT_GT(differing_from_first, 250);
}

TEST_F(VSLShaderTest, ContractionFreeResultsNativeInterpretedAndFolded)
{
    // lerp, smoothstep, dot, cross and fbm; the folded forms call the shader at literal points.
    const std::string shader =
        "def s(vec3 p) float :\n"
        "\tlet c = cross(p, vec3(0.3, -0.5, 0.7)) in\n"
        "\tlerp(dot(c, p), smoothstep(-1.0, 1.0, x(p)) * 3.0 + 0.1, 0.375) + fbm(p * 1.7, 6)\n"
        // Structure values do not fold; calls of floats do.
        "def s3(float a, float b, float c) float : s(vec3(a, b, c))\n";
    std::mt19937 rng(34);
    std::uniform_real_distribution<float> u(-4.f, 4.f);
    const int folded = 64;
    std::vector<VSLVec4> points;
    std::string text = shader;
    for (int i = 0; i < 10000; ++i)
    {
        VSLVec4 p{{u(rng), u(rng), u(rng), 0.f}};
        points.push_back(p);
        if (i < folded)
            text += "def k" + std::to_string(i) + "() float : s3(" +
                    StringUtils::floatToString(p.v[0]) + ", " + StringUtils::floatToString(p.v[1]) +
                    ", " + StringUtils::floatToString(p.v[2]) + ")\n";
    }
    std::vector<Sorrel::FunctionSignature> entries = {
        Sorrel::FunctionSignature("s", {makeVec3Type()})};
    for (int i = 0; i < folded; ++i)
        entries.push_back(Sorrel::FunctionSignature("k" + std::to_string(i), {}));
    const Sorrel::VirtualMachine vm(shaderArgs(text, entries));
    typedef float (*Entry)(const VSLVec4*);
    const Entry s = reinterpret_cast<Entry>(vm.getJittedFunction(entries[0]));
    Sorrel::FunctionDefinition& def = *vm.findMatchingFunction(entries[0]);
    for (size_t i = 0; i < points.size(); ++i)
    {
        const float native = s(&points[i]);
        Sorrel::VMState state;
        state.argument_stack = {makeVec3Value(points[i].v)};
        const float interpreted =
            VSLBuiltInForms::valueAs<Sorrel::FloatValue>(def.invoke(state)).value;
        ASSERT_EQ(bitsOf(native), bitsOf(interpreted)) << "point " << i;
        if (int(i) < folded)
        {
            const RefPtr<Sorrel::FunctionDefinition> k = vm.findMatchingFunction(entries[i + 1]);
            ASSERT_TRUE(k->body.nonNull());
            ASSERT_EQ(k->body->node_type, Sorrel::NodeType::FloatLiteral) << "k" << i << " folded";
            EXPECT_EQ(bitsOf(static_cast<const Sorrel::FloatLiteral&>(*k->body).value),
                      bitsOf(native))
                << "point " << i;
        }
    }
}

TEST_F(VSLShaderTest, IntegerModuloByZeroFoldsToZero)
{
    const Sorrel::FunctionSignature f("f", {});
    const Sorrel::VirtualMachine vm(shaderArgs("def f() int : mod(7, 0) + mod(-5, 3)", {f}));
    typedef int32_t (*Entry)();
    EXPECT_EQ(reinterpret_cast<Entry>(vm.getJittedFunction(f))(), 2);
}
