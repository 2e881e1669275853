// One table over every material: for each model, both path directions (adjoint or not), smooth
// and bumped shading and hits on either face, the sample weight of scatter must be the value of
// evaluateBSDF times the geometric cosine over the density, the densities scatter reports must
// be the ones evaluateBSDF reports for the same pair of directions, and the sampled directions
// must follow that density (chi-square).
//
// Adjoint vertices are evaluated with their directions swapped (a towards the previous vertex of
// the light path, b the sampled one), camera-side vertices with a the sampled direction.
#include "renderer/materials/Diffuse.h"
#include "renderer/materials/NullMaterial.h"
#include "tests/renderer/StatisticsTestSupport.h"
#include "tests/renderer/materials/MaterialContractRows.h"
#include "tests/renderer/materials/MaterialTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

using namespace mattest;

namespace
{
struct ContractGeometry
{
    FullHitInfo hit;
    Vec4f incoming_side_normal; // the geometric normal turned towards the incoming ray
    Vec4f incoming_dir;         // travel direction, into the surface
};

ContractGeometry contractGeometry(bool bumped, bool back)
{
    const float s = back ? -1.f : 1.f;
    const Vec4f n_g(0.f, 0.f, 1.f, 0.f);
    const Vec4f n_in(0.f, 0.f, s, 0.f);
    const Vec4f n_s = bumped ? dir(0.45f, 0.15f, s) : n_in;
    const Vec4f n_p = bumped ? dir(-0.12f, 0.05f, s) : n_in;
    ContractGeometry g;
    g.hit = makeHit(n_g, n_s, n_p, 3);
    g.incoming_side_normal = n_in;
    g.incoming_dir = negated(dir(-0.55f, 0.25f, 0.8f * s));
    return g;
}

// The densities and value of evaluateBSDF for the sampled direction e, read in the convention
// of the path direction.
struct ConventionEval
{
    SpectralVector value;
    float p_out;
    float p_in;
};

ConventionEval evaluateInConvention(const Material& material, ThreadContext& context,
                                    const ContractGeometry& g, const Vec4f& e, bool adjoint)
{
    EvalBSDFResults r;
    const Vec4f back_dir = negated(g.incoming_dir);
    // The evaluation's entering flag says that a lies on the outer side, the side the geometric
    // normal faces.
    const Vec4f& a = adjoint ? back_dir : e;
    const EvaluateBSDFArgs args = evalArgs(dot(a, g.hit.geometric_normal) > 0.f);
    ConventionEval c;
    if (adjoint)
    {
        material.evaluateBSDF(context, args, g.hit, back_dir, e, wavelengths(), true, r);
        c.p_out = r.p_b_given_a;
        c.p_in = r.p_a_given_b;
    }
    else
    {
        material.evaluateBSDF(context, args, g.hit, e, back_dir, wavelengths(), true, r);
        c.p_out = r.p_a_given_b;
        c.p_in = r.p_b_given_a;
    }
    c.value = r.bsdfs;
    return c;
}

bool near(float actual, float expected, float rel)
{
    return std::fabs(actual - expected) <= rel * std::fmax(std::fabs(expected), 1e-6f);
}

const int kContractSamples = 20000;

class MaterialContractTest : public ::testing::TestWithParam<std::tuple<size_t, bool, bool, bool>>
{
};

TEST_P(MaterialContractTest, ScatterAgreesWithEvaluation)
{
    const ContractRow& row = contractRows()[std::get<0>(GetParam())];
    const bool adjoint = std::get<1>(GetParam());
    const bool bumped = std::get<2>(GetParam());
    const bool back = std::get<3>(GetParam());
    const RefPtr<Material> material = row.make();
    ThreadContext context;
    const ContractGeometry g = contractGeometry(bumped, back);
    ScatterArgs args = scatterArgs(g.incoming_side_normal);
    // Front hits come from outside: the path enters the internal medium there.
    args.entering_medium = !back;
    TestSampler sampler(1234u + static_cast<uint32_t>(std::get<0>(GetParam())));

    if (row.kind != ContractRow::Scattering)
    {
        for (int n = 0; n < 16; ++n)
        {
            ScatterResults r;
            const bool ok = material->scatter(context, args, sampler.source, g.hit, wavelengths(),
                                              g.incoming_dir, adjoint, n % 2 == 1, r);
            const ConventionEval c =
                evaluateInConvention(*material, context, g, dir(0.3f, 0.1f, 1.f), adjoint);
            EXPECT_TRUE(c.value.isZero());
            EXPECT_EQ(c.p_out, 0.f);
            if (row.kind == ContractRow::Absorbing)
            {
                EXPECT_FALSE(ok);
                continue;
            }
            ASSERT_TRUE(ok);
            EXPECT_TRUE(r.sampled_delta);
            EXPECT_EQ(std::memcmp(&r.dir, &g.incoming_dir, sizeof(Vec4f)), 0);
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(r.bsdf[i], 1.f);
        }
        return;
    }

    int mismatches = 0;
    auto sampler_fn = [&](stats::Direction& d)
    {
        ScatterResults r;
        // Callers that do not ask for the reverse density still get the full forward density.
        const bool reverse = (sampler.source.index & 2u) != 0;
        if (!material->scatter(context, args, sampler.source, g.hit, wavelengths(), g.incoming_dir,
                               adjoint, reverse, r))
            return false;
        EXPECT_FALSE(r.sampled_delta);
        const ConventionEval c = evaluateInConvention(*material, context, g, r.dir, adjoint);
        const float cos_g = std::fabs(dot(g.hit.geometric_normal, r.dir));
        bool ok = near(r.p_out_given_in, c.p_out, 1e-4f);
        if (reverse)
            ok = ok && near(r.p_in_given_out, c.p_in, 1e-4f);
        for (int i = 0; i < 8 && ok && c.p_out > 0.f; ++i)
            ok = near(r.bsdf[i], c.value[i] * cos_g / c.p_out, 2e-4f);
        if (!ok && ++mismatches <= 3)
        {
            ADD_FAILURE() << row.name << ": weight or densities disagree at (" << r.dir.x[0] << ", "
                          << r.dir.x[1] << ", " << r.dir.x[2] << "): p_out " << r.p_out_given_in
                          << " vs " << c.p_out << ", p_in " << r.p_in_given_out << " vs " << c.p_in
                          << ", weight " << r.bsdf[0] << " vs " << c.value[0] * cos_g / c.p_out;
        }
        d = {r.dir.x[0], r.dir.x[1], r.dir.x[2]};
        return true;
    };
    auto pdf_fn = [&](const stats::Direction& d)
    {
        const Vec4f e(static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z),
                      0.f);
        return static_cast<double>(evaluateInConvention(*material, context, g, e, adjoint).p_out);
    };
    stats::SphereGrid grid;
    grid.theta_bins = 16;
    grid.phi_bins = 32;
    const stats::ChiSquareResult chi =
        stats::directionChiSquareTest(sampler_fn, pdf_fn, kContractSamples, grid);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(chi.impossible_observations, 0.0) << row.name;
    EXPECT_GT(chi.p_value, stats::bonferroniLevel(static_cast<int>(contractRows().size()) * 8))
        << row.name << ": chi-square " << chi.statistic << " with " << chi.degrees_of_freedom
        << " degrees of freedom";

    // Reciprocity of the value, for the models that have it, where the shading is smooth.
    if (row.reciprocal && !bumped)
    {
        MersenneTwister mt(99);
        const float s = back ? -1.f : 1.f;
        for (int n = 0; n < 64; ++n)
        {
            const Vec4f a = dir(SampleSource::toUnit(mt.genrandInt32()) - 0.5f,
                                SampleSource::toUnit(mt.genrandInt32()) - 0.5f,
                                s * (0.05f + SampleSource::toUnit(mt.genrandInt32())));
            const Vec4f b = dir(SampleSource::toUnit(mt.genrandInt32()) - 0.5f,
                                SampleSource::toUnit(mt.genrandInt32()) - 0.5f,
                                s * (0.05f + SampleSource::toUnit(mt.genrandInt32())));
            EvalBSDFResults ab, ba;
            material->evaluateBSDF(context, evalArgs(), g.hit, a, b, wavelengths(), true, ab);
            material->evaluateBSDF(context, evalArgs(), g.hit, b, a, wavelengths(), true, ba);
            for (int i = 0; i < 8; ++i)
                EXPECT_NEAR(ab.bsdfs[i], ba.bsdfs[i], 1e-5f * std::fabs(ab.bsdfs[i]) + 1e-7f)
                    << row.name;
        }
    }
}

std::string caseName(const ::testing::TestParamInfo<MaterialContractTest::ParamType>& info)
{
    std::string name = contractRows()[std::get<0>(info.param)].name;
    name += std::get<1>(info.param) ? "_Adjoint" : "_Camera";
    name += std::get<2>(info.param) ? "_Bumped" : "_Smooth";
    name += std::get<3>(info.param) ? "_Back" : "_Front";
    return name;
}

INSTANTIATE_TEST_SUITE_P(AllMaterials, MaterialContractTest,
                         ::testing::Combine(::testing::Range<size_t>(0, contractRows().size()),
                                            ::testing::Bool(), ::testing::Bool(),
                                            ::testing::Bool()),
                         caseName);
} // namespace
