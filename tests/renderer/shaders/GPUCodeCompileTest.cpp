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
#include "tests/renderer/shaders/GPUCodeSupport.h"
#include "tests/renderer/shaders/ShaderParameterStubs.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"

#include <gtest/gtest.h>

using Sorrel::TypeRef;

namespace
{

using GPUCodeTest::named;

// Each emitted function is paired with an entry signature, and the machine is later asked for
// exactly that signature. A change to an emitter's function name, suffix or parameter list
// therefore has to be made here too.
TEST(GPUCodeCompileTest, EmittedBuffersCompileAndPassClang)
{
    const IdentifierRenamer renamer(true);
    const MaterialOpenCLTypes types;
    const TypeRef i = types.int_type;
    const TypeRef vec4 = types.vec4_type;
    const TypeRef spectral = types.spectral_vector_type;
    Sorrel::VMConstructionArgs args = GPUCodeTest::gpuCodeArgs(types, renamer);

    // Every emitter, in its general and its specialised forms.
    ParamCodeArgs general;
    general.key_prefix = "m";
    general.renamer = &renamer;
    // The copy keeps the prefix and the renamer. Values are keyed by prefix and name, as in
    // "m::a", so the keys must change along with key_prefix. Only a and bump get a float value as
    // well; b and c are specialised with an integer alone.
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
    // The integer, boolean and float emitters are all run on the one name "flag", so it has an
    // entry in both maps.
    data_special.int_values["m::flag"] = {1};
    data_special.float_values["m::flag"] = {2.5f};

    SourceBufferList emitted;
    auto add = [&](const SourceBufferList& list)
    { emitted.insert(emitted.end(), list.begin(), list.end()); };
    std::vector<Sorrel::FunctionSignature> entries;
    const TypeRef hit_ref = named("FullHitInfo", renamer);
    const TypeRef data_ref = named("BasicMaterialData", renamer, "__global");
    // The name goes through the same renamer the emitters were given; a plain name would not match
    // the emitted function when the renamer changes it.
    auto entry = [&](const std::string& fn, const std::vector<TypeRef>& params)
    { entries.push_back(Sorrel::FunctionSignature(renamer.rename(fn), params)); };
    const std::vector<TypeRef> hit_params = {hit_ref, data_ref, i};
    // Both forms go into one machine, and the suffix keeps their functions apart:
    // evalScalarMatParam_a_g is the general one, evalScalarMatParam_a_s the specialised one. Each
    // pass adds ten entries: two scalar, two displacement, one spectrum, two bump and three basic
    // data.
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
        // This emitter appends to the list it is given, so its result does not go through add. The
        // null argument is the case without a shader; the case with one follows after the loop.
        emitBumpMapOpenCL(*a, nullptr, suffix, emitted);
        entry("evalDisplaceMatParam_bump_" + suffix, hit_params);
        entry("getPartialDerivs_bump_" + suffix, hit_params);
        add(emitIntDataOpenCL(*d, "flag", suffix));
        add(emitBoolDataOpenCL(*d, "flag", suffix));
        add(emitFloatDataOpenCL(*d, "flag", suffix));
        for (const char* kind : {"Int", "Bool", "Float"})
            entry(std::string("evalBasic") + kind + "Data_flag_" + suffix, {data_ref, i});
    }
    // The shader-backed bump and the two normal map forms are emitted with the general settings
    // only. Their four entries bring the total to 24.
    emitBumpMapOpenCL(general, new StubShaderDisplace(), "shader", emitted);
    entry("evalDisplaceMatParam_bump_shader", hit_params);
    entry("getPartialDerivs_bump_shader", hit_params);
    emitNormalMappedNormalOpenCL(general, nullptr, "short", emitted);
    entry("computeNormalMappedNormal_short", {hit_ref, vec4, data_ref, i});
    emitNormalMappedNormalOpenCL(general, new StubShaderVec3(), "long", emitted);
    entry("computeNormalMappedNormal_long", {hit_ref, vec4, data_ref, i});
    // The sources already in args stay in front of the emitted ones. Both the sources and the
    // entry points must be in place before the machine is constructed from args.
    args.sources.insert(args.sources.end(), emitted.begin(), emitted.end());
    args.entry_points = entries;

    // Declared outside the try block because the clang check below needs it. FAIL returns from the
    // test, so clang is never run on an empty result.
    Sorrel::OpenCLCodeOutput code;
    try
    {
        Sorrel::VirtualMachine vm(args);
        // EXPECT rather than ASSERT, so one run lists every signature that cannot be found.
        for (const Sorrel::FunctionSignature& sig : entries)
            EXPECT_TRUE(vm.findMatchingFunction(sig).nonNull()) << sig.toString();
        code = vm.buildOpenCLCode({new Sorrel::TupleType({vec4, vec4, vec4})});
    }
    catch (const Sorrel::BaseException& e)
    {
        FAIL() << e.what();
    }

    const std::string declarations = GPUCodeTest::declarationsText();
    // The kernels that call the material code.
    const std::string kernel = "__kernel void probe(__global const BasicMaterialData* data, "
                               "__global float* out)\n{\n\tFullHitInfo hit;\n\tvec4 n;\n"
                               "\tout[0] = " +
                               renamer.rename("evalScalarMatParam_a_s") +
                               "_FullHitInfo____global_BasicMaterialData__int_(&hit, data, 0);\n}\n";
    const GPUCodeTest::ClangResult r = GPUCodeTest::checkWithClang(code, kernel);
    EXPECT_EQ(0, r.exit_status) << r.output;
    // The output must be empty as well, so a mere warning fails the test even when clang exits
    // with 0.
    EXPECT_EQ("", r.output);
    // The declarations name every support function the way the machine calls it.
    for (size_t k = 0; k < num_gpu_support_mangled_names; ++k)
    {
        // The name is split at its first underscore: the part before it is hashed and the
        // parameter types after it stay readable, so a name like f_int_ is looked for as the hash
        // of f followed by _int_. This relies on every listed name having an underscore, and none
        // inside the function's own name.
        const std::string m = gpu_support_mangled_names[k];
        EXPECT_NE(std::string::npos,
                  declarations.find(hashedName(m.substr(0, m.find('_'))) + m.substr(m.find('_'))))
            << m;
    }
    // The structure definitions of the declarations are not also the machine's.
    EXPECT_EQ(std::string::npos, code.type_definitions_text.find("FullHitInfo"));
}

} // namespace
