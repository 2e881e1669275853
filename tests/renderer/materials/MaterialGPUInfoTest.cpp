/*
 * Tests what the materials present to the GPU side: their unique names, the refusal of a class
 * that has no GPU code, the parameter kinds and values they collect, and the bytes they write.
 * Stub parameters with a chosen kind code and fixed hash text or record go through small factory
 * functions into real materials, so each expectation depends on inputs visible here. Expected
 * digests and byte blocks come from Python scripts run through ExternalTool, which keeps them
 * independent of the C++ hashing and packing. The name and block tests therefore need
 * /usr/bin/python3, and the digests its xxhash module. Results are matched to cases by position,
 * so script output must stay in case order.
 */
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
#include "renderer/materials/SumMaterial.h"
#include "renderer/materials/Translucent.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/renderer/materials/GlassTestSupport.h"
#include "tests/renderer/materials/MaterialTestSupport.h"
#include "tests/renderer/textures/MatParameterTestSupport.h"
#include "sorrel/base/SourceBuffer.h"
#include "renderer/textures/MaterialTexture.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "foundation/BufferOutStream.h"
#include "foundation/XXH64Hasher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace mattest;

// Parameters of a chosen kind code whose hash data is a fixed text, so that a name's digest can
// be recomputed from the texts of the parameters that count.
class TextSpectrum final : public SpectrumMatParameter
{
public:
    // The kind code goes straight to the base class and is what makes a stub count as constant,
    // texture or shader driven. The text plays no part in that choice; it only shows up in a
    // digest if the kind counts.
    TextSpectrum(int32_t kind_, std::string text_)
        : SpectrumMatParameter(kind_, false), text(std::move(text_))
    {
    }
    void evaluate(ThreadContext&, const FullHitInfo&, const Vec4f&, const Vec4f&,
                  const SpectralVector&, SpectralVector& out) const override
    {
        out = SpectralVector(0.5f);
    }
    bool isZero() const override { return false; }
    float luminance() const override { return 0.5f; }
    // A default record is enough here, because the block tests take their spectra from
    // RecordSpectrum or from constants and never from this class.
    GPUSpectrumParamData getGPUData(GPUDataContext&) const override
    {
        return GPUSpectrumParamData();
    }
    // Feeds the bare bytes, with no length or terminator. XXH64 gives the same digest for a text
    // fed in pieces as for the whole, so parameters "A", "B" and "N" hash like "ABN". Adding a
    // separator here would break every expected digest that covers a spectrum.
    void appendHashData(XXH64Hasher& hasher) const override
    {
        hasher.update(text.data(), text.size());
    }
    std::string text;
};

// The scalar counterpart of TextSpectrum, hashed by the same bare-bytes rule so that its text can
// be joined with those of other parameter types in one digest.
class TextScalar final : public ScalarMatParameter
{
public:
    TextScalar(int32_t kind_, std::string text_) : ScalarMatParameter(kind_), text(std::move(text_))
    {
    }
    float evaluate(ThreadContext&, const FullHitInfo&) const override { return 0.5f; }
    bool isZero() const override { return false; }
    // The stub declares itself not constant, so the 0 returned by getConstantValue is a filler and
    // not a value to be recorded. The parameter info test relies on this: a texture thickness is
    // expected to have a kind but no constant value.
    bool isConstant() const override { return false; }
    float getConstantValue() const override { return 0.f; }
    GPUScalarParamData getGPUData(GPUDataContext&) const override { return GPUScalarParamData(); }
    void appendHashData(XXH64Hasher& hasher) const override
    {
        hasher.update(text.data(), text.size());
    }
    std::string text;
};

// The remaining hash and evaluation behaviour comes from the stub base class; only the kind and
// the hash text are chosen here. It serves for bump maps and for blend weights, which are
// displacement parameters too.
class TextDisplace final : public StubDisplaceParameter
{
public:
    TextDisplace(int32_t kind_, std::string text_)
        : StubDisplaceParameter(kind_), text(std::move(text_))
    {
    }
    void appendHashData(XXH64Hasher& hasher) const override
    {
        hasher.update(text.data(), text.size());
    }
    std::string text;
};

// Used for normal maps. Its kind codes are numbered differently from the other three parameter
// types, see shaderNormalMap.
class TextVec3 final : public StubVec3Parameter
{
public:
    TextVec3(int32_t kind_, std::string text_) : StubVec3Parameter(kind_), text(std::move(text_))
    {
    }
    void appendHashData(XXH64Hasher& hasher) const override
    {
        hasher.update(text.data(), text.size());
    }
    std::string text;
};

// Shader-driven members (the kinds whose code is their own) and data-driven ones (texture
// kinds) with hash data that must not count.
RefPtr<SpectrumMatParameter> shaderSpectrum(const std::string& t)
{
    // Kind 2 is the shader-driven code for spectra, while scalars use 3. The codes are per
    // parameter type, so a number must not be copied from one factory to another.
    return new TextSpectrum(2, t);
}
RefPtr<SpectrumMatParameter> textureSpectrum(const std::string& t)
{
    // Kind 1 carries hash text all the same, such as "ta". If a material wrongly hashed its
    // texture parameters, the name would gain a digest and the comparison with the plain stem
    // would fail.
    return new TextSpectrum(1, t);
}
RefPtr<ScalarMatParameter> shaderScalar(const std::string& t)
{
    return new TextScalar(3, t);
}
RefPtr<ScalarMatParameter> textureScalar(const std::string& t)
{
    return new TextScalar(1, t);
}
RefPtr<DisplaceMatParameter> shaderDisplace(const std::string& t)
{
    return new TextDisplace(2, t);
}
RefPtr<DisplaceMatParameter> textureDisplace(const std::string& t)
{
    return new TextDisplace(1, t);
}
RefPtr<Vec3MatParameter> shaderNormalMap(const std::string& t)
{
    // For this type 1 is the shader-driven code, although 1 means a texture for spectra, scalars
    // and displacements. The parameter info test sees the same number again as the kind of
    // p_b::normal_map.
    return new TextVec3(1, t);
}
RefPtr<Vec3MatParameter> textureNormalMap(const std::string& t)
{
    // Kind 0 is the texture case here, not a constant one. A diffuse with this map is expected to
    // keep the plain name "diffuse".
    return new TextVec3(0, t);
}

// The factories from here on wrap the long constructors. They expose just the parameters the tests
// vary and pass null, zero or default settings for the rest, so a null bump or normal map means
// that the material has none.
RefPtr<Material> diffuse(const RefPtr<SpectrumMatParameter>& albedo,
                         const RefPtr<DisplaceMatParameter>& bump = nullptr,
                         const RefPtr<Vec3MatParameter>& normal_map = nullptr)
{
    return new Diffuse(albedo, bump, nullptr, nullptr, nullptr, normal_map, 0, false,
                       MaterialCommonSettings());
}

RefPtr<Material> orenNayar(const RefPtr<SpectrumMatParameter>& albedo,
                           const RefPtr<ScalarMatParameter>& sigma,
                           const RefPtr<DisplaceMatParameter>& bump = nullptr,
                           const RefPtr<Vec3MatParameter>& normal_map = nullptr)
{
    return new OrenNayar(albedo, sigma, bump, nullptr, nullptr, nullptr, normal_map, 0,
                         MaterialCommonSettings());
}

// The order of arguments differs from the constructor, which takes the Fresnel scale near its end.
// The fixed 1.5 is the index of refraction that the tests later expect under g::ior and at byte 84
// of the block.
RefPtr<Material> phong(const RefPtr<SpectrumMatParameter>& albedo,
                       const RefPtr<SpectrumMatParameter>& spec_refl,
                       const RefPtr<ScalarMatParameter>& roughness,
                       const RefPtr<ScalarMatParameter>& fresnel_scale,
                       const RefPtr<DisplaceMatParameter>& bump = nullptr,
                       const RefPtr<Vec3MatParameter>& normal_map = nullptr)
{
    return new Phong(albedo, spec_refl, bump, nullptr, roughness, 1.5f, nullptr, nullptr,
                     normal_map, 0, "", fresnel_scale, nullptr, MaterialCommonSettings());
}

// The substrate comes first so that nested coatings read from the outside in. The defaults are
// part of the expectations: roughness 0.3, thickness 1e-6 and Fresnel scale 1 appear literally in
// the parameter info and in the nested block case, so changing one here means changing it there.
RefPtr<Material> coating(const RefPtr<Material>& substrate,
                         const RefPtr<SpectrumMatParameter>& absorption = nullptr,
                         const RefPtr<ScalarMatParameter>& roughness = constantScalar(0.3f),
                         const RefPtr<ScalarMatParameter>& thickness = constantScalar(1e-6f),
                         const RefPtr<ScalarMatParameter>& fresnel_scale = constantScalar(1.f),
                         const RefPtr<DisplaceMatParameter>& bump = nullptr,
                         const RefPtr<Vec3MatParameter>& normal_map = nullptr)
{
    return new Coating(absorption, thickness, bump, nullptr, roughness, 1.5f, nullptr, nullptr,
                       normal_map, 0, fresnel_scale, substrate, 0, MaterialCommonSettings());
}

// Child a comes before child b in the name, in the "_a" and "_b" key prefixes and in the written
// block. Swapping the arguments therefore changes all three results.
RefPtr<Material> blend(const RefPtr<Material>& a, const RefPtr<Material>& b,
                       const RefPtr<DisplaceMatParameter>& weight,
                       const RefPtr<DisplaceMatParameter>& bump = nullptr,
                       const RefPtr<Vec3MatParameter>& normal_map = nullptr,
                       bool step_blend = false)
{
    return new BlendMaterial(a, b, bump, nullptr, nullptr, nullptr, normal_map, weight, step_blend,
                             0, MaterialCommonSettings());
}

// The scalars vector must hold five entries, because they are read with unchecked indexing. The
// constructor takes the transmittance between the first and second of them, which is also where it
// stands in the hash order "1T2345BN".
RefPtr<Material> sheet(const RefPtr<Material>& front, const RefPtr<Material>& back,
                       const std::vector<RefPtr<ScalarMatParameter>>& scalars,
                       const RefPtr<SpectrumMatParameter>& transmittance,
                       const RefPtr<DisplaceMatParameter>& bump = nullptr,
                       const RefPtr<Vec3MatParameter>& normal_map = nullptr)
{
    // scalars: r_f, front roughness, back roughness, front and back Fresnel scale.
    return new DoubleSidedThinMaterial(bump, nullptr, nullptr, nullptr, normal_map, 1.5f, front,
                                       back, scalars[0], transmittance, scalars[1], scalars[2],
                                       scalars[3], scalars[4], 0, MaterialCommonSettings());
}

// A material with no optional maps and no fields of its own: its block is just the common 28-byte
// prefix. That makes it a convenient child when only the composite around it matters.
RefPtr<Material> null()
{
    return new NullMaterial(nullptr, nullptr, 0, MaterialCommonSettings());
}

std::string hexOf(const std::string& bytes)
{
    static const char hex[] = "0123456789abcdef";
    std::string s;
    // The loop variable has to be unsigned. With a signed char, a byte from 0x80 upwards would be
    // negative and c >> 4 would index before the table.
    for (unsigned char c : bytes)
    {
        // The high half goes first, which is the order bytes.fromhex and bytes.hex use: "A" is
        // 0x41 and becomes "41".
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    return s;
}

// The decimal XXH64 digests (seed 1) of the texts, by python3-xxhash.
std::vector<std::string> pythonDigests(const std::vector<std::string>& texts)
{
    // The script sits inside double quotes of a shell command, so it must itself contain no double
    // quote, dollar sign or backquote. The texts travel as hex digits and need no quoting: "A" is
    // passed as x41, the script drops the x with a[1:] and hashes the single byte 0x41.
    std::string command = "/usr/bin/python3 -c \"import sys, xxhash\n"
                          "for a in sys.argv[1:]: print(xxhash.xxh64(bytes.fromhex(a[1:]), "
                          "seed=1).intdigest())\"";
    for (const std::string& t : texts)
        command += " x" + hexOf(t); // a prefix keeps the empty text an argument
    const ExternalTool::Result r = ExternalTool::run(command);
    // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void. On
    // failure the function goes on and may return too few digests, so the caller has to check the
    // count before it indexes.
    EXPECT_EQ(r.exit_status, 0) << r.output;
    std::vector<std::string> digests;
    std::istringstream lines(r.output);
    // One digest per line, in the order of the texts. The newline after the last digest does not
    // produce an extra empty entry, because getline then fails at the end of the stream.
    for (std::string line; std::getline(lines, line);)
        digests.push_back(line);
    return digests;
}

// One row of the name table. An '@' in the stem marks the place where the digest of the text "X"
// is put in, for a composite whose child has a digest of its own.
struct NameCase
{
    const char* what;
    RefPtr<Material> material;
    std::string stem;        // the name without the digest
    std::string hashed_text; // the shader-driven parameters' texts in hash order; empty: none
};

// Each hashed text spells the expected hash order in single letters, so a swapped pair gives
// another digest. For a diffuse with shader albedo "A", texture bump "tb" and shader normal map
// "N", the bump is passed over and the text is "AN", giving diffuse_nonbasic_ and the digest of
// "AN".
TEST(MaterialGPUInfoTest, UniqueNamesAreTheStemOrTheDigestOfTheShaderDrivenParameters)
{
    const RefPtr<SpectrumMatParameter> c = constantSpectrum(0.4f);
    const RefPtr<ScalarMatParameter> s = constantScalar(0.3f);
    // One constant fills all five scalar slots of the sheet, as constants leave no trace in the
    // name.
    const std::vector<RefPtr<ScalarMatParameter>> constant_scalars = {s, s, s, s, s};
    const std::vector<NameCase> cases = {
        {"constant diffuse", diffuse(c), "diffuse", ""},
        {"texture maps keep the stem", diffuse(c, textureDisplace("tb"), textureNormalMap("tn")),
         "diffuse", ""},
        {"texture albedo keeps the stem", diffuse(textureSpectrum("ta")), "diffuse", ""},
        {"shader albedo, bump and normal map",
         diffuse(shaderSpectrum("A"), shaderDisplace("B"), shaderNormalMap("N")), "diffuse", "ABN"},
        {"only the shader-driven ones count",
         diffuse(shaderSpectrum("A"), textureDisplace("tb"), shaderNormalMap("N")), "diffuse",
         "AN"},
        {"oren-nayar order albedo, sigma, bump, normal map",
         orenNayar(shaderSpectrum("A"), shaderScalar("S"), shaderDisplace("B"),
                   shaderNormalMap("N")),
         "oren_nayar", "ASBN"},
        {"texture sigma keeps the stem", orenNayar(c, textureScalar("ts")), "oren_nayar", ""},
        {"phong order albedo, fresnel scale, roughness, reflectivity, bump, normal map",
         phong(shaderSpectrum("A"), shaderSpectrum("K"), shaderScalar("R"), shaderScalar("F"),
               shaderDisplace("B"), shaderNormalMap("N")),
         "phong", "AFRKBN"},
        {"constant phong", phong(c, nullptr, s, s), "phong", ""},
        {"coating over diffuse", coating(diffuse(c)), "coating(diffuse)", ""},
        {"nested coatings", coating(coating(diffuse(c))), "coating(coating(diffuse))", ""},
        {"coating order absorption, roughness, thickness, fresnel scale, bump, normal map",
         coating(diffuse(shaderSpectrum("X")), shaderSpectrum("A"), shaderScalar("R"),
                 shaderScalar("T"), shaderScalar("F"), shaderDisplace("B"), shaderNormalMap("N")),
         "coating(diffuse_nonbasic_@)", "ARTFBN"},
        {"blend", blend(diffuse(c), null(), constantDisplace(0.5)), "blend(diffuse,null)", ""},
        {"blend order weight, bump, normal map",
         blend(null(), diffuse(c), shaderDisplace("W"), shaderDisplace("B"), shaderNormalMap("N")),
         "blend(null,diffuse)", "WBN"},
        {"sheet names its faces", sheet(phong(c, nullptr, s, s), diffuse(c), constant_scalars, c),
         "double_sided_thin(phong,diffuse)", ""},
        {"sheet order r_f, transmittance, roughnesses, fresnel scales, bump, normal map",
         sheet(diffuse(c), diffuse(c),
               {shaderScalar("1"), shaderScalar("2"), shaderScalar("3"), shaderScalar("4"),
                shaderScalar("5")},
               shaderSpectrum("T"), shaderDisplace("B"), shaderNormalMap("N")),
         "double_sided_thin(diffuse,diffuse)", "1T2345BN"},
        {"translucent order roughness, absorption, bump, normal map",
         new Translucent(shaderScalar("R"), glasstest::glassMedium(1.5f), shaderSpectrum("A"),
                         shaderDisplace("B"), nullptr, nullptr, nullptr, shaderNormalMap("N"), 0,
                         MaterialCommonSettings()),
         "translucent", "RABN"},
        {"constant translucent",
         new Translucent(s, glasstest::glassMedium(1.5f), nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, 0, MaterialCommonSettings()),
         "translucent", ""},
        {"diffuse transmitter",
         new DiffuseTransmitter(shaderSpectrum("A"), shaderDisplace("B"), nullptr, nullptr, nullptr,
                                shaderNormalMap("N"), 0, nullptr, MaterialCommonSettings()),
         "diffuse_transmitter", "ABN"},
        {"specular order absorption, bump, normal map",
         new Specular(true, glasstest::glassMedium(1.5f), shaderSpectrum("A"), shaderDisplace("B"),
                      nullptr, nullptr, nullptr, shaderNormalMap("N"), 0, nullptr, nullptr, nullptr,
                      MaterialCommonSettings()),
         "specular", "ABN"},
        {"arch glass with shader maps",
         new ArchGlass(glasstest::glassMedium(1.5f), nullptr, shaderDisplace("B"), nullptr, nullptr,
                       nullptr, shaderNormalMap("N"), 0, false, MaterialCommonSettings()),
         "arch_glass", "BN"},
        {"null", null(), "null", ""},
    };
    // The digest for the '@' placeholder takes slot 0, which shifts the digest of case i to slot i
    // + 1. Cases with an empty text are sent along as well, though their digest is not used,
    // because leaving them out would break this numbering.
    std::vector<std::string> texts = {"X"};
    for (const NameCase& nc : cases)
        texts.push_back(nc.hashed_text);
    const std::vector<std::string> digests = pythonDigests(texts);
    // Must be fatal: the loop below reads digests[i + 1] without a check, and a failed script run
    // could have left the vector short.
    ASSERT_EQ(digests.size(), texts.size());
    for (size_t i = 0; i < cases.size(); ++i)
    {
        // For the shader-driven coating this builds coating(diffuse_nonbasic_ plus the digest of
        // "X", a closing bracket, then _nonbasic_ plus the digest of "ARTFBN". The child's text is
        // not part of the outer digest; a composite distinguishes its children through their names
        // inside the brackets.
        std::string expected = cases[i].stem;
        const size_t at = expected.find('@');
        if (at != std::string::npos)
            expected.replace(at, 1, digests[0]);
        if (!cases[i].hashed_text.empty())
            expected += "_nonbasic_" + digests[i + 1];
        EXPECT_EQ(cases[i].material->getUniqueGPUName(), expected) << cases[i].what;
    }
}

// The first pair has no digest at all. The second has one because of the shader albedo, which
// shows that a constant sigma stays out of the hash and is not merely hidden by a missing suffix.
TEST(MaterialGPUInfoTest, ConstantValuesDoNotChangeTheName)
{
    EXPECT_EQ(diffuse(constantSpectrum(0.2f))->getUniqueGPUName(),
              diffuse(constantSpectrum(0.7f))->getUniqueGPUName());
    EXPECT_EQ(orenNayar(shaderSpectrum("A"), constantScalar(0.1f))->getUniqueGPUName(),
              orenNayar(shaderSpectrum("A"), constantScalar(0.9f))->getUniqueGPUName());
    // Different shader texts are different code.
    EXPECT_NE(diffuse(shaderSpectrum("A"))->getUniqueGPUName(),
              diffuse(shaderSpectrum("B"))->getUniqueGPUName());
}

TEST(MaterialGPUInfoTest, ClassesWithoutAGPUFormRefuseWithTheirName)
{
    try
    {
        std::vector<RefPtr<Sorrel::SourceBuffer>> buffers;
        MaterialCodeGenSettings settings;
        // The children are harmless on purpose: a null material with a constant weight, so the
        // refusal comes from the sum itself.
        RefPtr<Material> sum = new SumMaterial({null()}, {constantScalar(1.f)});
        sum->emitSorrelCode(settings, "m", buffers);
        // Reached only if the call above returns. FAIL leaves the test function by returning, so
        // it does not land in the handler below; an exception of an unrelated type would pass the
        // handler by and be reported by the test framework.
        FAIL() << "no exception";
    }
    catch (const MaterialExcep& e)
    {
        EXPECT_EQ(e.what(), "GPU/OpenCL support not implemented yet for this type of material: "
                            "SumMaterial");
    }
}

// Both maps hold sets because several materials may record under one key. The float sets are
// compared exactly, which works as the same float literals are passed in and expected back.
typedef std::map<std::string, std::set<int32_t>> Kinds;
typedef std::map<std::string, std::set<float>> Values;

TEST(MaterialGPUInfoTest, ParameterInfoFollowsTheRulesAndRecursesIntoChildren)
{
    // A coating over a coating over a shader-driven diffuse with a texture bump: the keys of
    // the inner materials take "_substrate" once per level.
    MaterialParameterInfo info;
    // The outer coating has no absorption, a constant roughness of 0.25 and a texture thickness;
    // the inner one has a constant absorption and otherwise the factory defaults. So m has no
    // absorption key and using_absorption 0, while m_substrate has the key and using_absorption 1.
    coating(coating(diffuse(shaderSpectrum("A"), textureDisplace("b")), constantSpectrum(0.5f)),
            nullptr, constantScalar(0.25f), textureScalar("t"), constantScalar(1.f))
        ->collectParameterInfo(info, "m");
    const Kinds kinds = {
        {"m::roughness", {0}},
        {"m::thickness", {1}},
        {"m::fresnel_scale", {0}},
        {"m::interference", {0}},
        {"m::using_absorption", {0}},
        {"m_substrate::absorption", {0}},
        {"m_substrate::roughness", {0}},
        {"m_substrate::thickness", {0}},
        {"m_substrate::fresnel_scale", {0}},
        {"m_substrate::interference", {0}},
        {"m_substrate::using_absorption", {1}},
        {"m_substrate_substrate::albedo", {2}},
        {"m_substrate_substrate::bump", {1}},
    };
    // Only constant scalars and the index of refraction appear here. The texture thickness of the
    // outer coating is missing, and so is the inner absorption: a constant spectrum is recorded by
    // kind, not by value.
    const Values values = {
        {"m::roughness", {0.25f}},
        {"m::fresnel_scale", {1.f}},
        {"m::ior", {1.5f}},
        {"m_substrate::roughness", {0.3f}},
        {"m_substrate::thickness", {1e-6f}},
        {"m_substrate::fresnel_scale", {1.f}},
        {"m_substrate::ior", {1.5f}},
    };
    // Comparing whole maps also catches entries that should not exist, such as a normal map key
    // for a material without one.
    EXPECT_EQ(info.kinds, kinds);
    EXPECT_EQ(info.constantValues, values);
}

TEST(MaterialGPUInfoTest, ParameterInfoOfBlendsSheetsAndPhong)
{
    MaterialParameterInfo info;
    // The blend adds "_a" and "_b" to the prefix, and the sheet adds "_front" to that for its
    // front face, giving p_b_front::albedo. The back face is a null material and leaves no key at
    // all.
    blend(orenNayar(constantSpectrum(0.5f), constantScalar(0.2f)),
          sheet(diffuse(constantSpectrum(0.5f)), null(),
                {constantScalar(0.1f), textureScalar("r"), constantScalar(0.3f),
                 constantScalar(0.4f), constantScalar(0.5f)},
                constantSpectrum(1.f), nullptr, shaderNormalMap("n")),
          constantDisplace(0.75), nullptr, nullptr, true)
        ->collectParameterInfo(info, "p");
    const Kinds kinds = {
        {"p::blend", {0}},
        {"p::step_blend", {1}},
        {"p_a::albedo", {0}},
        {"p_a::sigma", {0}},
        {"p_b::r_f", {0}},
        {"p_b::transmittance", {0}},
        {"p_b::front_roughness", {1}},
        {"p_b::back_roughness", {0}},
        {"p_b::front_fresnel_scale", {0}},
        {"p_b::back_fresnel_scale", {0}},
        {"p_b::normal_map", {1}},
        {"p_b_front::albedo", {0}},
    };
    // The front roughness is a texture and has no value here. The sheet's index of refraction is
    // not recorded either, unlike that of a coating.
    const Values values = {
        {"p::blend", {0.75f}},
        {"p_a::sigma", {0.2f}},
        {"p_b::r_f", {0.1f}},
        {"p_b::back_roughness", {0.3f}},
        {"p_b::front_fresnel_scale", {0.4f}},
        {"p_b::back_fresnel_scale", {0.5f}},
    };
    EXPECT_EQ(info.kinds, kinds);
    EXPECT_EQ(info.constantValues, values);

    // Two materials recorded under one prefix merge their sets.
    MaterialParameterInfo shared;
    phong(constantSpectrum(0.5f), nullptr, constantScalar(0.4f), constantScalar(1.f))
        ->collectParameterInfo(shared, "g");
    phong(textureSpectrum("a"), constantSpectrum(0.9f), textureScalar("r"), constantScalar(0.5f))
        ->collectParameterInfo(shared, "g");
    EXPECT_EQ(shared.kinds.at("g::albedo"), (std::set<int32_t>{0, 1}));
    EXPECT_EQ(shared.kinds.at("g::roughness"), (std::set<int32_t>{0, 1}));
    // Only the second material has this parameter, so the absence of it in the first adds nothing
    // to the set; the difference shows in use_spec_refl instead.
    EXPECT_EQ(shared.kinds.at("g::specular_reflectivity"), (std::set<int32_t>{0}));
    EXPECT_EQ(shared.kinds.at("g::is_roughness_constant"), (std::set<int32_t>{0, 1}));
    EXPECT_EQ(shared.kinds.at("g::use_spec_refl"), (std::set<int32_t>{0, 1}));
    EXPECT_EQ(shared.kinds.at("g::use_nk_data"), (std::set<int32_t>{0}));
    EXPECT_EQ(shared.constantValues.at("g::fresnel_scale"), (std::set<float>{0.5f, 1.f}));
    EXPECT_EQ(shared.constantValues.at("g::ior"), (std::set<float>{1.5f}));
    // Only the constant roughness records its look-up values.
    EXPECT_EQ(shared.constantValues.at("g::constant_R").size(), 1u);
    EXPECT_EQ(shared.constantValues.count("g::ior_z"), 1u);
}

// A spectrum parameter with a chosen record; a textured one takes the next texture slot, as a
// texture member does.
class RecordSpectrum final : public SpectrumMatParameter
{
public:
    // The kind must agree with the record that getGPUData returns: 1 with a texture slot, 0
    // without.
    RecordSpectrum(float r_, float g_, float b_, bool textured_)
        : SpectrumMatParameter(textured_ ? 1 : 0, false), r(r_), g(g_), b(b_), textured(textured_)
    {
    }
    void evaluate(ThreadContext&, const FullHitInfo&, const Vec4f&, const Vec4f&,
                  const SpectralVector&, SpectralVector& out) const override
    {
        out = SpectralVector(0.5f);
    }
    bool isZero() const override { return false; }
    float luminance() const override { return 0.5f; }
    GPUSpectrumParamData getGPUData(GPUDataContext& context) const override
    {
        GPUSpectrumParamData d;
        if (textured)
        {
            // The slot is the size before the push, so the index has to be taken first. Starting
            // from an empty list, the first textured record gets 0 and the next gets 1, and the
            // blend case expects exactly these two numbers in its children.
            d.texture_index = static_cast<int32_t>(context.textures->size());
            context.textures->push_back(MaterialTexture());
        }
        d.r = r;
        d.g = g;
        d.b = b;
        return d;
    }
    float r, g, b;
    bool textured;
};

RefPtr<SpectrumMatParameter> record(float r, float g, float b, bool textured = false)
{
    return new RecordSpectrum(r, g, b, textured);
}

// The linear RGB of a uniform spectrum, as Python text.
std::string uniformRGB(float value)
{
    const Colour3f c = UniformSpectrum(value).toLinearRGB();
    char buf[128];
    // Nine significant digits are enough to identify a float, so Python reads the text and packs
    // it back to the same four bytes. Fewer digits could differ in the last bit and fail the byte
    // comparison.
    std::snprintf(buf, sizeof(buf), "%.9g, %.9g, %.9g", c.r, c.g, c.b);
    return buf;
}

// One row of the block table. The Python expression must evaluate to a bytes object, and
// textures_after is the length of the texture list after writing, starting from an empty one.
struct BlockCase
{
    const char* what;
    RefPtr<Material> material;
    std::string python; // the block, built with the helpers of the script's prelude
    size_t textures_after;
};

// Every block read back through Python's struct packing of the layouts: the common prefix
// (bump, normal map), then the class's fields; composites write their children's blocks first.
TEST(MaterialGPUInfoTest, DataBlocksAreThePackedLayouts)
{
    // The bump record takes 12 bytes and the normal map 16, so the prefix is 28 bytes; the 16-byte
    // colour record after it makes the 44 bytes of a diffuse block.
    const std::string prefix = "no_bump() + no_map()";
    const std::string diffuse_block = prefix + " + colour(0.25, 0.5, 0.75)";
    // In the blend case, the children write 44 bytes each, with texture slots 0 and 1 because they
    // share one list. The blend's own 28-byte prefix, 12-byte weight and 4-byte step flag follow,
    // 132 bytes in all. Most inputs are binary fractions such as 0.125, which floats hold exactly;
    // 0.3 and 1e-6 are rounded to the same float by struct.pack as by the C++ literal.
    const std::vector<BlockCase> cases = {
        {"null", null(), prefix, 0},
        {"diffuse, texture albedo", diffuse(record(0.25f, 0.5f, 0.75f, true)),
         prefix + " + colour(0.25, 0.5, 0.75, 0)", 1},
        {"diffuse, constant bump", diffuse(record(0.25f, 0.5f, 0.75f), constantDisplace(0.5)),
         "struct.pack('<iif', -1, 0, 0.5) + no_map() + colour(0.25, 0.5, 0.75)", 0},
        {"oren-nayar", orenNayar(record(0.25f, 0.5f, 0.75f), constantScalar(0.125f)),
         diffuse_block + " + scal(0.125)", 0},
        {"diffuse transmitter",
         new DiffuseTransmitter(record(0.5f, 0.25f, 1.f), nullptr, nullptr, nullptr, nullptr,
                                nullptr, 0, nullptr, MaterialCommonSettings()),
         prefix + " + colour(0.5, 0.25, 1.0)", 0},
        {"translucent",
         new Translucent(constantScalar(0.25f), glasstest::glassMedium(1.5f),
                         record(0.5f, 0.25f, 1.f), nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                         MaterialCommonSettings()),
         prefix + " + colour(0.5, 0.25, 1.0) + f(1.5) + scal(0.25)", 0},
        {"translucent without absorption: a uniform 1",
         new Translucent(constantScalar(0.25f), glasstest::glassMedium(1.5f), nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, 0, MaterialCommonSettings()),
         prefix + " + colour(" + uniformRGB(1.f) + ") + f(1.5) + scal(0.25)", 0},
        {"specular",
         new Specular(true, glasstest::glassMedium(1.25f, 0.f, 0.0625f), record(0.5f, 0.25f, 1.f),
                      nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                      MaterialCommonSettings()),
         prefix + " + colour(0.5, 0.25, 1.0) + f(1.25) + f(0.0625) + i(1)", 0},
        {"mirror without absorption",
         new Specular(false, glasstest::glassMedium(1.5f), nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, 0, nullptr, nullptr, nullptr, MaterialCommonSettings()),
         prefix + " + colour(" + uniformRGB(1.f) + ") + f(1.5) + f(0.0) + i(0)", 0},
        {"arch glass: the medium's constant absorption",
         new ArchGlass(glasstest::glassMedium(1.5f, 2.f), nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, 0, true, MaterialCommonSettings()),
         prefix + " + i(1) + f(1.5) + colour(" + uniformRGB(2.f) + ")", 0},
        {"blend of two 44-byte blocks, children first",
         blend(diffuse(record(0.25f, 0.5f, 0.75f, true)), diffuse(record(0.25f, 0.5f, 0.75f, true)),
               constantDisplace(0.75), nullptr, nullptr, true),
         prefix + " + colour(0.25, 0.5, 0.75, 0) + " + prefix + " + colour(0.25, 0.5, 0.75, 1) + " +
             prefix + " + struct.pack('<iif', -1, 0, 0.75) + i(1)",
         2},
        {"coating",
         coating(diffuse(record(0.25f, 0.5f, 0.75f)), record(0.5f, 0.25f, 1.f, true),
                 constantScalar(0.25f), constantScalar(0.5f), constantScalar(1.f)),
         diffuse_block + " + " + prefix +
             " + f(1.5) + i(1) + scal(1.0) + scal(0.25) + colour(0.5, 0.25, 1.0, 0) + i(0) + "
             "scal(0.5)",
         1},
        {"nested coatings without absorption: the innermost block first",
         coating(coating(diffuse(record(0.25f, 0.5f, 0.75f)))),
         diffuse_block + " + (" + prefix +
             " + f(1.5) + i(0) + scal(1.0) + scal(0.3) + colour(0, 0, 0) + i(0) + scal(1e-6)) * 2",
         0},
        {"double-sided thin over 44 + 44",
         sheet(diffuse(record(0.25f, 0.5f, 0.75f)), diffuse(record(0.25f, 0.5f, 0.75f)),
               {constantScalar(0.25f), constantScalar(0.5f), constantScalar(0.75f),
                constantScalar(1.f), constantScalar(0.125f)},
               record(0.5f, 0.25f, 1.f)),
         diffuse_block + " + " + diffuse_block + " + " + prefix +
             " + scal(0.25) + colour(0.5, 0.25, 1.0) + scal(0.5) + scal(0.75) + scal(1.0) + "
             "scal(0.125) + f(1.5)",
         0},
    };
    // The '<' in the formats means little-endian without padding, so the sizes simply add up. A
    // colour record starts with its texture index, and the default of -1 stands for no texture.
    std::string script = "import struct\n"
                         "def no_bump(): return struct.pack('<iif', -1, 0, 0.0)\n"
                         "def no_map(): return struct.pack('<ifff', -1, 0.0, 0.0, 0.0)\n"
                         "def scal(v): return struct.pack('<iif', -1, 0, v)\n"
                         "def colour(r, g, b, t=-1): return struct.pack('<ifff', t, r, g, b)\n"
                         "def f(v): return struct.pack('<f', v)\n"
                         "def i(v): return struct.pack('<i', v)\n";
    // The outer brackets make .hex() apply to the whole sum instead of its last term. One line is
    // printed per case, in table order, and the loop below depends on that.
    for (const BlockCase& c : cases)
        script += "print((" + c.python + ").hex())\n";
    ExternalTool::ScratchDir dir;
    const ExternalTool::Result r =
        ExternalTool::run("/usr/bin/python3 '" + dir.write("blocks.py", script) + "'");
    // Checked before any line is read: an error in a single expression stops the script and would
    // leave later cases without their expected line.
    ASSERT_EQ(0, r.exit_status) << r.output;
    std::istringstream expected(r.output);
    for (const BlockCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh list for each case lets its texture slots count from 0, whatever the earlier
        // cases have added.
        std::vector<MaterialTexture> textures;
        BufferOutStream out;
        c.material->writeGPUData(out, textures);
        // The announced size has to match the bytes really written, children included.
        EXPECT_EQ(out.buf.size(), static_cast<size_t>(c.material->getGPUDataSize()));
        std::string line;
        // The line is read whether or not the size check passed, which keeps the output in step
        // with the cases. If the script printed too little, the line is empty and the comparison
        // fails.
        std::getline(expected, line);
        // Compared as hex text, so a failure prints both blocks readably and the wrong field can
        // be found by its offset, two digits per byte.
        EXPECT_EQ(hexOf(std::string(out.buf.begin(), out.buf.end())), line);
        EXPECT_EQ(textures.size(), c.textures_after);
    }
}

TEST(MaterialGPUInfoTest, BlockSizesOfTheComposites)
{
    const RefPtr<Material> d = diffuse(constantSpectrum(0.5f));
    EXPECT_EQ(d->getGPUDataSize(), 44);
    EXPECT_EQ(null()->getGPUDataSize(), 28);
    // Two children of 44 bytes plus 44 of the blend's own: the 28-byte prefix, the 12-byte weight
    // and the step flag. The same diffuse is passed twice and is counted twice.
    EXPECT_EQ(blend(d, d, constantDisplace(0.5))->getGPUDataSize(), 132);
    // The sheet adds 108 bytes to its two faces: prefix 28, five scalar records of 12,
    // transmittance 16 and the index of refraction 4. With 88 for the faces that makes 196.
    EXPECT_EQ(sheet(d, d,
                    {constantScalar(0.5f), constantScalar(0.5f), constantScalar(0.5f),
                     constantScalar(0.5f), constantScalar(0.5f)},
                    constantSpectrum(1.f))
                  ->getGPUDataSize(),
              196);
    // Each coating adds 92 bytes: prefix 28, three scalar records of 12, absorption 16, and three
    // 4-byte fields. The absorption record is present even when the coating has none, so the size
    // does not depend on it.
    EXPECT_EQ(coating(coating(d))->getGPUDataSize(), 44 + 92 + 92);
    // Sizes add up through unlike children as well: 136 for the coated diffuse, 28 for the null
    // material and 44 for the blend, 208 in total.
    EXPECT_EQ(blend(coating(d), null(), constantDisplace(0.5))->getGPUDataSize(),
              44 + 92 + 28 + 44);
}

// Phong's 916 bytes: the records, its settings, and 100 (n, k) pairs from byte 116 (zeros
// without a data set).
TEST(MaterialGPUInfoTest, PhongBlockHoldsItsSettingsAndTheNKPairs)
{
    const RefPtr<Material> m =
        phong(record(0.25f, 0.5f, 0.75f), nullptr, constantScalar(0.5f), constantScalar(0.75f));
    std::vector<MaterialTexture> textures;
    BufferOutStream out;
    m->writeGPUData(out, textures);
    // Fatal, because the readers below index the buffer at fixed offsets and do no bounds check of
    // their own.
    ASSERT_EQ(out.buf.size(), 916u);
    ASSERT_EQ(m->getGPUDataSize(), 916);
    auto floatAt = [&](size_t offset)
    {
        float v;
        // Copying the bytes avoids reading a float through a pointer into a byte buffer, which
        // would break the aliasing rules and might be misaligned.
        std::memcpy(&v, &out.buf[offset], 4);
        return v;
    };
    auto intAt = [&](size_t offset)
    {
        int32_t v;
        std::memcpy(&v, &out.buf[offset], 4);
        return v;
    };
    // The first three records start at 0, 12 and 28: bump, normal map and roughness. Each begins
    // with a texture index, and -1 is expected as none of them has a texture.
    EXPECT_EQ(intAt(0), -1);
    EXPECT_EQ(intAt(12), -1);
    EXPECT_EQ(intAt(28), -1);
    // A scalar record keeps its value 8 bytes in, after two integers, so the roughness record at
    // 28 has it at 36 and the Fresnel scale record at 40 has it at 48.
    EXPECT_EQ(floatAt(36), 0.5f);  // roughness
    EXPECT_EQ(floatAt(48), 0.75f); // fresnel scale
    EXPECT_EQ(intAt(52), -1);      // no specular reflectivity
    // The albedo record starts at 68 with its texture index, so red is at 72 and blue at 80.
    EXPECT_EQ(floatAt(72), 0.25f); // albedo
    EXPECT_EQ(floatAt(80), 0.75f);
    EXPECT_EQ(floatAt(84), 1.5f); // ior
    // The cast is valid because the phong factory creates a Phong. The expected value is taken
    // from the object itself, so this checks where the number is stored and not how it is derived.
    EXPECT_EQ(floatAt(88), static_cast<const Phong&>(*m).iorCoordinate());
    EXPECT_EQ(intAt(92), 1);     // constant roughness
    EXPECT_GT(floatAt(96), 0.f); // its look-up values
    EXPECT_EQ(intAt(108), 0);    // use_spec_refl
    EXPECT_EQ(intAt(112), 0);    // use_nk_data
    // The range is 800 bytes, 100 pairs of two floats. Comparing as integers demands all-zero
    // bits, and the fatal form stops at the first bad offset instead of reporting up to 200 of
    // them.
    for (size_t o = 116; o < 916; o += 4)
        ASSERT_EQ(intAt(o), 0) << o;
}

} // namespace
