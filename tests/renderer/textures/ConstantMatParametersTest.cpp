/*
 * Checks the material parameters that hold one constant, for scalars, displacement, spectra and
 * volumes. Parameters are built, queried through their base class and compared in value, flags
 * and, for the surface kinds, the record meant for the GPU. Scalar results and records are
 * compared as bytes in hex, because an ordinary float comparison takes -0 for 0 and finds NaN
 * unequal to itself. The last test shows that constants add nothing to a hash.
 */
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/textures/MaterialTexture.h"
#include "renderer/base/FullHitInfo.h"
#include "renderer/base/ThreadContext.h"
#include "foundation/XXH64Hasher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

namespace
{

// The record's bytes as lower-case hex; the expected strings are Python's
// struct.pack('<iif', ...) and struct.pack('<ifff', ...) of the same values.
template <class T> std::string hexBytes(const T& record)
{
    // The bytes come out in memory order, so the expected strings hold on a little-endian machine,
    // where 0.1f (0x3dcccccd) prints as cdcccc3d. Padding would be printed as well, so T should
    // have none.
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &record, sizeof(T));
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes)
    {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

} // namespace

TEST(ConstantMatParametersTest, ScalarZeroAndRecord)
{
    struct Case
    {
        float value;
        bool is_zero;
        const char* record_hex;
    };
    // The twelve bytes are the integers -1 and 0 and then the value. For -0 only the sign bit is
    // set, the final 80, and it still counts as zero; NaN does not.
    const Case cases[] = {
        {0.f, true, "ffffffff0000000000000000"},
        {-0.f, true, "ffffffff0000000000000080"},
        {kNaN, false, "ffffffff000000000000c07f"},
        {0.1f, false, "ffffffff00000000cdcccc3d"},
    };
    ThreadContext tc;
    FullHitInfo hit{};
    // Both pointers are null, so a constant has to produce its record without using the context.
    GPUDataContext gpu{nullptr, nullptr};
    for (const Case& c : cases)
    {
        RefPtr<ScalarMatParameter> p(new ConstantScalarMatParameter(c.value));
        EXPECT_EQ(p->kind, 0);
        EXPECT_EQ(p->isZero(), c.is_zero) << c.value;
        EXPECT_TRUE(p->isConstant());
        EXPECT_EQ(hexBytes(p->getConstantValue()), hexBytes(c.value));
        EXPECT_EQ(hexBytes(p->evaluate(tc, hit)), hexBytes(c.value));
        EXPECT_EQ(hexBytes(p->getGPUData(gpu)), c.record_hex) << c.value;
    }
}

TEST(ConstantMatParametersTest, DisplacementConstant)
{
    struct Case
    {
        // Held as a double while the results are floats, so the checks narrow it first: 0.1 must
        // come back with the bytes of 0.1f.
        double value;
        bool is_zero;
        const char* record_hex;
    };
    const Case cases[] = {
        {0.1, false, "ffffffff00000000cdcccc3d"}, // {-1, 0, 0.1f}
        {0.0, true, "ffffffff0000000000000000"},
        {-0.0, true, "ffffffff0000000000000080"},
        {(double)kNaN, false, "ffffffff000000000000c07f"},
    };
    GPUDataContext gpu{nullptr, nullptr};
    DisplaceEvalContext ctx{};
    DUErrorQuery query{};
    for (const Case& c : cases)
    {
        RefPtr<DisplaceMatParameter> p(new ConstantDisplaceMatParameter(c.value));
        EXPECT_EQ(p->kind, 0);
        EXPECT_FALSE(p->uses_mean_curvature);
        EXPECT_EQ(p->isZero(), c.is_zero);
        EXPECT_TRUE(p->isConstant());
        EXPECT_EQ(hexBytes(p->evaluate(ctx)), hexBytes((float)c.value));
        EXPECT_EQ(hexBytes(p->getConstantValue()), hexBytes((float)c.value));
        // The start value 5 makes the test fail if an output is left unwritten.
        float da = 5.f, db = 5.f;
        p->evaluateDerivs(ctx, da, db);
        EXPECT_EQ(da, 0.f);
        EXPECT_EQ(db, 0.f);
        EXPECT_FALSE(p->exceedsErrorThreshold(query));
        EXPECT_EQ(hexBytes(p->getGPUData(gpu)), c.record_hex);
    }
}

TEST(ConstantMatParametersTest, SpectrumConstantOverUniformSpectrum)
{
    // The temporary RefPtr to the spectrum ends with this statement, so the parameter must hold a
    // reference of its own.
    RefPtr<SpectrumMatParameter> p(
        new ConstantSpectrumMatParameter(RefPtr<Spectrum>(new UniformSpectrum(0.5f))));
    EXPECT_EQ(p->kind, 0);
    EXPECT_FALSE(p->uses_view_directions);
    EXPECT_FALSE(p->isZero());
    ThreadContext tc;
    FullHitInfo hit{};
    SpectralVector wl;
    for (int i = 0; i < 8; ++i)
        wl[i] = 400.f + 37.5f * (float)i;
    SpectralVector out(0.f);
    p->evaluate(tc, hit, Vec4f(0, 0, 1, 0), Vec4f(0, 1, 0, 0), wl, out);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], 0.5f) << i;
    GPUDataContext gpu{nullptr, nullptr};
    // This record has one integer and three floats. 0000003f is 0.5f, so a uniform spectrum of 0.5
    // must arrive as exactly 0.5 in all three.
    EXPECT_EQ(hexBytes(p->getGPUData(gpu)), "ffffffff0000003f0000003f0000003f");
    EXPECT_FLOAT_EQ(p->luminance(), UniformSpectrum(0.5f).luminance());

    RefPtr<SpectrumMatParameter> black(
        new ConstantSpectrumMatParameter(RefPtr<Spectrum>(new UniformSpectrum(0.f))));
    EXPECT_TRUE(black->isZero());
}

TEST(ConstantMatParametersTest, VolumeConstantKnowsNoBound)
{
    RefPtr<VolumeParameter> p(
        new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(2.f))));
    ThreadContext tc;
    // The answer is -1 although the spectrum is 2 everywhere, so callers must take it as "no bound
    // known" and not as a maximum. The second pair of points, far apart, shows that the positions
    // do not matter.
    EXPECT_EQ(p->maxValue(tc, Vec4f(0, 0, 0, 1), Vec4f(1, 1, 1, 1)), -1.f);
    EXPECT_EQ(p->maxValue(tc, Vec4f(-5, 3, 1e9f, 1), Vec4f(-6, 2, 0, 1)), -1.f);
    EXPECT_TRUE(p->isConstant());
    EXPECT_TRUE(p->isUniform());
    SpectralVector wl(550.f), out(0.f);
    p->evaluate(tc, Vec4f(1, 2, 3, 1), wl, out);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], 2.f);
}

TEST(ConstantMatParametersTest, HashDataOfConstantsLeavesTheStateUnchanged)
{
    XXH64Hasher hasher(7);
    // A seed and one value come first, so the comparison starts from a state that already holds
    // data. Reading the digest must not alter that state, as it is read again at the end.
    hasher.updateValue(1234);
    const uint64_t before = hasher.digest();
    // Since the constants are left out, parameters of one type that differ only in their value
    // contribute the same to a hash, namely nothing.
    ConstantScalarMatParameter(0.3f).appendHashData(hasher);
    ConstantDisplaceMatParameter(0.3).appendHashData(hasher);
    ConstantSpectrumMatParameter(RefPtr<Spectrum>(new UniformSpectrum(0.5f)))
        .appendHashData(hasher);
    EXPECT_EQ(hasher.digest(), before);
}
