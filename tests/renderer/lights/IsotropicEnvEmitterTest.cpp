/*
 * Checks an environment emitter with the same radiance from all directions by comparing what it
 * evaluates with what it samples. The evaluate call gives radiance and densities for a known
 * direction, sampleDirection draws a direction, and drawn directions are fed back into evaluate to
 * see that the two agree. Random draws go through a chi-square test for their distribution and a
 * Monte Carlo estimate for their weights, while preset sample values pin down single directions.
 * The generated GPU code is compared with text assembled from the spectrum and a stub loader.
 */
#include "renderer/lights/IsotropicEnvEmitter.h"

#include "foundation/MersenneTwister.h"
#include "renderer/base/SampleSource.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/base/ThreadContext.h"
#include "tests/renderer/StatisticsTestSupport.h"
#include "tests/renderer/lights/EnvEmitterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
const double kPi = 3.14159265358979;

using envtest::testWavelengths;

// The emitter is built with layer index 4, which the tests expect back from evaluate and from each
// draw. A nonzero index tells a reported layer from a field left at zero.
struct Fixture
{
    Fixture() : emitter(new IsotropicEnvEmitter(new PeakSpectrum(500.0f, 600.0f, 3.0f, 0.5f), 4)) {}
    ThreadContext context;
    RefPtr<IsotropicEnvEmitter> emitter;
    SpectralVector wavelengths = testWavelengths();
};

using envtest::NormalCase;

// The tilted normal has unit length (0.2304 + 0.36 + 0.4096 = 1), which the cosine densities need
// in order to integrate to 1. In the first row the vector is only a filler, since its flag says
// there is no normal.
const NormalCase kNormalCases[] = {
    {"no normal", false, Vec4f(0, 0, 1, 0), false},
    {"tilted, one-sided", true, Vec4f(0.48f, -0.6f, 0.64f, 0), false},
    {"tilted, two-sided", true, Vec4f(0.48f, -0.6f, 0.64f, 0), true},
    {"down, one-sided", true, Vec4f(0, 0, -1, 0), false},
    {"along x, two-sided", true, Vec4f(1, 0, 0, 0), true},
};
} // namespace

TEST(IsotropicEnvEmitterTest, EvaluateReportsTheDensitiesOfEachSamplingMode)
{
    Fixture f;
    const Vec4f n(0.0f, 0.6f, 0.8f, 0.0f);
    const Vec4f above(0.0f, 0.0f, 1.0f, 0.0f), below(0.0f, 0.0f, -1.0f, 0.0f);
    // The normal makes a cosine of 0.8 with the z axis. One-sided, the density is cos / pi above
    // the surface and 0 below it; two-sided, it is |cos| / (2 pi) on both sides. Without a normal
    // it is 1 / (4 pi), whatever the two-sided flag says.
    struct Case
    {
        const char* name;
        const Vec4f* normal;
        bool two_sided;
        Vec4f dir;
        double pdf_with_normal;
    } cases[] = {
        {"no normal", nullptr, false, above, 1 / (4 * kPi)},
        {"no normal, two-sided flag", nullptr, true, below, 1 / (4 * kPi)},
        {"one-sided, above", &n, false, above, 0.8 / kPi},
        {"one-sided, below", &n, false, below, 0.0},
        {"two-sided, above", &n, true, above, 0.8 / (2 * kPi)},
        {"two-sided, below", &n, true, below, 0.8 / (2 * kPi)},
    };
    SpectralVector expected;
    f.emitter->getEmission()->evaluateVector(f.wavelengths, expected);
    for (const Case& c : cases)
        for (bool compute_pdfs : {true, false})
        {
            SCOPED_TRACE(c.name);
            EnvEmission e;
            // Both settings of compute_pdfs must give the same densities here, so the expectations
            // below don't depend on it.
            f.emitter->evaluate(f.context, c.dir, f.wavelengths, c.normal, c.two_sided,
                                compute_pdfs, e);
            EXPECT_NEAR(e.pdfWithNormal, c.pdf_with_normal, 1e-7);
            EXPECT_NEAR(e.pdfWithoutNormal, 1 / (4 * kPi), 1e-8);
            EXPECT_EQ(e.layerIndex, 4);
            // The full radiance, also from below the surface.
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(e.radiance[i], expected[i]) << i;
        }
    EXPECT_EQ(f.emitter->getMaxLayerIndex(), 4u);
    EXPECT_FALSE(f.emitter->isSunSky());
    EXPECT_EQ(f.emitter->getSunLayerIndex(), 0u);
    EXPECT_EQ(f.emitter->getSkyLayerIndex(), 0u);
    const Vec4f sun = f.emitter->getSunDirection();
    EXPECT_EQ(sun[2], 1.0f);
}

namespace
{
// A loader that answers one source, with Windows line endings, and records what it was asked.
class FixedSourceLoader final : public ShaderSourceLoader
{
public:
    std::string loadSource(const std::string& resources_dir,
                           const std::string& logical_name) const override
    {
        asked = resources_dir + "|" + logical_name;
        return "def a() float : 1.0\r\ndef b() float : 2.0\r\n";
    }
    // Mutable because loadSource is const and the test holds a const loader. It keeps only the
    // latest request, with a bar between directory and name so that the two can't run together
    // unnoticed.
    mutable std::string asked;
};
} // namespace

// The GPU code: the emission spectrum's function, then the shipped source with LF line endings.
TEST(IsotropicEnvEmitterTest, GPUCodeIsTheSpectrumFunctionAndTheShippedSource)
{
    const RefPtr<Spectrum> spectrum(new UniformSpectrum(2.5f));
    const IsotropicEnvEmitter emitter(spectrum, 0);
    const FixedSourceLoader loader;
    EXPECT_EQ(emitter.emitSorrelCode(loader, "/res"),
              spectrum->emitSorrelCode(nullptr, "env_emitter", "") +
                  "def a() float : 1.0\ndef b() float : 2.0\n");
    EXPECT_EQ(loader.asked, "/res|isotropic_env_emitter.srl");
}

// Each sampling mode draws by the density evaluate reports, and reports it with the sample.
TEST(IsotropicEnvEmitterTest, SamplesFollowTheDensityEvaluateReports)
{
    Fixture f;
    MersenneTwister mt(5);
    SampleSource s;
    s.rng = &mt;
    // With five cases, five p-values are tested, so the level is corrected for their number to
    // keep a chance failure of the whole test unlikely.
    const double level = stats::bonferroniLevel(static_cast<int>(std::size(kNormalCases)));
    for (const NormalCase& c : kNormalCases)
    {
        SCOPED_TRACE(c.name);
        const Vec4f* normal = c.normalOrNull();
        int mismatches = 0;
        const stats::ChiSquareResult r = stats::directionChiSquareTest(
            [&](stats::Direction& d)
            {
                Vec4f dir;
                SpectralVector radiance;
                float with, without;
                int32_t layer;
                f.emitter->sampleDirection(f.context, s, f.wavelengths, normal, c.two_sided, dir,
                                           radiance, with, without, layer);
                EnvEmission e;
                f.emitter->evaluate(f.context, dir, f.wavelengths, normal, c.two_sided, true, e);
                // Negating the whole condition makes a NaN density count as a mismatch. The
                // absolute 1e-6 matters near the horizon, where the density goes to 0 and a purely
                // relative bound would leave no room for rounding. The density without a normal is
                // a constant, so it is compared exactly.
                mismatches += !(std::fabs(e.pdfWithNormal - with) <= 1e-4f * with + 1e-6f &&
                                e.pdfWithoutNormal == without && layer == 4);
                const double len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
                mismatches += std::fabs(len - 1.0) > 1e-5;
                d = {dir[0], dir[1], dir[2]};
                return with > 0.0f;
            },
            [&](const stats::Direction& d)
            {
                EnvEmission e;
                f.emitter->evaluate(f.context,
                                    Vec4f(static_cast<float>(d.x), static_cast<float>(d.y),
                                          static_cast<float>(d.z), 0.0f),
                                    f.wavelengths, normal, c.two_sided, true, e);
                return static_cast<double>(e.pdfWithNormal);
            },
            40000, stats::SphereGrid());
        EXPECT_GT(r.p_value, level) << r.statistic << " with " << r.degrees_of_freedom;
        // One-sided cases have a whole hemisphere of density 0, and not one draw may fall there.
        EXPECT_EQ(r.impossible_observations, 0.0);
        EXPECT_EQ(mismatches, 0);
    }
}

// A two-sided draw with u = 0.5 stays on the normal's side; a normal along z takes the tangent
// (0, n.z, -n.y), one along x the tangent (-n.z, 0, n.x). With (u, v) = (1, 0.5) the draw lands
// on the tangent itself.
TEST(IsotropicEnvEmitterTest, HemisphereChoiceAndTangentFrame)
{
    Fixture f;
    // This is 1 - 2^-24, the largest float below 1, so it stands for the upper end of the
    // half-open unit interval.
    const float just_below_one = 0x1.fffffep-1f;
    struct Case
    {
        const char* name;
        Vec4f normal;
        bool two_sided;
        float u, v;
        Vec4f expected;
    } cases[] = {
        {"+z", Vec4f(0, 0, 1, 0), false, just_below_one, 0.5f, Vec4f(0, 1, 0, 0)},
        {"-z", Vec4f(0, 0, -1, 0), false, just_below_one, 0.5f, Vec4f(0, -1, 0, 0)},
        {"+x", Vec4f(1, 0, 0, 0), false, just_below_one, 0.5f, Vec4f(0, 0, 1, 0)},
        {"+z two-sided, u = 0.5", Vec4f(0, 0, 1, 0), true, 0.5f, 0.5f, Vec4f(0, 1, 0, 0)},
        {"+z two-sided, far side", Vec4f(0, 0, 1, 0), true, 0.5f + just_below_one / 2, 0.5f,
         Vec4f(0, -1, 0, 0)},
        {"+z, centre", Vec4f(0, 0, 1, 0), false, 0.5f, 0.5f, Vec4f(0, 0, 1, 0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The sample source keeps a pointer to this array, so the array has to outlive the draw.
        // No generator is set, so the draw has to manage with these two numbers.
        const float values[2] = {c.u, c.v};
        SampleSource s;
        s.precomputed = values;
        s.numPrecomputed = 2;
        Vec4f dir;
        SpectralVector radiance;
        float with, without;
        int32_t layer;
        f.emitter->sampleDirection(f.context, s, f.wavelengths, &c.normal, c.two_sided, dir,
                                   radiance, with, without, layer);
        // The tolerance is far wider than float rounding because the height over the horizon is
        // sqrt(1 - r * r). A disc radius r that falls short of 1 by only 1e-7 already lifts the
        // direction by about 4.5e-4.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(dir[i], c.expected[i], 2e-3) << i;
        EXPECT_EQ(dir[3], 0.0f);
    }
}

// Irradiance of a uniform environment: pi L on one side, 2 pi L over both, by the emitter's own
// importance sampling and by uniform sampling without a normal.
TEST(IsotropicEnvEmitterTest, IrradianceByImportanceSampling)
{
    Fixture f;
    // The fixture only lends its context and wavelengths here. A radiance of 1 makes the expected
    // irradiance simply pi or 2 pi.
    RefPtr<IsotropicEnvEmitter> unit(new IsotropicEnvEmitter(new UniformSpectrum(1.0f), 0));
    MersenneTwister mt(11);
    SampleSource s;
    s.rng = &mt;
    const Vec4f n(0.48f, -0.6f, 0.64f, 0);
    for (bool two_sided : {false, true})
        for (bool use_normal : {true, false})
        {
            SCOPED_TRACE(::testing::Message()
                         << "two-sided " << two_sided << ", normal " << use_normal);
            // With the normal, each draw's cosine cancels against its density: cos / (cos / pi) =
            // pi, so there is hardly any noise and 2000 draws are plenty. Without it, the
            // one-sided estimate 4 pi cos has a standard deviation of about 4.1, so 400000 draws
            // bring the standard error to about 0.0064, against a tolerance of 0.031.
            const stats::MeanEstimate e = stats::whiteFurnace(
                [&]()
                {
                    Vec4f dir;
                    SpectralVector radiance;
                    float with, without;
                    int32_t layer;
                    unit->sampleDirection(f.context, s, f.wavelengths, use_normal ? &n : nullptr,
                                          two_sided, dir, radiance, with, without, layer);
                    const float c = n[0] * dir[0] + n[1] * dir[1] + n[2] * dir[2];
                    // One-sided, light from behind the surface must count as 0 and not as
                    // negative. Draws without a normal do land there.
                    const float cosine = two_sided ? std::fabs(c) : std::max(c, 0.0f);
                    return with > 0.0f ? radiance[3] * cosine / with : 0.0;
                },
                use_normal ? 2000 : 400000);
            const double expected = two_sided ? 2 * kPi : kPi;
            EXPECT_NEAR(e.mean, expected, 0.01 * expected) << e.standard_error;
        }
}
