// Every buffer the parameter emitters make compiles in a machine with the GPU build's settings,
// beside the kernel support functions (host functions of the machine, as the GPU build registers
// them), and its OpenCL C, with the declarations text between the machine's structure definitions
// and its functions, passes clang's OpenCL C 1.2 front end.
#include "renderer/shaders/HashedName.h"
#include "renderer/shaders/IdentifierRenamer.h"
#include "renderer/shaders/MaterialOpenCLTypes.h"
#include "renderer/shaders/ObsResources.h"
#include "renderer/shaders/ParamEmitters.h"
#include "renderer/materials/Material.h"
#include "renderer/textures/MatParameter.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/functions/ExternalFunction.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/types/StructureType.h"
#include "sorrel/vm/VirtualMachine.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/renderer/shaders/ShaderParameterStubs.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"

#include <gtest/gtest.h>

using Sorrel::TypeRef;

namespace
{

// What the GPU standard library and the material environment give generated code, as far as the
// emitted functions use it: the VSL structures, the environment's structures, and the vector
// helpers of the normal-map function.
const char* const environment_text =
    "struct vec2 { vector<float, 2> v }\n"
    "struct vec3 { vector<float, 4> v }\n"
    "struct vec4 { vector<float, 4> v }\n"
    "struct mat2x2 { vector<float, 4> v }\n"
    "struct mat3x3 { vector<float, 16> v }\n"
    "struct Colour3 { vector<float, 4> v }\n"
    "struct SpectralVector { vector<float, 8> v }\n"
    "struct HitInfo { vec2 sub_elem_coords, int sub_elem_index }\n"
    "def vec2(float x, float y) vec2 : vec2([x, y]v)\n"
    "def op_mul(vec4 a, float b) vec4 : vec4(a.v * [b, b, b, b]v)\n"
    "def op_add(vec4 a, vec4 b) vec4 : vec4(a.v + b.v)\n"
    "def dot(vec4 a, vec4 b) float : dot(a.v, b.v)\n"
    "def normalise(vec4 a) vec4 : a * (1.0 / sqrt(dot(a, a)))\n"
    "def removeComponentInDir(vec4 a, vec4 n) vec4 : a + n * (0.0 - dot(a, n))\n"
    "def inverse(mat2x2 m) mat2x2 :\n"
    "    let d = m.v[0] * m.v[3] - m.v[1] * m.v[2] in\n"
    "    mat2x2([m.v[3] / d, 0.0 - m.v[1] / d, 0.0 - m.v[2] / d, m.v[0] / d]v)\n";

TypeRef named(const std::string& name, const IdentifierRenamer& renamer,
              const std::string& address_space = "")
{
    const TypeRef t = new Sorrel::OpaqueStructureType(renamer.rename(name));
    t->address_space = address_space;
    return t;
}

TEST(GPUCodeCompileTest, EmittedBuffersCompileAndPassClang)
{
    const IdentifierRenamer renamer(true);
    const MaterialOpenCLTypes types;
    const TypeRef i = types.int_type, f = types.float_type;
    const TypeRef vec2 = types.vec2_type, vec4 = types.vec4_type, hit = types.full_hitinfo_type;
    const TypeRef data = types.basic_material_data_type;
    const TypeRef spectral = types.spectral_vector_type;
    const TypeRef vec3 = types.vec3_type, colour = types.colour3_type;
    const TypeRef mat3 = named("mat3x3", renamer), bool_t = types.bool_type;
    const TypeRef rows = new Sorrel::TupleType({vec4, vec4, vec4});
    TypeRef samples = new Sorrel::ArrayType(f, 28);
    samples->address_space = "__global";

    // The kernel support functions, under renamed names, with their mangled forms as the
    // list names them.
    struct Support
    {
        const char* name;
        std::vector<TypeRef> params;
        TypeRef result;
    };
    const Support support[] = {
        {"sampleTexDummy", {i, vec2, hit}, vec3},
        {"sampleTexRaw", {i, vec2, hit}, vec3},
        {"sampleTexDummyForUV", {i, vec2, hit}, vec3},
        {"sampleTexScalarDummy", {i, vec2, i, hit}, f},
        {"evalTexDerivsForST", {i, vec2, hit}, vec2},
        {"getTexCoords", {i, hit}, vec2},
        {"getWorldToObMatrix", {hit}, mat3},
        {"getObToWorldMatrixRows", {hit}, rows},
        {"getSample", {i, i, i, samples}, f},
        {"getSamplePair", {i, i, i, samples}, vec2},
        {"spectralReflectanceForSorrel", {colour, spectral}, spectral},
        {"evalG", {f, f}, f},
        {"evalAvSpecAlbedo", {f, f}, f},
        {"evalSpecularAlbedo", {f, f, f}, f},
        {"sampleVisMicrofacetNormal", {f, vec4, vec4, vec2, f}, vec4},
        {"getNAndKForWavelength", {data, i, f}, vec2},
        {"evalBasicScalarMatParameter", {hit, data, i}, f},
        {"evalBasicScalarMatParameterConstOnly", {hit, data, i}, f},
        {"evalBasicSpectrumMatParameter", {hit, vec4, vec4, spectral, data, i}, spectral},
        {"evalBasicSpectrumMatParameterConstOnly", {hit, vec4, vec4, spectral, data, i}, spectral},
        {"evalBasicDisplaceMatParameter", {hit, data, i}, f},
        {"evalBasicDisplaceMatParameterConstOnly", {hit, data, i}, f},
        {"evalBasicPartialDerivs", {hit, data, i}, vec2},
        {"evalBasicIntData", {data, i}, i},
        {"evalBasicBoolData", {data, i}, bool_t},
        {"evalBasicFloatData", {data, i}, f},
        {"evalBasicNormalMappedNormal", {hit, vec4, data, i}, vec4},
    };
    static_assert(sizeof(support) / sizeof(support[0]) == num_gpu_support_mangled_names, "");

    Sorrel::VMConstructionArgs args;
    args.compile_native = false;
    args.skip_bounds_proofs = true;
    args.opencl_doubles = false;
    args.opencl_comments = false;
    args.emit_opencl_printf_calls = false;
    for (size_t k = 0; k < num_gpu_support_mangled_names; ++k)
    {
        const Sorrel::FunctionSignature plain(support[k].name, support[k].params);
        EXPECT_EQ(gpu_support_mangled_names[k], plain.mangledName());
        args.host_functions.push_back(new Sorrel::ExternalFunction(
            nullptr, nullptr,
            Sorrel::FunctionSignature(renamer.rename(support[k].name), support[k].params),
            support[k].result));
    }
    // A renderer built-in of VSL, written by the machine's prelude as isFinite_float_.
    args.host_functions.push_back(new Sorrel::ExternalFunction(
        nullptr, nullptr, Sorrel::FunctionSignature("isFinite", {f}), bool_t));
    args.prebuilt_definitions = makeKernelStructureDefinitions(types, renamer);
    args.sources.push_back(
        new Sorrel::SourceBuffer("environment", renameShaderFunctions(renamer, environment_text)));

    // Every emitter, in its general and its specialised forms.
    ParamCodeArgs general;
    general.key_prefix = "m";
    general.renamer = &renamer;
    ParamCodeArgs special = general;
    special.specialise = true;
    for (const char* name : {"a", "b", "c", "bump"})
        special.int_values[std::string("m::") + name] = {0};
    special.float_values["m::a"] = {0.5f};
    special.float_values["m::bump"] = {0.25f};
    MaterialCodeGenSettings data_general;
    data_general.name_prefix = "m";
    data_general.renamer = &renamer;
    MaterialCodeGenSettings data_special = data_general;
    data_special.specialise = true;
    data_special.int_values["m::flag"] = {1};
    data_special.float_values["m::flag"] = {2.5f};

    SourceBufferList emitted;
    auto add = [&](const SourceBufferList& list)
    { emitted.insert(emitted.end(), list.begin(), list.end()); };
    std::vector<Sorrel::FunctionSignature> entries;
    const TypeRef hit_ref = named("FullHitInfo", renamer);
    const TypeRef data_ref = named("BasicMaterialData", renamer, "__global");
    auto entry = [&](const std::string& fn, const std::vector<TypeRef>& params)
    { entries.push_back(Sorrel::FunctionSignature(renamer.rename(fn), params)); };
    const std::vector<TypeRef> hit_params = {hit_ref, data_ref, i};
    for (const auto& [suffix, a, d] : {std::make_tuple(std::string("g"), &general, &data_general),
                                       std::make_tuple(std::string("s"), &special, &data_special)})
    {
        for (const char* name : {"a", "b"})
        {
            add(emitScalarMatParameterOpenCL(*a, name, suffix));
            entry(std::string("evalScalarMatParam_") + name + "_" + suffix, hit_params);
        }
        add(emitDisplaceMatParameterOpenCL(*a, "c", suffix));
        entry("evalDisplaceMatParam_c_" + suffix, hit_params);
        entry("getPartialDerivs_c_" + suffix, hit_params);
        add(emitSpectrumMatParameterOpenCL(*a, "a", suffix));
        entry("evalSpectrumMatParam_a_" + suffix, {hit_ref, vec4, vec4, spectral, data_ref, i});
        emitBumpMapOpenCL(*a, nullptr, suffix, emitted);
        entry("evalDisplaceMatParam_bump_" + suffix, hit_params);
        entry("getPartialDerivs_bump_" + suffix, hit_params);
        add(emitIntDataOpenCL(*d, "flag", suffix));
        add(emitBoolDataOpenCL(*d, "flag", suffix));
        add(emitFloatDataOpenCL(*d, "flag", suffix));
        for (const char* kind : {"Int", "Bool", "Float"})
            entry(std::string("evalBasic") + kind + "Data_flag_" + suffix, {data_ref, i});
    }
    emitBumpMapOpenCL(general, new StubShaderDisplace(), "shader", emitted);
    entry("evalDisplaceMatParam_bump_shader", hit_params);
    entry("getPartialDerivs_bump_shader", hit_params);
    emitNormalMappedNormalOpenCL(general, nullptr, "short", emitted);
    entry("computeNormalMappedNormal_short", {hit_ref, vec4, data_ref, i});
    emitNormalMappedNormalOpenCL(general, new StubShaderVec3(), "long", emitted);
    entry("computeNormalMappedNormal_long", {hit_ref, vec4, data_ref, i});
    args.sources.insert(args.sources.end(), emitted.begin(), emitted.end());
    args.entry_points = entries;

    Sorrel::OpenCLCodeOutput code;
    try
    {
        Sorrel::VirtualMachine vm(args);
        for (const Sorrel::FunctionSignature& sig : entries)
            EXPECT_TRUE(vm.findMatchingFunction(sig).nonNull()) << sig.toString();
        code = vm.buildOpenCLCode({new Sorrel::TupleType({vec4, vec4, vec4})});
    }
    catch (const Sorrel::BaseException& e)
    {
        FAIL() << e.what();
    }

    const std::string declarations = renameMangledFunctionNames(loadObsResource(
        PlatformUtils::getResourceDirectoryPath(), "sorrel_opencl_support_code_declarations.cl"));
    // The kernels that call the material code.
    std::string kernel = "__kernel void probe(__global const BasicMaterialData* data, "
                         "__global float* out)\n{\n\tFullHitInfo hit;\n\tvec4 n;\n"
                         "\tout[0] = " +
                         renamer.rename("evalScalarMatParam_a_s") +
                         "_FullHitInfo____global_BasicMaterialData__int_(&hit, data, 0);\n}\n";
    const std::string program = code.type_definitions_text + "\n" + declarations + "\n" +
                                code.functions_text + "\n" + kernel;
    ExternalTool::ScratchDir dir;
    const std::string file = dir.write("program.cl", program);
    const ExternalTool::Result r = ExternalTool::run(
        std::string(VESTRA_CLANG_15) + " -x cl -cl-std=CL1.2 -fsyntax-only '" + file + "' 2>&1");
    EXPECT_EQ(0, r.exit_status) << r.output;
    EXPECT_EQ("", r.output);
    // The declarations name every support function the way the machine calls it.
    for (size_t k = 0; k < num_gpu_support_mangled_names; ++k)
    {
        const std::string m = gpu_support_mangled_names[k];
        EXPECT_NE(std::string::npos,
                  declarations.find(hashedName(m.substr(0, m.find('_'))) + m.substr(m.find('_'))))
            << m;
    }
    // The structure definitions of the declarations are not also the machine's.
    EXPECT_EQ(std::string::npos, code.type_definitions_text.find("FullHitInfo"));
}

} // namespace
