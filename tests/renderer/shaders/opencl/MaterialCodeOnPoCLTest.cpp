// The GPU code of the materials, compiled with the shipped sources, the GPU standard library and
// "material.srl" by a machine with the GPU build's settings and run on PoCL beside the
// declarations text and the support code, against the CPU materials; and the support code's
// noise built-ins against the CPU noise library.
#include "renderer/base/FullHitInfo.h"
#include "renderer/base/SampleSource.h"
#include "renderer/base/ThreadContext.h"
#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/materials/ArchGlass.h"
#include "renderer/materials/BlendMaterial.h"
#include "renderer/materials/Coating.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/materials/DiffuseTransmitter.h"
#include "renderer/materials/DoubleSidedThinMaterial.h"
#include "renderer/materials/NullMaterial.h"
#include "renderer/materials/OrenNayar.h"
#include "renderer/materials/Phong.h"
#include "renderer/materials/Specular.h"
#include "renderer/materials/Translucent.h"
#include "renderer/media/BasicMedium.h"
#include "renderer/media/PhaseFunctions.h"
#include "renderer/shaders/HashedName.h"
#include "renderer/shaders/IdentifierRenamer.h"
#include "renderer/shaders/MaterialCodeEmitters.h"
#include "renderer/shaders/MaterialOpenCLTypes.h"
#include "renderer/shaders/ObsResources.h"
#include "renderer/shaders/ShaderRewriting.h"
#include "renderer/shaders/VSLBuiltIns.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/textures/GPUParamWriters.h"
#include "renderer/textures/MaterialTables.h"
#include "renderer/textures/MaterialTexture.h"
#include "renderer/textures/Noise.h"
#include "renderer/materials/ComplexIOR.h"
#include "tests/renderer/materials/GlossyTestSupport.h"
#include "tests/renderer/materials/MaterialTestSupport.h"
#include "tests/renderer/shaders/GPUCodeSupport.h"
#include "tests/sorrel/opencl/OpenCLCRunner.h"

#include "foundation/BufferOutStream.h"
#include "foundation/MersenneTwister.h"
#include "foundation/PlatformUtils.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/vm/VirtualMachine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using Sorrel::TypeRef;

namespace
{

// The argument-type suffixes of the material functions in the machine's OpenCL C.
const char* const eval_suffix =
    "_EvaluateBSDFArgs__FullHitInfo__vec4__vec4__SpectralVector____global_BasicMaterialData_";
// Joined to the hashed name of scatter_0 when the probe kernel calls it. It spells the argument
// types in the order of the entry point in materialProgramSource, 28 being the length of the
// sample array, so a change to that signature must be repeated here.
const char* const scatter_suffix = "_ScatterArgs__FullHitInfo__SpectralVector__vec4__bool____"
                                   "global_array_float__28___int____global_BasicMaterialData_";

// What the GPU scene's texture-unit and object records and the glossy materials' tables define:
// stand-ins giving NaN, so that a material whose code reached them would disagree.
std::string recordStandIns()
{
    // A NaN that reaches an output makes the comparison in expectNear false, so it shows up as a
    // failure instead of as a plausible number.
    const std::string nan = "(0.0f / 0.0f)";
    const std::string h = "const FullHitInfo* const h";
    // Only the base name is hashed. The rest is the suffix of argument types, which must match the
    // call as the machine writes it.
    auto name = [](const char* base, const char* rest) { return hashedName(base) + rest; };
    std::string s;
    for (const char* f : {"sampleTexDummy", "sampleTexRaw", "sampleTexDummyForUV"})
        s += "vec3 " + name(f, "_int__vec2__FullHitInfo_") + "(const int i, const vec2* const st, " +
             h + ") { vec3 r; r.v = (float4)" + nan + "; return r; }\n";
    s += "float " + name("sampleTexScalarDummy", "_int__vec2__int__FullHitInfo_") +
         "(const int i, const vec2* const st, const int c, " + h + ") { return " + nan + "; }\n";
    s += "vec2 " + name("evalTexDerivsForST", "_int__vec2__FullHitInfo_") +
         "(const int i, const vec2* const st, " + h + ") { vec2 r; r.v = (float2)" + nan +
         "; return r; }\n";
    s += "vec2 " + name("getTexCoords", "_int__FullHitInfo_") + "(const int i, " + h +
         ") { vec2 r; r.v = (float2)" + nan + "; return r; }\n";
    return s;
}

// The OpenCL C of one material's program (index "0", start offset 0) followed by the kernels.
std::string materialProgramSource(const Material& material, const std::string& kernels)
{
    const std::string dir = PlatformUtils::getResourceDirectoryPath();
    const IdentifierRenamer renamer(true);
    const MaterialOpenCLTypes types;
    Sorrel::VMConstructionArgs args = GPUCodeTest::gpuCodeArgs(types, renamer);
    // The built-ins bring their own isFinite.
    args.host_functions.pop_back();
    // The removal above takes whatever host function is last, so it has to come before more are
    // added.
    addVSLBuiltInFunctions(args);
    // Drops the sources that gpuCodeArgs put in. The library, material.srl and the generated code
    // are added below instead.
    args.sources.clear();
    // The standard library under the one naming scheme of GPU code, as the generated code that
    // calls it (a blend's helpers call clamp, shader-driven parameters any of it).
    args.sources.push_back(new Sorrel::SourceBuffer(
        "VSL_stdlib.txt",
        renameShaderFunctions(renamer, rewriteVSLStdLibCalls(
                                           types, loadObsResource(dir, "VSL_stdlib.txt")))));
    args.sources.push_back(
        new Sorrel::SourceBuffer("material.srl", loadObsResource(dir, "material.srl")));

    const ShaderMaterialCodeServices services;
    MaterialCodeGenSettings settings;
    settings.name_prefix = material.getUniqueGPUName();
    settings.renamer = &renamer;
    settings.resources_dir = dir;
    // The kernel passes the data pointer unshifted, and checkAgainstCPU fills that buffer with
    // this one material's block, so the block starts at offset 0.
    settings.start_offset = 0;
    // The material uses the shading normal found in the hit, which is also what the CPU side is
    // given.
    settings.recompute_shading_normals = false;
    settings.services = &services;
    MaterialSourceBuffers buffers;
    // The "0" ends up in the names of the generated functions, such as evaluateBSDF_0, which the
    // entry points below and the probe kernel both spell out.
    material.emitSorrelCode(settings, "0", buffers);
    args.sources.insert(args.sources.end(), buffers.begin(), buffers.end());

    const TypeRef hit = GPUCodeTest::named("FullHitInfo", renamer);
    const TypeRef data = GPUCodeTest::named("BasicMaterialData", renamer, "__global");
    // The sample values stay in global memory, where the kernel's samples argument lives. The
    // address space is part of the type and so of the mangled name in scatter_suffix.
    TypeRef samples = new Sorrel::ArrayType(types.float_type, 28);
    samples->address_space = "__global";
    // The probe kernel calls only the first two. Listing the normal and transmittance functions as
    // well has them generated, so they go through the OpenCL C compilers with the rest.
    args.entry_points = {
        Sorrel::FunctionSignature(hashedName("evaluateBSDF_0"),
                                  {GPUCodeTest::named("EvaluateBSDFArgs", renamer), hit,
                                   types.vec4_type, types.vec4_type, types.spectral_vector_type,
                                   data}),
        Sorrel::FunctionSignature(hashedName("scatter_0"),
                                  {GPUCodeTest::named("ScatterArgs", renamer), hit,
                                   types.spectral_vector_type, types.vec4_type, types.bool_type,
                                   samples, types.int_type, data}),
        Sorrel::FunctionSignature(hashedName("computeShadingNormal_0"),
                                  {hit, types.vec4_type, data}),
        Sorrel::FunctionSignature(hashedName("evalTransmittance_0"),
                                  {hit, types.spectral_vector_type, types.vec4_type,
                                   types.float_type, data})};
    Sorrel::VirtualMachine vm(args);
    const Sorrel::OpenCLCodeOutput code =
        vm.buildOpenCLCode({new Sorrel::TupleType({types.vec4_type, types.vec4_type, types.vec4_type})});
    // The order matters because OpenCL C needs a name declared before its use: types first, then
    // the declarations that mention them, then the code that calls the declared functions. The
    // support code's definitions come last, so a kernel passed in may call its functions but
    // cannot use its tables, which have no earlier declaration to rely on.
    return code.type_definitions_text + "\n" + GPUCodeTest::declarationsText() + "\n" +
           code.functions_text + "\n" + recordStandIns() + "\n" + kernels + "\n" +
           renameMangledFunctionNames(loadObsResource(dir, "sorrel_opencl_support_code.cl"));
}

// Structure members are hashed in GPU code as function names are, so kernel text written by hand
// has to go through this to reach them.
std::string field(const char* name)
{
    return hashedName(name);
}

// One case per work item: 16 floats in (geometric, shading and unbumped normals, a, b, the
// adjoint flag), 28 sample values, 24 floats out (evaluateBSDF's 8 values and density, scatter's
// 8 values, direction, density, next sample index and delta flag).
std::string probeKernel()
{
    // Fills the hit from p, the 16 floats of this case. The unbumped normal is written twice, once
    // as the object-space normal, so object and world space coincide here. Position, tangents and
    // texture coordinates are the same for each case, and the texture and matrix members are set
    // to 0.
    const std::string hit = "\tFullHitInfo hit;\n"
                            "\thit." + field("geometric_normal") + ".v = (float4)(p[0], p[1], p[2], 0.0f);\n"
                            "\thit." + field("shading_normal") + ".v = (float4)(p[3], p[4], p[5], 0.0f);\n"
                            "\thit." + field("pre_bump_shading_normal") + ".v = (float4)(p[6], p[7], p[8], 0.0f);\n"
                            "\thit." + field("pre_bump_Ns_os_unnormed") + ".v = (float4)(p[6], p[7], p[8], 0.0f);\n"
                            "\thit." + field("hitpos") + ".v = (float4)(0.0f, 0.0f, 0.0f, 1.0f);\n"
                            "\thit." + field("dp_dalpha") + ".v = (float4)(1.0f, 0.0f, 0.0f, 0.0f);\n"
                            "\thit." + field("dp_dbeta") + ".v = (float4)(0.0f, 1.0f, 0.0f, 0.0f);\n"
                            "\thit." + field("uv_0") + ".v = (float2)(0.0f, 0.0f);\n"
                            "\thit." + field("uv_1") + ".v = (float2)(0.0f, 0.0f);\n"
                            "\thit." + field("duv_dalphabeta_0") + ".v = (float4)(1.0f, 0.0f, 0.0f, 1.0f);\n"
                            "\thit." + field("hitinfo") + "." + field("sub_elem_coords") + ".v = (float2)(0.25f, 0.25f);\n"
                            "\thit." + field("hitinfo") + "." + field("sub_elem_index") + " = 0;\n"
                            "\thit." + field("texture_descriptors") + " = 0;\n"
                            "\thit." + field("texture_data") + " = 0;\n"
                            "\thit." + field("to_ob_T_matrix") + " = 0;\n"
                            "\thit." + field("external_medium_IOR") + " = 1.0f;\n";
    // Work item i uses its own stretch of each buffer: case 2 reads in[32] to in[47] and
    // samples[56] to samples[83], and writes out[48] to out[71]. The wavelengths are 410 + 37.5 k,
    // the same as in checkAgainstCPU, and must change with them. scatter receives d, the reverse
    // of b, so it follows a path arriving from the direction that evaluateBSDF is given as b.
    return "__kernel void probe(__global const BasicMaterialData* data, __global const float* in,\n"
           "\t__global const float* samples, __global float* out)\n{\n"
           "\tconst int i = (int)get_global_id(0);\n"
           "\t__global const float* p = in + 16 * i;\n" +
           hit +
           "\tSpectralVector wl;\n"
           "\twl.v = (float8)(410.0f, 447.5f, 485.0f, 522.5f, 560.0f, 597.5f, 635.0f, 672.5f);\n"
           "\tvec4 a, b, d;\n"
           "\ta.v = (float4)(p[9], p[10], p[11], 0.0f);\n"
           "\tb.v = (float4)(p[12], p[13], p[14], 0.0f);\n"
           "\td.v = -b.v;\n"
           "\tEvaluateBSDFArgs ea;\n"
           "\tea." + field("time") + " = 0.0f;\n"
           "\tea." + field("a_is_in_external_medium") + " = true;\n"
           "\tconst EvalBSDFResults r = " + hashedName("evaluateBSDF_0") + eval_suffix +
           "(&ea, &hit, &a, &b, &wl, data);\n"
           "\tScatterArgs sa;\n"
           "\tsa." + field("geometric_normal") + " = hit." + field("geometric_normal") + ";\n"
           "\tsa." + field("time") + " = 0.0f;\n"
           "\tsa." + field("entering_medium") + " = true;\n"
           "\tconst ScatterResults s = " + hashedName("scatter_0") + scatter_suffix +
           "(&sa, &hit, &wl, &d, p[15] != 0.0f, samples + 28 * i, 0, data);\n"
           "\t__global float* o = out + 24 * i;\n"
           "\tconst float* rb = (const float*)&r." + field("bsdfs") + ".v;\n"
           "\tconst float* sb = (const float*)&s." + field("bsdf") + ".v;\n"
           "\tfor (int k = 0; k < 8; ++k) { o[k] = rb[k]; o[9 + k] = sb[k]; }\n"
           "\to[8] = r." + field("p_a_given_b") + ";\n"
           "\to[17] = s." + field("dir") + ".v.x; o[18] = s." + field("dir") + ".v.y; o[19] = s." +
           field("dir") + ".v.z;\n"
           "\to[20] = s." + field("p_out_given_in") + ";\n"
           "\to[21] = (float)s." + field("new_sample_index") + ";\n"
           "\to[22] = s." + field("sampled_delta") + " ? 1.0f : 0.0f;\n"
           "\to[23] = 0.0f;\n}\n";
}

// Draws points in a cube and keeps those inside the unit ball, since scaling the corners too would
// crowd directions towards the diagonals. The number of draws varies from call to call, but a
// fixed seed still gives a fixed sequence.
Vec4f unit(MersenneTwister& rng)
{
    for (;;)
    {
        // Separate initialisers run in order, so x, y and z take successive draws on any compiler.
        // As arguments of one call their order would be unspecified.
        const float x = 2 * MersenneTwister::unitFloat(rng.genrandInt32()) - 1, y = 2 * MersenneTwister::unitFloat(rng.genrandInt32()) - 1,
                    z = 2 * MersenneTwister::unitFloat(rng.genrandInt32()) - 1;
        const float r2 = x * x + y * y + z * z;
        // The point (0.6, 0.6, 0.6) has r2 = 1.08 and is drawn again. The lower bound keeps the
        // division below away from very short vectors.
        if (r2 > 0.01f && r2 <= 1.f)
        {
            const float r = 1.f / std::sqrt(r2);
            return Vec4f(x * r, y * r, z * r, 0.f);
        }
    }
}

// The tolerance, fixed before any run: 1e-4 relative, against at least 1e-2 of a value near 0
// (directions' small components, densities at grazing angles).
void expectNear(float gpu, float cpu, const std::string& what)
{
    // For a CPU value of 0.5 the allowed difference is 5e-5; for 0.001 the floor of 1e-2 applies
    // and it is 1e-6. A NaN on either side makes the comparison false and so fails.
    EXPECT_LE(std::fabs(gpu - cpu), 1e-4f * std::fmax(std::fabs(cpu), 1e-2f))
        << what << ": GPU " << gpu << ", CPU " << cpu;
}

// What checkAgainstCPU draws and compares.
struct CaseSet
{
    // false: forward paths only, from directions b well above the surface (for the composites,
    // whose children recompute their shading normals).
    bool with_adjoint = true;
    // Without adjoint paths, still some directions a below the surface.
    bool opposite_sides = false;
    // false: evaluateBSDF only.
    bool scatter = true;
};

// Draws 256 cases, runs the probe kernel over them in one go, then puts the same floats through
// the CPU material one case at a time and compares. The label names the program's source and log
// files, so it should differ between materials. A fatal assertion here returns from this function
// only, and the calling test goes on with its next material.
void checkAgainstCPU(const Material& material, const std::string& label,
                     const CaseSet& set = CaseSet())
{
    const bool with_adjoint = set.with_adjoint, opposite_sides = set.opposite_sides;
    const size_t n = 256;
    // A fixed seed gives each material the same stream of random numbers and makes a failing case
    // number repeatable.
    MersenneTwister rng(7);
    // The -7 marks slots that the kernel never wrote.
    std::vector<float> in(16 * n), samples(28 * n), out(24 * n, -7.f);
    std::vector<FullHitInfo> hits;
    for (size_t i = 0; i < n; ++i)
    {
        const Vec4f n_g(0.f, 0.f, 1.f, 0.f);
        Vec4f n_s = unit(rng);
        {
            // Tilts the shading normal a little from the geometric one: x and y shrink to at most
            // 0.3 in length against a z of 1, so after normalising the angle is at most about 16.7
            // degrees and the normal stays on the upper side.
            const float x = 0.3f * n_s.x[0], y = 0.3f * n_s.x[1];
            const float r = 1.f / std::sqrt(x * x + y * y + 1.f);
            n_s = Vec4f(x * r, y * r, r, 0.f);
        }
        // No bump: the unbumped normal equals the shading normal.
        const Vec4f n_p = n_s;
        Vec4f a = unit(rng), b = unit(rng);
        // A composite's children recompute their shading normals from the unbumped one, faced to
        // the ray and turned where its mirror direction would dip below the surface: seen from
        // well above, that is the hit's shading normal, which the CPU material is given.
        while (!with_adjoint && !(b.x[2] > 0.75f))
            b = unit(rng);
        // Mostly pairs on the normal's side; some on opposite sides.
        if (i % 5 != 0 || !(with_adjoint || opposite_sides))
        {
            // Mirrors both directions to the upper side. Without adjoint paths b already has z
            // above 0.75, so only a can change. Cases 0, 5, 10 and so on skip this when opposite
            // sides are allowed, and keep their directions as drawn.
            a.x[2] = std::fabs(a.x[2]);
            b.x[2] = std::fabs(b.x[2]);
        }
        // This order is the kernel's input layout: a lands in floats 9 to 11 and b in 12 to 14.
        // The y of b in case 2 is in[45].
        const Vec4f v[5] = {n_g, n_s, n_p, a, b};
        for (int k = 0; k < 5; ++k)
            for (int c = 0; c < 3; ++c)
                in[16 * i + 3 * k + c] = v[k].x[c];
        // Every third case is an adjoint one where the material allows it. Together with the rule
        // of five above, case 15 can be adjoint and have its directions on opposite sides.
        in[16 * i + 15] = (with_adjoint && i % 3 == 0) ? 1.f : 0.f;
        for (int k = 0; k < 28; ++k)
            samples[28 * i + k] = MersenneTwister::unitFloat(rng.genrandInt32());
    }

    BufferOutStream block;
    std::vector<MaterialTexture> textures;
    material.writeGPUData(block, textures);
    // The writer must produce exactly the size the material reports; the generated code reads this
    // block through a structure type.
    ASSERT_EQ(block.buf.size(), size_t(material.getGPUDataSize()));
    std::vector<uint8_t> data(block.buf.begin(), block.buf.end());

    try
    {
        const std::string source = materialProgramSource(material, probeKernel());
        // The program passes clang's OpenCL C 1.2 front end with warnings as errors.
        EXPECT_TRUE(OpenCLCRunner::clangAccepts(source, label + ".cl"))
            << "see " << VESTRA_TEST_TEMP_DIR << "/" << label << ".cl.log";
        OpenCLCRunner::Program program(source);
        // Arguments are matched by position, so this list follows the kernel's parameters: data,
        // in, samples, out.
        program.run("probe", n,
                    {OpenCLCRunner::input(data), OpenCLCRunner::input(in),
                     OpenCLCRunner::input(samples), OpenCLCRunner::output(out)});
    }
    catch (const Sorrel::BaseException& e)
    {
        FAIL() << e.what();
    }

    ThreadContext context;
    SpectralVector wl;
    // The same eight wavelengths as the literals in the kernel, from 410 to 672.5.
    for (int k = 0; k < 8; ++k)
        wl[k] = 410.f + 37.5f * float(k);
    for (size_t i = 0; i < n; ++i)
    {
        const float* p = &in[16 * i];
        // Built from the floats the kernel read, not from the vectors they came from, so both
        // sides start from identical input.
        const FullHitInfo hit = mattest::makeHit(Vec4f(p[0], p[1], p[2], 0.f),
                                                 Vec4f(p[3], p[4], p[5], 0.f),
                                                 Vec4f(p[6], p[7], p[8], 0.f));
        const Vec4f a(p[9], p[10], p[11], 0.f), b(p[12], p[13], p[14], 0.f);
        const bool adjoint = p[15] != 0.f;
        const std::string where = label + " case " + std::to_string(i);

        EvaluateBSDFArgs eargs{0.f, false, true};
        EvalBSDFResults e;
        material.evaluateBSDF(context, eargs, hit, a, b, wl, true, e);
        const float* o = &out[24 * i];
        for (int k = 0; k < 8; ++k)
            expectNear(o[k], e.bsdfs[k], where + " evaluateBSDF value " + std::to_string(k));
        expectNear(o[8], e.p_a_given_b, where + " evaluateBSDF density");

        if (!set.scatter)
            continue;
        ScatterArgs sargs{hit.geometric_normal, 0.f, false, true};
        SampleSource source;
        // The CPU takes its random numbers from the same 28 values, in order from the first, as
        // the kernel does with a start index of 0.
        source.precomputed = &samples[28 * i];
        source.numPrecomputed = 28;
        // Draws past the 28 values (a coat's rejected normals) are fresh on the CPU.
        MersenneTwister fresh(13);
        source.rng = &fresh;
        ScatterResults s;
        // The kernel's d: the reverse of b, pointing at the surface.
        const Vec4f d(-b.x[0], -b.x[1], -b.x[2], 0.f);
        const bool scattered =
            material.scatter(context, sargs, source, hit, wl, d, adjoint, false, s);
        if (!scattered)
        {
            // The kernel has no return flag to pass on, so a density of 0 stands for no
            // scattering. The CPU's other results are not compared in that case.
            EXPECT_EQ(o[20], 0.f) << where << ": the GPU scattered where the CPU did not";
            continue;
        }
        for (int k = 0; k < 8; ++k)
            expectNear(o[9 + k], s.bsdf[k], where + " scatter value " + std::to_string(k));
        for (int c = 0; c < 3; ++c)
            expectNear(o[17 + c], s.dir.x[c], where + " scatter direction " + std::to_string(c));
        expectNear(o[20], s.p_out_given_in, where + " scatter density");
        // Equal counts show that both sides took the same branches through the samples. The counts
        // are small whole numbers, which a float holds exactly, so plain equality will do.
        EXPECT_EQ(o[21], float(source.index)) << where << ": samples taken";
        EXPECT_EQ(o[22], s.sampled_delta ? 1.f : 0.f) << where;
    }
}

TEST(PoCLMaterialCode, NullMaterialAgreesWithTheCPU)
{
    const NullMaterial null(nullptr, nullptr, 0, MaterialCommonSettings());
    checkAgainstCPU(null, "null");
}

TEST(PoCLMaterialCode, DiffuseAgreesWithTheCPU)
{
    const Diffuse diffuse(new ConstantSpectrumMatParameter(
                              new RGBSpectrum(Colour3f(0.7f, 0.4f, 0.2f))),
                          nullptr, nullptr, nullptr, nullptr, nullptr, 0, false,
                          MaterialCommonSettings());
    checkAgainstCPU(diffuse, "diffuse");
}

TEST(PoCLMaterialCode, OrenNayarAgreesWithTheCPU)
{
    for (const float sigma : {0.f, 0.35f, 1.2f})
    {
        // A sigma of 0 is the smooth end of the model; the other two give a moderate and a strong
        // roughness.
        const OrenNayar rough(
            new ConstantSpectrumMatParameter(new RGBSpectrum(Colour3f(0.2f, 0.5f, 0.9f))),
            new ConstantScalarMatParameter(sigma), nullptr, nullptr, nullptr, nullptr, nullptr, 0,
            MaterialCommonSettings());
        // The labels come out as oren_nayar_0, oren_nayar_35 and oren_nayar_120, so the three
        // programs get separate files.
        checkAgainstCPU(rough, "oren_nayar_" + std::to_string(int(sigma * 100)));
    }
}

RefPtr<Medium> glass(float ior, float cauchy_b)
{
    // Both volume spectra are zero, so the medium matters to these materials through its index of
    // refraction. A non-zero cauchy_b makes that index depend on wavelength.
    return new BasicMedium("glass", 10, new ConstantVolumeParameter(new UniformSpectrum(0.f)),
                           new UniformPhaseFunction(),
                           new ConstantVolumeParameter(new UniformSpectrum(0.f)), ior, cauchy_b,
                           0.f, false);
}

TEST(PoCLMaterialCode, SpecularAgreesWithTheCPU)
{
    // A mirror, a dielectric and a dispersive one; the absorption layer is given, since an
    // absent one stands in on the GPU as the RGB white that Smits' conversion gives.
    const RefPtr<SpectrumMatParameter> layer =
        new ConstantSpectrumMatParameter(new RGBSpectrum(Colour3f(0.9f, 0.8f, 0.6f)));
    int k = 0;
    for (const auto& [transparent, cauchy_b] :
         {std::make_pair(false, 0.f), std::make_pair(true, 0.f), std::make_pair(true, 0.01f)})
    {
        // The medium is rebuilt for each case, while the absorption layer is shared between the
        // three materials.
        const Specular glassy(transparent, glass(1.5f, cauchy_b), layer, nullptr, nullptr, nullptr,
                              nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                              MaterialCommonSettings());
        // specular_0 is the mirror, specular_1 the dielectric and specular_2 the dispersive one.
        checkAgainstCPU(glassy, "specular_" + std::to_string(k++));
    }
}

TEST(PoCLMaterialCode, ArchGlassAgreesWithTheCPU)
{
    // The medium's absorption is an RGB colour, as the GPU block carries it.
    const RefPtr<Medium> medium = new BasicMedium(
        "pane", 10, new ConstantVolumeParameter(new RGBSpectrum(Colour3f(40.f, 20.f, 60.f))),
        new UniformPhaseFunction(), new ConstantVolumeParameter(new UniformSpectrum(0.f)), 1.52f,
        0.f, 60.f, false);
    for (const bool single_face : {false, true})
    {
        // One medium serves both panes, so a difference between the two runs comes from the face
        // setting alone.
        const ArchGlass pane(medium, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                             single_face, MaterialCommonSettings());
        checkAgainstCPU(pane, single_face ? "arch_glass_single" : "arch_glass_double");
    }
}

TEST(PoCLMaterialCode, TranslucentAgreesWithTheCPU)
{
    const RefPtr<SpectrumMatParameter> tint =
        new ConstantSpectrumMatParameter(new RGBSpectrum(Colour3f(0.9f, 0.7f, 0.5f)));
    int k = 0;
    for (const float roughness : {0.05f, 0.3f, 0.8f})
    {
        // Index and tint stay fixed while the roughness goes from nearly clear to very rough.
        const Translucent rough(new ConstantScalarMatParameter(roughness), glass(1.45f, 0.f), tint,
                                nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                MaterialCommonSettings());
        checkAgainstCPU(rough, "translucent_" + std::to_string(k++));
    }
}

// The dielectric coat over a Lambertian base and the Schlick metal, with constant and varying
// roughness coordinates.
TEST(PoCLMaterialCode, PhongAgreesWithTheCPU)
{
    const RefPtr<SpectrumMatParameter> albedo =
        new ConstantSpectrumMatParameter(new RGBSpectrum(Colour3f(0.6f, 0.3f, 0.2f)));
    const RefPtr<SpectrumMatParameter> reflectivity =
        new ConstantSpectrumMatParameter(new RGBSpectrum(Colour3f(0.9f, 0.6f, 0.3f)));
    int k = 0;
    for (const auto& [metal, roughness, ior] :
         {std::make_tuple(false, 0.3f, 1.5f), std::make_tuple(false, 0.8f, 2.2f),
          std::make_tuple(true, 0.4f, 1.5f), std::make_tuple(false, 0.02f, 1.3f)})
    {
        // Whether a reflectivity is given is what separates the metal from the coated base; the
        // albedo is passed in both cases. The 0.02 case has the narrowest lobe of the four.
        const Phong glossy(albedo, metal ? reflectivity : nullptr, nullptr, nullptr,
                           new ConstantScalarMatParameter(roughness), ior, nullptr, nullptr,
                           nullptr, 0, "", new ConstantScalarMatParameter(0.9f), nullptr,
                           MaterialCommonSettings());
        checkAgainstCPU(glossy, "phong_" + std::to_string(k++));
    }
    // The measured metal: the conductor reflectance of a data set's n,k pairs.
    glossytest::TempDir dir;
    // The cache is given the temporary directory, and the data file is written there before the
    // material that names it is built. Both objects are declared before the material, so they are
    // destroyed after it.
    ComplexIOR cache(dir.path);
    dir.write("silver.nk", glossytest::drudeMetalText());
    // With a data file named, no reflectivity is passed: the metal's colour comes from the n,k
    // pairs.
    const Phong measured(albedo, nullptr, nullptr, nullptr, new ConstantScalarMatParameter(0.3f),
                         1.5f, nullptr, nullptr, nullptr, 0, "silver.nk",
                         new ConstantScalarMatParameter(0.9f), &cache, MaterialCommonSettings());
    checkAgainstCPU(measured, "phong_nk");
}

TEST(PoCLMaterialCode, DiffuseTransmitterAgreesWithTheCPU)
{
    const DiffuseTransmitter sheet(
        new ConstantSpectrumMatParameter(new RGBSpectrum(Colour3f(0.6f, 0.7f, 0.3f))), nullptr,
        nullptr, nullptr, nullptr, nullptr, 0, nullptr, MaterialCommonSettings());
    // The default case set applies, so adjoint paths and directions on opposite sides are
    // included, which a transmitting sheet needs.
    checkAgainstCPU(sheet, "diffuse_transmitter");
}

// The base materials of the composites' cases.
RefPtr<Material> baseDiffuse()
{
    // Each call makes a new material with no maps, so the reflectance is the same at each hit.
    return new Diffuse(
        new ConstantSpectrumMatParameter(new RGBSpectrum(Colour3f(0.7f, 0.4f, 0.2f))), nullptr,
        nullptr, nullptr, nullptr, nullptr, 0, false, MaterialCommonSettings());
}

RefPtr<Material> baseOrenNayar()
{
    return new OrenNayar(
        new ConstantSpectrumMatParameter(new RGBSpectrum(Colour3f(0.2f, 0.5f, 0.9f))),
        new ConstantScalarMatParameter(0.5f), nullptr, nullptr, nullptr, nullptr, nullptr, 0,
        MaterialCommonSettings());
}

// The GPU renderer traces no adjoint paths, and the GPU evaluation gives no reverse density, which
// an adjoint blend needs: the blends are compared on forward paths, seen from above.
TEST(PoCLMaterialCode, BlendAgreesWithTheCPU)
{
    const RefPtr<Material> a = baseDiffuse();
    const RefPtr<Material> b = new Specular(
        true, glass(1.5f, 0.f),
        new ConstantSpectrumMatParameter(new RGBSpectrum(Colour3f(0.9f, 0.9f, 0.9f))), nullptr,
        nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, MaterialCommonSettings());
    const RefPtr<Material> c = baseOrenNayar();
    int k = 0;
    for (const auto& [second, weight, step] :
         {std::make_tuple(c, 0.3f, false), std::make_tuple(b, 0.6f, false),
          std::make_tuple(c, 0.6f, true), std::make_tuple(c, 0.f, false)})
    {
        // The first child stays the diffuse one. The cases change the second child, the weight and
        // the step flag, and the last has a weight of exactly 0, one end of the range.
        const BlendMaterial blend(a, second, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  new ConstantDisplaceMatParameter(weight), step, 0,
                                  MaterialCommonSettings());
        // Forward paths with both directions above the surface, and scattering compared too.
        checkAgainstCPU(blend, "blend_" + std::to_string(k++), CaseSet{false, false, true});
    }
}

// The coat over bases that reflect, transmit and refract, with and without its film and
// absorbing layer; and the thin sheet with coated faces over two bases. Forward paths seen from
// above, as for the blends; the sheet's and the transmitting coating's cases include directions
// through the surface.
TEST(PoCLMaterialCode, CoatingAgreesWithTheCPU)
{
    // The bases are held by reference-counted pointers, so one base can be shared by several
    // coatings in the table.
    const RefPtr<Material> diffuse = baseDiffuse();
    const RefPtr<Material> transmitter = new DiffuseTransmitter(
        new ConstantSpectrumMatParameter(new RGBSpectrum(Colour3f(0.6f, 0.7f, 0.3f))), nullptr,
        nullptr, nullptr, nullptr, nullptr, 0, nullptr, MaterialCommonSettings());
    const RefPtr<Material> rough_base = baseOrenNayar();
    // A film of 400 nm, whose layer absorbs up to half of what crosses it twice.
    const RefPtr<SpectrumMatParameter> absorption =
        new ConstantSpectrumMatParameter(new RGBSpectrum(Colour3f(2e5f, 5e5f, 9e5f)));
    struct Case
    {
        RefPtr<Material> substrate;
        float roughness, ior, fresnel_scale;
        bool absorbing;
        int interference;
    };
    // Sampled with roughness coordinates from 0.5: the narrower lobes are so ill-conditioned near
    // their peak (D through 1 - cos^2 of the half vector, one unit in the last place of the cosine
    // moving D by about 2e-4 at R = 0.3) that the one or two units by which the GPU's cosine and
    // sine of a sampled normal differ from the CPU's move the sampled densities by up to 5e-4.
    const Case cases[] = {{diffuse, 0.5f, 1.5f, 1.f, false, 0},
                          {diffuse, 0.8f, 2.2f, 0.7f, true, 1},
                          {rough_base, 0.6f, 1.3f, 1.f, true, 0},
                          {transmitter, 0.5f, 1.6f, 0.9f, false, 1}};
    int k = 0;
    for (const Case& c : cases)
    {
        // The thickness 4e-7 is 400 nm in metres. With the strongest absorption, 9e5 per metre,
        // one crossing gives an exponent of 0.36 and two give 0.72, which leaves about 0.49 of the
        // light.
        const Coating coating(c.absorbing ? absorption : nullptr,
                              new ConstantScalarMatParameter(4e-7f), nullptr, nullptr,
                              new ConstantScalarMatParameter(c.roughness), c.ior, nullptr, nullptr,
                              nullptr, 0, new ConstantScalarMatParameter(c.fresnel_scale),
                              c.substrate, c.interference, MaterialCommonSettings());
        // Opposite sides are on, so in one case of five a may lie below the surface, where a
        // transmitting base gives light and the others should agree on none.
        checkAgainstCPU(coating, "coating_" + std::to_string(k++), CaseSet{false, true, true});
    }
    // The narrower lobes' evaluation, from the same directions on both sides.
    for (const float roughness : {0.3f, 0.02f})
    {
        // The film is on in both, with absorption, so these cases cover the full coat at
        // roughnesses too small for comparing sampled densities.
        const Coating coating(absorption, new ConstantScalarMatParameter(4e-7f), nullptr, nullptr,
                              new ConstantScalarMatParameter(roughness), 1.4f, nullptr, nullptr,
                              nullptr, 0, new ConstantScalarMatParameter(1.f), rough_base, 1,
                              MaterialCommonSettings());
        // The counter runs on from the loop above, giving coating_narrow_4 and coating_narrow_5.
        // With scatter off, neither side derives a direction of its own, so a tiny difference in a
        // sampled normal cannot be magnified by the lobe.
        checkAgainstCPU(coating, "coating_narrow_" + std::to_string(k++),
                        CaseSet{false, true, false});
    }
}

TEST(PoCLMaterialCode, DoubleSidedThinAgreesWithTheCPU)
{
    // The two faces get different materials and colours, so code that mixed up front and back
    // would disagree with the CPU.
    const RefPtr<Material> front = baseDiffuse();
    const RefPtr<Material> back = baseOrenNayar();
    const RefPtr<SpectrumMatParameter> transmittance =
        new ConstantSpectrumMatParameter(new RGBSpectrum(Colour3f(0.9f, 0.5f, 0.3f)));
    int k = 0;
    // Roughness coordinates from 0.5, as for the coating.
    for (const auto& [r_f, roughness, fresnel_scale] :
         {std::make_tuple(0.6f, 0.5f, 1.f), std::make_tuple(0.2f, 0.8f, 0.7f),
          std::make_tuple(1.f, 0.6f, 0.9f)})
    {
        // The front, back and transmittance stay the same; the three varied values change together
        // from case to case.
        const DoubleSidedThinMaterial sheet(
            nullptr, nullptr, nullptr, nullptr, nullptr, 1.5f, front, back,
            new ConstantScalarMatParameter(r_f), transmittance,
            new ConstantScalarMatParameter(roughness), new ConstantScalarMatParameter(0.9f),
            new ConstantScalarMatParameter(fresnel_scale), new ConstantScalarMatParameter(0.5f), 0,
            MaterialCommonSettings());
        checkAgainstCPU(sheet, "double_sided_thin_" + std::to_string(k++), CaseSet{false, true, true});
    }
}

// The nine noise built-ins of the support code over points of 4 floats, 24 values out per point.
const char* const noise_kernel =
    "__kernel void noise_probe(__global const float* in, __global float* out)\n{\n"
    "\tconst int i = (int)get_global_id(0);\n"
    "\tconst float x = in[4 * i], y = in[4 * i + 1], z = in[4 * i + 2], w = in[4 * i + 3];\n"
    "\t__global float* o = out + 24 * i;\n"
    "\to[0] = noise_float__float_(x, y);\n"
    "\to[1] = noise_float__float__float_(x, y, z);\n"
    "\tconst vec4 n4 = noise4Valued_float__float__float_(x, y, z);\n"
    "\to[2] = n4.v.x; o[3] = n4.v.y; o[4] = n4.v.z; o[5] = n4.v.w;\n"
    "\to[6] = fbm_float__float__int_(x, y, 7);\n"
    "\to[7] = fbm_float__float__float__int_(x, y, z, 5);\n"
    "\tconst vec4 f4 = fbm4Valued_float__float__float__int_(x, y, z, 4);\n"
    "\to[8] = f4.v.x; o[9] = f4.v.y; o[10] = f4.v.z; o[11] = f4.v.w;\n"
    "\to[12] = gridNoise_float__float__float__float_(x, y, z, w);\n"
    "\tvec2 p2; p2.v = (float2)(x, y);\n"
    "\tconst vec2 v2 = voronoi_vec2__float_(&p2, 0.8f);\n"
    "\to[13] = v2.v.x; o[14] = v2.v.y;\n"
    "\tvec3 p3; p3.v = (float4)(x, y, z, 0.0f);\n"
    "\tconst vec3 v3 = voronoi3d_vec3__float_(&p3, 0.8f);\n"
    "\to[15] = v3.v.x; o[16] = v3.v.y; o[17] = v3.v.z; o[18] = v3.v.w;\n"
    "\tfor (int k = 19; k < 24; ++k) o[k] = 0.0f;\n}\n";

TEST(PoCLMaterialCode, NoiseBuiltInsGiveTheCPUValues)
{
    // For the CPU side of the comparison: its noise functions read tables that this call fills.
    NoiseTables::init();
    const size_t n = 1024;
    MersenneTwister rng(11);
    std::vector<float> in(4 * n), out(24 * n, -7.f);
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c)
        {
            // Negative and large coordinates (the lattice wraps at 256) and a few non-finite.
            const float u = MersenneTwister::unitFloat(rng.genrandInt32());
            // Points 0, 8, 16 and so on range over -1000 to 1000, far past the lattice's period;
            // the others stay within -20 to 20.
            in[4 * i + c] = (i % 8 == 0) ? (u - 0.5f) * 2000.f : (u - 0.5f) * 40.f;
        }
    // These are the x of point 0 and the y of point 1. A NaN or infinite result would fail the
    // comparison at the end even if both sides gave it, so the built-ins must turn such input into
    // finite values.
    in[0] = NAN;
    in[5] = INFINITY;
    // The noise kernel does not use the material; a null one is the simplest way to get a complete
    // program with the support code in it.
    const NullMaterial null(nullptr, nullptr, 0, MaterialCommonSettings());
    try
    {
        OpenCLCRunner::Program program(materialProgramSource(null, noise_kernel));
        program.run("noise_probe", n, {OpenCLCRunner::input(in), OpenCLCRunner::output(out)});
    }
    catch (const Sorrel::BaseException& e)
    {
        FAIL() << e.what();
    }
    for (size_t i = 0; i < n; ++i)
    {
        const float x = in[4 * i], y = in[4 * i + 1], z = in[4 * i + 2], w = in[4 * i + 3];
        const Vec4f p(x, y, z, 0.f);
        // The four-valued fbm is given 4 octaves, the same count as in the kernel, and the calls
        // below repeat the kernel's 7 and 5.
        const Vec4f n4 = noise4Valued(p), f4 = fbm4Valued(p, 4);
        Vec2f c2;
        Vec4f c3;
        float d;
        // Both Voronoi functions also write a distance to d, which the built-ins do not return and
        // which is not compared.
        voronoi(Vec2f(x, y), 0.8f, c2, d);
        voronoi3d(Vec4f(x, y, z, 1.f), 0.8f, c3, d);
        // Listed in the order of the kernel's o[0] to o[18]. The kernel's remaining five outputs
        // are zero padding and are left out of the loop.
        const float cpu[19] = {noise(x, y),  noise(p),     n4.x[0],      n4.x[1],
                               n4.x[2],      n4.x[3],      fbm(x, y, 7), fbm(p, 5),
                               f4.x[0],      f4.x[1],      f4.x[2],      f4.x[3],
                               gridNoise(x, y, z, w), c2.x, c2.y, c3.x[0], c3.x[1], c3.x[2],
                               c3.x[3]};
        // The same operations in the same order: equal up to the last bits of a sum.
        for (int k = 0; k < 19; ++k)
            EXPECT_LE(std::fabs(out[24 * i + k] - cpu[k]), 1e-6f * std::fmax(1.f, std::fabs(cpu[k])))
                << "point " << i << " value " << k << ": GPU " << out[24 * i + k] << ", CPU "
                << cpu[k];
    }
}

// The support code's noise tables are the CPU's: the permutations and cell values the build
// writes from the CPU's source, the gradients and channel offsets the CPU computes at start-up.
TEST(PoCLMaterialCode, NoiseTablesAreTheCPUTables)
{
    NoiseTables::init();
    // Each work item copies one row of the tables: five floats to g and five integers to t. Row 7
    // fills elements 35 to 39 of both. The channel offsets are indexed with i & 3, so their first
    // four entries are simply read again and again.
    const char* const kernel =
        "__kernel void noise_tables(__global float* g, __global int* t)\n{\n"
        "\tconst int i = (int)get_global_id(0);\n"
        "\tconst float4 v = vestra_noise_gradients[i];\n"
        "\tg[5 * i] = v.x; g[5 * i + 1] = v.y; g[5 * i + 2] = v.z; g[5 * i + 3] = v.w;\n"
        "\tg[5 * i + 4] = vestra_noise_cell_values[i];\n"
        "\tt[5 * i] = vestra_noise_perm_x[i]; t[5 * i + 1] = vestra_noise_perm_y[i];\n"
        "\tt[5 * i + 2] = vestra_noise_perm_z[i]; t[5 * i + 3] = vestra_noise_perm_w[i];\n"
        "\tt[5 * i + 4] = vestra_noise_channel_offsets[i & 3];\n}\n";
    // Entries not written stay at -7.
    std::vector<float> g(5 * 256, -7.f);
    std::vector<int32_t> t(5 * 256, -7);
    const NullMaterial null(nullptr, nullptr, 0, MaterialCommonSettings());
    try
    {
        // After the support code, which defines the tables.
        OpenCLCRunner::Program program(materialProgramSource(null, "") + kernel);
        // One work item for each of the 256 table rows.
        program.run("noise_tables", 256, {OpenCLCRunner::output(g), OpenCLCRunner::output(t)});
    }
    catch (const Sorrel::BaseException& e)
    {
        FAIL() << e.what();
    }
    for (int i = 0; i < 256; ++i)
    {
        // Exact equality, with no tolerance: the values are copied, not computed, so any
        // difference means the tables themselves differ.
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(g[5 * i + c], NoiseTables::gradients[i].x[c]) << "gradient " << i;
        EXPECT_EQ(g[5 * i + 4], NoiseTables::cell_values[i]) << "cell value " << i;
        EXPECT_EQ(t[5 * i], NoiseTables::perm_x[i]) << i;
        EXPECT_EQ(t[5 * i + 1], NoiseTables::perm_y[i]) << i;
        EXPECT_EQ(t[5 * i + 2], NoiseTables::perm_z[i]) << i;
        EXPECT_EQ(t[5 * i + 3], NoiseTables::perm_w[i]) << i;
        EXPECT_EQ(t[5 * i + 4], NoiseTables::channel_offsets[i & 3]) << i;
    }
}

// The uniform environment's GPU code: its emission at any direction and its uniform direction
// sampling against the CPU emitter.
TEST(PoCLMaterialCode, UniformEnvironmentAgreesWithTheCPU)
{
    const std::string dir = PlatformUtils::getResourceDirectoryPath();
    // One flat spectrum and one from an RGB colour, so two kinds of emitted spectrum code are run.
    for (const RefPtr<Spectrum>& spectrum :
         {RefPtr<Spectrum>(new UniformSpectrum(2.5f)),
          RefPtr<Spectrum>(new RGBSpectrum(Colour3f(0.3f, 1.5f, 0.7f)))})
    {
        const IsotropicEnvEmitter env(spectrum, 0);
        const ShaderMaterialCodeServices services;
        const MaterialOpenCLTypes types;
        // Built by hand because no material is involved. The settings ask for OpenCL C without
        // native code, doubles, comments or printf calls.
        Sorrel::VMConstructionArgs args;
        addVSLBuiltInFunctions(args);
        args.compile_native = false;
        args.skip_bounds_proofs = true;
        args.opencl_doubles = false;
        args.opencl_comments = false;
        args.emit_opencl_printf_calls = false;
        args.sources.push_back(new Sorrel::SourceBuffer(
            "VSL_stdlib.txt", rewriteVSLStdLibCalls(types, loadObsResource(dir, "VSL_stdlib.txt"))));
        args.sources.push_back(new Sorrel::SourceBuffer("env", env.emitSorrelCode(services, dir)));
        // The argument types given here appear as the suffixes that the kernel text below adds to
        // the hashed names.
        args.entry_points = {
            Sorrel::FunctionSignature(hashedName("evalEnvEmission"),
                                      {types.vec4_type, types.spectral_vector_type}),
            Sorrel::FunctionSignature(hashedName("envDirectionPdf"), {types.vec4_type}),
            Sorrel::FunctionSignature(hashedName("sampleEnvDirection"), {types.vec2_type})};
        // Declared outside the try block, which covers the translation to OpenCL C, because the
        // kernel is added to it afterwards.
        std::string source;
        try
        {
            Sorrel::VirtualMachine vm(args);
            const Sorrel::OpenCLCodeOutput code = vm.buildOpenCLCode({});
            source = code.type_definitions_text + "\n" + code.functions_text + "\n";
        }
        catch (const Sorrel::BaseException& e)
        {
            FAIL() << e.what();
        }
        // Four floats per item: a direction and one random number. The second random number is
        // borrowed from the next item, so item 0 reads in[3] and in[7], and item 63 wraps round
        // from 259 to in[3].
        source += "__kernel void env_probe(__global const float* in, __global float* out)\n{\n"
                  "\tconst int i = (int)get_global_id(0);\n"
                  "\tvec4 d; d.v = (float4)(in[4 * i], in[4 * i + 1], in[4 * i + 2], 0.0f);\n"
                  "\tvec2 u; u.v = (float2)(in[4 * i + 3], in[(4 * i + 7) % 256]);\n"
                  "\tSpectralVector wl;\n"
                  "\twl.v = (float8)(410.0f, 447.5f, 485.0f, 522.5f, 560.0f, 597.5f, 635.0f, 672.5f);\n"
                  "\tconst SpectralVector r = " +
                  hashedName("evalEnvEmission") +
                  "_vec4__SpectralVector_(&d, &wl);\n"
                  "\tconst float* rv = (const float*)&r.v;\n"
                  "\t__global float* o = out + 12 * i;\n"
                  "\tfor (int k = 0; k < 8; ++k) o[k] = rv[k];\n"
                  "\to[8] = " +
                  hashedName("envDirectionPdf") +
                  "_vec4_(&d);\n"
                  "\tconst vec4 s = " +
                  hashedName("sampleEnvDirection") +
                  "_vec2_(&u);\n"
                  "\to[9] = s.v.x; o[10] = s.v.y; o[11] = s.v.z;\n}\n";
        EXPECT_TRUE(OpenCLCRunner::clangAccepts(source, "environment.cl"));
        // The 256 in the kernel's wrap-around index is 4 times this count, so the two have to
        // change together.
        const size_t n = 64;
        MersenneTwister rng(3);
        std::vector<float> in(4 * n), out(12 * n, -7.f);
        for (size_t i = 0; i < n; ++i)
        {
            const Vec4f d = unit(rng);
            for (int c = 0; c < 3; ++c)
                in[4 * i + c] = d.x[c];
            in[4 * i + 3] = MersenneTwister::unitFloat(rng.genrandInt32());
        }
        OpenCLCRunner::Program program(source);
        program.run("env_probe", n, {OpenCLCRunner::input(in), OpenCLCRunner::output(out)});

        ThreadContext context;
        SpectralVector wl;
        // Matches the wavelengths written into the kernel.
        for (int k = 0; k < 8; ++k)
            wl[k] = 410.f + 37.5f * float(k);
        for (size_t i = 0; i < n; ++i)
        {
            const std::string where = "direction " + std::to_string(i);
            EnvEmission e;
            env.evaluate(context, Vec4f(in[4 * i], in[4 * i + 1], in[4 * i + 2], 0.f), wl, nullptr,
                         false, false, e);
            for (int k = 0; k < 8; ++k)
                expectNear(out[12 * i + k], e.radiance[k], where + " radiance");
            // The density at the given direction, to compare with what envDirectionPdf returned.
            expectNear(out[12 * i + 8], e.pdfWithoutNormal, where + " density");
            // The same pair, with the same wrap-around, that the kernel put into u.
            const float samples[2] = {in[4 * i + 3], in[(4 * i + 7) % 256]};
            SampleSource source;
            source.precomputed = samples;
            source.numPrecomputed = 2;
            Vec4f sampled;
            SpectralVector radiance;
            float pdf_with, pdf_without;
            int32_t layer;
            // The call also fills in radiance, densities and a layer. Only the direction is
            // compared, since that is what the GPU function returns.
            env.sampleDirection(context, source, wl, nullptr, false, sampled, radiance, pdf_with,
                                pdf_without, layer);
            for (int c = 0; c < 3; ++c)
                expectNear(out[12 * i + 9 + c], sampled.x[c], where + " sampled direction");
        }
    }
}

// The glossy materials' table readers of the support code read the CPU's tables as the CPU does,
// inside and beyond the tables and at NaN.
TEST(PoCLMaterialCode, TableReadersGiveTheCPUValues)
{
    const size_t n = 512;
    MersenneTwister rng(5);
    std::vector<float> in(3 * n), out(3 * n, -7.f), scale(n, -7.f);
    // Spreads the coordinates over -0.2 to 1.2, so some fall outside the 0 to 1 range on either
    // side.
    for (float& x : in)
        x = 1.4f * MersenneTwister::unitFloat(rng.genrandInt32()) - 0.2f;
    // Point 0 gets a NaN as a, point 1 exactly 1 as b, and point 2 exactly 0 as c: the ends of the
    // range, which random draws would hardly ever hit.
    in[0] = NAN;
    in[4] = 1.f;
    in[8] = 0.f;
    // Calls the four readers by their hashed names. Three results share out, and the fourth goes
    // to a buffer of its own with one value per point.
    const std::string kernel =
        "__kernel void tables(__global const float* in, __global float* out, __global float* scale)\n{\n"
        "\tconst int i = (int)get_global_id(0);\n"
        "\tconst float a = in[3 * i], b = in[3 * i + 1], c = in[3 * i + 2];\n"
        "\tout[3 * i] = " + hashedName("evalG") + "_float__float_(a, b);\n"
        "\tout[3 * i + 1] = " + hashedName("evalAvSpecAlbedo") + "_float__float_(a, b);\n"
        "\tout[3 * i + 2] = " + hashedName("evalSpecularAlbedo") + "_float__float__float_(a, b, c);\n"
        "\tscale[i] = " + hashedName("evalCoatSampleScale") + "_float__float_(a, b);\n}\n";
    const NullMaterial null(nullptr, nullptr, 0, MaterialCommonSettings());
    try
    {
        OpenCLCRunner::Program program(materialProgramSource(null, kernel));
        // The kernel's parameter order: the points, the three shared results, then the scale.
        program.run("tables", n,
                    {OpenCLCRunner::input(in), OpenCLCRunner::output(out),
                     OpenCLCRunner::output(scale)});
    }
    catch (const Sorrel::BaseException& e)
    {
        FAIL() << e.what();
    }
    for (size_t i = 0; i < n; ++i)
    {
        const float a = in[3 * i], b = in[3 * i + 1], c = in[3 * i + 2];
        // Exact equality requires the same interpolation steps on both sides. As EXPECT_EQ is
        // false for two NaNs, the NaN coordinate must be read as some ordinary table position.
        EXPECT_EQ(out[3 * i], evalTable64x64A(a, b)) << a << ", " << b;
        EXPECT_EQ(out[3 * i + 1], evalTable32x32(a, b)) << a << ", " << b;
        EXPECT_EQ(out[3 * i + 2], evalTable32x32x16(a, b, c)) << a << ", " << b << ", " << c;
        // The 64x64 tables A and B take the same pair of coordinates, so swapping the readers
        // would show here and in the first check.
        EXPECT_EQ(scale[i], evalTable64x64B(a, b)) << a << ", " << b;
    }
}

} // namespace
