/*
 * Checks how a material texture maps the values of its image: a value is raised to gamma, giving
 * x, and the result is a x^2 + b x + c. 8-bit maps read prebuilt tables, while a float map with
 * gamma 2.2 goes through a fast approximate power, and both paths are compared with values worked
 * out independently. The slope of the mapping, the coordinate transform and the copying of a
 * texture are covered too. Textures with a map come from one helper, so their tables are built
 * before the first look-up.
 */
#include "renderer/textures/MaterialTexture.h"
#include "tests/renderer/textures/MatParameterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{

// The tables are built before the texture is returned, so callers can look up at once. Without a
// generator argument the texture gets a null one.
MaterialTexture builtTexture(const RefPtr<Map2D>& map, float a, float b, float c, float gamma,
                             const RefPtr<TexCoordGenerator>& gen = RefPtr<TexCoordGenerator>())
{
    MaterialTexture t(map, gen, a, b, c, gamma, 0);
    t.buildTables();
    return t;
}

} // namespace

TEST(MaterialTextureTest, TableAndPowerPathEdgeValues)
{
    struct Case
    {
        const char* name;
        RefPtr<Map2D> map;
        float a, b, c, gamma;
        Vec2f st;
        float expected; // every channel
    };
    // The results are exact in float, so they are compared with EXPECT_EQ. A float value of 3 with
    // a = 1 gives 3 * 3 = 9, and white gives 0.5 + 0.25 + 0.125 = 0.875 for any gamma, since 1 to
    // any power is 1.
    const Case cases[] = {
        {"8-bit white, gamma 2.2", makeUInt8Map(1, 1, 3, {255, 255, 255}), 0, 1, 0, 2.2f,
         Vec2f(0.3f, 0.6f), 1.f},
        {"8-bit black, gamma 2.2", makeUInt8Map(1, 1, 3, {0, 0, 0}), 0, 1, 0, 2.2f,
         Vec2f(0.3f, 0.6f), 0.f},
        {"unit-interval 1.0, gamma 2.2", RefPtr<Map2D>(new ConstantMap(1.f, true)), 0, 1, 0, 2.2f,
         Vec2f(0.3f, 0.6f), 1.f},
        {"unit-interval 0.5, gamma 1", RefPtr<Map2D>(new ConstantMap(0.5f, true)), 0, 1, 0, 1.f,
         Vec2f(0.5f, 0.5f), 0.5f},
        {"float 3, gamma 1, a = 1", RefPtr<Map2D>(new ConstantMap(3.f, false)), 1, 0, 0, 1.f,
         Vec2f(0.1f, 0.9f), 9.f},
        {"8-bit white, quadratic", makeUInt8Map(1, 1, 3, {255, 255, 255}), 0.5f, 0.25f, 0.125f,
         2.2f, Vec2f(0.f, 0.f), 0.875f},
    };
    for (const Case& c : cases)
    {
        const MaterialTexture t = builtTexture(c.map, c.a, c.b, c.c, c.gamma);
        const Colour3f col = t.lookup(c.st);
        EXPECT_EQ(col.r, c.expected) << c.name;
        EXPECT_EQ(col.g, c.expected) << c.name;
        EXPECT_EQ(col.b, c.expected) << c.name;
        for (unsigned int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(t.lookupChannel(c.st, ch), c.expected) << c.name << " channel " << ch;
        // Reads the texel directly, without filtering, and must apply the same mapping as the two
        // look-ups by coordinate.
        EXPECT_EQ(t.lookupTexel(0, 0).g, c.expected) << c.name;
    }
}

TEST(MaterialTextureTest, Tables)
{
    const RefPtr<Map2D> map = makeUInt8Map(1, 1, 1, {0});
    {
        const MaterialTexture t = builtTexture(map, 0, 1, 0, 2.2f);
        EXPECT_EQ(t.gamma_table[0], 0.f);
        // Entry i belongs to the value i / 256, so 128 is 0.5 and 256 is 1. The extra entry 257
        // repeats the end and leaves index 256 a neighbour to interpolate with.
        EXPECT_EQ(t.gamma_table[128], std::pow(0.5f, 2.2f));
        EXPECT_EQ(t.gamma_table[256], 1.f);
        EXPECT_EQ(t.gamma_table[257], 1.f);
        EXPECT_TRUE(t.tables_built);
        EXPECT_FALSE(t.use_pow);
    }
    // Gamma 0.5: the exponent gamma - 1 is held at 0, so the b-term is b * 0.5 everywhere; the
    // a-term's exponent 2 gamma - 1 is 0 too.
    struct Case
    {
        float a, b, expected;
    };
    // The slope is 2 a gamma x^(2 gamma - 1) + b gamma x^(gamma - 1). With both powers at 1, a =
    // 0.5 and b = 0.3 give 0.5 + 0.15 = 0.65; c has no slope.
    for (const Case& c : {Case{0, 2, 1.f}, Case{1, 2, 2.f}, Case{0.5f, 0.3f, 0.65f}})
    {
        const MaterialTexture t = builtTexture(map, c.a, c.b, 0, 0.5f);
        for (int i = 0; i < 258; ++i)
            EXPECT_FLOAT_EQ(t.deriv_table[i], c.expected) << i;
    }
    // Gamma 1: the slope of a x^2 + b x.
    const MaterialTexture lin = builtTexture(map, 0.5f, 0.25f, 0, 1.f);
    EXPECT_EQ(lin.deriv_table[128], 0.25f + 2 * 0.5f * 0.5f);
    // The two top entries reuse the slope of entry 255 and are not computed for the value 1
    // itself.
    EXPECT_EQ(lin.deriv_table[256], lin.deriv_table[255]);
    EXPECT_EQ(lin.deriv_table[257], lin.deriv_table[255]);
}

TEST(MaterialTextureTest, EmptyForm)
{
    const MaterialTexture t;
    // A default texture has no map and no tables, so it must be given both before any look-up. Its
    // set index carries this fixed value until then.
    EXPECT_EQ(t.uv_set_index, 666u);
    EXPECT_TRUE(t.map.isNull());
    EXPECT_TRUE(t.tex_coord_generator.isNull());
    EXPECT_FALSE(t.tables_built);
}

TEST(MaterialTextureTest, FastPowerWithinTwoTenThousandthsOfStdPow)
{
    for (float p : {2.2f, 1.f / 2.2f, 0.5f, 1.5f, 3.f, 0.1f})
    {
        double worst = 0;
        for (int i = 1; i <= 4000; i += 4)
        {
            // The aligned load and store used below need addresses that are multiples of 16.
            alignas(16) float x[4], y[4];
            for (int k = 0; k < 4; ++k)
                x[k] = (float)(i + k) * (2.f / 4000.f); // (0, 2]
            _mm_store_ps(y, fastPow4(_mm_load_ps(x), _mm_set1_ps(p)));
            for (int k = 0; k < 4; ++k)
            {
                // The error is relative, so small results count as much as large ones. The
                // smallest x is 0.0005, so ref is never 0.
                const double ref = std::pow((double)x[k], (double)p);
                worst = std::max(worst, std::fabs(y[k] - ref) / ref);
            }
        }
        EXPECT_LT(worst, 2e-4) << "p = " << p;
    }
    // The sign is ignored; 0 lands on the clamp instead of 0.
    alignas(16) float y[4];
    _mm_store_ps(y, fastPow4(_mm_setr_ps(-0.5f, 0.f, 1.f, 2.f), _mm_set1_ps(2.2f)));
    EXPECT_NEAR(y[0], std::pow(0.5f, 2.2f), 2e-4f * std::pow(0.5f, 2.2f));
    EXPECT_GE(y[1], 0.f);
    EXPECT_LT(y[1], 1e-37f);
    EXPECT_NEAR(y[2], 1.f, 2e-4f);
    EXPECT_NEAR(y[3], std::pow(2.f, 2.2f), 2e-4f * std::pow(2.f, 2.2f));
}

TEST(MaterialTextureTest, LookupAndLookupChannelAgreeOnFloatMaps)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(0.01f, 2.f);
    std::vector<float> pixels(8 * 8 * 3);
    for (float& v : pixels)
        v = value(rng);
    const MaterialTexture t = builtTexture(makeFloatMap(8, 8, 3, pixels), 0.f, 1.f, 0.f, 2.2f);
    // Stops here if the power path is not in use, as the comparison below would then say nothing
    // about it.
    ASSERT_TRUE(t.use_pow);
    // Coordinates reach one unit beyond the map on both sides, so the two look-ups must also treat
    // positions outside it alike.
    std::uniform_real_distribution<float> coord(-1.f, 2.f);
    for (int i = 0; i < 200; ++i)
    {
        const Vec2f st(coord(rng), coord(rng));
        const Colour3f col = t.lookup(st);
        const float channels[3] = {col.r, col.g, col.b};
        for (unsigned int ch = 0; ch < 3; ++ch)
        {
            const float ref = t.lookupChannel(st, ch);
            // The two results need not match bit for bit. The relative part is the error the fast
            // power is allowed above, and the constant covers very small values.
            EXPECT_NEAR(channels[ch], ref, 2e-4f * std::fabs(ref) + 1e-6f);
        }
    }
}

TEST(MaterialTextureTest, DerivativesMatchCentralDifferences)
{
    std::mt19937 rng(11);
    // Values stay well above 0, and the bytes at 12 or more. The differences below evaluate v - h,
    // and a negative base with a broken exponent would give NaN.
    std::uniform_real_distribution<float> value(0.05f, 1.f);
    std::vector<float> floats(6 * 5);
    std::vector<unsigned char> bytes(6 * 5);
    for (size_t i = 0; i < floats.size(); ++i)
    {
        bytes[i] = (unsigned char)(value(rng) * 255.f);
        floats[i] = value(rng);
    }
    struct Case
    {
        const char* name;
        RefPtr<Map2D> map;
        float gamma;
        double tolerance; // relative; the table path interpolates its slope between 256 steps
    };
    const Case cases[] = {
        {"float, gamma 2.2", makeFloatMap(6, 5, 1, floats), 2.2f, 1e-3},
        {"float, gamma 1", makeFloatMap(6, 5, 1, floats), 1.f, 1e-3},
        {"8-bit, gamma 2.2", makeUInt8Map(6, 5, 1, bytes), 2.2f, 2e-2},
    };
    const float a = 0.3f, b = 0.7f, c = 0.1f;
    for (const Case& k : cases)
    {
        const MaterialTexture t = builtTexture(k.map, a, b, c, k.gamma);
        // The mapping of a value, in double; its slope by central differences, times the
        // map's own derivatives, is what lookupDerivs must give.
        const auto F = [&](double x) {
            const double g = std::pow(x, (double)k.gamma);
            return a * g * g + b * g + c;
        };
        for (const Vec2f st : {Vec2f(0.41f, 0.37f), Vec2f(0.62f, 0.55f), Vec2f(0.27f, 0.71f)})
        {
            float du, dv;
            // Value and derivatives come from the map itself, so the comparison tests only what
            // the texture adds to them.
            const double v = k.map->sampleWithDerivatives(st.x, st.y, du, dv);
            const double h = 1e-4;
            const double slope = (F(v + h) - F(v - h)) / (2 * h);
            const Vec2f d = t.lookupDerivs(st);
            // By the chain rule the derivative is the slope of the mapping times the map's own.
            // The constant keeps the bound usable when that product is near 0.
            EXPECT_NEAR(d.x, slope * du, k.tolerance * std::fabs(slope * du) + 1e-4) << k.name;
            EXPECT_NEAR(d.y, slope * dv, k.tolerance * std::fabs(slope * dv) + 1e-4) << k.name;
        }
    }
}

TEST(MaterialTextureTest, TransformedLookupAndCopies)
{
    std::vector<float> pixels(4 * 4 * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = 0.1f * (float)i;
    const RefPtr<Map2D> map = makeFloatMap(4, 4, 3, pixels);
    const RefPtr<TexCoordGenerator> gen(
        new UVTexCoordGenerator(Matrix2f(2, 0, 0, 0.5f), Vec2f(0.1f, 0.2f)));
    const MaterialTexture t = builtTexture(map, 0, 1, 0, 1.f, gen);
    // The generator's transform written out by hand: (0.3, 0.6) goes to about (0.7, 0.5). The
    // plain lookup takes coordinates as they are and does not apply the generator.
    const Colour3f direct = t.lookup(Vec2f(2 * 0.3f + 0.1f, 0.5f * 0.6f + 0.2f));
    EXPECT_EQ(t.lookupTransformed(Vec2f(0.3f, 0.6f)), direct);

    // Counted while the first texture already holds its reference. A copy shares the generator,
    // which adds one reference, and gives it back at the end of the block.
    const int32_t gen_refs = gen->getRefCount();
    {
        const MaterialTexture copy(t);
        EXPECT_EQ(gen->getRefCount(), gen_refs + 1);
        // buildTables is not called on the copy, so it has to bring over all that a look-up needs.
        EXPECT_EQ(copy.lookup(Vec2f(0.7f, 0.5f)), t.lookup(Vec2f(0.7f, 0.5f)));
    }
    EXPECT_EQ(gen->getRefCount(), gen_refs);
}
