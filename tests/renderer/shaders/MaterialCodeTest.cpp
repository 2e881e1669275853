#include "renderer/shaders/MaterialCodeEmitters.h"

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
#include "renderer/shaders/ObsResources.h"
#include "renderer/shaders/ShaderRewriting.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "tests/foundation/ExternalTool.h"
#include "sorrel/base/SourceBuffer.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/StringScrambler.h"
#include "foundation/StringUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{

// A resources directory holding stand-ins of the shipped sources: small functions under the
// hashed names the shipped texts use, calling one another and reading the value-line constants.
class Resources
{
public:
    // dir is a member and so exists before this body runs, which lets the constructor call put
    // straight away.
    Resources()
    {
        put("compute_shading_normal.srl",
            "def " + hashedName("computeShadingNormal") + "(float x) float : x\n");
        // This text uses two things it does not define: the function from
        // compute_shading_normal.srl, and the start offset, which the emitter has to write as a
        // value line. Both carry the hash of the plain name here, and the emitter has to replace
        // it by the hash of the name with the material's suffix.
        const std::string common = "def " + hashedName("evaluateBSDF") +
                                   "(float x) float : " + hashedName("computeShadingNormal") +
                                   "(x) + " + hashedName("MATERIAL_START_OFFSET") + "\n";
        for (const char* name : {"null_material.srl", "oren_nayar.srl", "diffuse_transmitter.srl",
                                 "specular.srl", "translucent.srl", "arch_glass.srl", "phong.srl"})
            put(name, common);
        // The composites call their children's functions by the child's suffix.
        put("coating.srl", "def " + hashedName("evaluateBSDF") + "(float x) float : " +
                               hashedName("evaluateBSDF_substrate") + "(x)\n");
        put("blend.srl", "def " + hashedName("evaluateBSDF") +
                             "(float x) float : " + hashedName("evaluateBSDF_a") + "(x) + " +
                             hashedName("evaluateBSDF_b") + "(x)\n");
        // Takes evaluateBSDF from one child and scatter from the other, so that a mix-up of front
        // and back shows in the text.
        put("double_sided_thin.srl", "def " + hashedName("evaluateBSDF") +
                                         "(float x) float : " + hashedName("evaluateBSDF_front") +
                                         "(x) + " + hashedName("scatter_back") + "(x)\n");
        // Only the diffuse text reads the recompute constant, through a scatter function of its
        // own. The first test uses this to check that the value line and the code that reads it
        // carry the same name.
        put("diffuse.srl", common + "def " + hashedName("scatter") +
                               "(float x) bool : " + hashedName("RECOMPUTE_SHADING_NORMAL") + "\n");
    }

    // Stores a text the way the loader expects it: scrambled into 32-bit words, written as their
    // raw bytes, under the path that obsResourcePath derives from the plain name. The file length
    // is therefore a multiple of four, which the damaged file in a later test breaks on purpose.
    // Putting a name again replaces its file.
    void put(const std::string& name, const std::string& text)
    {
        const std::vector<uint32_t> words = StringScrambler::scramble(text);
        std::string bytes(words.size() * 4, '\0');
        std::memcpy(&bytes[0], words.data(), bytes.size());
        const std::string path = obsResourcePath(dir.path(), name);
        FileUtils::createDirsForPath(path);
        FileUtils::writeEntireFile(path, bytes);
    }

    ExternalTool::ScratchDir dir;
};

bool startsWith(const std::string& text, const std::string& head)
{
    // A head longer than the text compares unequal, so short texts need no length check.
    return text.compare(0, head.size(), head) == 0;
}

// Keeps the order and the repeats, as both are part of what the tests compare.
std::vector<std::string> namesOf(const MaterialSourceBuffers& buffers)
{
    std::vector<std::string> names;
    for (const RefPtr<Sorrel::SourceBuffer>& b : buffers)
        names.push_back(b->name);
    return names;
}

// A material without parameters and one with a single spectrum parameter, followed through to the
// names in their text. No renamer is set in the settings, and the symbols of the shipped sources
// are still expected in hashed form.
TEST(MaterialCodeTest, NullAndDiffuseCodeInOrderWithValueLinesAgreeingWithTheRenamedCode)
{
    Resources resources;
    const ShaderMaterialCodeServices services;
    MaterialCodeGenSettings settings;
    settings.name_prefix = "k";
    settings.resources_dir = resources.dir.path();
    settings.start_offset = 84;
    settings.recompute_shading_normals = true;
    settings.services = &services;

    const NullMaterial null(nullptr, nullptr, 0, MaterialCommonSettings());
    MaterialSourceBuffers null_code;
    null.emitSorrelCode(settings, "m3", null_code);
    // The displacement and normal-map buffers are expected although the material was given null
    // for its parameter objects.
    EXPECT_EQ(namesOf(null_code),
              (std::vector<std::string>{"emitBasicDisplaceMatParameterSorrelCode",
                                        "appendNormalMapParamSorrelCode code",
                                        "NullMaterial::emitSorrelCode"}));
    // The ID is joined to the symbol before hashing, so MATERIAL_START_OFFSET in material m3 gets
    // a hash unrelated to the one in d1. This keeps two materials in one program from defining the
    // same name.
    const std::string offset = renamedShaderSymbol("MATERIAL_START_OFFSET", "m3");
    const std::string null_text = null_code.back()->source;
    // The 6 is the length of " = 84" with its line end, so the value line has to be the very
    // beginning of the text.
    EXPECT_EQ(null_text.substr(0, offset.size() + 6), offset + " = 84\n");
    // The code reads the constant of the value line and its own renamed functions.
    EXPECT_NE(null_text.find(hashedName("evaluateBSDF_m3") + "("), std::string::npos);
    EXPECT_NE(null_text.find(hashedName("computeShadingNormal_m3") + "(x) + " + offset),
              std::string::npos)
        << null_text;
    // The hash without the suffix must be gone. If it stayed, each material would define the same
    // function.
    EXPECT_EQ(null_text.find(hashedName("evaluateBSDF") + "("), std::string::npos);

    const Diffuse diffuse(new ConstantSpectrumMatParameter(new UniformSpectrum(0.5f)), nullptr,
                          nullptr, nullptr, nullptr, nullptr, 0, false, MaterialCommonSettings());
    MaterialSourceBuffers diffuse_code;
    diffuse.emitSorrelCode(settings, "d1", diffuse_code);
    EXPECT_EQ(namesOf(diffuse_code),
              (std::vector<std::string>{"emitBasicSpectrumMatParameterSorrelCode",
                                        "emitBasicDisplaceMatParameterSorrelCode",
                                        "appendNormalMapParamSorrelCode code", "Diffuse code"}));
    // Diffuse reads the recompute constant and so has a second value line, in the fixed order of
    // offset first and recompute second. The value is true because the settings ask for it and the
    // build is not specialised.
    const std::string recompute = renamedShaderSymbol("RECOMPUTE_SHADING_NORMAL", "d1");
    const std::string diffuse_text = diffuse_code.back()->source;
    const std::string lines =
        renamedShaderSymbol("MATERIAL_START_OFFSET", "d1") + " = 84\n" + recompute + " = true\n";
    EXPECT_EQ(diffuse_text.substr(0, lines.size()), lines);
    // The definition carries the suffixed name and its body reads the very constant that the value
    // line defines.
    EXPECT_NE(diffuse_text.find(hashedName("scatter_d1") + "(float x) bool : " + recompute),
              std::string::npos)
        << diffuse_text;
}

// Makes a new parameter on each call, so no two materials share one through this helper; scalar
// and glass below do the same.
RefPtr<SpectrumMatParameter> grey()
{
    return new ConstantSpectrumMatParameter(new UniformSpectrum(0.5f));
}

RefPtr<ScalarMatParameter> scalar(float v)
{
    return new ConstantScalarMatParameter(v);
}

RefPtr<Medium> glass()
{
    return new BasicMedium("glass", 10, new ConstantVolumeParameter(new UniformSpectrum(0.f)),
                           new UniformPhaseFunction(),
                           new ConstantVolumeParameter(new UniformSpectrum(0.f)), 1.5f, 0.f, 0.f,
                           false);
}

// The buffers of each class in order, and its value lines: the start offset, and the recompute
// value where the class reads it.
TEST(MaterialCodeTest, BufferOrderAndValueLinesOfEachClass)
{
    // The buffer names as the emitters set them, shortened here so that the lists below can be
    // read as sequences.
    const std::string spectrum = "emitBasicSpectrumMatParameterSorrelCode",
                      scalar_code = "emitBasicScalarMatParameterSorrelCode",
                      bump = "emitBasicDisplaceMatParameterSorrelCode",
                      normal_map = "appendNormalMapParamSorrelCode code",
                      float_data = "emitEvalBasicFloatDataCode",
                      bool_data = "emitEvalBasicBoolDataCode",
                      int_data = "emitEvalBasicIntDataCode";
    struct Case
    {
        RefPtr<Material> material;
        std::vector<std::string> buffers;
        // Whether the class writes a recompute line after its offset line. It is compared in both
        // directions: a missing line and an extra one both fail.
        bool recompute_line;
    };
    // The lists hold repeats because each parameter adds a buffer of its own, even when several
    // are of one kind; Phong adds 15 before its own code. The order is the class's own: Specular
    // puts its displacement and normal-map buffers first, while the other classes here put them
    // after the remaining parameters.
    const std::vector<Case> cases = {
        {new OrenNayar(grey(), scalar(0.3f), nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                       MaterialCommonSettings()),
         {spectrum, scalar_code, bump, normal_map, "OrenNayar::emitSorrelCode"},
         true},
        {new DiffuseTransmitter(grey(), nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                MaterialCommonSettings()),
         {spectrum, bump, normal_map, "DiffuseTransmitter::emitSorrelCode"},
         true},
        {new Specular(true, glass(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                      nullptr, nullptr, nullptr, MaterialCommonSettings()),
         {bump, normal_map, spectrum, float_data, float_data, bool_data,
          "Specular::emitSorrelCode"},
         false},
        {new Translucent(scalar(0.5f), glass(), nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, 0, MaterialCommonSettings()),
         {spectrum, scalar_code, float_data, bump, normal_map, "Translucent::emitSorrelCode"},
         false},
        {new Phong(grey(), nullptr, nullptr, nullptr, scalar(0.5f), 1.5f, nullptr, nullptr, nullptr,
                   0, "", scalar(1.f), nullptr, MaterialCommonSettings()),
         {spectrum, scalar_code, scalar_code, spectrum, float_data, float_data, bool_data,
          float_data, float_data, float_data, bool_data, bool_data, int_data, bump, normal_map,
          "Phong code"},
         true},
        {new ArchGlass(glass(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, false,
                       MaterialCommonSettings()),
         {spectrum, float_data, bool_data, bump, normal_map, "ArchGlass::emitSorrelCode"},
         false},
    };
    Resources resources;
    const ShaderMaterialCodeServices services;
    MaterialCodeGenSettings settings;
    settings.name_prefix = "k";
    settings.resources_dir = resources.dir.path();
    // recompute_shading_normals is not set in this test, and the recompute lines below expect
    // false.
    settings.start_offset = 1000;
    settings.services = &services;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.material->getName());
        MaterialSourceBuffers code;
        c.material->emitSorrelCode(settings, "q", code);
        EXPECT_EQ(namesOf(code), c.buffers);
        // Builds the expected head of the text line by line: the offset for every class, the
        // recompute value where the case says so, and for Phong one more constant after them.
        std::string lines = renamedShaderSymbol("MATERIAL_START_OFFSET", "q") + " = 1000\n";
        if (c.recompute_line)
            lines += renamedShaderSymbol("RECOMPUTE_SHADING_NORMAL", "q") + " = false\n";
        if (c.material->getName() == "Phong")
            lines += renamedShaderSymbol("ALBEDO_USES_AB_VECTORS", "q") + " = false\n";
        const std::string text = code.back()->source;
        // The head is compared exactly, and the check after it wants a definition to start right
        // behind it. Together they catch a value line that is missing, extra or out of order.
        EXPECT_EQ(text.substr(0, lines.size()), lines);
        // No further value line: the code follows.
        EXPECT_EQ(text.compare(lines.size(), 4, "def "), 0) << text;
        EXPECT_NE(text.find(hashedName("evaluateBSDF_q") + "("), std::string::npos);
    }
}

// Composites: the children's code first, under the child's ID and key prefix and at the child's
// block; the own code calls the children's renamed functions, and the blend's generated map
// helpers read the children's blocks.
TEST(MaterialCodeTest, CompositesCallTheirChildrensCode)
{
    Resources resources;
    const ShaderMaterialCodeServices services;
    const IdentifierRenamer renamer(true);
    MaterialCodeGenSettings settings;
    settings.name_prefix = "k";
    settings.resources_dir = resources.dir.path();
    settings.start_offset = 100;
    settings.renamer = &renamer;
    settings.services = &services;

    // This diffuse material serves as the coating's substrate and as one side of the blend and the
    // sheet below. The same object is emitted several times under different IDs, so its text has
    // to follow the ID and offset passed in and not anything kept from an earlier call.
    const RefPtr<Material> diffuse = new Diffuse(grey(), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, 0, false, MaterialCommonSettings());
    const RefPtr<Material> coat =
        new Coating(nullptr, scalar(1e-6f), nullptr, nullptr, scalar(0.3f), 1.5f, nullptr, nullptr,
                    nullptr, 0, scalar(1.f), diffuse, 0, MaterialCommonSettings());
    MaterialSourceBuffers code;
    coat->emitSorrelCode(settings, "c", code);
    // The substrate's four buffers come first, then the coating's ten, the last of which is its
    // own code. That puts the substrate's own code at index 3.
    ASSERT_EQ(code.size(), 4u + 10u);
    EXPECT_EQ(code[3]->name, "Diffuse code");
    // The substrate's block starts where the coating's does; the coat's own block follows it.
    EXPECT_TRUE(startsWith(
        code[3]->source, renamedShaderSymbol("MATERIAL_START_OFFSET", "c_substrate") + " = 100\n"));
    EXPECT_EQ(code.back()->name, "Coating code");
    const std::string coat_text = code.back()->source;
    // The substrate's block begins at the start offset of 100 and takes 44 bytes, which places the
    // coating's own block at 144.
    EXPECT_TRUE(
        startsWith(coat_text, renamedShaderSymbol("MATERIAL_START_OFFSET", "c") + " = 144\n"));
    EXPECT_NE(coat_text.find(renamedShaderSymbol("evaluateBSDF", "c_substrate") + "(x)"),
              std::string::npos)
        << coat_text;
    // The shipped text calls evaluateBSDF_substrate. That hash has to be replaced by the one for
    // the child's full ID, evaluateBSDF with c_substrate, as no function is emitted under the
    // shorter name.
    EXPECT_EQ(coat_text.find(hashedName("evaluateBSDF_substrate")), std::string::npos);

    const RefPtr<Material> blend = new BlendMaterial(
        diffuse, coat, nullptr, nullptr, nullptr, nullptr, nullptr,
        new ConstantDisplaceMatParameter(0.5), false, 0, MaterialCommonSettings());
    // The UID is set by hand because it becomes part of the name of the blend's last buffer,
    // checked below.
    blend->materialUID = 7;
    // The vector is emptied so that the counts and indices below start at the blend's first
    // buffer.
    code.clear();
    blend->emitSorrelCode(settings, "m", code);
    std::vector<std::string> names = namesOf(code);
    // Child a gives buffers 0 to 3, child b the coating's 14 at 4 to 17, and the blend its own six
    // at 18 to 23. The indices used below follow from this split.
    ASSERT_EQ(names.size(), 4u + 14u + 6u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 6, names.end()),
              (std::vector<std::string>{
                  "emitBasicDisplaceMatParameterSorrelCode", "emitEvalBasicBoolDataCode",
                  "MATERIAL_START_OFFSET code", "blend getPartialDerivs code",
                  "blend computeNormalMappedNormal code", "BlendMaterial code (UID: 7)"}));
    // b's block follows a's 44 bytes; the blend's own follows b's 136.
    EXPECT_TRUE(startsWith(code[3]->source,
                           renamedShaderSymbol("MATERIAL_START_OFFSET", "m_a") + " = 100\n"));
    EXPECT_EQ(code[18 - 1]->name, "Coating code");
    // b is the coating, whose own block comes after its substrate's: 100 plus 44 for a plus 44 for
    // b's substrate makes 188.
    EXPECT_TRUE(startsWith(code[18 - 1]->source,
                           renamedShaderSymbol("MATERIAL_START_OFFSET", "m_b") + " = 188\n"));
    // The start is 100 + 44 + 136 = 280, where b's 136 bytes are 44 for its substrate and 92 for
    // the coating itself. The blend's value line has a buffer to itself, ahead of the two helper
    // buffers, so the whole source is compared and not just its beginning.
    EXPECT_EQ(code[20]->source, renamedShaderSymbol("MATERIAL_START_OFFSET", "m") + " = 280\n");
    const std::string derivs = code[21]->source;
    // The helper has to mention its own function, the same function of both children, both
    // children's offsets and the blend weight's evaluation. Each is looked for under its full ID,
    // so a call that reached the wrong nesting level would not be found.
    for (const std::string& used : {renamedShaderSymbol("getPartialDerivs_bump", "m") + "(",
                                    renamedShaderSymbol("getPartialDerivs_bump", "m_a") + "(",
                                    renamedShaderSymbol("getPartialDerivs_bump", "m_b") + "(",
                                    renamedShaderSymbol("MATERIAL_START_OFFSET", "m_a"),
                                    renamedShaderSymbol("MATERIAL_START_OFFSET", "m_b"),
                                    renamedShaderSymbol("evalDisplaceMatParam_blend", "m") + "("})
        EXPECT_NE(derivs.find(used), std::string::npos) << used << "\n" << derivs;
    // A plain MAT_A_OFFSET left in the helper would refer to a constant that has not been tied to
    // this material's ID.
    EXPECT_EQ(derivs.find(hashedName("MAT_A_OFFSET")), std::string::npos);
    EXPECT_NE(code[22]->source.find(renamedShaderSymbol("computeNormalMappedNormal", "m_b") + "("),
              std::string::npos);
    const RefPtr<Material> sheet = new DoubleSidedThinMaterial(
        nullptr, nullptr, nullptr, nullptr, nullptr, 1.5f, diffuse, diffuse, scalar(0.5f), grey(),
        scalar(0.5f), scalar(0.5f), scalar(1.f), scalar(1.f), 0, MaterialCommonSettings());
    // A separate vector, because the blend's buffers in code are read again at the end of the
    // test.
    MaterialSourceBuffers sheet_code;
    sheet->emitSorrelCode(settings, "t", sheet_code);
    // Four buffers for each diffuse side, front before back, and then the sheet's own ten. The
    // back's code is therefore at index 7.
    ASSERT_EQ(sheet_code.size(), 4u + 4u + 1u + 6u + 2u + 1u);
    // The front's 44 bytes from 100 put the back's block at 144; another 44 bytes put the sheet's
    // own at 188.
    EXPECT_TRUE(startsWith(sheet_code[7]->source,
                           renamedShaderSymbol("MATERIAL_START_OFFSET", "t_back") + " = 144\n"));
    const std::string sheet_text = sheet_code.back()->source;
    EXPECT_EQ(sheet_code.back()->name, "DoubleSidedThinMaterial::emitSorrelCode");
    EXPECT_TRUE(
        startsWith(sheet_text, renamedShaderSymbol("MATERIAL_START_OFFSET", "t") + " = 188\n"));
    EXPECT_NE(sheet_text.find(renamedShaderSymbol("evaluateBSDF", "t_front") + "(x) + " +
                              renamedShaderSymbol("scatter", "t_back") + "(x)"),
              std::string::npos)
        << sheet_text;

    // Back to the blend: its own code calls both children, each under its own suffix.
    const std::string own = code.back()->source;
    EXPECT_NE(own.find(renamedShaderSymbol("evaluateBSDF", "m_a") + "(x) + " +
                       renamedShaderSymbol("evaluateBSDF", "m_b") + "(x)"),
              std::string::npos)
        << own;
}

// A specialised build folds a constant from the values recorded under the parameter's key: a
// child's code reads the keys its information was recorded under (the prefix with the child's
// suffix), so a coat's roughness never stands in for its substrate's.
TEST(MaterialCodeTest, ChildrenFoldTheirOwnConstants)
{
    Resources resources;
    const ShaderMaterialCodeServices services;
    const IdentifierRenamer renamer(true);
    // The substrate's roughness is 0.5 and the coating's is 0.25. The two differ so that the
    // folded number tells whose value was used.
    const RefPtr<Material> substrate =
        new Phong(grey(), nullptr, nullptr, nullptr, scalar(0.5f), 1.5f, nullptr, nullptr, nullptr,
                  0, "", scalar(1.f), nullptr, MaterialCommonSettings());
    const RefPtr<Material> coat =
        new Coating(nullptr, scalar(1e-6f), nullptr, nullptr, scalar(0.25f), 1.5f, nullptr, nullptr,
                    nullptr, 0, scalar(1.f), substrate, 0, MaterialCommonSettings());
    MaterialParameterInfo info;
    // The values are recorded under keys that begin with this prefix. It has to equal name_prefix
    // in the settings below, or the emitters would look for keys that nobody recorded.
    coat->collectParameterInfo(info, "k");
    MaterialCodeGenSettings settings;
    settings.name_prefix = "k";
    settings.resources_dir = resources.dir.path();
    settings.renamer = &renamer;
    settings.services = &services;
    // The flag alone is not enough: the emitters fold from the two maps below, which are filled
    // from what collectParameterInfo gathered.
    settings.specialise = true;
    settings.int_values = info.kinds;
    settings.float_values = info.constantValues;
    MaterialSourceBuffers code;
    coat->emitSorrelCode(settings, "c", code);
    // The substrate's buffers come first: albedo, then roughness.
    ASSERT_EQ(code[1]->name, "emitBasicScalarMatParameterSorrelCode");
    // The search uses the same function that writes a float as a literal, so it does not depend on
    // how many digits or which suffix the text has.
    EXPECT_NE(code[1]->source.find(StringUtils::floatLiteralString(0.5f)), std::string::npos)
        << code[1]->source;
    // The coating's value in the substrate's buffer would mean that the child had read its
    // parent's key.
    EXPECT_EQ(code[1]->source.find(StringUtils::floatLiteralString(0.25f)), std::string::npos)
        << code[1]->source;
}

// Without specialisation the function hands back the setting as it is. With it, the result is true
// only if the setting is true and a bump or normal-map key of this material is among the fixed
// ones.
TEST(MaterialCodeTest, RecomputeValueOfASpecialisedBuildNeedsAFixedMapKey)
{
    struct Case
    {
        bool recompute, specialise;
        // Keys in the form of the material's prefix, two colons and the parameter name, as in
        // k::bump for the prefix k.
        std::set<std::string> fixed;
        bool expected;
    };
    // The second row shows that a fixed key does not turn the value on when the setting is off,
    // and the last row shows the same for a specialised build. The row with other::bump holds a
    // map key of another material, which must not count for k.
    const Case cases[] = {
        {true, false, {}, true},
        {false, false, {"k::bump"}, false},
        {true, true, {}, false},
        {true, true, {"k::bump"}, true},
        {true, true, {"k::normal_map"}, true},
        {true, true, {"other::bump"}, false},
        {false, true, {"k::bump"}, false},
    };
    for (const Case& c : cases)
    {
        MaterialCodeGenSettings settings;
        settings.name_prefix = "k";
        settings.recompute_shading_normals = c.recompute;
        settings.specialise = c.specialise;
        settings.fixed_keys = c.fixed;
        EXPECT_EQ(recomputeShadingNormalValue(settings), c.expected);
    }
}

// Three failures in a row on one material: no services, a directory without the shipped sources,
// and a source file with broken content. The vector code is shared by all three calls and its
// contents are not looked at.
TEST(MaterialCodeTest, MissingServicesOrSourcesAreReported)
{
    const NullMaterial null(nullptr, nullptr, 0, MaterialCommonSettings());
    MaterialSourceBuffers code;
    MaterialCodeGenSettings settings;
    // The exception is caught by hand so that its text can be compared as well as its type.
    try
    {
        null.emitSorrelCode(settings, "m", code);
        FAIL() << "no exception";
    }
    catch (const MaterialExcep& e)
    {
        EXPECT_EQ(e.what(), "No shader code services given for the GPU code of a material.");
    }
    const ShaderMaterialCodeServices services;
    ExternalTool::ScratchDir empty;
    settings.services = &services;
    settings.resources_dir = empty.path();
    // The directory exists but is empty, so the shipped source cannot be found. Only the
    // exception's type is checked.
    EXPECT_THROW(null.emitSorrelCode(settings, "m", code), Vestra::Exception);

    // A damaged shipped source (a length that is no whole number of words) is named.
    Resources damaged;
    damaged.put("null_material.srl", "x");
    const std::string path = obsResourcePath(damaged.dir.path(), "null_material.srl");
    FileUtils::writeEntireFile(path, std::string("0123456789"));
    settings.resources_dir = damaged.dir.path();
    try
    {
        null.emitSorrelCode(settings, "m", code);
        FAIL() << "no exception";
    }
    catch (const Vestra::Exception& e)
    {
        // The message gives the plain resource name and not the path on disk, so a reader can tell
        // which source is damaged.
        EXPECT_EQ(e.what(), "invalid file length for file 'null_material.srl'");
    }
}

// The whole text of each class's GPU code (every buffer, named, in order) against its golden
// file in tests/renderer/shaders/material_code_golden/, with the stand-in shipped sources: a
// change of any parameter code, accessor, value line, renaming or child call shows as a changed
// text. scripts/update_material_code_golden.sh rewrites the files from the current code (this
// test with VESTRA_UPDATE_GOLDENS=1); review their diff before committing it.
TEST(MaterialCodeTest, EachClassCodeEqualsItsGoldenText)
{
    const std::string golden_dir = VESTRA_SOURCE_DIR "/tests/renderer/shaders/material_code_golden";
    const char* const update_flag = std::getenv("VESTRA_UPDATE_GOLDENS");
    // Only the exact value 1 switches to rewriting. With the variable unset or set to something
    // else, such as 0, the test compares.
    const bool update = update_flag != nullptr && std::string(update_flag) == "1";
    // The materials used in more than one case are built once here. Coating, blend and sheet hold
    // them as children, and phong is emitted both plain and specialised.
    const RefPtr<Material> diffuse = new Diffuse(grey(), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, 0, false, MaterialCommonSettings());
    const RefPtr<Material> rough = new OrenNayar(grey(), scalar(0.3f), nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, 0, MaterialCommonSettings());
    const RefPtr<Material> phong =
        new Phong(grey(), nullptr, nullptr, nullptr, scalar(0.5f), 1.5f, nullptr, nullptr, nullptr,
                  0, "", scalar(1.f), nullptr, MaterialCommonSettings());
    const RefPtr<Material> coating =
        new Coating(grey(), scalar(1e-6f), nullptr, nullptr, scalar(0.3f), 1.5f, nullptr, nullptr,
                    nullptr, 0, scalar(0.9f), diffuse, 1, MaterialCommonSettings());
    const RefPtr<Material> blend = new BlendMaterial(
        diffuse, rough, nullptr, nullptr, nullptr, nullptr, nullptr,
        new ConstantDisplaceMatParameter(0.25f), true, 0, MaterialCommonSettings());
    // The UID appears in the name of the blend's last buffer and so in the golden text, which
    // needs a fixed number there.
    blend->materialUID = 3;
    struct Case
    {
        const char* file;
        RefPtr<Material> material;
        // True if the case is to be emitted with its constants folded. Phong is listed both ways,
        // so the two golden files show side by side what specialising changes.
        bool specialise;
    };
    const Case cases[] = {
        {"null_material.txt", new NullMaterial(nullptr, nullptr, 0, MaterialCommonSettings()),
         false},
        {"diffuse.txt",
         new Diffuse(grey(), new ConstantDisplaceMatParameter(0.5f), nullptr, nullptr, nullptr,
                     nullptr, 0, false, MaterialCommonSettings()),
         false},
        {"oren_nayar.txt", rough, false},
        {"specular.txt",
         new Specular(true, glass(), grey(), nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                      nullptr, nullptr, nullptr, MaterialCommonSettings()),
         false},
        {"translucent.txt",
         new Translucent(scalar(0.5f), glass(), grey(), nullptr, nullptr, nullptr, nullptr, nullptr,
                         0, MaterialCommonSettings()),
         false},
        {"arch_glass.txt",
         new ArchGlass(glass(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, true,
                       MaterialCommonSettings()),
         false},
        {"phong.txt", phong, false},
        {"phong_specialised.txt", phong, true},
        {"diffuse_transmitter.txt",
         new DiffuseTransmitter(grey(), nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                MaterialCommonSettings()),
         false},
        {"coating.txt", coating, false},
        {"blend.txt", blend, false},
        {"double_sided_thin.txt",
         new DoubleSidedThinMaterial(nullptr, nullptr, nullptr, nullptr, nullptr, 1.5f, coating,
                                     rough, scalar(0.5f), grey(), scalar(0.5f), scalar(0.7f),
                                     scalar(1.f), scalar(0.8f), 0, MaterialCommonSettings()),
         false},
    };
    Resources resources;
    const ShaderMaterialCodeServices services;
    // The GPU build's naming: every generated name hashed.
    const IdentifierRenamer renamer(true);
    // Filled from the cases as they run and compared with the directory's contents at the end.
    std::set<std::string> expected_files;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        expected_files.insert(c.file);
        MaterialCodeGenSettings settings;
        settings.name_prefix = c.material->getUniqueGPUName();
        settings.resources_dir = resources.dir.path();
        settings.start_offset = 64;
        settings.recompute_shading_normals = false;
        settings.renamer = &renamer;
        settings.services = &services;
        // Stays empty for a plain build. For a specialised one it is collected under the same
        // prefix the code is emitted with, since the folding looks values up by those keys.
        MaterialParameterInfo info;
        if (c.specialise)
        {
            c.material->collectParameterInfo(info, settings.name_prefix);
            settings.specialise = true;
            settings.int_values = info.kinds;
            settings.float_values = info.constantValues;
        }
        MaterialSourceBuffers code;
        c.material->emitSorrelCode(settings, "0", code);
        std::string text;
        for (const RefPtr<Sorrel::SourceBuffer>& b : code)
        {
            // Each buffer gets a header line with its name, so a changed order or a renamed buffer
            // shows in the diff as well as changed code.
            text += "==== " + b->name + " ====\n" + b->source;
            // A source without a final line end would otherwise have the next header stuck to its
            // last line.
            if (text.empty() || text.back() != '\n')
                text += '\n';
        }
        const std::string path = golden_dir + "/" + c.file;
        // In this mode the file is written and nothing is compared, so the case cannot fail on its
        // text. The comparison of file names after the loop still runs.
        if (update)
        {
            FileUtils::createDirsForPath(path);
            FileUtils::writeEntireFile(path, text);
            continue;
        }
        // A new case has no golden file yet. The check stops the test with a hint at the script,
        // where reading a missing file would give a less useful error.
        ASSERT_TRUE(FileUtils::fileExists(path))
            << path << " is missing: scripts/update_material_code_golden.sh writes it";
        std::string golden;
        FileUtils::readEntireFile(path, golden);
        EXPECT_EQ(text, golden) << "the GPU code differs from " << path
                                << " (scripts/update_material_code_golden.sh rewrites it)";
    }
    // No golden file is left over from a case that is gone.
    std::set<std::string> files;
    // Comparing whole sets catches a file without a case as well as a case without a file. This
    // test deletes nothing, so the golden file of a removed or renamed case makes the check fail
    // until the file is gone, in rewriting mode too.
    for (const std::string& f : FileUtils::getFilesInDirFullPaths(golden_dir))
        files.insert(FileUtils::getFilename(f));
    EXPECT_EQ(files, expected_files);
}

} // namespace
