// The GPU code of the shader members: the shader text made to fit the material code and the
// wrappers the material code calls, as golden text, and compiled with the GPU build's settings
// beside the kernel support functions into OpenCL C that clang's OpenCL C 1.2 front end accepts.
#include "tests/renderer/shaders/GPUCodeSupport.h"
#include "tests/renderer/shaders/ShaderEnvFixture.h"
#include "tests/renderer/shaders/ShaderParameterSupport.h"

#include "renderer/shaders/ParamEmitters.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/textures/TextureMatParameters.h"
#include "renderer/spectra/AnalyticSpectra.h"

#include "foundation/Exception.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/types/AggregateTypes.h"

#include <gtest/gtest.h>


using namespace VSLTest;
using Sorrel::TypeRef;

namespace
{

// The parameter list and return type of eval decide the shape of the generated wrapper. A shader
// without w that returns vec3 is called once and its colour turned into a spectrum, while one that
// takes w is called once per wavelength lane.
const char* const scalar_shader = "def eval(vec3 pos) real : x(pos) * 0.5 + 0.25";
const char* const rgb_shader = "def eval(vec3 pos) vec3 : vec3(x(pos), 0.5, 0.25)";
const char* const wavelength_shader = "def eval(real w, vec3 pos) real : w * 0.001";
const char* const vec3_shader = "def eval(vec3 pos) vec3 : vec3(0.0, 0.0, 1.0)";
const char* const displace_shader = "def eval() real : 0.125";

// The order of the calls fixes the buffer indices that the golden test uses. Each of the five
// shader members adds two buffers, the shader text and then its wrapper, and each of the three
// constant members adds one, which makes 13. The last two strings of each call end up in the
// function names, as in evalScalarMatParam_rough_s, so every pair must be distinct for all the
// buffers to fit in one program.
SourceBufferList emitAll(const ParamCodeArgs& args)
{
    SourceBufferList out;
    const auto add = [&](const SourceBufferList& l) { out.insert(out.end(), l.begin(), l.end()); };
    add(emitScalarParameterCode(args, ShaderScalarMatParameter(parameterInputs(scalar_shader)),
                                "rough", "s"));
    add(emitSpectrumParameterCode(
        args, ShaderSpectrumMatParameter(parameterInputs(rgb_shader)), "colour", "rgb"));
    add(emitSpectrumParameterCode(
        args, ShaderSpectrumMatParameter(parameterInputs(wavelength_shader)), "colour", "w"));
    // This member appends to the list it is given instead of returning one, so it bypasses add. It
    // has to stay in this position for its buffers to land at indices 6 and 7.
    ShaderVec3MatParameter(parameterInputs(vec3_shader)).emitOpenCLCode(args, "normal_map", "s", out);
    add(emitDisplaceParameterCode(
        args, ShaderDisplaceMatParameter(parameterInputs(displace_shader)), "bump", "s"));
    // The constant members hand over to the family emitters.
    add(emitScalarParameterCode(args, ConstantScalarMatParameter(0.5f), "rough", "c"));
    add(emitSpectrumParameterCode(
        args, ConstantSpectrumMatParameter(new UniformSpectrum(0.5f)), "colour", "c"));
    add(emitDisplaceParameterCode(args, ConstantDisplaceMatParameter(0.25), "bump", "c"));
    return out;
}

} // namespace

// The sources are compared character for character, so a change in spacing, bracketing or literal
// format in the emitters fails here even when the meaning is the same.
TEST(ShaderParamGPUCodeTest, GoldenWrappers)
{
    ParamCodeArgs args;
    args.key_prefix = "m";
    const SourceBufferList buffers = emitAll(args);
    const char* const names[] = {
        "ShaderScalarMatParameter user shader code",   "ShaderScalarMatParameter JITing code",
        "ShaderSpectrumMatParameter user shader code", "ShaderSpectrumMatParameter JITing code",
        "ShaderSpectrumMatParameter user shader code", "ShaderSpectrumMatParameter JITing code",
        "ShaderVec3MatParameter user shader code",     "ShaderVec3MatParameter JITing code",
        "ShaderDisplaceMatParameter user shader code", "ShaderDisplaceMatParameter JITing code",
        "emitBasicScalarMatParameterSorrelCode",       "emitBasicSpectrumMatParameterSorrelCode",
        "emitBasicDisplaceMatParameterSorrelCode"};
    // A wrong count stops the test here, since the loop and the fixed indices below would
    // otherwise read past the end of the list or the names.
    ASSERT_EQ(buffers.size(), std::size(names));
    for (size_t k = 0; k < buffers.size(); ++k)
        EXPECT_EQ(buffers[k]->name, names[k]);

    // The shader's eval takes the material code's five trailing arguments in place of the env.
    EXPECT_EQ(buffers[0]->source, R"(def eval_rough_s(vec3 pos, FullHitInfo _fullhitinfo, __global BasicMaterialData _basic_mat_data, int _basic_mat_data_index, vec4 _invec, vec4 _outvec) float : ((x(pos) * 0.5f) + 0.25f)

)");
    // A scalar wrapper receives no directions, so it fills the last two arguments of eval with
    // zero vectors. The pos argument is hitpos without its fourth component.
    EXPECT_EQ(buffers[1]->source, R"(#################### ShaderScalarMatParameter ####################
def evalScalarMatParam_rough_s(FullHitInfo hitinfo, __global BasicMaterialData basic_data, int basic_data_offset) float : eval_rough_s(vec3(hitinfo.hitpos.x, hitinfo.hitpos.y, hitinfo.hitpos.z), hitinfo, basic_data, basic_data_offset, vec4(0.f), vec4(0.f))

)");
    // Here the wrapper does receive invec and outvec and passes them on. The single vec3 result is
    // then evaluated at all the wavelengths by spectralReflectanceForSorrel.
    EXPECT_EQ(buffers[3]->source, R"(#################### ShaderSpectrumMatParameter ####################
def evalSpectrumMatParam_colour_rgb(FullHitInfo hitinfo, vec4 invec, vec4 outvec, SpectralVector wavelengths, __global BasicMaterialData basic_data, int basic_data_offset) SpectralVector : let
	rgb_col = eval_colour_rgb(vec3(hitinfo.hitpos.x, hitinfo.hitpos.y, hitinfo.hitpos.z), hitinfo, basic_data, basic_data_offset, invec, outvec)
in
	spectralReflectanceForSorrel(Colour3(rgb_col), wavelengths)

)");
    // The per-wavelength form: one call per lane, in lane order.
    const std::string& lanes = buffers[5]->source;
    // Each search starts from the previous match, which is what enforces the lane order. After a
    // miss the position is npos, so the lanes that follow are reported as missing too.
    size_t at = 0;
    for (int k = 0; k < 8; ++k)
    {
        at = lanes.find("eval_colour_w(wavelengths.v[" + std::to_string(k) + "], vec3(hitinfo.hitpos.x", at);
        EXPECT_NE(at, std::string::npos) << k;
    }
    EXPECT_EQ(buffers[7]->source, R"(#################### ShaderVec3MatParameter ####################
def evalVec3MatParam_normal_map_s(FullHitInfo hitinfo, __global BasicMaterialData basic_data, int basic_data_offset) vec3 : let
	val = eval_normal_map_s(vec3(hitinfo.hitpos.x, hitinfo.hitpos.y, hitinfo.hitpos.z), hitinfo, basic_data, basic_data_offset, vec4(0.f), vec4(0.f))
in
	val

)");
    // This shader has no pos parameter, so the eval call begins with hitinfo. The derivatives are
    // forward differences: the displacement is evaluated at the hit and at two copies, each with
    // one sub-element coordinate moved by 0.0005, and the differences are multiplied by 1 / 0.0005
    // = 2000. In each copy uv_0 moves by the matching column of duv_dalphabeta_0, entries 0 and 2
    // or 1 and 3, while hitpos stays the same.
    EXPECT_EQ(buffers[9]->source, R"(#################### ShaderDisplaceMatParameter ####################
def evalDisplaceMatParam_bump_s(FullHitInfo hitinfo, __global BasicMaterialData basic_data, int basic_data_offset) float : eval_bump_s(hitinfo, basic_data, basic_data_offset, vec4(0.f), vec4(0.f))

def getPartialDerivs_bump_s(FullHitInfo h, __global BasicMaterialData basic_data, int basic_data_offset) vec2 : let
	SHADER_DISP_DELTA = 0.0005f
	f_ab = evalDisplaceMatParam_bump_s(h, basic_data, basic_data_offset)
	uv_0_1 = (h.uv_0 + (vec2(h.duv_dalphabeta_0.v[0], h.duv_dalphabeta_0.v[2]) * SHADER_DISP_DELTA))
	uv_0_2 = (h.uv_0 + (vec2(h.duv_dalphabeta_0.v[1], h.duv_dalphabeta_0.v[3]) * SHADER_DISP_DELTA))
	temphitinfo1 = FullHitInfo(h.geometric_normal, h.shading_normal, h.pre_bump_shading_normal, h.pre_bump_Ns_os_unnormed, h.hitpos, h.dp_dalpha, h.dp_dbeta, uv_0_1, h.uv_1, h.duv_dalphabeta_0, HitInfo((h.hitinfo.sub_elem_coords + vec2(SHADER_DISP_DELTA, 0.f)), h.hitinfo.sub_elem_index), h.texture_descriptors, h.texture_data, h.to_ob_T_matrix, h.external_medium_IOR)
	f_a_da_b = evalDisplaceMatParam_bump_s(temphitinfo1, basic_data, basic_data_offset)
	temphitinfo2 = FullHitInfo(h.geometric_normal, h.shading_normal, h.pre_bump_shading_normal, h.pre_bump_Ns_os_unnormed, h.hitpos, h.dp_dalpha, h.dp_dbeta, uv_0_2, h.uv_1, h.duv_dalphabeta_0, HitInfo((h.hitinfo.sub_elem_coords + vec2(0.f, SHADER_DISP_DELTA)), h.hitinfo.sub_elem_index), h.texture_descriptors, h.texture_data, h.to_ob_T_matrix, h.external_medium_IOR)
	f_a_b_db = evalDisplaceMatParam_bump_s(temphitinfo2, basic_data, basic_data_offset)
	df_da = ((f_a_da_b - f_ab) * (1.f / SHADER_DISP_DELTA))
	df_db = ((f_a_b_db - f_ab) * (1.f / SHADER_DISP_DELTA))
in
	vec2(df_da, df_db)

)");
}

// All the emitted buffers are built as one program, so this also shows that their function names
// do not clash. Every wrapper is listed as an entry point and looked up by its exact signature
// before the OpenCL C is generated.
TEST(ShaderParamGPUCodeTest, WrappersCompileAndPassClang)
{
    // The same renamer has to serve the build arguments, the emitted code, the named types and the
    // entry points, because a name renamed in one place and not in another would no longer match.
    // The code arguments keep a pointer to it, so it must outlive their use.
    const IdentifierRenamer renamer(true);
    const MaterialOpenCLTypes types;
    Sorrel::VMConstructionArgs args = GPUCodeTest::gpuCodeArgs(types, renamer);
    ParamCodeArgs code_args;
    code_args.key_prefix = "m";
    code_args.renamer = &renamer;
    const SourceBufferList buffers = emitAll(code_args);
    // The emitted code goes after the sources that gpuCodeArgs has already put in the list.
    args.sources.insert(args.sources.end(), buffers.begin(), buffers.end());

    const TypeRef i = types.int_type, vec4 = types.vec4_type;
    const TypeRef spectral = types.spectral_vector_type;
    const TypeRef hit = GPUCodeTest::named("FullHitInfo", renamer);
    const TypeRef data = GPUCodeTest::named("BasicMaterialData", renamer, "__global");
    // These lists must follow the parameter order of the wrappers, because functions are found by
    // name and parameter types: hit, material data and index here, with the two directions and the
    // wavelengths between hit and data for the spectrum wrappers.
    const std::vector<TypeRef> hit_params = {hit, data, i};
    const std::vector<TypeRef> spectral_params = {hit, vec4, vec4, spectral, data, i};
    // Displacement members supply two functions each, the value and its partial derivatives, and
    // the constant one is expected to have both as well.
    for (const auto& [name, params] :
         {std::make_pair("evalScalarMatParam_rough_s", hit_params),
          std::make_pair("evalSpectrumMatParam_colour_rgb", spectral_params),
          std::make_pair("evalSpectrumMatParam_colour_w", spectral_params),
          std::make_pair("evalVec3MatParam_normal_map_s", hit_params),
          std::make_pair("evalDisplaceMatParam_bump_s", hit_params),
          std::make_pair("getPartialDerivs_bump_s", hit_params),
          std::make_pair("evalScalarMatParam_rough_c", hit_params),
          std::make_pair("evalSpectrumMatParam_colour_c", spectral_params),
          std::make_pair("evalDisplaceMatParam_bump_c", hit_params),
          std::make_pair("getPartialDerivs_bump_c", hit_params)})
        args.entry_points.push_back(Sorrel::FunctionSignature(renamer.rename(name), params));

    // Declared outside the try block so that the checks after it can read the generated code.
    Sorrel::OpenCLCodeOutput code;
    try
    {
        Sorrel::VirtualMachine vm(args);
        for (const Sorrel::FunctionSignature& sig : args.entry_points)
            EXPECT_TRUE(vm.findMatchingFunction(sig).nonNull()) << sig.toString();
        code = vm.buildOpenCLCode({new Sorrel::TupleType({vec4, vec4, vec4})});
    }
    catch (const Sorrel::BaseException& e)
    {
        // FAIL returns from the test, so clang is not run on empty code when the build throws.
        FAIL() << e.what();
    }
    const GPUCodeTest::ClangResult r = GPUCodeTest::checkWithClang(code, "");
    EXPECT_EQ(0, r.exit_status) << r.output;
    // Any output fails the test, so a warning counts as a failure even when the exit status is 0.
    EXPECT_EQ("", r.output);
    // The wrappers are in the OpenCL C under their renamed names.
    EXPECT_NE(code.functions_text.find(renamer.rename("getPartialDerivs_bump_s")),
              std::string::npos);
}

// Asking a texture-backed vec3 parameter for code must throw an exception whose message is the
// class name, rather than emit nothing without notice.
TEST(ShaderParamGPUCodeTest, TextureVec3HasNoCodeOfItsOwn)
{
    // Held through the base class, so the call below goes through the interface shared with the
    // shader-backed vec3 parameter.
    const RefPtr<Vec3MatParameter> textured = new TextureVec3MatParameter<UVTexCoordGenerator>(
        VSLTest::ShaderEnvFixture().textures[0],
        UVTexCoordGenerator(Matrix2f::identity(), Vec2f(0.f, 0.f)));
    SourceBufferList out;
    try
    {
        textured->emitOpenCLCode(ParamCodeArgs(), "normal_map", "s", out);
        // Reached only if the call returns normally, in which case the test ends here.
        FAIL() << "no exception";
    }
    catch (const Vestra::Exception& e)
    {
        EXPECT_EQ(e.what(), "TextureVec3MatParameter");
    }
    // The list belongs to the caller and may already hold other members' code, as in emitAll, so a
    // failed call must not leave a partial buffer in it.
    EXPECT_TRUE(out.empty());
}
