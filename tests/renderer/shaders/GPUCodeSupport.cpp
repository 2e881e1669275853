/*
 * Sets up a machine for generated GPU material code and puts the OpenCL C it writes through clang.
 * gpuCodeArgs registers the kernel support functions as host functions and adds the structure
 * definitions and the environment source, with one renamer applied to all of them so that calls,
 * types and definitions agree. declarationsText brings the names in the shipped C declarations
 * into the form the machine calls. checkWithClang then joins the machine's types, those
 * declarations, its functions and a kernel into one program. A caller's own sources have to go
 * through the same kind of renamer, or their names will not meet the ones registered here.
 */
#include "tests/renderer/shaders/GPUCodeSupport.h"

#include "renderer/shaders/HashedName.h"
#include "renderer/shaders/ObsResources.h"
#include "tests/foundation/ExternalTool.h"

#include "foundation/PlatformUtils.h"
#include "sorrel/functions/ExternalFunction.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/types/StructureType.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

using Sorrel::TypeRef;

namespace GPUCodeTest
{

namespace
{

// What the GPU standard library and the material environment give generated code, as far as the
// emitted functions use it: the VSL structures, the environment's structures, the constructors
// and accessors the wrappers call, and the vector helpers of the normal-map function.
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
    "def vec3(float a, float b, float c) vec3 : vec3([a, b, c, 0.0]v)\n"
    "def vec4(float a) vec4 : vec4([a, a, a, a]v)\n"
    "def x(vec3 a) float : a.v[0]\n"
    "def x(vec4 a) float : a.v[0]\n"
    "def y(vec4 a) float : a.v[1]\n"
    "def z(vec4 a) float : a.v[2]\n"
    "def Colour3(vec3 c) Colour3 : Colour3(c.v)\n"
    "def op_add(vec2 a, vec2 b) vec2 : vec2(a.v + b.v)\n"
    "def op_mul(vec2 a, float b) vec2 : vec2(a.v * [b, b]v)\n"
    "def op_mul(vec4 a, float b) vec4 : vec4(a.v * [b, b, b, b]v)\n"
    "def op_add(vec4 a, vec4 b) vec4 : vec4(a.v + b.v)\n"
    "def dot(vec4 a, vec4 b) float : dot(a.v, b.v)\n"
    "def normalise(vec4 a) vec4 : a * (1.0 / sqrt(dot(a, a)))\n"
    "def removeComponentInDir(vec4 a, vec4 n) vec4 : a + n * (0.0 - dot(a, n))\n"
    "def inverse(mat2x2 m) mat2x2 :\n"
    "    let d = m.v[0] * m.v[3] - m.v[1] * m.v[2] in\n"
    "    mat2x2([m.v[3] / d, 0.0 - m.v[1] / d, 0.0 - m.v[2] / d, m.v[0] / d]v)\n";

} // namespace

// Each call makes a new type object, so setting the address space on it cannot change a type that
// another signature holds.
TypeRef named(const std::string& name, const IdentifierRenamer& renamer,
              const std::string& address_space)
{
    const TypeRef t = new Sorrel::OpaqueStructureType(renamer.rename(name));
    t->address_space = address_space;
    return t;
}

Sorrel::VMConstructionArgs gpuCodeArgs(const MaterialOpenCLTypes& types,
                                       const IdentifierRenamer& renamer)
{
    const TypeRef i = types.int_type, f = types.float_type;
    const TypeRef vec2 = types.vec2_type, vec4 = types.vec4_type, hit = types.full_hitinfo_type;
    const TypeRef data = types.basic_material_data_type;
    const TypeRef spectral = types.spectral_vector_type;
    const TypeRef vec3 = types.vec3_type, colour = types.colour3_type;
    const TypeRef mat3 = named("mat3x3", renamer), bool_t = types.bool_type;
    // The result type of getObToWorldMatrixRows: three vec4 values returned together as a tuple.
    const TypeRef rows = new Sorrel::TupleType({vec4, vec4, vec4});
    // samples is a type object of its own, so marking it __global leaves the float type f, which
    // most rows below share, as it was.
    TypeRef samples = new Sorrel::ArrayType(f, 28);
    samples->address_space = "__global";

    // The kernel support functions, under renamed names, with their mangled forms as the
    // list names them.
    struct Support
    {
        // The plain name. It is mangled as it stands for the check against the list, and renamed
        // only when the function is registered.
        const char* name;
        std::vector<TypeRef> params;
        TypeRef result;
    };
    // Row k has to describe entry k of gpu_support_mangled_names, because the loop below compares
    // the two by index. A support function added to the list needs its row at the same place here,
    // with the same parameter types in the same order.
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
        {"evalCoatSampleScale", {f, f}, f},
    };
    // The loop below runs to the length of the list and indexes both arrays, so a table of another
    // length would be read past its end or only checked in part.
    static_assert(sizeof(support) / sizeof(support[0]) == num_gpu_support_mangled_names, "");

    Sorrel::VMConstructionArgs args;
    // The tests want the machine's OpenCL text and no native code, which goes with the host
    // functions below being registered with null for their first two arguments.
    args.compile_native = false;
    args.skip_bounds_proofs = true;
    args.opencl_doubles = false;
    args.opencl_comments = false;
    args.emit_opencl_printf_calls = false;
    for (size_t k = 0; k < num_gpu_support_mangled_names; ++k)
    {
        // Mangling the plain signature gives the name as the list spells it: evalG with two floats
        // becomes evalG_float__float_. A parameter type that has drifted from the list therefore
        // stops the setup here with both names in the message, and not later as an undeclared
        // function in clang's output.
        const Sorrel::FunctionSignature plain(support[k].name, support[k].params);
        if (gpu_support_mangled_names[k] != plain.mangledName())
            throw std::logic_error("support function " + plain.mangledName() +
                                   " is not the list's " + gpu_support_mangled_names[k]);
        // The renamer sees the bare name and the mangling comes after it, so the generated code
        // calls the hash of evalG followed by a plain _float__float_. declarationsText brings the
        // declarations to the same form.
        args.host_functions.push_back(new Sorrel::ExternalFunction(
            nullptr, nullptr,
            Sorrel::FunctionSignature(renamer.rename(support[k].name), support[k].params),
            support[k].result));
    }
    // A renderer built-in of VSL, written by the machine's prelude as isFinite_float_.
    args.host_functions.push_back(new Sorrel::ExternalFunction(
        nullptr, nullptr, Sorrel::FunctionSignature("isFinite", {f}), bool_t));
    args.prebuilt_definitions = makeKernelStructureDefinitions(types, renamer);
    // The environment text goes through the same renamer as the support functions, so a structure
    // such as HitInfo or a function such as dot has one spelling in the environment, the
    // signatures and the renamed callers.
    args.sources.push_back(
        new Sorrel::SourceBuffer("environment", renameShaderFunctions(renamer, environment_text)));
    return args;
}

// In the shipped text the hash covers a whole mangled name, while the machine hashes the bare name
// and appends the parameter types. The renaming replaces the first form by the second for the
// listed support functions; without it the calls in the generated code would find no declaration.
std::string declarationsText()
{
    return renameMangledFunctionNames(loadObsResource(
        PlatformUtils::getResourceDirectoryPath(), "sorrel_opencl_support_code_declarations.cl"));
}

ClangResult checkWithClang(const Sorrel::OpenCLCodeOutput& code, const std::string& kernel)
{
    // C needs a name declared before its use: the declarations mention the structures, the
    // functions call what is declared, and the kernel calls the functions.
    const std::string program = code.type_definitions_text + "\n" + declarationsText() + "\n" +
                                code.functions_text + "\n" + kernel;
    ExternalTool::ScratchDir dir;
    const std::string file = dir.write("program.cl", program);
    // When VESTRA_KEEP_CL is set, its value is the path that receives a copy of the program. Each
    // call overwrites that file, so after a run it holds the last program checked.
    if (std::getenv("VESTRA_KEEP_CL"))
        std::ofstream(std::getenv("VESTRA_KEEP_CL")) << program;
    // With -fsyntax-only clang parses and type-checks but writes no object file. The redirection
    // puts its diagnostics into the output that a failing test can print.
    const ExternalTool::Result r = ExternalTool::run(
        std::string(VESTRA_CLANG_15) + " -x cl -cl-std=CL1.2 -fsyntax-only '" + file + "' 2>&1");
    return {r.exit_status, r.output};
}

} // namespace GPUCodeTest
