/*
 * Tests material parameters that take their value from a texture. The tests build small maps with
 * known texels, wrap them in a MaterialTexture through textureOver, and hand that to a parameter
 * together with a texture coordinate generator. What the parameter answers is compared with
 * hand-worked numbers, or with the same steps called one by one on p.texture, the parameter's own
 * copy, whose tables are built. Displacement is also checked through its derivatives and through
 * the number of samples its error test takes.
 */
#include "renderer/geometry/RectangleGeom.h"
#include "renderer/spectra/Smits.h"
#include "renderer/textures/TextureMatParameters.h"
#include "renderer/base/ThreadContext.h"
#include "renderer/world/Object.h"
#include "api/scene/Rotation.h"
#include "tests/renderer/textures/MatParameterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{

// Maps a UV pair to itself, so a hit's coordinates can be read directly as the place in the map.
const UVTexCoordGenerator kIdentityUV(Matrix2f::identity(), Vec2f(0, 0));

// The default coefficients and gamma leave a texel as it is: Vec3ReturnsTheColourUnchanged gets
// 0.25, -0.5 and 2 back through them.
MaterialTexture textureOver(const RefPtr<Map2D>& map, float a = 0, float b = 1, float c = 0,
                            float gamma = 1, unsigned int uv_set = 0)
{
    // This generator is the identity whatever the test uses. The look-up is placed by the
    // generator passed to the parameter, which is why the tests with a gen of their own expect
    // gen.getTexCoords.
    return MaterialTexture(map, RefPtr<TexCoordGenerator>(new UVTexCoordGenerator(kIdentityUV)),
                           a, b, c, gamma, uv_set);
}

// Enough for a texture on UV set 0, which reads uv_0 alone. A test of another set must also fill
// in the object and hitinfo.
FullHitInfo hitAt(const Vec2f& uv_0)
{
    FullHitInfo hit{};
    hit.uv_0 = uv_0;
    return hit;
}

// Eight evenly spaced wavelengths, from 400 to 400 + 7 * 37.5 = 662.5.
SpectralVector pathWavelengths()
{
    SpectralVector wl;
    for (int i = 0; i < 8; ++i)
        wl[i] = 400.f + 37.5f * (float)i;
    return wl;
}

// Copies the raw bytes, so T has to be trivially copyable. The result is sizeof(T) long, so
// comparing it checks a record's size as well as its contents.
template <class T> std::vector<unsigned char> bytesOf(const T& x)
{
    std::vector<unsigned char> b(sizeof(T));
    std::memcpy(b.data(), &x, sizeof(T));
    return b;
}

} // namespace

TEST(TextureMatParametersTest, ExponentTexture)
{
    struct Case
    {
        float texel;
        float expected;
    };
    // A negative texel counts as 0, hence (2 / 2)^(1/6) = 1 for -3. For 62 the base is 2 / 64 =
    // 1/32, and its sixth root is 0.561231.
    const Case cases[] = {{0.f, 1.f}, {-3.f, 1.f}, {62.f, 0.561231f}, {4.f, 0.832683f}};
    ThreadContext tc;
    for (const Case& c : cases)
    {
        // With a single texel the hit's coordinates do not matter.
        const ExponentTextureScalarMatParameter<UVTexCoordGenerator> p(
            textureOver(makeFloatMap(1, 1, 1, {c.texel})), kIdentityUV);
        EXPECT_EQ(p.kind, 2);
        EXPECT_NEAR(p.evaluate(tc, hitAt(Vec2f(0.3f, 0.3f))), c.expected, 1e-6f) << c.texel;
        // (2 / (n + 2))^(1/6)
        EXPECT_NEAR(c.expected, std::pow(2.0 / (std::max(c.texel, 0.f) + 2.0), 1.0 / 6.0), 1e-6);
    }
}

TEST(TextureMatParametersTest, MembersAnswerNonConstant)
{
    // The only texel is 0, yet isZero and isConstant must still say no: the answer may not depend
    // on what the map holds.
    const MaterialTexture tex = textureOver(makeFloatMap(1, 1, 1, {0.f}));
    const TextureScalarMatParameter<UVTexCoordGenerator> scalar(tex, kIdentityUV);
    const TextureDisplaceMatParameter<UVTexCoordGenerator> disp(tex, kIdentityUV, 0);
    const TextureSpectrumMatParameter<UVTexCoordGenerator> spectral(tex, kIdentityUV);
    EXPECT_EQ(scalar.kind, 1);
    EXPECT_EQ(disp.kind, 1);
    EXPECT_EQ(spectral.kind, 1);
    EXPECT_FALSE(scalar.isZero() || scalar.isConstant() || disp.isZero() || disp.isConstant() ||
                 spectral.isZero());
    EXPECT_EQ(scalar.getConstantValue(), 0.f);
    EXPECT_EQ(disp.getConstantValue(), 0.f);
    // No luminance of its own: 0, and the process goes on.
    EXPECT_EQ(spectral.luminance(), 0.f);
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const TextureSpectrumMatParameter<SphericalTexCoordGenerator> sph(
        tex, SphericalTexCoordGenerator(
                 Vestra::Reference<Vestra::Rotation>(new Vestra::MatrixRotation(identity))));
    EXPECT_EQ(sph.luminance(), 0.f);
    // The constructor builds the tables on the parameter's copy and leaves the caller's texture as
    // it was.
    EXPECT_TRUE(tex.tables_built == false && scalar.texture.tables_built);
}

TEST(TextureMatParametersTest, GPUDataAppendsOneTexturePerMember)
{
    const MaterialTexture tex = textureOver(makeFloatMap(2, 2, 3, std::vector<float>(12, 0.5f)));
    const TextureScalarMatParameter<UVTexCoordGenerator> scalar(tex, kIdentityUV);
    const ExponentTextureScalarMatParameter<UVTexCoordGenerator> expo(tex, kIdentityUV);
    const TextureDisplaceMatParameter<UVTexCoordGenerator> disp(tex, kIdentityUV, 2);
    const TextureSpectrumMatParameter<UVTexCoordGenerator> spectral(tex, kIdentityUV);
    const TextureVec3MatParameter<UVTexCoordGenerator> vec3(tex, kIdentityUV);

    // Starting with one entry makes the first index 1, so an index that was merely left at 0 would
    // be noticed.
    std::vector<MaterialTexture> list(1); // one texture already there
    GPUDataContext ctx{nullptr, &list};
    // Python: struct.pack('<iif', 1, 0, 0), ('<iif', 2, 1, 0), ('<iif', 3, 2, 0),
    // ('<ifff', 4, 0, 0, 0), ('<ifff', 5, 0, 0, 0).
    const std::vector<std::vector<unsigned char>> expected = {
        {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
        {3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0},
        {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    // The order of these five calls matters: each appends a texture and returns its index, so the
    // first int of the records runs from 1 to 5.
    EXPECT_EQ(bytesOf(scalar.getGPUData(ctx)), expected[0]);
    EXPECT_EQ(bytesOf(expo.getGPUData(ctx)), expected[1]);
    EXPECT_EQ(bytesOf(disp.getGPUData(ctx)), expected[2]);
    EXPECT_EQ(bytesOf(spectral.getGPUData(ctx)), expected[3]);
    EXPECT_EQ(bytesOf(vec3.getGPUData(ctx)), expected[4]);
    // One texture from the start plus five appended. The loop below skips entry 0, which no
    // parameter added.
    ASSERT_EQ(list.size(), 6u);
    for (size_t i = 1; i < list.size(); ++i)
    {
        // The appended textures share the map itself; its pixels are not duplicated.
        EXPECT_EQ(list[i].map.getPointer(), tex.map.getPointer());
        EXPECT_TRUE(list[i].tables_built); // the copies carry their tables
    }
    // The same member asked twice appends twice.
    EXPECT_EQ(scalar.getGPUData(ctx).texture_index, 6);
    EXPECT_EQ(scalar.getGPUData(ctx).texture_index, 7);
}

// White is the one colour for which this holds simply: 255 reads as 1, and 1 raised to any power
// stays 1. The gammas lie at, above and below 1.
TEST(TextureMatParametersTest, WhiteTexelUpsamplesWhiteWhateverTheGamma)
{
    ThreadContext tc;
    const SpectralVector wl = pathWavelengths();
    SpectralVector ref;
    // The reference comes from the same upsampling function the parameter is expected to use, so
    // the results are compared exactly, without a tolerance.
    smitsRGBToSpectrum(Colour3f(1, 1, 1), wl, ref);
    for (float gamma : {1.f, 2.2f, 0.45f})
    {
        const TextureSpectrumMatParameter<UVTexCoordGenerator> p(
            textureOver(makeUInt8Map(1, 1, 3, {255, 255, 255}), 0, 1, 0, gamma), kIdentityUV);
        SpectralVector out(0.f);
        p.evaluate(tc, hitAt(Vec2f(0.2f, 0.7f)), Vec4f(0, 0, 1, 0), Vec4f(1, 0, 0, 0), wl, out);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(out[i], ref[i]) << gamma;
    }
}

// Set 0 is read from the hit record; other sets are asked of the hit object's geometry.
TEST(TextureMatParametersTest, TexCoordsOfTheTexturesUVSet)
{
    std::vector<float> pixels(4 * 4);
    // An uneven pattern, so that a look-up at the wrong place is likely to give another value;
    // texel 5, for instance, holds 0.05 * (25 % 13) = 0.6.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = 0.05f * (float)(i * i % 13);
    const RefPtr<Map2D> map = makeFloatMap(4, 4, 1, pixels);
    // Not the identity, so a parameter that ignored its generator would fail.
    const UVTexCoordGenerator gen(Matrix2f(1.5f, 0.25f, -0.5f, 1.f), Vec2f(0.1f, 0.3f));
    RefPtr<Geometry> rect(new RectangleGeom(1.f, 1.f));
    const Object object(rect);

    // These coordinates differ from the rectangle's (0.35, 0.6) below, which tells the two sources
    // of UVs apart.
    FullHitInfo hit = hitAt(Vec2f(0.8f, 0.15f));
    // The hit keeps plain pointers, so the object has to stay alive as long as the hit is used.
    hit.object = &object;
    hit.surface = &object;
    hit.hitinfo = HitInfo(Vec2f(0.35f, 0.6f), 0); // the rectangle's coordinates for every set
    ThreadContext tc;
    struct Case
    {
        unsigned int set;
        Vec2f uv;
    };
    for (const Case& c : {Case{0, hit.uv_0}, Case{1, hit.hitinfo.sub_elem_coords},
                          Case{3, hit.hitinfo.sub_elem_coords}})
    {
        const TextureScalarMatParameter<UVTexCoordGenerator> p(textureOver(map, 0, 1, 0, 1, c.set),
                                                               gen);
        EXPECT_EQ(p.evaluate(tc, hit), p.texture.lookupChannel(gen.getTexCoords(c.uv), 0))
            << c.set;
    }
}

TEST(TextureMatParametersTest, SphericalSpectrumTakesAnglePairs)
{
    std::vector<float> pixels(8 * 4 * 3);
    // Any three values in a row differ, so the channels of a texel are distinct and a swapped
    // channel would show.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = 0.02f * (float)(i % 37);
    const MaterialTexture tex = textureOver(makeFloatMap(8, 4, 3, pixels));
    const SphericalTexCoordGenerator gen(
        Vestra::Reference<Vestra::Rotation>(new Vestra::AxisRotation(1, 1, 0, 0.8)));
    const TextureSpectrumMatParameter<SphericalTexCoordGenerator> p(tex, gen);
    ThreadContext tc;
    const SpectralVector wl = pathWavelengths();
    // For the spherical generator uv_0 carries two angles in place of surface coordinates.
    const Vec2f phi_theta(1.1f, 0.9f);
    SpectralVector out, ref;
    p.evaluate(tc, hitAt(phi_theta), Vec4f(0, 0, 1, 0), Vec4f(1, 0, 0, 0), wl, out);
    smitsRGBToSpectrum(p.texture.lookup(gen.getTexCoords(phi_theta)), wl, ref);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], ref[i]);
}

TEST(TextureMatParametersTest, Vec3ReturnsTheColourUnchanged)
{
    // A negative channel and one above 1 are included to show that nothing is clamped.
    const TextureVec3MatParameter<UVTexCoordGenerator> p(
        textureOver(makeFloatMap(1, 1, 3, {0.25f, -0.5f, 2.f})), kIdentityUV);
    EXPECT_EQ(p.kind, 0);
    ThreadContext tc;
    const AffineUVEvaluator eval(Vec2f(0.3f, 0.3f), Matrix2f::identity());
    const Vec4f v = p.evaluate(tc, HitInfo(Vec2f(0, 0), 0), eval, Vec4f(0, 0, 0, 1), nullptr,
                               nullptr);
    EXPECT_EQ(v[0], 0.25f);
    EXPECT_EQ(v[1], -0.5f);
    EXPECT_EQ(v[2], 2.f);
    EXPECT_EQ(v[3], 0.f);
}

// On a ramp both of the map's interpolants are exact, so the displacement is a quadratic in
// (alpha, beta) and central differences are exact up to rounding.
TEST(TextureMatParametersTest, DisplacementDerivativesMatchCentralDifferences)
{
    // The slopes along x and y differ, so exchanging the two axes would change the derivatives.
    std::vector<float> pixels(8 * 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            pixels[y * 8 + x] = 0.1f * (float)x + 0.05f * (float)y;
    const UVTexCoordGenerator gen(Matrix2f(0.9f, 0.2f, -0.1f, 0.8f), Vec2f(0.1f, 0.12f));
    // Coefficients other than the defaults bend the displacement, so its derivatives change from
    // point to point and a constant answer cannot pass.
    const TextureDisplaceMatParameter<UVTexCoordGenerator> p(
        textureOver(makeFloatMap(8, 8, 1, pixels), 0.5f, 1.f, 0.2f, 1.f), gen, 0);
    // Keeps the look-ups well inside the map, away from its edges, where the ramp would break off.
    // At (0.5, -0.3), for example, uv is (0.37, 0.33).
    const AffineUVEvaluator eval(Vec2f(0.3f, 0.4f), Matrix2f(0.2f, 0.1f, -0.05f, 0.15f));

    // Returns a double so that the differences below are not rounded to float once more. The
    // context points at locals, which live until the call is over.
    const auto displacementAt = [&](double alpha, double beta) {
        const HitInfo hit(Vec2f((float)alpha, (float)beta), 0);
        DisplaceEvalContext ctx{};
        ctx.hitinfo = &hit;
        ctx.uv_coord_evaluator = &eval;
        return (double)p.evaluate(ctx);
    };
    for (const Vec2f ab : {Vec2f(0.1f, 0.2f), Vec2f(0.5f, -0.3f), Vec2f(-0.4f, 0.6f)})
    {
        const HitInfo hit(ab, 0);
        DisplaceEvalContext ctx{};
        ctx.hitinfo = &hit;
        ctx.uv_coord_evaluator = &eval;
        float da, db;
        p.evaluateDerivs(ctx, da, db);
        // A large step costs nothing on a quadratic and keeps float rounding small after the
        // division. For x * x at 0.5: (0.3025 - 0.2025) / 0.1 = 1, the exact slope.
        const double h = 0.05;
        const double fa = (displacementAt(ab.x + h, ab.y) - displacementAt(ab.x - h, ab.y)) / (2 * h);
        const double fb = (displacementAt(ab.x, ab.y + h) - displacementAt(ab.x, ab.y - h)) / (2 * h);
        EXPECT_NEAR(da, fa, 2e-4 * std::fabs(fa) + 2e-5);
        EXPECT_NEAR(db, fb, 2e-4 * std::fabs(fb) + 2e-5);

        // The same against the texture coordinates themselves: with uv = J (alpha, beta) + uv0,
        // d/du and d/dv solve J^T (d_du, d_dv) = (d_dalpha, d_dbeta).
        float du, dv;
        p.evaluateUVDerivs(ctx, du, dv);
        const float* J = eval.J.e;
        // J[0] and J[2] are the first column, the change of u and v with alpha; J[1] and J[3] are
        // the same for beta.
        EXPECT_NEAR(J[0] * du + J[2] * dv, da, 1e-5);
        EXPECT_NEAR(J[1] * du + J[3] * dv, db, 1e-5);
    }
}

TEST(TextureMatParametersTest, ErrorTestSampleCounts)
{
    struct Case
    {
        const char* name;
        int num_corners;
        Vec2f uvs[4];
        uint32_t map_size;
        float displacement0;
        // Reaching the threshold counts as exceeding it: 0.5 against 0.5 gives true. Where it is
        // 0, any sample would give true, so a false answer there means that none was taken.
        float threshold;
        bool expected;
        // The exact number of look-ups, which pins down the grid and the early exits. A quad takes
        // (S + 1) squared points. A triangle takes S + (S - 1) + ... + 1, so 5050 for S = 100. A
        // side of 0.0175 spans 3.5 of 200 texels, giving S = 3 and 3 + 2 + 1 = 6.
        long samples;
    };
    const Case cases[] = {
        // E = 200 * sqrt(2): S = min(282, 200, 100) = 100, every point of the 101 x 101 grid.
        {"quad, S = 100", 4, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 200, 0.f, 1.f, false, 101 * 101},
        // i + j < S only: the edge from corner 1 to corner 2 is not visited.
        {"triangle, S = 100", 3, {{0, 0}, {1, 0}, {0, 1}}, 200, 0.f, 1.f, false, 5050},
        {"triangle, S = 3", 3, {{0, 0}, {0.0175f, 0}, {0, 0.0175f}}, 200, 0.f, 1.f, false, 6},
        // Between one and two texels: two steps.
        {"quad, N = 1", 4, {{0, 0}, {0.006f, 0}, {0.006f, 0.006f}, {0, 0.006f}}, 200, 0.f, 1.f,
         false, 9},
        // Within one texel: no refinement whatever the displacements, and no look-up.
        {"quad within a texel", 4, {{0, 0}, {0.003f, 0}, {0.003f, 0.003f}, {0, 0.003f}}, 200,
         50.f, 0.f, false, 0},
        {"degenerate quad", 4, {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}}, 200, 50.f,
         0.f, false, 0},
        // The first sample is corner 0, which differs from the texture by the threshold.
        {"quad corner off", 4, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 200, 0.5f, 0.5f, true, 1},
        {"NaN corner", 4, {{NAN, 0}, {1, 0}, {1, 1}, {0, 1}}, 200, 0.f, 0.f, false, 0},
        {"infinite corner", 4, {{INFINITY, 0}, {1, 0}, {1, 1}, {0, 1}}, 200, 0.f, 1e30f, false, 0},
    };
    for (const Case& c : cases)
    {
        // The plain pointer is kept to read the counter later; the RefPtr made from it next owns
        // the map. Each case gets a new map, so its count starts at 0.
        CountingMap* counting = new CountingMap(
            makeFloatMap(c.map_size, c.map_size, 1,
                         std::vector<float>((size_t)c.map_size * c.map_size, 0.f)));
        const RefPtr<Map2D> map(counting);
        const TextureDisplaceMatParameter<UVTexCoordGenerator> p(textureOver(map), kIdentityUV, 0);
        // Corners that are not set below keep a displacement of 0, equal to the texels, so corner
        // 0 alone can cause a difference.
        DUErrorQuery q{};
        q.corner_uvs = c.uvs;
        q.num_corners = c.num_corners;
        q.num_uv_sets = 1;
        q.corner_displacements[0] = c.displacement0;
        q.error_threshold = c.threshold;
        EXPECT_EQ(p.exceedsErrorThreshold(q), c.expected) << c.name;
        EXPECT_EQ(counting->channel_samples, c.samples) << c.name;
    }
}

// The query holds the corners' UVs of its own sets only; a texture on a further set must not
// read past them.
TEST(TextureMatParametersTest, ErrorTestOnASetThePolygonLacks)
{
    CountingMap* counting = new CountingMap(makeFloatMap(64, 64, 1, std::vector<float>(64 * 64, 1.f)));
    const RefPtr<Map2D> map(counting);
    // Room for two UV sets of four corners each.
    const Vec2f uvs[8] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (unsigned int set : {1u, 2u, 666u})
    {
        const TextureDisplaceMatParameter<UVTexCoordGenerator> p(
            textureOver(map, 0, 1, 0, 1, set), kIdentityUV, 0);
        DUErrorQuery q{};
        q.corner_uvs = uvs;
        q.num_corners = 4;
        // Set 1 is present when the query holds two sets, and the difference of 1 is then found.
        // Sets 2 and 666 lie beyond the single set of their queries, and the answer has to be
        // false.
        q.num_uv_sets = set == 1 ? 2 : 1;
        q.error_threshold = 0.5f; // the texture differs from the zero displacements everywhere
        EXPECT_EQ(p.exceedsErrorThreshold(q), set == 1) << set;
    }
}
