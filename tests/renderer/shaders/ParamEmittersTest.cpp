/*
 * Compares the source text built by the parameter emitters with literal expectations. A table of
 * rows pairs one emitter call with the buffer names and unrenamed text it should give, and a
 * single test runs the rows with renaming off and on, passing the expected text through the same
 * renaming function. The helpers above the table fill the argument structs with the kinds and
 * values seen for a key, which decide whether an emitter folds a constant, picks a narrower reader
 * or keeps the general one. Separate tests cover parameters that bring their own code and a
 * parameter that throws.
 */
#include "renderer/shaders/ParamEmitters.h"

#include "renderer/shaders/HashedName.h"
#include "renderer/shaders/IdentifierRenamer.h"
#include "renderer/shaders/MaterialOpenCLTypes.h"
#include "renderer/shaders/ObsResources.h"
#include "renderer/materials/Material.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/textures/MaterialTexture.h"
#include "renderer/textures/TextureMatParameters.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/functions/ExternalFunction.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/types/StructureType.h"
#include "sorrel/vm/VirtualMachine.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/renderer/shaders/ShaderParameterStubs.h"
#include "tests/renderer/textures/MatParameterTestSupport.h"
#include "foundation/BufferOutStream.h"
#include "foundation/Exception.h"
#include "foundation/Matrix2f.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using Sorrel::TypeRef;

namespace
{

const IdentifierRenamer& renamerOff()
{
    // The argument structs store only the renamer's address, so the object has to outlive the
    // calls; a function-local static lives until the program ends.
    static const IdentifierRenamer r(false);
    return r;
}

const IdentifierRenamer& renamerOn()
{
    static const IdentifierRenamer r(true);
    return r;
}

// Arguments with the observed kinds and constants filed under "phong::rough". A null pointer
// leaves the key out of the map altogether, which is not the same as an empty set; the row "no
// entry for the key" depends on that difference.
ParamCodeArgs codeArgs(const IdentifierRenamer& renamer, bool specialise,
                       const std::set<int32_t>* kinds, const std::set<float>* values)
{
    ParamCodeArgs a;
    a.key_prefix = "phong";
    a.renamer = &renamer;
    a.specialise = specialise;
    if (kinds)
        a.int_values["phong::rough"] = *kinds;
    if (values)
        a.float_values["phong::rough"] = *values;
    // Values of another key must not matter.
    a.int_values["phong::other"] = {1};
    a.float_values["phong::other"] = {3.f};
    return a;
}

// The expected texts are compared character by character, so spacing and parameter order in these
// lists are part of what is tested.
const char* const hit_params =
    "(FullHitInfo hitinfo, __global BasicMaterialData basic_data, int basic_data_offset)";
const char* const spectrum_params =
    "(FullHitInfo hitinfo, vec4 invec, vec4 outvec, SpectralVector wavelengths, "
    "__global BasicMaterialData basic_data, int basic_data_offset)";
const char* const data_params = "(__global BasicMaterialData basic_data, int basic_data_offset)";

// One definition on one line; the "_7" is the id "7" that the rows pass. scalarFn("rough", "0.5f")
// ends in " float : 0.5f" and a newline, so the body may be a literal or a reader call.
std::string scalarFn(const std::string& name, const std::string& body)
{
    return "def evalScalarMatParam_" + name + "_7" + hit_params + " float : " + body + "\n";
}
// A displacement puts two definitions into a single buffer, the value first and then its partial
// derivatives, so both are checked as one string.
std::string displaceFns(const std::string& name, const std::string& body, const std::string& derivs)
{
    return "def evalDisplaceMatParam_" + name + "_7" + hit_params + " float : " + body +
           "\ndef getPartialDerivs_" + name + "_7" + hit_params + " vec2 : " + derivs + "\n";
}
// Only the reader's name varies between the spectrum rows. The call forwards the directions and
// wavelengths as well, in the order in which spectrum_params declares them.
std::string spectrumFn(const std::string& reader)
{
    return "def evalSpectrumMatParam_rough_7" + std::string(spectrum_params) +
           " SpectralVector : " + reader +
           "(hitinfo, invec, outvec, wavelengths, basic_data, basic_data_offset)\n";
}
// Call arguments that mirror hit_params and, below, data_params; a change to one of the parameter
// lists has to be made here too.
const std::string hit_args = "(hitinfo, basic_data, basic_data_offset)";
const std::string data_args = "(basic_data, basic_data_offset)";
// The short form hands the work to a built-in reader. It is expected both without a normal map and
// with a textured one, since neither has code that the function could call.
const std::string short_normal_fn =
    "def computeNormalMappedNormal_7(FullHitInfo hitinfo, vec4 N_s_os, __global "
    "BasicMaterialData basic_data, int basic_data_offset) vec4 : "
    "evalBasicNormalMappedNormal(hitinfo, N_s_os, basic_data, basic_data_offset)\n";

// The counterpart of codeArgs for plain material data, under the key "coat::flag". Both entries
// are created here in each call, so passing {} means a key with an empty set, not a missing key.
MaterialCodeGenSettings dataArgs(const IdentifierRenamer& renamer, bool specialise,
                                 const std::set<int32_t>& ints, const std::set<float>& floats)
{
    MaterialCodeGenSettings s;
    s.name_prefix = "coat";
    s.renamer = &renamer;
    s.specialise = specialise;
    s.int_values["coat::flag"] = ints;
    s.float_values["coat::flag"] = floats;
    return s;
}

// One row of the table. buffer_names and plain_texts are read with the same index, so they need
// equal lengths and the order in which the emitter lists its buffers.
struct EmitterCase
{
    const char* what;
    // Called once per renamer, so it has to build fresh arguments and a fresh list on each call.
    std::function<SourceBufferList(const IdentifierRenamer&)> emit;
    std::vector<std::string> buffer_names;
    std::vector<std::string> plain_texts; // written as the emitter's text would be, unrenamed
};

std::vector<EmitterCase> emitterCases()
{
    // The rows keep pointers to these.
    static const std::set<int32_t> k0 = {0}, k01 = {0, 1}, k1 = {1};
    // A set holding one NaN also has size one, so counting the values is not enough to decide on
    // folding; the NaN row checks that such a set still reads the data.
    static const std::set<float> half = {0.5f}, two = {0.5f, 0.25f},
                                 nan = {std::numeric_limits<float>::quiet_NaN()};
    const char* S = "emitBasicScalarMatParameterSorrelCode";
    const char* D = "emitBasicDisplaceMatParameterSorrelCode";
    const char* P = "emitBasicSpectrumMatParameterSorrelCode";
    const char* N = "appendNormalMapParamSorrelCode code";
    // Returns the closure for a row. It captures by value because specialise, k and v are gone
    // once this outer call returns; the pointers k and v stay valid only because the sets are
    // static.
    auto scalar = [](bool specialise, const std::set<int32_t>* k, const std::set<float>* v)
    {
        return [=](const IdentifierRenamer& r)
        { return emitScalarMatParameterOpenCL(codeArgs(r, specialise, k, v), "rough", "7"); };
    };
    auto displace = [](bool specialise, const std::set<int32_t>* k, const std::set<float>* v)
    {
        return [=](const IdentifierRenamer& r)
        { return emitDisplaceMatParameterOpenCL(codeArgs(r, specialise, k, v), "rough", "7"); };
    };
    // Takes no constants: the spectrum rows choose between two readers by the kinds alone and
    // expect no folded literal.
    auto spectrum = [](bool specialise, const std::set<int32_t>* k)
    {
        return [=](const IdentifierRenamer& r) {
            return emitSpectrumMatParameterOpenCL(codeArgs(r, specialise, k, nullptr), "rough",
                                                  "7");
        };
    };
    // The general reader copes with differing kinds; the ConstOnly one is expected when
    // specialising and kind 0 is the only kind seen. So {0} with {0.5} folds to 0.5f, {0} with
    // {0.5, 0.25} gives ConstOnly, and {0, 1} gives the general call.
    const std::string general = "evalBasicScalarMatParameter" + hit_args;
    const std::string const_only = "evalBasicScalarMatParameterConstOnly" + hit_args;
    const std::string d_general = "evalBasicDisplaceMatParameter" + hit_args;
    const std::string d_const_only = "evalBasicDisplaceMatParameterConstOnly" + hit_args;
    const std::string derivs = "evalBasicPartialDerivs" + hit_args;
    // Zero derivatives follow from the kinds alone. The unspecialised row with kind 0 keeps the
    // general value reader and still expects vec2(0.0, 0.0), while kinds 0 and 1 need the real
    // derivative call.
    const std::string zero_derivs = "vec2(0.0, 0.0)";
    return {
        {"one constant everywhere folds",
         scalar(true, &k0, &half),
         {S},
         {scalarFn("rough", "0.5f")}},
        {"differing constants", scalar(true, &k0, &two), {S}, {scalarFn("rough", const_only)}},
        {"not specialised", scalar(false, &k0, &half), {S}, {scalarFn("rough", general)}},
        {"kinds 0 and 1", scalar(true, &k01, &half), {S}, {scalarFn("rough", general)}},
        {"kind 1 only", scalar(true, &k1, &half), {S}, {scalarFn("rough", general)}},
        {"no entry for the key", scalar(true, nullptr, nullptr), {S}, {scalarFn("rough", general)}},
        {"a NaN constant is not folded",
         scalar(true, &k0, &nan),
         {S},
         {scalarFn("rough", const_only)}},
        {"displacement folded",
         displace(true, &k0, &half),
         {D},
         {displaceFns("rough", "0.5f", zero_derivs)}},
        {"constant-only displacement unspecialised",
         displace(false, &k0, &half),
         {D},
         {displaceFns("rough", d_general, zero_derivs)}},
        {"displacement with differing constants",
         displace(true, &k0, &two),
         {D},
         {displaceFns("rough", d_const_only, zero_derivs)}},
        {"displacement kinds 0 and 1",
         displace(true, &k01, &half),
         {D},
         {displaceFns("rough", d_general, derivs)}},
        {"spectrum constant-only",
         spectrum(true, &k0),
         {P},
         {spectrumFn("evalBasicSpectrumMatParameterConstOnly")}},
        {"spectrum not specialised",
         spectrum(false, &k0),
         {P},
         {spectrumFn("evalBasicSpectrumMatParameter")}},
        {"spectrum kinds 0 and 1",
         spectrum(true, &k01),
         {P},
         {spectrumFn("evalBasicSpectrumMatParameter")}},
        {"no bump parameter",
         [](const IdentifierRenamer& r)
         {
             // With no parameter and nothing recorded for the bump key, the general readers
             // remain. The name "bump" in the expected text comes from the emitter, as the call
             // does not pass one.
             SourceBufferList list;
             emitBumpMapOpenCL(codeArgs(r, true, nullptr, nullptr), nullptr, "7", list);
             return list;
         },
         {D},
         {displaceFns("bump", d_general, derivs)}},
        {"constant bump",
         [](const IdentifierRenamer& r)
         {
             // codeArgs records values for "rough" only, so the entries for the bump key are added
             // by hand; kind 0 with the single value 0.25 then folds to 0.25f.
             ParamCodeArgs a = codeArgs(r, true, nullptr, nullptr);
             a.int_values["phong::bump"] = {0};
             a.float_values["phong::bump"] = {0.25f};
             SourceBufferList list;
             emitBumpMapOpenCL(a, new ConstantDisplaceMatParameter(0.25), "7", list);
             return list;
         },
         {D},
         {displaceFns("bump", "0.25f", zero_derivs)}},
        {"no normal map",
         [](const IdentifierRenamer& r)
         {
             // This emitter appends to the caller's list instead of returning one, so the row
             // starts from an empty list and returns it.
             SourceBufferList list;
             emitNormalMappedNormalOpenCL(codeArgs(r, true, nullptr, nullptr), nullptr, "7", list);
             return list;
         },
         {N},
         {short_normal_fn}},
        {"bool seen both ways",
         [](const IdentifierRenamer& r) {
             // What counts is whether zero and non-zero were both seen. {0, 1} mixes them and must
             // read the data, whereas {3} in the next row folds to true and {0} to false.
             return emitBoolDataOpenCL(dataArgs(r, true, {0, 1}, {}), "flag", "7");
         },
         {"emitEvalBasicBoolDataCode"},
         {"def evalBasicBoolData_flag_7" + std::string(data_params) + " bool : evalBasicBoolData" +
          data_args + "\n"}},
        {"bool seen only true",
         [](const IdentifierRenamer& r)
         { return emitBoolDataOpenCL(dataArgs(r, true, {3}, {}), "flag", "7"); },
         {"emitEvalBasicBoolDataCode"},
         {"def evalBasicBoolData_flag_7" + std::string(data_params) + " bool : true\n"}},
        {"bool seen only false",
         [](const IdentifierRenamer& r)
         { return emitBoolDataOpenCL(dataArgs(r, true, {0}, {}), "flag", "7"); },
         {"emitEvalBasicBoolDataCode"},
         {"def evalBasicBoolData_flag_7" + std::string(data_params) + " bool : false\n"}},
        {"bool not specialised",
         [](const IdentifierRenamer& r)
         { return emitBoolDataOpenCL(dataArgs(r, false, {1}, {}), "flag", "7"); },
         {"emitEvalBasicBoolDataCode"},
         {"def evalBasicBoolData_flag_7" + std::string(data_params) + " bool : evalBasicBoolData" +
          data_args + "\n"}},
        {"float folded, kinds ignored",
         [](const IdentifierRenamer& r) {
             // Kinds 0 and 1 would block folding for a material parameter; for plain float data
             // only the float set counts, and its one value gives 2.5f.
             return emitFloatDataOpenCL(dataArgs(r, true, {0, 1}, {2.5f}), "flag", "7");
         },
         {"emitEvalBasicFloatDataCode"},
         {"def evalBasicFloatData_flag_7" + std::string(data_params) + " float : 2.5f\n"}},
        {"float with two values",
         [](const IdentifierRenamer& r) {
             // Two values rule out folding, and this data has no constant-only reader to fall back
             // on, so the general call is expected.
             return emitFloatDataOpenCL(dataArgs(r, true, {0}, {2.5f, 1.f}), "flag", "7");
         },
         {"emitEvalBasicFloatDataCode"},
         {"def evalBasicFloatData_flag_7" + std::string(data_params) +
          " float : evalBasicFloatData" + data_args + "\n"}},
        {"int never folded",
         [](const IdentifierRenamer& r)
         { return emitIntDataOpenCL(dataArgs(r, true, {4}, {}), "flag", "7"); },
         {"emitEvalBasicIntDataCode"},
         {"def evalBasicIntData_flag_7" + std::string(data_params) + " int : evalBasicIntData" +
          data_args + "\n"}},
    };
}

TEST(ParamEmittersTest, EmittedTextsAreTheExpectedTrees)
{
    for (const EmitterCase& c : emitterCases())
    {
        SCOPED_TRACE(c.what);
        // The same rows run with both renamers, so an emitter that skipped the renaming, or
        // renamed when told not to, would differ from the expected text.
        for (const IdentifierRenamer* renamer : {&renamerOff(), &renamerOn()})
        {
            const SourceBufferList buffers = c.emit(*renamer);
            // An assertion that stops the test, because the loop below indexes the expected
            // vectors by the number of emitted buffers.
            ASSERT_EQ(c.buffer_names.size(), buffers.size());
            for (size_t i = 0; i < buffers.size(); ++i)
            {
                EXPECT_EQ(c.buffer_names[i], buffers[i]->name);
                EXPECT_EQ(renameShaderFunctions(*renamer, c.plain_texts[i]), buffers[i]->source);
            }
        }
    }
}

// The long form, for a normal map with its own code. It inverts the UV derivatives to get dp_du
// and dp_dv, removes their part along the normal and uses them with the normal as axes for the
// map's value c. For c = (0, 0, 1) the sum is just the normal; if the inverse is not finite,
// N_s_os is returned unchanged.
const std::string long_normal_fn =
    "def computeNormalMappedNormal_7(FullHitInfo hitinfo, vec4 N_s_os, __global "
    "BasicMaterialData basic_data, int basic_data_offset) vec4 :\n"
    "let uv_set_index = 0\n duv_dalphabeta = hitinfo.duv_dalphabeta_0\n uv = hitinfo.uv_0\n"
    " B_inv = inverse(duv_dalphabeta)\n"
    "in if !isFinite(B_inv.v[0]) then N_s_os else\n"
    "let dp_du = hitinfo.dp_dalpha*B_inv.v[0] + hitinfo.dp_dbeta*B_inv.v[2]\n"
    " dp_dv = hitinfo.dp_dalpha*B_inv.v[1] + hitinfo.dp_dbeta*B_inv.v[3]\n"
    " i = normalise(removeComponentInDir(dp_du, N_s_os))\n"
    " j = normalise(removeComponentInDir(dp_dv, N_s_os))\n"
    " k = N_s_os\n"
    " c = evalVec3MatParam_normal_map_7(hitinfo, basic_data, basic_data_offset)\n"
    "in normalise(i*c.v[0] + j*c.v[1] + k*c.v[2])\n";

TEST(ParamEmittersTest, ShaderParametersEmitTheirOwnCode)
{
    const ParamCodeArgs args = codeArgs(renamerOn(), true, nullptr, nullptr);
    const RefPtr<StubShaderDisplace> bump = new StubShaderDisplace();
    // An entry already in the list shows that the emitter appends after it and neither clears nor
    // reorders the list.
    SourceBufferList list = {new Sorrel::SourceBuffer("earlier", "")};
    emitBumpMapOpenCL(args, bump, "7", list);
    EXPECT_EQ(std::vector<std::string>{"phong|bump|7"}, bump->calls);
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ("earlier", list[0]->name);
    EXPECT_EQ("shader bump", list[1]->name);

    // The reference held here keeps the stub alive after the emitter returns, so its recorded
    // calls can still be read.
    const RefPtr<StubShaderVec3> normal_map = new StubShaderVec3();
    SourceBufferList normals;
    emitNormalMappedNormalOpenCL(args, normal_map, "7", normals);
    EXPECT_EQ(std::vector<std::string>{"phong|normal_map|7"}, normal_map->calls);
    ASSERT_EQ(2u, normals.size());
    // The map's own code comes first, followed by the function that calls
    // evalVec3MatParam_normal_map_7.
    EXPECT_EQ("shader normal map", normals[0]->name);
    EXPECT_EQ("appendNormalMapParamSorrelCode code", normals[1]->name);
    EXPECT_EQ(renameShaderFunctions(renamerOn(), long_normal_fn), normals[1]->source);

    // A texture normal map (kind 0) is read from the data: the short form, nothing of its own.
    const MaterialTexture texture(makeUInt8Map(1, 1, 3, {1, 2, 3}),
                                  new UVTexCoordGenerator(Matrix2f::identity(), Vec2f(0.f, 0.f)),
                                  0.f, 1.f, 0.f, 1.f, 0);
    const RefPtr<Vec3MatParameter> textured = new TextureVec3MatParameter<UVTexCoordGenerator>(
        texture, UVTexCoordGenerator(Matrix2f::identity(), Vec2f(0.f, 0.f)));
    SourceBufferList short_form;
    emitNormalMappedNormalOpenCL(args, textured, "7", short_form);
    ASSERT_EQ(1u, short_form.size());
    EXPECT_EQ(renameShaderFunctions(renamerOn(), short_normal_fn), short_form[0]->source);
}

TEST(ParamEmittersTest, ErrorsOfTheParameterPassOut)
{
    // A displacement member without code of its own, marked as a shader: the base refuses.
    class NoCode final : public StubDisplaceParameter
    {
    public:
        NoCode() : StubDisplaceParameter(2) {}
        bool isZero() const override { return true; }
    };
    SourceBufferList list;
    EXPECT_THROW(
        emitBumpMapOpenCL(codeArgs(renamerOn(), false, nullptr, nullptr), new NoCode(), "7", list),
        Vestra::Exception);
    // The emitter must not have added a buffer before the parameter threw, or the caller would be
    // left with a half-built list.
    EXPECT_TRUE(list.empty());
}

} // namespace
