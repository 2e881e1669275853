// The rewrites of shader text: the environment argument of CPU shaders, the GPU form of a
// parameter's shader and of the standard library, and per-material symbol names. Each output is
// compared with the expected text as a re-parsed tree and compiled again.
#include "renderer/shaders/EnvArgRewriter.h"
#include "renderer/shaders/HashedName.h"
#include "renderer/shaders/MaterialOpenCLTypes.h"
#include "renderer/shaders/ShaderRewriting.h"
#include "renderer/shaders/ShaderSourceText.h"
#include "tests/renderer/shaders/VSLTestSupport.h"

#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/types/StructureType.h"
#include "sorrel/vm/VirtualMachine.h"

#include <gtest/gtest.h>

using namespace VSLTest;

namespace
{

// The text as the rewrites print it.
std::string normalised(const std::string& text)
{
    // Parsing and printing removes differences of layout, so an expected text may be written on
    // any number of lines and still match. A text that doesn't parse throws here instead of
    // comparing unequal.
    return ParsedShaderText(text).print();
}

// What the machine's parse step hands to the rewriter: the buffer's definitions, rewritten.
std::string envRewritten(const std::string& text, const std::string& buffer_name)
{
    // The buffer's name matters as well as its text: the same definitions are rewritten under
    // "shader" and left alone under the standard library's file name.
    ParsedShaderText parsed(text, buffer_name);
    std::vector<RefPtr<Sorrel::FunctionDefinition>> defs;
    // Only function definitions go to the rewriter. The node type has to be tested first, because
    // the static_cast does no check of its own.
    for (const Sorrel::ASTNodeRef& item : parsed.root->top_level_defs)
        if (item->node_type == Sorrel::NodeType::FunctionDefinition)
            defs.push_back(static_cast<Sorrel::FunctionDefinition*>(item.getPointer()));
    // The definitions are the parsed tree's own nodes, not copies, so what the rewriter changes in
    // them shows when the whole tree is printed afterwards.
    AddEnvArgFunctionRewriter().rewrite(defs, parsed.buffer);
    return parsed.print();
}

// Stand-ins of the GPU environment's structures for the compiles (matched by name alone: the
// record's own structures have unnamed fields, which only the kernel support code names).
const char* const kGPUStructures = "struct FullHitInfo { vector<float, 4> n, int index }\n"
                                   "struct BasicMaterialData { vector<float, 4> d }\n";

// The caller's record of the GPU environment's types, one per call as the callers make it.
const MaterialOpenCLTypes& gpuTypes()
{
    // Built on the first call and then shared, so the rewrites and the external signatures in
    // compileForGPU use the very same type objects.
    static const MaterialOpenCLTypes types;
    return types;
}

// A machine of the GPU build's settings over the standard library, the environment's
// structures and the text, with the GPU forms of the hit built-ins the texts call.
void compileForGPU(const std::string& text)
{
    Sorrel::VMConstructionArgs args;
    const MaterialOpenCLTypes& t = gpuTypes();
    auto external =
        [&](const char* name, std::vector<Sorrel::TypeRef> params, const Sorrel::TypeRef& result)
    {
        // Both function pointers are null because these built-ins are only declared: a call has to
        // find a matching signature, and nothing is ever run.
        args.host_functions.push_back(new Sorrel::ExternalFunction(
            nullptr, nullptr, Sorrel::FunctionSignature(name, params), result));
    };
    const Sorrel::TypeRef f = t.full_hitinfo_type, b = t.basic_material_data_type, i = t.int_type,
                          v4 = t.vec4_type;
    // These parameter lists are the other half of the rewrite. posOS takes the hit alone, the
    // texture lookup also the material data and its index, minCosTheta the hit and the two
    // vectors, and sunDir all five. A rewrite that passed a different set would find no matching
    // signature and fail the compile.
    external("posOS", {f}, makeVec3Type());
    external("sample2DTextureVec3", {i, makeVec2Type(), f, b, i}, makeVec3Type());
    external("minCosTheta", {f, v4, v4}, makeFloatType());
    external("sunDir", {f, b, i, v4, v4}, makeVec3Type());
    // The noise functions take separate floats and no environment value, so the rewrite leaves
    // their calls as they are. No fbm declared here takes a vec2, so a text's fbm(uv, 3) has to
    // resolve through the library's source.
    external("fbm", {makeFloatType(), makeFloatType(), makeFloatType(), i}, makeFloatType());
    external("noise4Valued", {makeFloatType(), makeFloatType(), makeFloatType()}, makeVec4Type());
    external("noise4Valued", {makeFloatType(), makeFloatType()}, makeVec4Type());
    external("noise", {makeFloatType(), makeFloatType(), makeFloatType()}, makeFloatType());
    external("noise", {makeFloatType(), makeFloatType()}, makeFloatType());
    external("fbm", {makeFloatType(), makeFloatType(), i}, makeFloatType());
    external("fbm4Valued", {makeFloatType(), makeFloatType(), makeFloatType(), i}, makeVec4Type());
    external("gridNoise", {makeFloatType(), makeFloatType(), makeFloatType(), makeFloatType()},
             makeFloatType());
    external("voronoi", {makeVec2Type(), makeFloatType()}, makeVec2Type());
    external("voronoi3d", {makeVec3Type(), makeFloatType()}, makeVec3Type());
    external("isNAN", {makeFloatType()}, makeBoolType());
    // The structures, the rewritten library and the text share one buffer, so a line number in a
    // compile error counts from the first structure, not from the start of the text. The text must
    // already be in its GPU form and must not define the two structures again.
    args.sources.push_back(new Sorrel::SourceBuffer(
        "gpu",
        std::string(kGPUStructures) + rewriteVSLStdLibCalls(gpuTypes(), stdlibText()) + text));
    args.compile_native = false;
    args.skip_bounds_proofs = true;
    args.opencl_doubles = false;
    args.emit_opencl_printf_calls = false;
    // Constructing the machine is the whole check: it throws if the text doesn't compile, which is
    // what the callers' EXPECT_NO_THROW looks for.
    Sorrel::VirtualMachine vm(args);
}

// A CPU host's machine: built-ins, standard library, the text.
void compileForCPU(const std::string& text)
{
    // The text is used as it is given, so environment parameters must already be written in it.
    // The test that wants the rewriter inside the machine adds it to the arguments itself.
    Sorrel::VMConstructionArgs args = shaderArgs(text, {});
    args.compile_native = false;
    Sorrel::VirtualMachine vm(args);
}

// The five parameters that replace env in the GPU form. The order must be that of kTrailingArgs,
// since the calls pass them by position.
const std::string kTrailingParams =
    "FullHitInfo _fullhitinfo, __global BasicMaterialData _basic_mat_data, "
    "int _basic_mat_data_index, "
    "vec4 _invec, vec4 _outvec";
const std::string kTrailingArgs =
    "_fullhitinfo, _basic_mat_data, _basic_mat_data_index, _invec, _outvec";

} // namespace

TEST(ShaderRewritingTest, EnvArgumentThreading)
{
    struct Case
    {
        const char* what;
        std::string buffer;
        std::string input;
        std::string expected;
    };
    // Only the name is used, no file is opened. The directory is made up, so the library has to be
    // recognised without its installed path. The text of that case has no opaque parameter and
    // would be rewritten under any ordinary name.
    const std::string stdlib_name = "/some/Resources/VSL_stdlib.txt";
    // The first two cases show that a buffer is judged as a whole: an eval ending in an opaque
    // parameter, or no eval beside some opaque parameter, stops the rewrite. Otherwise each
    // function lacking one gains "opaque env", so f(x) becomes f(x, env) and posOS() becomes
    // posOS(env). A function that has its own, such as g with e, passes on e. In the case that
    // already passes env, the name is undeclared in the input and becomes valid only through the
    // added parameter.
    const Case cases[] = {
        {"eval ends with an opaque parameter: the buffer is left alone", "shader",
         "def f(vec3 x) vec3 : x\ndef eval(vec3 p, opaque e) vec3 : f(p)",
         "def f(vec3 x) vec3 : x\ndef eval(vec3 p, opaque e) vec3 : f(p)"},
        {"no eval and an opaque parameter: left alone", "shader",
         "def g(float a, opaque e) float : a\ndef h(float x) float : g(x, e2q(x))",
         "def g(float a, opaque e) float : a\ndef h(float x) float : g(x, e2q(x))"},
        {"no opaque parameter anywhere", "shader",
         "def f(vec3 x) vec3 : x\ndef eval(vec3 x) vec3 : f(x) + posOS()",
         "def f(vec3 x, opaque env) vec3 : x\n"
         "def eval(vec3 x, opaque env) vec3 : f(x, env) + posOS(env)"},
        {"eval without the env beside a function with one; the author's name is passed on",
         "shader", "def g(vec3 p, opaque e) vec3 : posOS()\ndef eval(vec3 p) vec3 : g(p)",
         "def g(vec3 p, opaque e) vec3 : posOS(e)\ndef eval(vec3 p, opaque env) vec3 : g(p, env)"},
        {"element accessors and env-free built-ins get nothing", "shader",
         "def h(vector<float, 4> q) float : e2(q)\n"
         "def eval(vec3 p) float : fbm(p, 3) + h([1.0, 2.0, 3.0, 4.0]v) + x(p)",
         "def h(vector<float, 4> q, opaque env) float : e2(q)\n"
         "def eval(vec3 p, opaque env) float : fbm(p, 3) + h([1.0, 2.0, 3.0, 4.0]v, env) + x(p)"},
        {"a call already passing env", "shader",
         "def f(vec3 x) vec3 : x\ndef eval(vec3 x) vec3 : f(x, env)",
         "def f(vec3 x, opaque env) vec3 : x\ndef eval(vec3 x, opaque env) vec3 : f(x, env)"},
        {"the standard library's buffer", stdlib_name,
         "def f(float a) float : g(a)\ndef eval(vec3 p) float : f(1.0)",
         "def f(float a) float : g(a)\ndef eval(vec3 p) float : f(1.0)"},
    };
    // The loop after this one picks cases 2, 3 and 4 by position, so new cases belong after them.
    // The library case can't join it as it stands, since its g is defined nowhere.
    for (const Case& c : cases)
        EXPECT_EQ(envRewritten(c.input, c.buffer), normalised(c.expected)) << c.what;
    // What the shader hosts' machines then make of the rewritten texts.
    for (size_t i : {2u, 3u, 4u})
        EXPECT_NO_THROW(compileForCPU(normalised(cases[i].expected))) << cases[i].what;
}

TEST(ShaderRewritingTest, TheStandardLibraryIsUnchangedByTheRewriterInAMachine)
{
    // The whole library through a machine with the rewriter: its functions keep their
    // signatures (a vec3 constructor of three floats, no env).
    Sorrel::VMConstructionArgs args = shaderArgs("def eval(vec3 p) float : dot(p, p)", {});
    // The rewriter must be among the arguments before the machine is constructed, because parsing
    // happens there.
    addEnvArgRewriter(args);
    args.compile_native = false;
    // The source declares eval(vec3) only, while the entry point asks for a second, opaque
    // argument. It can be found only if the rewriter ran on the shader's buffer.
    args.entry_points = {
        Sorrel::FunctionSignature("eval", {makeVec3Type(), new Sorrel::OpaqueType()})};
    const Sorrel::VirtualMachine vm(args);
    EXPECT_TRUE(vm.findMatchingFunction(args.entry_points[0]).nonNull());
    // The same claim without a machine: under its real path the library must print the same with
    // and without the rewriter, so no definition or call in it has changed.
    const std::string text = envRewritten(stdlibText(), stdlibPath());
    EXPECT_EQ(text, ParsedShaderText(stdlibText(), stdlibPath()).print());
}

TEST(ShaderRewritingTest, GPUFormsOfShaderText)
{
    struct Case
    {
        const char* what;
        std::string input;
        std::string expected;
    };
    // With the suffix S7, f becomes f_S7 at its definition and in calls, and f(pos, env) becomes
    // f_S7(pos, ...) with all five arguments. Built-ins keep their names. A text that already has
    // the five gets only the suffix, never a second set.
    const Case cases[] = {
        {"every function suffixed, env replaced by the five, passed on to the text's functions",
         "def f(vec3 p, opaque env) vec3 : p\ndef eval(vec3 pos, opaque env) vec3 : f(pos, env)",
         "def f_S7(vec3 p, " + kTrailingParams +
             ") vec3 : p\n"
             "def eval_S7(vec3 pos, " +
             kTrailingParams + ") vec3 : f_S7(pos, " + kTrailingArgs + ")"},
        {"the hit built-ins get what they read",
         "def eval(vec2 uv, opaque env) vec3 : posOS(env) + sample2DTextureVec3(0, uv, env) "
         "+ vec3(minCosTheta(env)) + sunDir(env) + vec3(fbm(uv, 3))",
         "def eval_S7(vec2 uv, " + kTrailingParams +
             ") vec3 : posOS(_fullhitinfo) + "
             "sample2DTextureVec3(0, uv, _fullhitinfo, _basic_mat_data, _basic_mat_data_index) + "
             "vec3(minCosTheta(_fullhitinfo, _invec, _outvec)) + sunDir(" +
             kTrailingArgs + ") + vec3(fbm(uv, 3))"},
        {"already rewritten: nothing more",
         "def eval(vec3 pos, " + kTrailingParams + ") vec3 : sunDir(" + kTrailingArgs + ")",
         "def eval_S7(vec3 pos, " + kTrailingParams + ") vec3 : sunDir(" + kTrailingArgs + ")"},
        {"a function without env gets the five too",
         "def g(float a) float : a * 2.0\ndef eval(vec3 p, opaque env) float : g(x(p))",
         "def g_S7(float a, " + kTrailingParams +
             ") float : a * 2.0\n"
             "def eval_S7(vec3 p, " +
             kTrailingParams + ") float : g_S7(x(p), " + kTrailingArgs + ")"},
    };
    for (const Case& c : cases)
    {
        const std::string out = combineShaderCode(gpuTypes(), c.input, "S7");
        // The expected text is printed with the structures in front, and that front is cut off by
        // its own printed length. This relies on the structures being printed first, and the same
        // whether or not functions follow.
        EXPECT_EQ(out, normalised(std::string(kGPUStructures) + c.expected)
                           .substr(normalised(kGPUStructures).size()))
            << c.what;
        EXPECT_NO_THROW(compileForGPU(out)) << c.what << "\n" << out;
    }
}

TEST(ShaderRewritingTest, StandardLibrarySignaturesForTheGPU)
{
    // Each opaque parameter becomes a FullHitInfo under its own name, and the other four
    // parameters are added once after the last. Unlike combineShaderCode, this adds no suffix and
    // leaves a function without an opaque parameter, here b, untouched.
    const std::string out = rewriteVSLStdLibCalls(
        gpuTypes(), "def a(float x, opaque e, opaque f) float : x\ndef b(float x) float : x");
    EXPECT_EQ(out, normalised(std::string(kGPUStructures) +
                              "def a(float x, FullHitInfo e, FullHitInfo f, __global "
                              "BasicMaterialData _basic_mat_data, int _basic_mat_data_index, vec4 _invec, vec4 "
                              "_outvec) float : x\ndef b(float x) float : x")
                       .substr(normalised(kGPUStructures).size()));
    EXPECT_NO_THROW(compileForGPU(out));
    // The library itself, which takes no env, compiles for the GPU (compileForGPU rewrites it).
    EXPECT_NO_THROW(compileForGPU("def eval(vec3 p) float : fbm01(p, 4) + length(cross(p, p))"));
}

TEST(ShaderRewritingTest, PerMaterialSymbolNames)
{
    // The input already carries hashed names, as the symbols to rename are listed by their plain
    // names and have to be matched through the same hash.
    const std::string hf = hashedName("f"), hk = hashedName("K"), hg = hashedName("g");
    const std::string input = "struct S { float a }\n" + hk + " = 2.0\n" + "def " + hg +
                              "(float x) float : x\n" + "def " + hf + "(float x) float : " + hg +
                              "(x) * " + hk + "\ndef main(float y) float : " + hf + "(y)";
    // The renamed symbols are the hashed names of the plain names with the suffix, the names
    // under which the parameter emitters define a material's functions.
    const std::string hf3 = hashedName("f_m3"), hk3 = hashedName("K_m3");
    // f and K change both where they are defined and where they are used, including the call in
    // main. g is not in the list and keeps its name even inside the renamed f. The suffix goes in
    // before hashing: the new name is the hash of "f_m3", not the hash of "f" with "_m3" after it.
    const std::string expected = "struct S { float a }\n" + hk3 + " = 2.0\n" + "def " + hg +
                                 "(float x) float : x\n" + "def " + hf3 +
                                 "(float x) float : " + hg + "(x) * " + hk3 +
                                 "\ndef main(float y) float : " + hf3 + "(y)";
    // "unused" matches nothing in the text and must be passed over without an error.
    const std::string out = renameShaderSymbols(input, {"f", "K", "unused"}, "m3");
    EXPECT_EQ(out, normalised(expected));
    EXPECT_EQ(renameShaderSymbols(input, {}, "m3"), normalised(input));
    // Structures first, each followed by an empty line.
    EXPECT_EQ(out.substr(0, 23), "struct S\n{\n\tfloat a\n}\n\n");
    // A use left under its old name would have no definition any more, so the compile also catches
    // a reference the renaming missed.
    EXPECT_NO_THROW(compileForCPU(out));
}

TEST(ShaderRewritingTest, ParseErrorsPassOutWithTheirPosition)
{
    // The unary plus turns each captureless lambda into a plain function pointer. Without it the
    // three would have different types and could not share one list.
    for (auto transform :
         {+[](const std::string& s) { return combineShaderCode(gpuTypes(), s, "x"); },
          +[](const std::string& s) { return rewriteVSLStdLibCalls(gpuTypes(), s); },
          +[](const std::string& s) { return renameShaderSymbols(s, {"a"}, "x"); }})
    {
        try
        {
            // The text breaks off inside the bracket, so parsing fails before any rewriting starts
            // and all three transforms must report it alike.
            transform("def f(float x) float : (x + ");
            // Reached only if nothing was thrown. It records a failure without leaving the test,
            // so the remaining transforms are still tried.
            ADD_FAILURE() << "no error";
        }
        catch (const Sorrel::BaseException& e)
        {
            EXPECT_NE(e.what().find("source, line 1"), std::string::npos) << e.what();
        }
    }
}
