/*
 * Pins down the behaviour of material parameters and of the rotations, generators, spectra and
 * texture records they are built from. The clone tests use pointers and reference counts to show
 * what a copy shares: texture parameters share their generator with their clone, while shader
 * parameters get a new ShaderInfo. The counting tests run parameters over one TextureUseMap, keyed
 * by path, and then check the map's growth, order and key comparison. The last group sends a
 * SceneNodeOperation through process, which appends to its dependencies, rewrites paths through
 * its pathMap or does nothing, depending on the code.
 */
#include "api/materials/DisplacementParam.h"
#include "api/scene/PathMap.h"
#include "api/scene/Rotation.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/materials/ShaderInfo.h"
#include "api/materials/Spectrum.h"
#include "api/materials/TexCoordGenerator.h"
#include "api/materials/Texture.h"
#include "api/materials/TextureUseMap.h"
#include "api/materials/Vec3Param.h"
#include "api/host/VestraException.h"
#include "api/materials/VolumeParam.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/materials/WavelengthIndependentParam.h"
#include "tests/api/materials/ParamFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{

using namespace Vestra;
using ApiTest::makeShaderInfo;
using ApiTest::makeTexture;
using ApiTest::makeUV;

// Converts to standard strings so that a whole list can be compared with a literal in one
// expectation.
std::vector<std::string> deps(const SceneNodeOperation& op)
{
    std::vector<std::string> out;
    for (const String& s : op.dependencies)
        out.push_back(s.toStdString());
    return out;
}

// ---- type codes ----

TEST(ParamTypeTest, EveryVariantReportsItsCode)
{
    Texture t;
    // One empty shader info serves all the shader variants below; their codes do not depend on its
    // content.
    Reference<ShaderInfo> si = makeShaderInfo({}, {}, {}, "");
    const double c3[3] = {0, 0, 0};
    Vector<double> none;
    // Just two integers per case are stored, so the temporary objects may go as soon as getType
    // has returned. Codes start at 0 in each family. The shader variant is 1 for the wavelength,
    // displacement and volume parameters but 0 for Vec3Param, so a code must not be carried from
    // one family to another.
    const struct
    {
        int32_t got;
        int32_t expected;
    } cases[] = {
        {UVTexCoordGenerator().getType(), 0},
        {SphericalTexCoordGenerator(Reference<Rotation>()).getType(), 1},
        {SphericalEnvTexCoordGenerator(Reference<Rotation>()).getType(), 2},
        {MatrixRotation().getType(), 0},
        {AxisRotation(0, 0, 1, 0).getType(), 1},
        {RealShaderParam("a", "", 0, 1, 0).getType(), 0},
        {IntShaderParam("a", "", 0, 1, 0).getType(), 1},
        {Colour3ShaderParam("a", "", c3).getType(), 2},
        {BlackBodySpectrum(1, 1).getType(), 0},
        {PeakSpectrum(1, 1, 1, 1).getType(), 1},
        {RGBSpectrum(1, 1, 1, 1).getType(), 2},
        {RegularSpectrum(1, 1, none).getType(), 3},
        {UniformSpectrum(1).getType(), 4},
        {ConstantWavelengthDependentParam(Reference<Spectrum>()).getType(), 0},
        {ShaderWavelengthDependentParam(si).getType(), 1},
        {TextureWavelengthDependentParam().getType(), 2},
        {ConstantWavelengthIndependentParam(0).getType(), 0},
        {ShaderWavelengthIndependentParam(si).getType(), 1},
        {TextureWavelengthIndependentParam().getType(), 2},
        {ConstantDisplacementParam(0).getType(), 0},
        {ShaderDisplacementParam(si).getType(), 1},
        {TextureDisplacementParam().getType(), 2},
        {ShaderVec3Param(si).getType(), 0},
        {TextureVec3Param().getType(), 1},
        {ConstantVolumeParam(Reference<Spectrum>()).getType(), 0},
        {ShaderVolumeParam(si, false).getType(), 1},
        {VoxelVolumeParam("", false).getType(), 2},
    };
    int i = 0;
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected) << "case " << i++;
}

// ---- rotations ----

TEST(RotationTest, IsIdentityComparesExactly)
{
    // NaN is unequal to everything, itself included, so a NaN matrix entry or angle rules out
    // identity. Negative zero equals zero and passes.
    const double nan = std::nan("");
    // There is no tolerance: 1e-300 is enough to make a matrix or an angle count as a rotation.
    // For an axis rotation the angle alone decides, so a zero or even NaN axis with angle 0 is
    // still the identity.
    const struct
    {
        const char* label;
        Reference<Rotation> r;
        bool identity;
    } cases[] = {
        {"default matrix", Reference<Rotation>(new MatrixRotation()), true},
        {"negative zeros", Reference<Rotation>(new MatrixRotation(1, -0.0, 0, 0, 1, -0.0, 0, 0, 1)),
         true},
        {"tiny off-diagonal",
         Reference<Rotation>(new MatrixRotation(1, 1e-300, 0, 0, 1, 0, 0, 0, 1)), false},
        {"NaN in matrix", Reference<Rotation>(new MatrixRotation(1, 0, 0, 0, 1, 0, 0, 0, nan)),
         false},
        {"zero axis, zero angle", Reference<Rotation>(new AxisRotation(0, 0, 0, 0)), true},
        {"negative zero angle", Reference<Rotation>(new AxisRotation(1, 0, 0, -0.0)), true},
        {"tiny angle", Reference<Rotation>(new AxisRotation(0, 0, 1, 1e-300)), false},
        {"NaN angle", Reference<Rotation>(new AxisRotation(0, 0, 1, nan)), false},
        {"NaN axis, zero angle", Reference<Rotation>(new AxisRotation(nan, 0, 1, 0)), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.r->isIdentity(), c.identity) << c.label;
}

TEST(RotationTest, ClonesAreNewObjectsWithEqualFields)
{
    // Nine different values, entry i holding i + 1, so a swapped or skipped entry shows up.
    MatrixRotation m(1, 2, 3, 4, 5, 6, 7, 8, 9);
    Reference<Rotation> mc = m.clone();
    ASSERT_EQ(mc->getType(), 0);
    EXPECT_NE(mc.getPointer(), &m);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(static_cast<MatrixRotation&>(*mc).matrix[i], i + 1.0);
    // The clone belongs to the returned reference alone; nothing else holds on to it.
    EXPECT_EQ(mc->getRefCount(), 1);

    // The axis is not of unit length (about 2.29), and the expectations show that it is stored and
    // cloned as given, without being normalised.
    AxisRotation a(0.5, -1, 2, 0.25);
    Reference<Rotation> ac = a.clone();
    ASSERT_EQ(ac->getType(), 1);
    const AxisRotation& ax = static_cast<AxisRotation&>(*ac);
    EXPECT_EQ(ax.axis[0], 0.5);
    EXPECT_EQ(ax.axis[1], -1);
    EXPECT_EQ(ax.axis[2], 2);
    EXPECT_EQ(ax.angle, 0.25);

    // The braces matter: with empty parentheses this line would declare a function. The null
    // rotation has to come through the clone as null.
    SphericalEnvTexCoordGenerator without(Reference<Rotation>{});
    Reference<TexCoordGenerator> wc = without.clone();
    EXPECT_EQ(wc->getType(), 2);
    EXPECT_TRUE(static_cast<SphericalEnvTexCoordGenerator&>(*wc).rotation.isNull());

    // The first four arguments fill the matrix and the last two the translation, hence matrix[3]
    // is 5 and translation[1] is 7.
    Reference<TexCoordGenerator> uv = makeUV(2, 3, 4, 5, 6, 7);
    Reference<TexCoordGenerator> uvc = uv->clone();
    EXPECT_NE(uvc.getPointer(), uv.getPointer());
    EXPECT_EQ(static_cast<UVTexCoordGenerator&>(*uvc).matrix[3], 5);
    EXPECT_EQ(static_cast<UVTexCoordGenerator&>(*uvc).translation[1], 7);
}

// ---- texture records ----

TEST(TextureTest, DefaultsAsDocumented)
{
    Texture t;
    EXPECT_TRUE(t.path.empty());
    EXPECT_EQ(t.a, 0);
    EXPECT_EQ(t.b, 1.0);
    EXPECT_EQ(t.c, 0);
    EXPECT_EQ(t.uv_set_index, 0);
    // The exponent already holds 2.2 while exponent_set is false, so the value alone does not tell
    // whether the flag was raised.
    EXPECT_EQ(t.exponent, 2.2);
    EXPECT_FALSE(t.exponent_set);
    EXPECT_TRUE(t.tex_coord_generation.isNull());
    EXPECT_FALSE(t.smooth);
}

TEST(TextureTest, CopyClonesTheGeneratorAndAssignmentSharesIt)
{
    Texture src = makeTexture("a.png", makeUV(2, 0, 0, 2, 0.5, 0));
    src.a = 0.1;
    src.uv_set_index = 3;
    src.exponent_set = true;
    src.smooth = true;
    // A raw pointer is not counted, so the reference counts checked below reflect just the
    // textures that hold the generator.
    TexCoordGenerator* gen = src.tex_coord_generation.getPointer();

    // Copy construction clones the generator: the copy has another object with the same
    // translation, and the count of the original stays at 1.
    Texture copy(src);
    EXPECT_NE(copy.tex_coord_generation.getPointer(), gen);
    ASSERT_TRUE(copy.tex_coord_generation.nonNull());
    EXPECT_EQ(copy.tex_coord_generation->getType(), 0);
    EXPECT_EQ(static_cast<UVTexCoordGenerator&>(*copy.tex_coord_generation).translation[0], 0.5);
    EXPECT_EQ(copy.path, String("a.png"));
    EXPECT_EQ(copy.a, 0.1);
    EXPECT_EQ(copy.uv_set_index, 3);
    EXPECT_TRUE(copy.exponent_set);
    EXPECT_TRUE(copy.smooth);
    EXPECT_EQ(gen->getRefCount(), 1);

    Texture assigned;
    // Assignment takes over the reference instead, raising the count to 2. A later change to the
    // generator through either texture is then seen by both, so copying and assigning are not
    // interchangeable here.
    assigned = src;
    EXPECT_EQ(assigned.tex_coord_generation.getPointer(), gen);
    EXPECT_EQ(gen->getRefCount(), 2);
    EXPECT_EQ(assigned.path, String("a.png"));

    // A texture without a generator must copy to one without a generator, with no attempt to clone
    // a null.
    Texture bare = makeTexture("b.png");
    Texture bare_copy(bare);
    EXPECT_TRUE(bare_copy.tex_coord_generation.isNull());
}

// ---- clones of parameters ----

template <class P> Texture& textureOf(P& p)
{
    return p.texture;
}

TEST(ParamCloneTest, TextureParamClonesShareTheGenerator)
{
    // Each function builds one kind of texture parameter around the given generator, clones it,
    // and returns the generator pointers of the original and of the clone. The expected sharing
    // matches assignment of a Texture; copy construction would have given the clone a generator of
    // its own.
    const std::function<std::pair<TexCoordGenerator*, TexCoordGenerator*>(
        Reference<TexCoordGenerator>)>
        variants[] = {
            [](Reference<TexCoordGenerator> g)
            {
                TextureWavelengthDependentParam p;
                p.texture = makeTexture("x.png", g);
                p.texture.b = 3;
                Reference<WavelengthDependentParam> c = p.clone();
                // This refers into the clone, so it is valid only while c is alive; the pointers
                // are therefore taken before the function returns.
                auto& ct = static_cast<TextureWavelengthDependentParam&>(*c).texture;
                EXPECT_EQ(ct.b, 3);
                EXPECT_EQ(ct.path, String("x.png"));
                EXPECT_EQ(g->getRefCount(), 4); // g, p, the clone and this lambda's argument copy
                return std::make_pair(p.texture.tex_coord_generation.getPointer(),
                                      ct.tex_coord_generation.getPointer());
            },
            [](Reference<TexCoordGenerator> g)
            {
                TextureWavelengthIndependentParam p;
                p.texture = makeTexture("x.png", g);
                Reference<WavelengthIndependentParam> c = p.clone();
                return std::make_pair(p.texture.tex_coord_generation.getPointer(),
                                      static_cast<TextureWavelengthIndependentParam&>(*c)
                                          .texture.tex_coord_generation.getPointer());
            },
            [](Reference<TexCoordGenerator> g)
            {
                TextureDisplacementParam p;
                p.texture = makeTexture("x.png", g);
                Reference<DisplacementParam> c = p.clone();
                return std::make_pair(p.texture.tex_coord_generation.getPointer(),
                                      static_cast<TextureDisplacementParam&>(*c)
                                          .texture.tex_coord_generation.getPointer());
            },
            [](Reference<TexCoordGenerator> g)
            {
                TextureVec3Param p;
                p.texture = makeTexture("x.png", g);
                Reference<Vec3Param> c = p.clone();
                return std::make_pair(
                    p.texture.tex_coord_generation.getPointer(),
                    static_cast<TextureVec3Param&>(*c).texture.tex_coord_generation.getPointer());
            },
        };
    int i = 0;
    for (const auto& v : variants)
    {
        // A new generator per variant starts the count at 1, so a leak in one variant cannot
        // disturb the next.
        Reference<TexCoordGenerator> g = makeUV(1, 0, 0, 1, 0.5, 0);
        const auto ptrs = v(g);
        // The parameter and its clone are already destroyed at this point. The returned pointers
        // can still be compared because g keeps the generator alive.
        EXPECT_EQ(ptrs.first, g.getPointer()) << i;
        EXPECT_EQ(ptrs.second, g.getPointer()) << i;
        EXPECT_EQ(g->getRefCount(), 1) << i; // every holder released
        ++i;
    }
}

// The clone's shader info is new, with new parameter objects of equal fields and texture
// records with their own generators.
void expectIndependentCopy(const ShaderInfo& src, const ShaderInfo& copy)
{
    EXPECT_NE(&src, &copy);
    // The sizes are asserted before the loops index both lists. A failed assert leaves just this
    // helper; the calling test carries on.
    ASSERT_EQ(copy.params.size(), src.params.size());
    for (size_t i = 0; i < src.params.size(); ++i)
    {
        EXPECT_NE(copy.params[i].getPointer(), src.params[i].getPointer());
        EXPECT_EQ(copy.params[i]->name, src.params[i]->name);
        EXPECT_EQ(copy.params[i]->getType(), src.params[i]->getType());
    }
    ASSERT_EQ(copy.includes.size(), src.includes.size());
    for (size_t i = 0; i < src.includes.size(); ++i)
        EXPECT_EQ(copy.includes[i], src.includes[i]);
    ASSERT_EQ(copy.textures.size(), src.textures.size());
    for (size_t i = 0; i < src.textures.size(); ++i)
    {
        EXPECT_EQ(copy.textures[i].path, src.textures[i].path);
        // Two null generators would compare equal and fail here, so each source texture passed to
        // this helper needs a generator.
        EXPECT_NE(copy.textures[i].tex_coord_generation.getPointer(),
                  src.textures[i].tex_coord_generation.getPointer());
    }
    EXPECT_EQ(copy.shader, src.shader);
}

TEST(ParamCloneTest, ShaderParamClonesBuildANewShaderInfo)
{
    const double c3[3] = {1, 2, 3};
    // Two parameters, one include and one texture with a generator, so each loop of the helper
    // runs at least once.
    Reference<ShaderInfo> si =
        makeShaderInfo({ApiTest::realParam("k", 0, 1, 0.5),
                        Reference<ShaderParam>(new Colour3ShaderParam("c", "d", c3))},
                       {"a.vsl"}, {makeTexture("t.png", makeUV(1, 0, 0, 1, 1, 1))}, "text");

    ShaderWavelengthDependentParam wdp(si);
    // The temporary clone lives until the end of the full expression, which keeps its shader_info
    // valid for the whole call.
    expectIndependentCopy(*si,
                          *static_cast<ShaderWavelengthDependentParam&>(*wdp.clone()).shader_info);
    ShaderWavelengthIndependentParam wip(si);
    expectIndependentCopy(
        *si, *static_cast<ShaderWavelengthIndependentParam&>(*wip.clone()).shader_info);
    ShaderDisplacementParam dp(si);
    expectIndependentCopy(*si, *static_cast<ShaderDisplacementParam&>(*dp.clone()).shader_info);
    ShaderVec3Param vp(si);
    expectIndependentCopy(*si, *static_cast<ShaderVec3Param&>(*vp.clone()).shader_info);
    // Constructing a parameter shares the given ShaderInfo, giving 1 + 4 = 5. A clone that had
    // kept it, or a parameter that had copied it, would change the sum.
    EXPECT_EQ(si->getRefCount(), 5); // si and the four parameters; the clones are gone
}

TEST(ParamCloneTest, ShaderInfosNeverShareParameterObjects)
{
    Vector<Reference<ShaderParam>> params;
    params.push_back(ApiTest::realParam("k", 0, 1, 0.5));
    // The constructor makes its own copies of the parameter objects, so two infos built from one
    // vector can have their values changed independently.
    ShaderInfo a(params, Vector<String>(), Vector<Texture>(), "");
    ShaderInfo b(params, Vector<String>(), Vector<Texture>(), "");
    EXPECT_NE(a.params[0].getPointer(), params[0].getPointer());
    EXPECT_NE(a.params[0].getPointer(), b.params[0].getPointer());
    const RealShaderParam& ra = static_cast<RealShaderParam&>(*a.params[0]);
    EXPECT_EQ(ra.name, String("k"));
    EXPECT_EQ(ra.max, 1);
    EXPECT_EQ(ra.value, 0.5);
    // Just the vector still holds the original, which confirms that neither info kept a reference
    // to it.
    EXPECT_EQ(params[0]->getRefCount(), 1);
}

TEST(ParamCloneTest, ConstantClonesCopyTheirValue)
{
    Reference<Spectrum> s(new UniformSpectrum(0.7));
    ConstantWavelengthDependentParam with(s);
    Reference<WavelengthDependentParam> wc = with.clone();
    // A constant parameter clones its spectrum as well: the pointer must differ from s while the
    // value stays 0.7. The clone in wc has to stay alive for as long as cs is used.
    const Spectrum* cs = static_cast<ConstantWavelengthDependentParam&>(*wc).spectrum.getPointer();
    ASSERT_NE(cs, nullptr);
    EXPECT_NE(cs, s.getPointer());
    EXPECT_EQ(static_cast<const UniformSpectrum*>(cs)->value, 0.7);

    // A null spectrum is allowed and stays null in the clone.
    ConstantWavelengthDependentParam without{Reference<Spectrum>()};
    EXPECT_TRUE(static_cast<ConstantWavelengthDependentParam&>(*without.clone()).spectrum.isNull());

    // The value is copied unchanged, so exact comparison of doubles is right here.
    EXPECT_EQ(static_cast<ConstantWavelengthIndependentParam&>(
                  *ConstantWavelengthIndependentParam(0.3).clone())
                  .value,
              0.3);
    EXPECT_EQ(static_cast<ConstantDisplacementParam&>(*ConstantDisplacementParam(-2).clone()).value,
              -2);
}

TEST(SpectrumTest, RegularCloneKeepsItsValuesAfterTheSourceGoes)
{
    // The values are 0, 0.5, 1, 1.5 and 2, all exact in binary, so they can be compared with ==
    // later.
    Vector<double> v;
    for (int i = 0; i < 5; ++i)
        v.push_back(i * 0.5);
    Reference<Spectrum> src(new RegularSpectrum(4e-7, 7e-7, v));
    Reference<Spectrum> copy = src->clone();
    const double* src_values = static_cast<RegularSpectrum&>(*src).values.data();
    // Drops the last reference and destroys the source. A clone that pointed into the source's
    // array would read freed memory in the checks below.
    src.setNull();
    const RegularSpectrum& r = static_cast<RegularSpectrum&>(*copy);
    EXPECT_NE(r.values.data(), src_values);
    ASSERT_EQ(r.values.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(r.values[i], i * 0.5);
    EXPECT_EQ(r.start_wavelength, 4e-7);
    EXPECT_EQ(r.end_wavelength, 7e-7);
}

// ---- counting texture uses ----

TEST(TextureUseCountTest, EachVariantAddsToItsCounter)
{
    TextureUseMap map;
    // a.png is listed twice and must count twice: uses are counted, not distinct textures per
    // shader.
    ShaderWavelengthDependentParam shader(makeShaderInfo(
        {}, {}, {makeTexture("a.png"), makeTexture("b.png"), makeTexture("a.png")}, ""));
    TextureDisplacementParam disp;
    disp.texture.path = "a.png";
    TextureWavelengthIndependentParam wip;
    wip.texture.path = "b.png";
    TextureWavelengthDependentParam wdp;
    wdp.texture.path = "c.png";
    TextureVec3Param v3;
    v3.texture.path = "c.png";
    // An empty path is not skipped; it gets an entry of its own under the empty key.
    ShaderVec3Param shader_v3(makeShaderInfo({}, {}, {makeTexture("")}, ""));
    ShaderWavelengthIndependentParam shader_wip(makeShaderInfo({}, {}, {makeTexture("b.png")}, ""));
    ShaderDisplacementParam shader_disp(makeShaderInfo({}, {}, {makeTexture("d.png")}, ""));

    // Textures of shader parameters count as colour uses whatever the parameter kind, even for
    // displacement. Of the plain texture parameters, displacement and wavelength independent ones
    // count as scalar, the other two as colour. So b.png gets 1 scalar use from wip and 2 colour
    // uses from shader and shader_wip.
    shader.countTextureUses(map);
    disp.countTextureUses(map);
    wip.countTextureUses(map);
    wdp.countTextureUses(map);
    v3.countTextureUses(map);
    shader_v3.countTextureUses(map);
    shader_wip.countTextureUses(map);
    shader_disp.countTextureUses(map);
    // Constant parameters have no texture and must add nothing, which the size of 5 below
    // confirms.
    ConstantWavelengthDependentParam(Reference<Spectrum>(new UniformSpectrum(1)))
        .countTextureUses(map);
    ConstantWavelengthIndependentParam(1).countTextureUses(map);
    ConstantDisplacementParam(1).countTextureUses(map);

    const struct
    {
        const char* path;
        int32_t scalar, colour;
    } expected[] = {{"a.png", 1, 2}, {"b.png", 1, 2}, {"c.png", 0, 2}, {"", 0, 1}, {"d.png", 0, 1}};
    // The size has to be checked before the loop, because indexing the map with an absent path
    // would add an entry.
    EXPECT_EQ(map.size(), 5u);
    for (const auto& e : expected)
    {
        const TextureUseCount& c = map[String(e.path)];
        EXPECT_EQ(c.scalar_uses, e.scalar) << e.path;
        EXPECT_EQ(c.colour_uses, e.colour) << e.path;
    }
}

TEST(TextureUseMapTest, GrowsAtNinePerBucketAndIteratesByBucket)
{
    TextureUseMap map;
    EXPECT_EQ(map.numBuckets(), 4u);
    for (int i = 1; i <= 80; ++i)
    {
        // Storing i as the count lets the iteration below tell which key an entry was made for.
        map[String("tex" + std::to_string(i) + ".png")].colour_uses = i;
        // The table doubles when the number of entries reaches nine per bucket: entry 36 = 4 * 9
        // takes it from 4 to 8 buckets, and entry 72 = 8 * 9 from 8 to 16. The next limit, 144, is
        // beyond the 80 entries used here.
        const size_t expected_buckets = i < 36 ? 4 : (i < 72 ? 8 : 16);
        ASSERT_EQ(map.numBuckets(), expected_buckets) << i;
    }
    EXPECT_EQ(map.size(), 80u);

    // Bucket index order, then insertion order within a bucket.
    std::vector<std::vector<int>> by_bucket(16);
    // Rebuilds the expected order from the final 16 buckets. Going through i in ascending order
    // gives insertion order within a bucket, so the comparison also requires that growing the
    // table keeps that order.
    for (int i = 1; i <= 80; ++i)
        by_bucket[hashPath(String("tex" + std::to_string(i) + ".png")) % 16].push_back(i);
    std::vector<int> expected_order, order;
    for (const auto& b : by_bucket)
        expected_order.insert(expected_order.end(), b.begin(), b.end());
    for (const TextureUseMap::Entry& e : map)
    {
        order.push_back(e.counts.colour_uses);
        EXPECT_EQ(e.path.toStdString(), "tex" + std::to_string(e.counts.colour_uses) + ".png");
    }
    EXPECT_EQ(order, expected_order);

    // Inserting a present key overwrites it.
    map.insert(String("tex5.png"), TextureUseCount{7, 9});
    EXPECT_EQ(map.size(), 80u);
    EXPECT_EQ(map[String("tex5.png")].scalar_uses, 7);
    EXPECT_EQ(map[String("tex5.png")].colour_uses, 9);
    map.insert(String("new.png"), TextureUseCount{1, 2});
    EXPECT_EQ(map.size(), 81u);
}

TEST(TextureUseMapTest, KeysCompareByLengthAndBytesAndHighBytesWork)
{
    TextureUseMap map;
    map[String("a")].scalar_uses = 1;
    // The explicit length makes this a two-byte key, the letter and a zero byte. A comparison that
    // stopped at the zero would merge it with "a" and leave 3 entries instead of 4.
    map[String("a\0", 2)].scalar_uses = 2;
    // Bytes above 127 are negative where char is signed, so hashing and bucket choice must cope
    // with them; the lookup below has to find this entry again.
    map[String("\xC3\xA9.png")].scalar_uses = 3;
    map[String("")].scalar_uses = 4;
    EXPECT_EQ(map.size(), 4u);
    EXPECT_EQ(map[String("a")].scalar_uses, 1);
    EXPECT_EQ(map[String("a\0", 2)].scalar_uses, 2);
    EXPECT_EQ(map[String("\xC3\xA9.png")].scalar_uses, 3);
    EXPECT_EQ(map[String("")].scalar_uses, 4);
    // Looking up an absent key through the brackets inserts it with zero counts, so this read
    // raises the size from 4 to 5.
    EXPECT_EQ(map[String("b")].scalar_uses, 0);
    EXPECT_EQ(map.size(), 5u);
}

// ---- node operations ----

TEST(ParamOperationTest, CollectDependenciesListsIncludesBeforeTextures)
{
    SceneNodeOperation op(SceneNodeOperation::CollectDependencies);
    // Collecting appends, so what is already in the list must stay in front.
    op.dependencies.push_back(String("earlier"));
    // Includes come before textures within one shader, each in list order. Empty paths are kept
    // and repeats are not removed, so the empty string appears three times in the result: from an
    // include, from a shader texture and from empty_tex.
    ShaderWavelengthDependentParam shader(
        makeShaderInfo({}, {"i1.vsl", "", "i2.vsl"}, {makeTexture("t1.png"), makeTexture("")}, ""));
    TextureDisplacementParam empty_tex; // empty path
    TextureVec3Param tex;
    tex.texture.path = "n.png";
    // A constant parameter has no path to report and leaves no gap in the list.
    ConstantWavelengthIndependentParam constant(1);
    ShaderDisplacementParam shader_disp(makeShaderInfo({}, {"d.vsl"}, {}, ""));

    shader.process(op);
    empty_tex.process(op);
    tex.process(op);
    constant.process(op);
    shader_disp.process(op);
    EXPECT_EQ(deps(op), (std::vector<std::string>{"earlier", "i1.vsl", "", "i2.vsl", "t1.png", "",
                                                  "", "n.png", "d.vsl"}));
}

TEST(ParamOperationTest, ReplacePathsRewritesIncludesThenTextures)
{
    SceneNodeOperation op(SceneNodeOperation::ReplacePaths);
    op.pathMap.insert(String("i.vsl"), String("/dl/1"));
    op.pathMap.insert(String("t.png"), String("/dl/2"));
    op.pathMap.insert(String("u.png"), String("/dl/3"));
    // The parameter shares this ShaderInfo, so the rewritten paths can be read back through si
    // after process has run.
    Reference<ShaderInfo> si = makeShaderInfo({}, {"i.vsl"}, {makeTexture("t.png")}, "");
    ShaderWavelengthIndependentParam shader(si);
    TextureWavelengthDependentParam tex;
    tex.texture.path = "u.png";
    shader.process(op);
    tex.process(op);
    EXPECT_EQ(si->includes[0], String("/dl/1"));
    EXPECT_EQ(si->textures[0].path, String("/dl/2"));
    EXPECT_EQ(tex.texture.path, String("/dl/3"));
}

TEST(ParamOperationTest, ReplacePathsThrowsForAPathWithoutMappingAndKeepsTheRest)
{
    SceneNodeOperation op(SceneNodeOperation::ReplacePaths);
    op.pathMap.insert(String("a.vsl"), String("/new/a"));
    op.pathMap.insert(String("c.png"), String("/new/c"));
    // a.vsl has a mapping and is rewritten, b.vsl has none and throws, so c.png is never reached
    // although it has a mapping.
    Reference<ShaderInfo> si = makeShaderInfo({}, {"a.vsl", "b.vsl"}, {makeTexture("c.png")}, "");
    ShaderVec3Param p(si);
    try
    {
        p.process(op);
        // Reached if process returns normally; without it a missing exception would go unnoticed.
        FAIL() << "no exception";
    }
    catch (const VestraException& e)
    {
        EXPECT_EQ(e.what(), "While updating dependencies: Missing mapping for old path 'b.vsl'.");
    }
    // Nothing is rolled back: the first include keeps its new path and the rest keep their old
    // ones. Code that catches the exception is left with a partly updated ShaderInfo.
    EXPECT_EQ(si->includes[0], String("/new/a"));
    EXPECT_EQ(si->includes[1], String("b.vsl"));
    EXPECT_EQ(si->textures[0].path, String("c.png"));

    // An empty path is looked up like any other.
    TextureWavelengthIndependentParam empty;
    try
    {
        empty.process(op);
        FAIL() << "no exception";
    }
    catch (const VestraException& e)
    {
        EXPECT_EQ(e.what(), "While updating dependencies: Missing mapping for old path ''.");
    }
    // The failed call left the path empty, so the same parameter can be processed again once the
    // mapping exists.
    op.pathMap.insert(String(""), String("/new/empty"));
    empty.process(op);
    EXPECT_EQ(empty.texture.path, String("/new/empty"));
}

TEST(ParamOperationTest, OtherOperationsChangeNothing)
{
    // Covers four further operation codes; path handling belongs to CollectDependencies and
    // ReplacePaths alone among the codes tested here.
    for (int32_t code : {SceneNodeOperation::LinkReferences, SceneNodeOperation::LoadDependencies,
                         SceneNodeOperation::ComputeBounds, SceneNodeOperation::OffsetUIDs})
    {
        // New objects in each round keep the codes independent. pathMap is left empty, so a round
        // that tried to replace a path would throw for lack of a mapping.
        SceneNodeOperation op(code);
        Reference<ShaderInfo> si = makeShaderInfo({}, {"i.vsl"}, {makeTexture("t.png")}, "");
        ShaderWavelengthDependentParam shader(si);
        TextureDisplacementParam tex;
        tex.texture.path = "x.png";
        shader.process(op);
        tex.process(op);
        // The list must stay empty and both paths unchanged, for a shader parameter and a texture
        // parameter alike.
        EXPECT_TRUE(op.dependencies.empty()) << code;
        EXPECT_EQ(si->includes[0], String("i.vsl"));
        EXPECT_EQ(tex.texture.path, String("x.png"));
    }
}

} // namespace
