/*
 * Checks SumMaterial, a material that adds up the emission of its weighted sub-materials. One test
 * feeds the constructor bad lists and matches each exception message, then uses reference counts
 * to show that a refused construction keeps nothing. The other evaluates sums of constant emitters
 * and checks radiance, layers, flags and that scattering is declined.
 */
#include "renderer/materials/SumMaterial.h"

#include "renderer/materials/NullMaterial.h"
#include "tests/renderer/materials/MaterialTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace mattest;

namespace
{
RefPtr<Material> emitter(float radiance, int32_t layer)
{
    return RefPtr<Material>(
        new NullMaterial(constantSpectrum(radiance), nullptr, layer, MaterialCommonSettings()));
}

TEST(SumMaterial, RefusesBadListsWithItsMessagesInOrder)
{
    const RefPtr<Material> m = emitter(1.f, 0);
    const RefPtr<ScalarMatParameter> w = constantScalar(1.f);
    // The last row has a null in both lists: the weight at index 0 is reported ahead of the
    // material at index 1.
    const struct
    {
        std::vector<RefPtr<Material>> materials;
        std::vector<RefPtr<ScalarMatParameter>> weights;
        const char* message;
    } cases[] = {
        {{}, {}, "Sum material must have at least one sub-material."},
        {std::vector<RefPtr<Material>>(9, m), std::vector<RefPtr<ScalarMatParameter>>(9, w),
         "Number of sub-materials must be less than or equal to 8"},
        // The count is checked before the entries.
        {std::vector<RefPtr<Material>>(9, nullptr),
         {},
         "Number of sub-materials must be less than or equal to 8"},
        {{m, m}, {w}, "Sum material must have the same number of weights as sub-materials."},
        {{m, nullptr, m}, {w, w, w}, "sub-material is null"},
        {{m, m}, {w, nullptr}, "weight is null"},
        {{m, nullptr}, {nullptr, w}, "weight is null"},
    };
    for (const auto& c : cases)
    {
        try
        {
            SumMaterial sum(c.materials, c.weights);
            ADD_FAILURE() << "accepted, expected: " << c.message;
        }
        catch (const MaterialExcep& e)
        {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // Everything taken by a refused material is released again.
    EXPECT_EQ(m->getRefCount(), 1 + 9 + 2 + 2 + 2 + 1);
    // One reference for the local plus one for each copy held by the table, row by row: 9, 1, 3, 1
    // and 1 for w. A new row in the table changes these sums, and the counts must be read before
    // the eight-entry material below takes its own copies.
    EXPECT_EQ(w->getRefCount(), 1 + 9 + 1 + 3 + 1 + 1);
    // Eight is the inclusive limit, so this must construct without throwing.
    const SumMaterial eight(std::vector<RefPtr<Material>>(8, m),
                            std::vector<RefPtr<ScalarMatParameter>>(8, w));
    EXPECT_EQ(eight.numSubMaterials, 8);
    EXPECT_FLOAT_EQ(eight.recipNumSubMaterials, 0.125f);
}

TEST(SumMaterial, EmitsTheWeightedSumAndEndsPaths)
{
    // The negative weight is not clamped: 3 - 1.5 + 1.25 gives 2.75 in every lane. The layers 1,
    // 4, 2 are unsorted so that the last and the largest differ.
    const SumMaterial sum({emitter(2.f, 1), emitter(3.f, 4), emitter(5.f, 2)},
                          {constantScalar(1.5f), constantScalar(-0.5f), constantScalar(0.25f)});
    ThreadContext context;
    const Vec4f n(0.f, 0.f, 1.f, 0.f);
    const FullHitInfo hit = makeHit(n, n, n);
    SpectralVector radiance;
    int32_t layer = -1;
    sum.evalEmission(context, hit, n, wavelengths(), radiance, layer);
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(radiance[i], 1.5f * 2.f - 0.5f * 3.f + 0.25f * 5.f);
    // The layer of the last sub-material; the largest one sizes the world's layers.
    EXPECT_EQ(layer, 2);
    EXPECT_EQ(sum.getLayerIndex(), 4);
    EXPECT_TRUE(sum.emits);
    EXPECT_FALSE(sum.russianRoulette || sum.isDelta || sum.terminatesPaths);

    TestSampler sampler(1);
    ScatterResults r;
    EXPECT_FALSE(sum.scatter(context, scatterArgs(n), sampler.source, hit, wavelengths(),
                             dir(0, 0, -1), false, true, r));
    // Declining to scatter must not consume a random number.
    EXPECT_EQ(sampler.source.index, 0u);
    // Starts at -1 so that the 0 below proves the call writes its output even when it returns
    // false.
    float power = -1.f;
    EXPECT_FALSE(sum.getConstantEmittedPower(power));
    EXPECT_EQ(power, 0.f);
    EXPECT_EQ(sum.getName(), "SumMaterial");
    EXPECT_EQ(sum.getUniqueGPUName(), "sum");

    // A NaN weight counts as 0 instead of poisoning the sum.
    const SumMaterial with_nan(
        {emitter(2.f, 0), emitter(3.f, 0)},
        {constantScalar(std::numeric_limits<float>::quiet_NaN()), constantScalar(1.f)});
    with_nan.evalEmission(context, hit, n, wavelengths(), radiance, layer);
    EXPECT_EQ(radiance[0], 3.f);

    const SumMaterial one({emitter(2.f, 3)}, {constantScalar(1.f)});
    one.evalEmission(context, hit, n, wavelengths(), radiance, layer);
    // A lone sub-material on layer 3 still leaves 0 here, while getLayerIndex gives 3.
    EXPECT_EQ(layer, 0);
    EXPECT_EQ(one.getLayerIndex(), 3);
}
} // namespace
