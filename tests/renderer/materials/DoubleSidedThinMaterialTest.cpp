/*
 * Checks a thin sheet that has its own scattering base on each face, by furnace runs, single
 * direction queries and deliberately bad constructor input. Each test fills a SheetSetup, which
 * makeSheet turns into a material whose parameters are constant over the surface. The furnace test
 * covers both faces, the second test sorts sampled directions by the side they leave on, and the
 * last compares exception texts. Seeds are fixed, so a failing run can be repeated.
 */
#include "renderer/materials/DoubleSidedThinMaterial.h"

#include "renderer/media/Medium.h"
#include "renderer/materials/Coating.h"
#include "renderer/materials/Diffuse.h"
#include "tests/renderer/materials/GlossyTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace mattest;

namespace
{

RefPtr<Material> diffuse(float albedo)
{
    return RefPtr<Material>(new Diffuse(constantSpectrum(albedo), nullptr, nullptr, nullptr,
                                        nullptr, nullptr, 0, false, MaterialCommonSettings()));
}

// The defaults describe a sheet that loses no energy: full transmittance and, because makeSheet
// replaces a null base, diffuse bases of albedo 1. A test sets just the fields it varies. Changing
// a default here shifts the expectations of the furnace test.
struct SheetSetup
{
    float r_f = 0.5f;
    float transmittance = 1.f;
    float front_roughness = 0.3f, back_roughness = 0.3f;
    float front_fs = 1.f, back_fs = 1.f;
    float ior = 1.5f;
    RefPtr<Material> front, back;
};

RefPtr<DoubleSidedThinMaterial> makeSheet(const SheetSetup& s)
{
    return RefPtr<DoubleSidedThinMaterial>(new DoubleSidedThinMaterial(
        nullptr, nullptr, nullptr, nullptr, nullptr, s.ior,
        s.front.nonNull() ? s.front : diffuse(1.f), s.back.nonNull() ? s.back : diffuse(1.f),
        constantScalar(s.r_f), constantSpectrum(s.transmittance), constantScalar(s.front_roughness),
        constantScalar(s.back_roughness), constantScalar(s.front_fs), constantScalar(s.back_fs), 0,
        MaterialCommonSettings()));
}

// Success is reported as a fixed text, so one string comparison covers both outcomes. An exception
// of another type isn't caught and fails the calling test.
std::string constructionError(const SheetSetup& s)
{
    try
    {
        makeSheet(s);
    }
    catch (const MaterialExcep& e)
    {
        return e.what();
    }
    return "(no exception)";
}

// A view on the front (+z) or the back face.
Vec4f faceView(double degrees, bool back)
{
    // Flipping z alone keeps the tilt from the surface, so 80 degrees is equally oblique on either
    // face.
    const Vec4f v = glossytest::viewAt(degrees);
    return back ? Vec4f(v[0], v[1], -v[2], 0.f) : v;
}

} // namespace

TEST(DoubleSidedThinMaterialTest, WhiteSheetReflectsAndTransmitsEverything)
{
    // The seed advances with every run, giving each of the 2 * 3 * 3 * 3 = 54 combinations its own
    // random sequence.
    uint32_t seed = 1;
    for (bool back : {false, true})
        for (float r_f : {0.f, 0.5f, 1.f})
            for (float roughness : {0.07f, 0.3f, 1.f})
            {
                SheetSetup s;
                s.r_f = r_f;
                s.front_roughness = s.back_roughness = roughness;
                const RefPtr<DoubleSidedThinMaterial> sheet = makeSheet(s);
                const FullHitInfo hit = glossytest::flatHit(back);
                for (double view : {0.0, 45.0, 80.0})
                {
                    const glossytest::LaneFurnace f =
                        glossytest::laneFurnace(*sheet, hit, faceView(view, back), 3000, seed++);
                    EXPECT_LT(f.maxError(1.0), 0.01)
                        << (back ? "back" : "front") << " r_f " << r_f << " roughness " << roughness
                        << " view " << view << " mean " << f.mean[0];
                }
            }
}

TEST(DoubleSidedThinMaterialTest, ReflectionFractionOneNeverTransmitsAndZeroNeverUsesTheBase)
{
    ThreadContext context;
    const FullHitInfo hit = glossytest::flatHit();
    // Scattering takes the direction of travel towards the surface, hence the negated view.
    const Vec4f in = negated(glossytest::viewAt(30.0));

    SheetSetup opaque;
    opaque.r_f = 1.f;
    const RefPtr<DoubleSidedThinMaterial> a = makeSheet(opaque);
    EvalBSDFResults r;
    // The two directions lie on opposite sides of the sheet, so this asks for transmission alone.
    // With r_f 1 the value and both densities have to be exactly 0, not just small.
    a->evaluateBSDF(context, evalArgs(), hit, dir(0.f, 0.f, 1.f), dir(0.2f, 0.f, -1.f),
                    wavelengths(), true, r);
    EXPECT_TRUE(r.bsdfs.isZero());
    EXPECT_EQ(r.p_a_given_b, 0.f);
    EXPECT_EQ(r.p_b_given_a, 0.f);

    // A narrow coat over white bases: with r_f 0 the reflected directions all lie in the coat's
    // lobe about the mirror direction, with r_f 1 none lies beyond the surface.
    SheetSetup clear;
    clear.r_f = 0.f;
    clear.front_roughness = clear.back_roughness = 0.07f;
    const RefPtr<DoubleSidedThinMaterial> b = makeSheet(clear);
    // Separate samplers keep the draws of one sheet from shifting those of the other.
    TestSampler sa(3), sb(4);
    int transmitted_a = 0, reflected_b = 0, wide_b = 0;
    const Vec4f mirror = glossytest::viewAt(-30.0);
    for (int k = 0; k < 3000; ++k)
    {
        ScatterResults ra, rb;
        // The sampled direction is looked at only after scatter has returned true.
        if (a->scatter(context, scatterArgs(hit.geometric_normal), sa.source, hit, wavelengths(),
                       in, false, true, ra) &&
            ra.dir[2] < 0.f)
            ++transmitted_a;
        if (b->scatter(context, scatterArgs(hit.geometric_normal), sb.source, hit, wavelengths(),
                       in, false, true, rb) &&
            rb.dir[2] > 0.f)
        {
            ++reflected_b;
            // A cosine of 0.99 is about 8 degrees from the mirror direction; a reflection off the
            // white base would often land further out.
            if (dot(rb.dir, mirror) < 0.99f)
                ++wide_b;
        }
    }
    EXPECT_EQ(transmitted_a, 0);
    // Without this lower bound the check on wide_b would also pass if nothing had been reflected.
    EXPECT_GT(reflected_b, 10);
    EXPECT_EQ(wide_b, 0);
}

TEST(DoubleSidedThinMaterialTest, ConstructionErrors)
{
    SheetSetup low, nan;
    low.ior = 0.9f;
    // NaN compares false with everything, so a plain test for ior < 1 would let it through. It has
    // to be refused with the same message.
    nan.ior = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(constructionError(low), "DoubleSidedThinMaterial: ior must be >= 1");
    EXPECT_EQ(constructionError(nan), "DoubleSidedThinMaterial: ior must be >= 1");
    SheetSetup fine;
    EXPECT_EQ(constructionError(fine), "(no exception)");

    // Base materials with an inside are refused, front first, naming their type; a coating takes
    // over its substrate's inside.
    const RefPtr<Material> filled = diffuse(0.5f);
    filled->internalMedium = RefPtr<Medium>(new VoidMedium());
    const RefPtr<Material> coated(new Coating(nullptr, constantScalar(0.f), nullptr, nullptr,
                                              constantScalar(0.3f), 1.5f, nullptr, nullptr, nullptr,
                                              0, nullptr, filled, 0, MaterialCommonSettings()));
    SheetSetup front, back, both;
    front.front = filled;
    back.back = coated;
    both.front = coated;
    both.back = filled;
    // Three things are wrong at once here: the index, the front and the back. The expected text
    // names the front, which fixes the order in which the constructor reports them.
    both.ior = 0.5f;
    EXPECT_EQ(constructionError(front),
              "Front material for a double-sided thin material can't be transmitting with an "
              "internal medium.  Front material type: Diffuse");
    EXPECT_EQ(constructionError(back),
              "Back material for a double-sided thin material can't be transmitting with an "
              "internal medium.  Back material type: Coating");
    EXPECT_EQ(constructionError(both),
              "Front material for a double-sided thin material can't be transmitting with an "
              "internal medium.  Front material type: Coating");
    EXPECT_NEAR(glossy::iorCoordinate(1.5f), 0.796f, 5e-4f);
}
