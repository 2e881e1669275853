// The rules every material shares: emission evaluation, constant emitted power, the normal-map
// evaluation, the material-ID colour and the operations a class without them answers.
#include "renderer/materials/Diffuse.h"
#include "renderer/geometry/RectangleGeom.h"
#include "renderer/materials/ExitPortalMaterial.h"
#include "renderer/materials/LensMaterial.h"
#include "renderer/materials/NullMaterial.h"
#include "renderer/world/Object.h"
#include "tests/renderer/materials/MaterialTestSupport.h"
#include "tests/renderer/textures/MatParameterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

using namespace mattest;

namespace
{
// Fills the lanes in list order. The list must not be longer than the vector, as the index is not
// checked here; the callers pass eight values.
SpectralVector lanes(std::initializer_list<float> v)
{
    SpectralVector s;
    int i = 0;
    for (float x : v)
        s[i++] = x;
    return s;
}

// Lane 0 has base -1 and lane 1 has scale -2, and both must give 0 rather than a negative
// radiance. Lanes 2 to 4 are plain products, such as 3 x 0.5 = 1.5. Lanes 5 and 6 hold a NaN in
// one factor each and must also give 0, so the clamp has to turn NaN into zero and not pass it on.
TEST(MaterialSharedEmission, ClampsBothFactorsBelowZeroAndMultipliesLaneByLane)
{
    ThreadContext context;
    const FullHitInfo hit = makeHit(dir(0, 0, 1), dir(0, 0, 1), dir(0, 0, 1));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    FixedSpectrumParameter base(lanes({-1.f, 2.f, 3.f, 4.f, 5.f, nan, 7.f, 8.f}), 0);
    FixedSpectrumParameter scale(lanes({1.f, -2.f, 0.5f, 0.25f, 2.f, 1.f, nan, 1.f}), 1);
    SpectralVector out;
    Material::evalSharedEmission(context, hit, dir(0, 0, 1), wavelengths(), &base, &scale, out);
    const float expected[8] = {0.f, 0.f, 1.5f, 1.f, 10.f, 0.f, 0.f, 8.f};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], expected[i]) << "lane " << i;

    // Without a scale the base counts alone but is still clamped: lane 0 stays at 0 and lane 1 is
    // now 2. Without a base there is no emission, whatever the scale holds.
    Material::evalSharedEmission(context, hit, dir(0, 0, 1), wavelengths(), &base, nullptr, out);
    EXPECT_EQ(out[1], 2.f);
    EXPECT_EQ(out[0], 0.f);
    Material::evalSharedEmission(context, hit, dir(0, 0, 1), wavelengths(), nullptr, &scale, out);
    EXPECT_TRUE(out.isZero());
}

// A diffuse emitter of luminance L gives pi L from one side, about 11.0 for L = 3.5, and 2 pi L
// when the back emits too. A delta emitter gives L itself, and its backface flag does not double
// it. Without a base the power is a constant 0 even if an emission texture is set; with both, it
// is not constant.
TEST(MaterialSharedEmission, ConstantEmittedPowerTable)
{
    const float L = 3.5f;
    const RefPtr<SpectrumMatParameter> base(new FixedSpectrumParameter(SpectralVector(1.f), 0, L));
    const RefPtr<SpectrumMatParameter> texture(new FixedSpectrumParameter(SpectralVector(1.f), 1));
    struct Case
    {
        bool with_base, with_emission, backface, delta;
        bool constant;
        float power;
    } cases[] = {
        {false, false, false, false, true, 0.f},
        {false, true, true, false, true, 0.f},
        {true, false, false, false, true, L * 3.1415927f},
        {true, false, true, false, true, L * 6.2831855f},
        {true, false, false, true, true, L},
        {true, false, true, true, true, L},
        {true, true, false, false, false, -1.f},
    };
    for (const Case& c : cases)
    {
        const NullMaterial m(c.with_base ? base : nullptr, c.with_emission ? texture : nullptr, 0,
                             MaterialCommonSettings(false, c.backface, c.delta, 1.f));
        // The start value -1 shows whether the method wrote to its output: in the last case it
        // answers false and must leave the argument as it was.
        float power = -1.f;
        EXPECT_EQ(m.getConstantEmittedPower(power), c.constant);
        EXPECT_FLOAT_EQ(power, c.power);
        // Whether the material emits follows from the base emission alone; an emission texture
        // without a base does not count.
        EXPECT_EQ(m.emits, c.with_base);
    }
}

// A constructor that throws never has its destructor run, so the references already taken must be
// released by the members themselves. The counts of 1 at the end are those of the local handles; a
// higher count would mean that a failed construction had kept one.
TEST(MaterialSharedEmission, NonConstantBaseEmissionIsRefusedAndReleased)
{
    const RefPtr<SpectrumMatParameter> texture(new FixedSpectrumParameter(SpectralVector(1.f), 1));
    const RefPtr<SpectrumMatParameter> albedo = constantSpectrum(0.5f);
    const RefPtr<DisplaceMatParameter> bump = constantDisplace(0.1);
    try
    {
        Diffuse d(albedo, bump, nullptr, texture, texture, nullptr, 0, false,
                  MaterialCommonSettings());
        FAIL() << "a texture base emission was accepted";
    }
    catch (const MaterialExcep& e)
    {
        EXPECT_EQ(e.what(), "Base emission parameter must be constant, not shader or texture.");
    }
    try
    {
        NullMaterial n(texture, nullptr, 0, MaterialCommonSettings());
        FAIL() << "a texture base emission was accepted";
    }
    catch (const MaterialExcep& e)
    {
        EXPECT_EQ(e.what(), "Base emission parameter must be constant, not shader or texture.");
    }
    EXPECT_EQ(texture->getRefCount(), 1);
    EXPECT_EQ(albedo->getRefCount(), 1);
    EXPECT_EQ(bump->getRefCount(), 1);
}

// The UIDs sit at the ends and the middle of the unsigned range: 0, 1, 2^31 and 2^32 - 1. An
// implementation that treats the UID as signed or loses its high bits would differ on the last
// two.
TEST(MaterialIDColour, EqualsTheFloat32ReImplementation)
{
    // From tests/renderer/materials/material_id_colours.py.
    const struct
    {
        uint32_t uid;
        float rgb[3];
    } golden[] = {
        {0u, {0.0891690403f, 0.00144070305f, 0.131949291f}},
        {1u, {0.323903769f, 0.483797252f, 0.0117174489f}},
        {2147483648u, {0.607927024f, 0.410600364f, 0.00573711284f}},
        {4294967295u, {0.00824461132f, 0.914680481f, 0.723866463f}},
    };
    for (const auto& g : golden)
    {
        const Colour3f c = Material::materialIDColour(g.uid);
        EXPECT_NEAR(c.r, g.rgb[0], 1e-6f) << g.uid;
        EXPECT_NEAR(c.g, g.rgb[1], 1e-6f) << g.uid;
        EXPECT_NEAR(c.b, g.rgb[2], 1e-6f) << g.uid;
    }
    // The material answers the colour of its UID; -1 before the loader sets one.
    NullMaterial m(nullptr, nullptr, 0, MaterialCommonSettings());
    ThreadContext context;
    const FullHitInfo hit = makeHit(dir(0, 0, 1), dir(0, 0, 1), dir(0, 0, 1));
    // The unset UID -1 becomes 4294967295 when converted to unsigned, which is the last golden
    // entry.
    EXPECT_EQ(m.getMaterialIDColour(context, hit), Material::materialIDColour(4294967295u));
    m.materialUID = 1;
    EXPECT_EQ(m.getMaterialIDColour(context, hit), Material::materialIDColour(1u));
}

TEST(MaterialIDColour, ChannelsStayInTheUnitInterval)
{
    for (uint32_t uid = 0; uid < 5000; ++uid)
    {
        // The product wraps modulo 2^32, so 5000 steps are scattered over the whole range: UID 2
        // becomes 1013904226. The multiplier is odd, so no two steps give the same UID.
        const Colour3f c = Material::materialIDColour(uid * 2654435761u);
        for (float v : {c.r, c.g, c.b})
        {
            EXPECT_GE(v, 0.f);
            EXPECT_LE(v, 1.f);
        }
    }
}

// Everything evalNormalMap needs, with a UV Jacobian chosen by the test. The context holds
// pointers to the other members, so a fixture must stay where it was built: a copy would still
// point into the original.
struct NormalMapFixture
{
    NormalMapFixture(const Matrix2f& jacobian)
        : uv(Vec2f(0.f, 0.f), jacobian), hitinfo(Vec2f(0.2f, 0.3f), 0)
    {
        context.thread_context = &thread_context;
        context.hitinfo = &hitinfo;
        context.uv_coord_evaluator = &uv;
        // Both tangents lean out of the plane of the shading normal and the first is not of unit
        // length. The expected vectors have neither the tilt nor the length, so the evaluation has
        // to remove both.
        context.dp_dalpha = Vec4f(2.f, 0.f, 0.3f, 0.f);
        context.dp_dbeta = Vec4f(0.f, 1.f, -0.2f, 0.f);
        context.shading_normal = Vec4f(0.f, 0.f, 1.f, 0.f);
        context.mean_curvature = 0.f;
    }

    ThreadContext thread_context;
    AffineUVEvaluator uv;
    HitInfo hitinfo;
    DisplaceEvalContext context;
};

// With the axes swapped, a map vector along x must come out along dP/dbeta, that is (0, 1, 0), and
// one along y along dP/dalpha, (1, 0, 0). The last case mixes tangent and normal, (1, 0, 1), and
// expects the unit vector (0, 0.707, 0.707), so the result is normalised.
TEST(MaterialNormalMap, ShaderVectorIsTakenOnTheInverseJacobianTangents)
{
    // u runs along beta and v along alpha: dP/du = dP/dbeta, dP/dv = dP/dalpha.
    NormalMapFixture f(Matrix2f(0.f, 1.f, 1.f, 0.f));
    const struct
    {
        Vec4f value;
        Vec4f expected;
    } cases[] = {
        {Vec4f(0.f, 0.f, 1.f, 0.f), Vec4f(0.f, 0.f, 1.f, 0.f)},
        {Vec4f(1.f, 0.f, 0.f, 0.f), Vec4f(0.f, 1.f, 0.f, 0.f)},
        {Vec4f(0.f, 1.f, 0.f, 0.f), Vec4f(1.f, 0.f, 0.f, 0.f)},
        {Vec4f(1.f, 0.f, 1.f, 0.f), dir(0.f, 1.f, 1.f)},
    };
    for (const auto& c : cases)
    {
        const FixedVec3Parameter map(c.value);
        const Vec4f n = Material::evalNormalMap(map, f.context);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(n.x[k], c.expected.x[k], 1e-6f);
    }
}

// The three Jacobians have no usable inverse: all zero, proportional rows (1 x 4 - 2 x 2 = 0) and
// a NaN entry. The map vector (1, 0, 0) would tip the normal over completely if it were applied.
TEST(MaterialNormalMap, DegenerateJacobianGivesTheUnperturbedNormal)
{
    for (const Matrix2f& j : {Matrix2f(0.f, 0.f, 0.f, 0.f), Matrix2f(1.f, 2.f, 2.f, 4.f),
                              Matrix2f(std::numeric_limits<float>::quiet_NaN(), 0.f, 0.f, 1.f)})
    {
        NormalMapFixture f(j);
        f.context.shading_normal = dir(0.1f, 0.2f, 1.f);
        const FixedVec3Parameter map(Vec4f(1.f, 0.f, 0.f, 0.f));
        const Vec4f n = Material::evalNormalMap(map, f.context);
        // Compared bit for bit: the shading normal has to be handed back as it is, without being
        // normalised again.
        EXPECT_EQ(std::memcmp(&n, &f.context.shading_normal, sizeof(Vec4f)), 0);
    }
}

// Diffuse leaves this operation to the base class, so the call ends in the base's exception. The
// outputs stay uninitialised, as nothing reads them after the throw.
TEST(MaterialBase, MicroStructureScatterThrowsInsteadOfEndingTheProcess)
{
    const Diffuse d(constantSpectrum(0.5f), nullptr, nullptr, nullptr, nullptr, nullptr, 0, false,
                    MaterialCommonSettings());
    TestSampler sampler(1);
    std::vector<std::pair<float, float>> amplitudes(4);
    Vec4f dir_out;
    float probability;
    try
    {
        d.microStructureScatter(sampler.source, makeHit(dir(0, 0, 1), dir(0, 0, 1), dir(0, 0, 1)),
                                amplitudes, dir(0, 0, -1), dir_out, probability);
        FAIL() << "no exception";
    }
    catch (const MaterialExcep& e)
    {
        EXPECT_EQ(e.what(), "Material::microStructureScatter() not overridden.");
    }
}

TEST(MaterialBase, ClassesWithoutAGPUFormSayWhichAndWriteNoData)
{
    const ExitPortalMaterial portal(nullptr);
    const LensMaterial lens;
    for (const Material* m :
         {static_cast<const Material*>(&portal), static_cast<const Material*>(&lens)})
    {
        // An empty list is never destroyed here, so the buffers' type (not built yet) is not
        // needed: it lives in raw storage.
        using Buffers = std::vector<RefPtr<Sorrel::SourceBuffer>>;
        std::aligned_storage<sizeof(Buffers), alignof(Buffers)>::type storage;
        Buffers& buffers = *new (&storage) Buffers();
        try
        {
            m->emitSorrelCode(MaterialCodeGenSettings(), "m7", buffers);
            FAIL() << "no exception";
        }
        catch (const MaterialExcep& e)
        {
            EXPECT_EQ(e.what(),
                      "GPU/OpenCL support not implemented yet for this type of material: " +
                          m->getName());
        }
        // Unlike the code generation, these two answer quietly: a size of zero and an untouched
        // parameter list.
        EXPECT_EQ(m->getGPUDataSize(), 0);
        MaterialParameterInfo info;
        m->collectParameterInfo(info, "m7");
        EXPECT_TRUE(info.kinds.empty());
    }
}

TEST(MaterialBase, CommonSettingsAreCopiedAndTheUIDStartsUnset)
{
    const MaterialCommonSettings defaults;
    EXPECT_FALSE(defaults.shadow_catcher);
    EXPECT_FALSE(defaults.backface_emit);
    EXPECT_FALSE(defaults.delta_emission);
    EXPECT_EQ(defaults.emission_sampling_factor, 1.f);
    const NullMaterial n(nullptr, nullptr, 4, MaterialCommonSettings(true, true, true, 2.5f));
    EXPECT_TRUE(n.shadowCatcher);
    EXPECT_TRUE(n.backfaceEmit);
    EXPECT_TRUE(n.deltaEmission);
    EXPECT_EQ(n.emissionSamplingFactor, 2.5f);
    EXPECT_EQ(n.materialUID, -1);
    // The material lives on the stack and no RefPtr has held it, so its count is still zero.
    EXPECT_EQ(n.getRefCount(), 0);
    EXPECT_TRUE(n.internalMedium.isNull());
}
} // namespace

namespace
{
// Runs the same evaluation and scatter with the recomputation off and on. The rectangle is flat,
// so the normal asked from the object equals the one in the hit, and both turns must give the same
// numbers.
TEST(MaterialBase, RecomputedShadingNormalComesFromTheHitObject)
{
    const RefPtr<Geometry> rect(new RectangleGeom(2.f, 3.f));
    const RefPtr<Object> object(new Object(rect));
    ThreadContext context;
    const Vec4f n(0.f, 0.f, 1.f, 0.f);
    FullHitInfo hit = makeHit(n, n, n);
    // makeHit leaves these null, but the recomputation asks the object for the normal. The hit
    // stores plain pointers here, and the local handle keeps the object alive for the whole test.
    hit.object = object.getPointer();
    hit.surface = object.getPointer();
    const Diffuse d(constantSpectrum(0.5f), nullptr, nullptr, nullptr, nullptr, nullptr, 0, false,
                    MaterialCommonSettings());
    for (bool recompute : {false, true})
    {
        EvaluateBSDFArgs args = evalArgs();
        args.recomputeShadingNormal = recompute;
        EvalBSDFResults r;
        d.evaluateBSDF(context, args, hit, dir(0.3f, 0.f, 1.f), dir(0.f, 0.2f, 1.f), wavelengths(),
                       true, r);
        // The density is the cosine over pi: the z component of the first direction is 1 /
        // sqrt(1.09) = 0.958, which gives about 0.305.
        EXPECT_FLOAT_EQ(r.p_a_given_b, dir(0.3f, 0.f, 1.f).x[2] / 3.14159265f);
        ScatterArgs sargs = scatterArgs(n);
        sargs.recomputeShadingNormal = recompute;
        FixedSampler sampler({0.6f, 0.8f});
        ScatterResults s;
        ASSERT_TRUE(d.scatter(context, sargs, sampler.source, hit, wavelengths(),
                              dir(0.f, 0.f, -1.f), false, true, s));
        // The scattered value is the albedo itself, not the albedo over pi (0.159).
        EXPECT_FLOAT_EQ(s.bsdf[0], 0.5f);
    }
}
} // namespace
