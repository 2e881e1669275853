/*
 * Checks the measured material from outside, against references it has to agree with: a Diffuse of
 * equal albedo, a white furnace and a direct table lookup. The table files come from the shared
 * fixture directory and are written on first use, so no test depends on another having run. Most
 * tests take a hit and an incoming direction from view() and pass them to scatter or evaluateBSDF.
 * The rest cover how the path selects a table, the texts of construction errors, and the flags,
 * emission and GPU refusal of the material.
 */
#include "renderer/materials/MeasuredBRDFMaterial.h"

#include "renderer/materials/Diffuse.h"
#include "tests/renderer/StatisticsTestSupport.h"
#include "tests/renderer/materials/MaterialTestSupport.h"
#include "tests/renderer/materials/MeasuredBRDFTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

using namespace mattest;
using namespace measuredtest;

namespace
{
const float kPi = 3.14159265f;

// Null goes in for the parameters that no test varies. Loading happens during construction, so a
// bad path leaves this function as an exception, which constructionError() relies on.
RefPtr<Material> measured(const std::string& path, int32_t layer = 0,
                          const RefPtr<SpectrumMatParameter>& base_emission = nullptr)
{
    return RefPtr<Material>(new MeasuredBRDFMaterial(nullptr, nullptr, base_emission, nullptr,
                                                     nullptr, layer, path,
                                                     MaterialCommonSettings()));
}

// The static reference keeps the material alive for the rest of the run, so the returned reference
// stays valid and the large table is loaded here only once.
const Material& lambertianMeasured()
{
    static const RefPtr<Material> m = measured(lambertianMerlPath());
    return *m;
}

const Material& lambertianDiffuse()
{
    static const RefPtr<Material> m(
        new Diffuse(constantSpectrum(static_cast<float>(kLambertianAlbedo)), nullptr, nullptr,
                    nullptr, nullptr, nullptr, 0, false, MaterialCommonSettings()));
    return *m;
}

// Only MaterialExcep is caught, so a loader error that arrived unconverted would fail the test
// rather than be compared as text.
std::string constructionError(const std::string& path)
{
    try
    {
        measured(path);
    }
    catch (const MaterialExcep& e)
    {
        return e.what();
    }
    return "no error";
}

bool near(float a, float b, float tol)
{
    return std::fabs(a - b) <= tol * std::fmax(1.f, std::fabs(b));
}

// The direction is that of travel, towards the surface, while the normal lies on the side the path
// arrives from, so their dot product is negative.
struct View
{
    FullHitInfo hit;
    Vec4f incoming_side_normal;
    Vec4f incoming_dir;
};

// Takes tilt in radians. The first normal given to makeHit stays at +z for both faces, and s flips
// the others together with the incoming direction. The constant 0.1 in y keeps the direction off
// the normal even at tilt 0, by about 5.7 degrees.
View view(bool bumped, bool back, float tilt)
{
    const float s = back ? -1.f : 1.f;
    const Vec4f n_in(0.f, 0.f, s, 0.f);
    View v;
    v.hit = makeHit(Vec4f(0.f, 0.f, 1.f, 0.f), bumped ? dir(0.3f, -0.2f, s) : n_in,
                    bumped ? dir(-0.1f, 0.1f, s) : n_in);
    v.incoming_side_normal = n_in;
    v.incoming_dir = negated(dir(std::sin(tilt), 0.1f, s * std::cos(tilt)));
    return v;
}

// A measured Lambertian table of albedo rho behaves as Diffuse(rho): the same weights, the same
// densities and the same values, on smooth and bumped hits, both faces, both path directions.
TEST(MeasuredBRDFMaterial, LambertianTableMatchesDiffuse)
{
    ThreadContext context;
    const Material& m = lambertianMeasured();
    const Material& d = lambertianDiffuse();
    for (bool bumped : {false, true})
        for (bool back : {false, true})
            for (bool adjoint : {false, true})
            {
                const View v = view(bumped, back, 0.7f);
                const ScatterArgs args = scatterArgs(v.incoming_side_normal);
                // Equal seeds let the two materials be compared sample by sample instead of
                // statistically. The samplers live through all 300 rounds, so both materials must
                // also draw equally many numbers per call, or later samples would no longer match.
                TestSampler sm(17), sd(17);
                for (int n = 0; n < 300; ++n)
                {
                    ScatterResults rm, rd;
                    const bool ok_m = m.scatter(context, args, sm.source, v.hit, wavelengths(),
                                                v.incoming_dir, adjoint, true, rm);
                    const bool ok_d = d.scatter(context, args, sd.source, v.hit, wavelengths(),
                                                v.incoming_dir, adjoint, true, rd);
                    // Both must reject the same samples. After a rejection there is no result to
                    // compare, so the round ends.
                    ASSERT_EQ(ok_m, ok_d);
                    if (!ok_m)
                        continue;
                    EXPECT_TRUE(near(rm.p_out_given_in, rd.p_out_given_in, 1e-3f));
                    EXPECT_TRUE(near(rm.p_in_given_out, rd.p_in_given_out, 1e-3f));
                    for (int i = 0; i < 8; ++i)
                        ASSERT_TRUE(near(rm.bsdf[i], rd.bsdf[i], 1e-3f))
                            << rm.bsdf[i] << " vs " << rd.bsdf[i] << " adjoint " << adjoint
                            << " bumped " << bumped << " back " << back;
                    EXPECT_TRUE(near(dot(rm.dir, rd.dir), 1.f, 1e-6f));

                    EvalBSDFResults em, ed;
                    // Reversed so that both directions given to evaluateBSDF point away from the
                    // surface. Diffuse is evaluated at rm.dir too, not at its own rd.dir, so that
                    // both materials see an identical pair.
                    const Vec4f back_dir = negated(v.incoming_dir);
                    m.evaluateBSDF(context, evalArgs(), v.hit, rm.dir, back_dir, wavelengths(),
                                   true, em);
                    d.evaluateBSDF(context, evalArgs(), v.hit, rm.dir, back_dir, wavelengths(),
                                   true, ed);
                    EXPECT_TRUE(near(em.p_a_given_b, ed.p_a_given_b, 1e-3f));
                    EXPECT_TRUE(near(em.p_b_given_a, ed.p_b_given_a, 1e-3f));
                    for (int i = 0; i < 8; ++i)
                        ASSERT_TRUE(near(em.bsdfs[i], ed.bsdfs[i], 1e-3f))
                            << em.bsdfs[i] << " vs " << ed.bsdfs[i];
                }
            }
}

// Lit by a uniform unit environment, the Lambertian table reflects its albedo at every view.
TEST(MeasuredBRDFMaterial, LambertianFurnaceReflectsTheAlbedo)
{
    ThreadContext context;
    const Material& m = lambertianMeasured();
    for (float degrees : {0.f, 40.f, 75.f, 88.f})
        for (bool adjoint : {false, true})
        {
            const View v = view(false, false, degrees * kPi / 180.f);
            const ScatterArgs args = scatterArgs(v.incoming_side_normal);
            TestSampler sampler(3);
            // Each sample contributes its weight, which is what a unit environment would send
            // back. A rejected sample counts as 0 rather than being left out, so lost energy
            // lowers the mean.
            const stats::MeanEstimate e = stats::whiteFurnace(
                [&]
                {
                    ScatterResults r;
                    if (!m.scatter(context, args, sampler.source, v.hit, wavelengths(),
                                   v.incoming_dir, adjoint, false, r))
                        return 0.0;
                    return static_cast<double>(r.bsdf[3]);
                },
                2000);
            EXPECT_NEAR(e.mean, kLambertianAlbedo, 1e-3) << degrees << " degrees";
        }
}

TEST(MeasuredBRDFMaterial, TableIsChosenByExtension)
{
    const std::string& d = fixtureDir().path;
    // The upper-case extension must select the same table as the lower-case one. A link avoids
    // writing the large file a second time.
    const std::string upper = d + "/x.BINARY";
    // The fixture directory lasts for the whole process, so when the test is repeated the link is
    // already there and a second symlink call would fail.
    if (access(upper.c_str(), F_OK) != 0)
    {
        ASSERT_EQ(symlink(lambertianMerlPath().c_str(), upper.c_str()), 0);
    }
    const RefPtr<Material> m = measured(upper);
    const auto* mm = dynamic_cast<const MeasuredBRDFMaterial*>(m.getPointer());
    ASSERT_NE(mm, nullptr);
    EXPECT_TRUE(mm->binary_table != nullptr);
    EXPECT_TRUE(mm->spectral_table == nullptr);

    const RefPtr<Material> s = measured(referenceBrdfPath());
    const auto* ms = dynamic_cast<const MeasuredBRDFMaterial*>(s.getPointer());
    EXPECT_TRUE(ms->binary_table == nullptr);
    EXPECT_TRUE(ms->spectral_table != nullptr);

    // Neither of these two files exists, yet the error is about the extension: it is checked
    // before the file is opened.
    EXPECT_EQ(constructionError(d + "/x.brdf.gz"), "Unhandled extension 'gz'");
    EXPECT_EQ(constructionError(d + "/noextension"), "Unhandled extension ''");
    EXPECT_EQ(constructionError(d + "/absent.brdf"),
              "Error while loading BRDF: Failed to open file '" + d +
                  "/absent.brdf' for reading.");
    // Four bytes are just enough for the first word, so the magic number is refused before the
    // rest of the header is missed.
    const std::string bad = fixtureDir().write("bad.brdf", "BRDF");
    EXPECT_EQ(constructionError(bad),
              "Error while loading BRDF: Error while reading from '" + bad +
                  "': Invalid magic_number.");
}

TEST(MeasuredBRDFMaterial, DirectionsOnOppositeSidesEvaluateToZero)
{
    ThreadContext context;
    const View v = view(false, false, 0.3f);
    const RefPtr<Material> table = measured(referenceBrdfPath());
    for (const Material* m : {&lambertianMeasured(), static_cast<const Material*>(table.getPointer())})
    {
        EvalBSDFResults r;
        // Set to non-zero so that the zeros expected below must have been written by the call.
        r.p_a_given_b = r.p_b_given_a = 1.f;
        m->evaluateBSDF(context, evalArgs(), v.hit, dir(0.2f, 0.1f, 1.f), dir(0.3f, 0.f, -1.f),
                        wavelengths(), true, r);
        EXPECT_TRUE(r.bsdfs.isZero());
        EXPECT_EQ(r.p_a_given_b, 0.f);
        EXPECT_EQ(r.p_b_given_a, 0.f);
    }
}

// The spectral table's value is read with the first direction's elevation on the first axis.
TEST(MeasuredBRDFMaterial, SpectralValueFollowsTheTableAxes)
{
    ThreadContext context;
    const RefPtr<Material> m = measured(referenceBrdfPath());
    const SpectralBRDFTable table(referenceBrdfPath());
    const View v = view(false, false, 0.3f);
    // The elevations differ, about 1.16 and 0.34 radians, and the fixture is not symmetric in
    // them, so exchanged axes would give another value.
    const Vec4f a = dir(0.9f, 0.2f, 0.4f), b = dir(-0.1f, 0.3f, 0.9f);
    EvalBSDFResults r;
    m->evaluateBSDF(context, evalArgs(), v.hit, a, b, wavelengths(), false, r);
    SpectralVector expected;
    // The azimuth is that of b minus that of a, here about 1.89 - 0.22 = 1.67.
    const float phi = std::atan2(b.x[1], b.x[0]) - std::atan2(a.x[1], a.x[0]);
    table.lookup(std::acos(a.x[2]), std::acos(b.x[2]), phi, wavelengths(), expected);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(r.bsdfs[i], expected[i], 1e-4f * expected[i]);
    EXPECT_EQ(r.p_b_given_a, 0.f); // not asked for
}

TEST(MeasuredBRDFMaterial, InterfaceAnswers)
{
    const RefPtr<Material> m = measured(referenceBrdfPath(), 3, constantSpectrum(2.f));
    EXPECT_EQ(m->getName(), "Measured");
    EXPECT_EQ(m->getUniqueGPUName(), "measured");
    EXPECT_EQ(m->typeCode, static_cast<uint32_t>(Material::MeasuredBRDFMaterialType));
    EXPECT_TRUE(m->emits);
    EXPECT_FALSE(m->terminatesPaths || m->isDelta || m->scattersBothSides ||
                 m->keepsRayDirection || m->hasBump || m->hasNormalMap || m->hasDisplacement);
    EXPECT_TRUE(m->russianRoulette);
    EXPECT_TRUE(m->getAlbedoParameter().isNull());
    ThreadContext context;
    const FullHitInfo hit = view(false, false, 0.f).hit;
    EXPECT_TRUE(m->useDirectLightSampling(context, hit));
    EXPECT_EQ(m->getPassThroughFraction(context, hit), 0.f);

    // The layer the emission is accumulated into is the one the world counts layers by.
    SpectralVector radiance;
    // Starts at a value that is no valid answer, so the 3 below must come from evalEmission.
    int32_t layer = -1;
    m->evalEmission(context, hit, dir(0.f, 0.f, 1.f), wavelengths(), radiance, layer);
    EXPECT_EQ(layer, 3);
    EXPECT_EQ(m->getLayerIndex(), 3);
    EXPECT_EQ(radiance[0], 2.f);

    // A base emission that varies over the surface is accepted.
    const RefPtr<SpectrumMatParameter> varying(new FixedSpectrumParameter(SpectralVector(1.f), 1));
    EXPECT_TRUE(measured(referenceBrdfPath(), 0, varying)->emits);
    // A constant emission of zero counts as none, although the parameter itself is not null.
    EXPECT_FALSE(measured(referenceBrdfPath(), 0, constantSpectrum(0.f))->emits);

    EXPECT_EQ(m->getGPUDataSize(), 0);
    // No GPU form: the refusal names the material by its UID, read unsigned.
    for (const int32_t uid : {17, -1})
    {
        // As an unsigned 32-bit number -1 reads 4294967295, which the message must show instead of
        // a minus sign.
        m->materialUID = uid;
        try
        {
            // An empty list is never destroyed here, so the buffers' type is not needed: it
            // lives in raw storage.
            using Buffers = std::vector<RefPtr<Sorrel::SourceBuffer>>;
            std::aligned_storage<sizeof(Buffers), alignof(Buffers)>::type storage;
            Buffers& buffers = *new (&storage) Buffers();
            m->emitSorrelCode(MaterialCodeGenSettings(), "m", buffers);
            FAIL() << "no exception";
        }
        catch (const MaterialExcep& e)
        {
            EXPECT_EQ(e.what(), "GPU/OpenCL support not implemented yet for this type of "
                                "material: Measured, mat UID: " +
                                    std::string(uid == 17 ? "17" : "4294967295"));
        }
    }
}
} // namespace
