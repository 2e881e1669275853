// The shader members of the parameter families on the CPU: real VSL shaders compiled once with the
// standard library and the built-ins, the environment each evaluation writes, the forms of the
// spectral member, the volume member's clamping, the displacement member's differences and
// flatness test, the compile errors in each family's exception class, the source text and the
// GPU records.
#include "tests/renderer/shaders/ShaderEnvFixture.h"
#include "tests/renderer/shaders/ShaderParameterSupport.h"
#include "tests/renderer/shaders/VSLTestSupport.h"

#include "renderer/base/ThreadContext.h"
#include "renderer/geometry/DU.h"
#include "renderer/spectra/Smits.h"

#include "foundation/Exception.h"
#include "foundation/XXH64Hasher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using namespace VSLTest;

namespace
{

// A thread's env left as an earlier, unrelated evaluation would leave it.
void makeStale(ShaderEvalEnv& env, ShaderEnvFixture& fx)
{
    // Fills the pointers and the offset with plausible but wrong values. An evaluation that
    // forgets to reset a field then gives a visibly different result instead of passing on a
    // fresh, empty environment.
    env = fx.env;
    env.mean_curvature = 123.f;
}

// Google Test builds a new fixture for each test, so a thread environment written by one test
// cannot reach the next.
class ShaderMatParametersTest : public ::testing::Test
{
protected:
    ShaderMatParametersTest()
    {
        // These coordinates are exact in binary, which lets the tests compare results derived from
        // them with plain equality.
        fx.full_hit.hitpos = Vec4f(1.5f, -2.f, 0.25f, 1.f);
        fx.full_hit.shading_normal = Vec4f(0.f, 0.f, 1.f, 0.f);
    }

    ShaderEnvFixture fx;
    ThreadContext tc;
};

} // namespace

TEST_F(ShaderMatParametersTest, ScalarShaderOfPositionWritesTheWholeEnv)
{
    const RefPtr<ShaderScalarMatParameter> p = new ShaderScalarMatParameter(
        parameterInputs("def eval(vec3 pos) real : x(pos) * 2.0 + y(pos) - z(pos) * 0.5"));
    EXPECT_EQ(p->kind, 3);
    EXPECT_FALSE(p->isZero());
    EXPECT_FALSE(p->isConstant());
    EXPECT_EQ(p->getConstantValue(), 0.f);
    makeStale(tc.shader_env, fx);
    // The hit position (1.5, -2, 0.25) gives 3 - 2 - 0.125 = 0.875. The position offset of the
    // stale environment must not be added.
    EXPECT_EQ(p->evaluate(tc, fx.full_hit), 1.5f * 2.f + -2.f - 0.25f * 0.5f);
    const ShaderEvalEnv& env = tc.shader_env;
    EXPECT_EQ(env.full_hitinfo, &fx.full_hit);
    EXPECT_EQ(env.hitinfo, &fx.full_hit.hitinfo);
    // Compared by address: the environment has to point into the hit that was passed in, not at
    // the separate normal and hit info which the stale environment referred to.
    EXPECT_EQ(env.shading_normal, &fx.full_hit.shading_normal);
    // No evaluator is passed to evaluate, so it has to come from the object that the hit names.
    EXPECT_EQ(env.uv_coord_evaluator, &fx.object->getSurface());
    EXPECT_EQ(env.invec, nullptr);
    EXPECT_EQ(env.outvec, nullptr);
    EXPECT_EQ(env.mean_curvature, 0.f);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(env.position_offset.x[k], 0.f);

    // Without directions the cosine built-ins answer 0, whatever the thread's env held before.
    const RefPtr<ShaderScalarMatParameter> cosines = new ShaderScalarMatParameter(
        parameterInputs("def eval(vec3 pos) real : minCosTheta() + maxCosTheta() + 1.0"));
    makeStale(tc.shader_env, fx);
    EXPECT_EQ(cosines->evaluate(tc, fx.full_hit), 1.f);
}

TEST_F(ShaderMatParametersTest, SpectralFormsAndTheirChoice)
{
    // With the normal at +z these directions have cosines of magnitude 0.8 and 1, so a minimum and
    // a maximum can be told apart.
    const Vec4f invec(0.f, 0.6f, 0.8f, 0.f), outvec(0.f, 0.f, -1.f, 0.f);
    SpectralVector w;
    for (int i = 0; i < 8; ++i)
        w[i] = 400.f + 37.5f * float(i);
    // Has to equal what rgb_form returns at the fixture's hit point, where x(pos) is 1.5; the
    // expected spectrum is upsampled from this colour.
    const Colour3f rgb(0.8f, 0.3f, 1.5f);
    SpectralVector upsampled;
    smitsRGBToSpectrum(rgb, w, upsampled);
    const std::string wavelength_form = "def eval(real w, vec3 pos) real : w * 0.001 + x(pos)\n";
    const std::string rgb_form = "def eval(vec3 pos) vec3 : vec3(0.8, 0.3, x(pos))\n";

    struct Case
    {
        std::string shader;
        bool rgb, wavelength;
    };
    // The last case defines both forms. Its expected values are the upsampled colour, so the RGB
    // form wins when both exist.
    for (const Case& c : {Case{wavelength_form, false, true}, Case{rgb_form, true, false},
                          Case{wavelength_form + rgb_form, true, true}})
    {
        const RefPtr<ShaderSpectrumMatParameter> p =
            new ShaderSpectrumMatParameter(parameterInputs(c.shader));
        EXPECT_EQ(p->kind, 2);
        EXPECT_EQ(p->hasRGBForm(), c.rgb);
        EXPECT_EQ(p->hasWavelengthForm(), c.wavelength);
        EXPECT_FALSE(p->uses_view_directions);
        EXPECT_FALSE(p->isZero());
        EXPECT_EQ(p->luminance(), 0.f);
        SpectralVector out;
        makeStale(tc.shader_env, fx);
        p->evaluate(tc, fx.full_hit, invec, outvec, w, out);
        // Bit patterns are compared, so even a difference in rounding fails. For the
        // per-wavelength form lane 0 is 400 * 0.001 + 1.5, about 1.9.
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(bitsOf(out[i]), bitsOf(c.rgb ? upsampled[i] : w[i] * 0.001f + 1.5f))
                << c.shader << " lane " << i;
        // The environment keeps the addresses of the caller's vectors, not copies, so these
        // pointers are good only while the vectors live.
        EXPECT_EQ(tc.shader_env.invec, &invec);
        EXPECT_EQ(tc.shader_env.outvec, &outvec);
        EXPECT_EQ(tc.shader_env.mean_curvature, 0.f);
    }

    // maxCosTheta alone marks the member as using the directions, and reads them.
    const RefPtr<ShaderSpectrumMatParameter> view = new ShaderSpectrumMatParameter(
        parameterInputs("def eval(real w, vec3 pos) real : maxCosTheta()"));
    EXPECT_TRUE(view->uses_view_directions);
    SpectralVector out;
    view->evaluate(tc, fx.full_hit, invec, outvec, w, out);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], 1.f);
}

TEST_F(ShaderMatParametersTest, VolumeClampsAndAveragesOrUpsamples)
{
    SpectralVector w;
    for (int i = 0; i < 8; ++i)
        w[i] = 410.f + 35.f * float(i);
    SpectralVector upsampled;
    smitsRGBToSpectrum(Colour3f(0.f, 0.5f, 2.f), w, upsampled);
    // The flag selects the path: false averages the three channels into a grey value, true
    // upsamples them at the given wavelengths.
    for (bool dependent : {false, true})
    {
        const RefPtr<ShaderVolumeParameter> p = new ShaderVolumeParameter(
            parameterInputs("def eval(vec3 pos) vec3 : vec3(-1.0, 0.5, 2.0)"), dependent);
        EXPECT_EQ(p->isNearlyGrey(), !dependent);
        EXPECT_EQ(p->isUniform(), !dependent);
        EXPECT_FALSE(p->isConstant());
        // The result is -1 although the shader's largest channel is 2, so the value cannot be
        // taken as a bound on the shader.
        EXPECT_EQ(p->maxValue(tc, Vec4f(0, 0, 0, 1), Vec4f(1, 1, 1, 1)), -1.f);
        makeStale(tc.shader_env, fx);
        SpectralVector out;
        p->evaluate(tc, Vec4f(0.5f, 0.5f, 0.5f, 1.f), w, out);
        // The negative channel is raised to 0 before averaging, giving (0 + 0.5 + 2) / 3, about
        // 0.833; without the clamp it would be 0.5. The upsampled spectrum is likewise built from
        // (0, 0.5, 2).
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(bitsOf(out[i]), bitsOf(dependent ? upsampled[i] : 2.5f * 0.33333334f))
                << dependent << " lane " << i;
        // A point in a medium has no surface, so the hit-related pointers set by makeStale must
        // all be cleared.
        EXPECT_EQ(tc.shader_env.hitinfo, nullptr);
        EXPECT_EQ(tc.shader_env.uv_coord_evaluator, nullptr);
        EXPECT_EQ(tc.shader_env.shading_normal, nullptr);
        EXPECT_EQ(tc.shader_env.full_hitinfo, nullptr);
        EXPECT_EQ(tc.shader_env.invec, nullptr);
    }
    // The built-ins of the hit answer their defaults in a medium: normalWS 0, posOS the origin,
    // meanCurvature 0.
    const RefPtr<ShaderVolumeParameter> hit_reader = new ShaderVolumeParameter(
        parameterInputs("def eval(vec3 pos) vec3 : normalWS() + posOS() + vec3(meanCurvature())"),
        true);
    makeStale(tc.shader_env, fx);
    SpectralVector out;
    hit_reader->evaluate(tc, Vec4f(0.5f, 0.5f, 0.5f, 1.f), w, out);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], 0.f);
}

TEST_F(ShaderMatParametersTest, Vec3PassesThePositionAndZeroesTheFourthLane)
{
    const RefPtr<ShaderVec3MatParameter> p = new ShaderVec3MatParameter(
        parameterInputs("def eval(vec3 pos) vec3 : pos + normalWS() * 10.0"));
    EXPECT_EQ(p->kind, 1);
    // Differs from the (0.3, 0.6, 0.18) that the evaluator would give for this hit, so the result
    // proves that the passed position reaches the shader.
    const Vec4f pos(0.25f, -0.5f, 4.f, 1.f), dir(0.f, 1.f, 0.f, 0.f);
    makeStale(tc.shader_env, fx);
    const Vec4f r = p->evaluate(tc, fx.hitinfo, fx.evaluator, pos, &dir, nullptr);
    // No shading normal here: normalWS is 0.
    EXPECT_EQ(r.x[0], 0.25f);
    // A normal left over from the stale environment, (0, 0.6, 0.8), would add 6 here and 8 to the
    // next component.
    EXPECT_EQ(r.x[1], -0.5f);
    EXPECT_EQ(r.x[2], 4.f);
    // The input position has 1 in its fourth lane; it must not carry through to the result.
    EXPECT_EQ(r.x[3], 0.f);
    EXPECT_EQ(tc.shader_env.hitinfo, &fx.hitinfo);
    EXPECT_EQ(tc.shader_env.uv_coord_evaluator, &fx.evaluator);
    EXPECT_EQ(tc.shader_env.invec, &dir);
    EXPECT_EQ(tc.shader_env.shading_normal, nullptr);
    EXPECT_EQ(tc.shader_env.full_hitinfo, nullptr);
}

TEST_F(ShaderMatParametersTest, DisplacementValueAndForwardDifferences)
{
    DisplaceEvalContext ctx;
    ctx.thread_context = &tc;
    ctx.hitinfo = &fx.hitinfo; // (0.3, 0.6): the plane's position (0.3, 0.6, 0.18, 1)
    ctx.uv_coord_evaluator = &fx.evaluator;
    // Not the evaluator's own slope: at beta 0.6 the surface rises by 0.6 in z per alpha, while
    // this vector says 0.5. The derivatives expected below show that the context's vector is the
    // one used.
    ctx.dp_dalpha = Vec4f(1.f, 0.f, 0.5f, 0.f);
    ctx.dp_dbeta = Vec4f(0.f, 2.f, 0.f, 0.f);
    ctx.shading_normal = Vec4f(0.f, 0.f, 1.f, 0.f);
    ctx.mean_curvature = 0.75f;

    const RefPtr<ShaderDisplaceMatParameter> constant =
        new ShaderDisplaceMatParameter(parameterInputs("def eval() real : 0.375"));
    EXPECT_EQ(constant->kind, 2);
    EXPECT_FALSE(constant->uses_mean_curvature);
    makeStale(tc.shader_env, fx);
    EXPECT_EQ(constant->evaluate(ctx), 0.375f);
    // Starting at -1 shows that evaluateDerivs really writes both zeros instead of leaving its
    // outputs alone.
    float da = -1.f, db = -1.f;
    constant->evaluateDerivs(ctx, da, db);
    EXPECT_EQ(da, 0.f);
    EXPECT_EQ(db, 0.f);
    // A displacement is evaluated without a full hit, so the pointer is cleared, while the
    // curvature is copied from the context instead of being reset to 0.
    EXPECT_EQ(tc.shader_env.full_hitinfo, nullptr);
    EXPECT_EQ(tc.shader_env.mean_curvature, 0.75f);

    // posOS moves by the step times the context's dp_dalpha (dp_dbeta) once, whatever the
    // evaluator's own position does with the coordinates: along (1, 0, 0.5) the shader grows by
    // 0.5 + 0.5, along (0, 2, 0) by 0.5.
    const RefPtr<ShaderDisplaceMatParameter> linear = new ShaderDisplaceMatParameter(
        parameterInputs("def eval() real : 0.5 * x(posOS()) + 0.25 * y(posOS()) + z(posOS())"));
    // The undisplaced position comes from the evaluator at (0.3, 0.6): 0.15 + 0.15 + 0.18 = 0.48.
    EXPECT_EQ(linear->evaluate(ctx), 0.5f * 0.3f + 0.25f * 0.6f + 0.3f * 0.6f);
    linear->evaluateDerivs(ctx, da, db);
    // Each value is rounded to about 6e-8; the difference is scaled by 2000.
    const double tolerance = 4e-4;
    EXPECT_NEAR(da, 0.5 + 0.5, tolerance);
    EXPECT_NEAR(db, 0.25 * 2, tolerance);
    // The step's reciprocal is the single-precision one.
    EXPECT_EQ(ShaderDisplaceMatParameter::RECIP_DELTA, 1999.9998779296875f);

    // The mean curvature comes from the context without a hit; a mention in a comment counts.
    const RefPtr<ShaderDisplaceMatParameter> curved =
        new ShaderDisplaceMatParameter(parameterInputs("def eval() real : meanCurvature()"));
    EXPECT_TRUE(curved->uses_mean_curvature);
    EXPECT_EQ(curved->evaluate(ctx), 0.75f);
    const RefPtr<ShaderDisplaceMatParameter> commented = new ShaderDisplaceMatParameter(
        parameterInputs("# no meanCurvature here\ndef eval() real : 1.0"));
    EXPECT_TRUE(commented->uses_mean_curvature);
}

namespace
{

// A subdivision's evaluator: one fixed point whatever the coordinates.
class FixedPointEvaluator final : public UVCoordEvaluator
{
public:
    // Texture coordinates still follow the hit although the position does not, so only a position
    // step taken from dp_dalpha and dp_dbeta can give a slope.
    Vec2f getTexCoords(const HitInfo& h, unsigned int) const override { return h.sub_elem_coords; }
    Vec2f getTexCoordPartialDerivs(const HitInfo& h, unsigned int, Matrix2f& d) const override
    {
        d = Matrix2f::identity();
        return h.sub_elem_coords;
    }
    void getPosAndGeomNormal(const HitInfo&, Vec4f& pos, float& err, Vec4f& n) const override
    {
        // The same point that PlaneUVEvaluator gives at (0.3, 0.6), so both evaluators share one
        // set of expected derivatives.
        pos = Vec4f(0.3f, 0.6f, 0.18f, 1.f);
        err = 0.f;
        n = Vec4f(0, 0, 1, 0);
    }
};

} // namespace

TEST_F(ShaderMatParametersTest, BumpDerivativesOfAPositionShaderAreItsAnalyticDerivatives)
{
    // f = x^2 + 3y + z over the surface (alpha, beta, alpha beta) at (0.3, 0.6): d/dalpha =
    // 2 alpha + beta, d/dbeta = 3 + alpha, whether the evaluator follows the coordinates (a
    // surface) or holds one point (the subdivision's) and the step comes from dp_dalpha alone.
    // Moving the point twice would give about twice these.
    const RefPtr<ShaderDisplaceMatParameter> p = new ShaderDisplaceMatParameter(parameterInputs(
        "def eval() real : x(posOS()) * x(posOS()) + 3.0 * y(posOS()) + z(posOS())"));
    FixedPointEvaluator fixed;
    const UVCoordEvaluator* evaluators[] = {&fx.evaluator, &fixed};
    for (const UVCoordEvaluator* evaluator : evaluators)
    {
        SCOPED_TRACE(evaluator == &fixed ? "fixed point" : "surface");
        DisplaceEvalContext ctx;
        ctx.thread_context = &tc;
        ctx.hitinfo = &fx.hitinfo;
        ctx.uv_coord_evaluator = evaluator;
        // The surface's true tangents at (0.3, 0.6): (1, 0, beta) and (0, 1, alpha). With them the
        // slopes come to 2 * 0.3 + 0.6 = 1.2 and 3 + 0.3 = 3.3.
        ctx.dp_dalpha = Vec4f(1.f, 0.f, 0.6f, 0.f);
        ctx.dp_dbeta = Vec4f(0.f, 1.f, 0.3f, 0.f);
        ctx.shading_normal = Vec4f(0.f, 0.f, 1.f, 0.f);
        float da = 0.f, db = 0.f;
        makeStale(tc.shader_env, fx);
        p->evaluateDerivs(ctx, da, db);
        // The forward difference's truncation (step / 2 x f'' = 0.0005) and the float rounding of
        // the values (about 1e-7 x 2000 each) stay below 1e-3.
        EXPECT_NEAR(da, 2 * 0.3 + 0.6, 1e-3);
        EXPECT_NEAR(db, 3 + 0.3, 1e-3);
    }
}

namespace
{

// A triangle or a quad with one UV per corner. Only the first num_corners entries carry meaning;
// unitPolygon leaves the fourth one unset for a triangle.
struct Polygon
{
    int num_corners;
    Vec4f corners[4];
    Vec2f uvs[4];
};

// Corners (0, 0), (1, 0), (1, 1), (0, 1) for a quad and (0, 0), (1, 0), (0, 1) for a triangle,
// at z = 0.5 and moved by (dx, dy); the UVs equal the positions' x and y.
Polygon unitPolygon(int num_corners, float dx, float dy)
{
    const float quad[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const float tri[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    Polygon p;
    p.num_corners = num_corners;
    for (int k = 0; k < num_corners; ++k)
    {
        const float* c = num_corners == 4 ? quad[k] : tri[k];
        p.corners[k] = Vec4f(c[0] + dx, c[1] + dy, 0.5f, 1.f);
        // UVs and positions move together, so a shader may take x from the position and y from the
        // texture coordinates and thereby check that both are interpolated.
        p.uvs[k] = Vec2f(c[0] + dx, c[1] + dy);
    }
    return p;
}

// Builds a query that borrows from its arguments: corner_uvs points into p. Passing a temporary
// polygon works only when the query is used within the same full expression, as the tests do.
DUErrorQuery queryOf(const Polygon& p, ThreadContext& tc, const UVCoordEvaluator& stale,
                     const std::function<float(const Vec4f&, const Vec2f&)>& displacement,
                     float threshold, int resolution)
{
    DUErrorQuery q;
    for (int k = 0; k < 4; ++k)
    {
        q.corners[k] = p.corners[k];
        // The displacement is evaluated at the real corners only; the fourth value of a triangle
        // is set to 0 instead of calling the function on unset data.
        q.corner_displacements[k] = k < p.num_corners ? displacement(p.corners[k], p.uvs[k]) : 0.f;
    }
    q.thread_context = &tc;
    // This evaluator belongs to another surface. A test that sampled through it would see its
    // positions instead of the polygon's.
    q.uv_evaluator = &stale;
    q.corner_uvs = p.uvs;
    q.num_corners = p.num_corners;
    q.num_uv_sets = 1;
    q.error_threshold = threshold;
    q.resolution = resolution;
    return q;
}

} // namespace

TEST_F(ShaderMatParametersTest, FlatnessTestSamplesTheGridOfItsResolution)
{
    // 1 where the interpolated point is (0.5, 0.5), 0 elsewhere; corner displacements 0. Moving
    // the polygon so that grid point (i, j) lands there shows which points are sampled.
    const RefPtr<ShaderDisplaceMatParameter> peak = new ShaderDisplaceMatParameter(
        parameterInputs("def eval() real :\n"
                        "\tif abs(x(posOS()) - 0.5) < 0.01 && abs(y(getTexCoords(0)) - 0.5) < 0.01"
                        " then 1.0 else 0.0"));
    // With corner displacements of 0 the interpolated value is 0 too, so the shader's 1 at the
    // peak is an error of 1, above the threshold of 0.5.
    const auto zero = [](const Vec4f&, const Vec2f&) { return 0.f; };
    for (int num_corners : {4, 3})
    {
        int sampled = 0;
        for (int i = 0; i <= 4; ++i)
            for (int j = 0; j <= 4; ++j)
            {
                // Moves grid point (i / 4, j / 4) onto the peak. For i = 4, j = 1 the offset is
                // (-0.5, 0.25), which takes (1, 0.25) to (0.5, 0.5).
                const Polygon p = unitPolygon(num_corners, 0.5f - 0.25f * i, 0.5f - 0.25f * j);
                // A quad is sampled at all 5 x 5 points. A triangle stops one short of its slanted
                // edge, so points with i + j = 4 are left out and 4 + 3 + 2 + 1 = 10 remain.
                const bool inside = num_corners == 4 || i + j <= 3;
                const bool hit = peak->exceedsErrorThreshold(queryOf(p, tc, fx.evaluator, zero,
                                                                     0.5f, 4));
                EXPECT_EQ(hit, inside) << num_corners << " corners, point " << i << ", " << j;
                sampled += hit;
            }
        // Pins the totals, so a sampling loop that lost a row or gained an edge would fail here as
        // well.
        EXPECT_EQ(sampled, num_corners == 4 ? 25 : 10);
        // Between the grid points nothing is sampled.
        EXPECT_FALSE(peak->exceedsErrorThreshold(
            queryOf(unitPolygon(num_corners, 0.5f - 0.125f, 0.5f), tc, fx.evaluator, zero, 0.5f, 4)));
        // The polygon's first corner lies on the peak, which resolution 4 finds in the loop above;
        // a negative resolution takes no samples at all.
        EXPECT_FALSE(peak->exceedsErrorThreshold(
            queryOf(unitPolygon(num_corners, 0.5f, 0.5f), tc, fx.evaluator, zero, 0.5f, -1)));
    }
    // A triangle at resolution 0 has no samples; a quad has its first corner.
    EXPECT_FALSE(peak->exceedsErrorThreshold(
        queryOf(unitPolygon(3, 0.5f, 0.5f), tc, fx.evaluator, zero, 0.5f, 0)));
    EXPECT_TRUE(peak->exceedsErrorThreshold(
        queryOf(unitPolygon(4, 0.5f, 0.5f), tc, fx.evaluator, zero, 0.5f, 0)));
    EXPECT_EQ(tc.shader_env.full_hitinfo, nullptr);
    EXPECT_EQ(tc.shader_env.shading_normal, nullptr);
    // The evaluator handed in with the query has to be replaced during sampling by one that
    // answers from the polygon's corners.
    EXPECT_NE(tc.shader_env.uv_coord_evaluator, &fx.evaluator);
}

TEST_F(ShaderMatParametersTest, FlatnessTestOfALinearShaderFailsOnlyAtRounding)
{
    const RefPtr<ShaderDisplaceMatParameter> linear = new ShaderDisplaceMatParameter(
        parameterInputs("def eval() real : 0.5 * x(posOS()) - 0.25 * y(posOS()) + "
                        "0.125 * z(posOS()) + x(getTexCoords(0)) * 0.75"));
    // Repeats the shader's formula with the same coefficients, so the corner displacements agree
    // with what the shader gives there, apart from rounding.
    const auto exact = [](const Vec4f& p, const Vec2f& uv)
    { return 0.5f * p.x[0] - 0.25f * p.x[1] + 0.125f * p.x[2] + uv.x * 0.75f; };
    for (int num_corners : {4, 3})
    {
        Polygon p = unitPolygon(num_corners, 0.3f, -0.7f);
        // Lifting one corner bends the quad, yet the shader is still linear in the interpolated
        // point and UV, so interpolating the corner values has to match it.
        p.corners[2].x[2] = 1.25f; // not planar
        EXPECT_FALSE(linear->exceedsErrorThreshold(queryOf(p, tc, fx.evaluator, exact, 1e-5f, 8)))
            << num_corners;
        // A threshold at the rounding's size is reached somewhere.
        EXPECT_TRUE(linear->exceedsErrorThreshold(queryOf(p, tc, fx.evaluator, exact, 0.f, 8)));
    }
    // A shader that is not linear in the point exceeds a small threshold; a NaN does not count.
    const RefPtr<ShaderDisplaceMatParameter> curved = new ShaderDisplaceMatParameter(
        parameterInputs("def eval() real : x(posOS()) * x(posOS())"));
    // Gives x squared at the corners, so the error there is 0. Halfway across, interpolation gives
    // 0.5 and the shader 0.25, and that gap of 0.25 is over the threshold of 0.01.
    const auto flat = [](const Vec4f& p, const Vec2f&) { return p.x[0] * p.x[0]; };
    EXPECT_TRUE(
        curved->exceedsErrorThreshold(queryOf(unitPolygon(4, 0.f, 0.f), tc, fx.evaluator, flat,
                                              0.01f, 4)));
    const RefPtr<ShaderDisplaceMatParameter> nan =
        new ShaderDisplaceMatParameter(parameterInputs("def eval() real : 0.0 / 0.0"));
    // The corner values are ordinary numbers but the shader's result is NaN, so the errors are NaN
    // as well and none may count as above the threshold.
    EXPECT_FALSE(nan->exceedsErrorThreshold(
        queryOf(unitPolygon(4, 0.f, 0.f), tc, fx.evaluator, flat, 0.01f, 4)));
}

namespace
{

// Selects which parameter class errorOf constructs, and with it the exception class that its
// errors must have.
enum class Variant
{
    Scalar,
    Spectrum,
    Vec3,
    Volume,
    Displace
};

// The construction's message, checking that it comes in the variant's class.
std::string errorOf(Variant v, const ParameterShaderInputs& inputs)
{
    // Only construction is tried, since the shader is compiled there. A constructor that does not
    // throw leads to the text "no error", which matches none of the expected messages.
    try
    {
        switch (v)
        {
        case Variant::Scalar:
            new ShaderScalarMatParameter(inputs);
            break;
        case Variant::Spectrum:
            new ShaderSpectrumMatParameter(inputs);
            break;
        case Variant::Vec3:
            new ShaderVec3MatParameter(inputs);
            break;
        case Variant::Volume:
            new ShaderVolumeParameter(inputs, false);
            break;
        case Variant::Displace:
            new ShaderDisplaceMatParameter(inputs);
            break;
        }
    }
    catch (const SpectrumMatParameterExcep& e)
    {
        // Scalar and spectral members share this exception class. For any other variant the prefix
        // is added, so an exact comparison fails and a search for the prefix finds it.
        return (v == Variant::Scalar || v == Variant::Spectrum ? "" : "WRONG CLASS ") + e.what();
    }
    catch (const DisplaceMatParameterExcep& e)
    {
        return (v == Variant::Displace ? "" : "WRONG CLASS ") + e.what();
    }
    catch (const Vestra::Exception& e)
    {
        // The vec3 and volume members have no class of their own and must arrive here. The two
        // specific handlers stand first so that their exceptions are not taken by this more
        // general one.
        return (v == Variant::Vec3 || v == Variant::Volume ? "" : "WRONG CLASS ") + e.what();
    }
    return "no error";
}

} // namespace

TEST(ShaderMatParameterErrorsTest, EveryMessageInTheVariantsClass)
{
    struct Case
    {
        Variant variant;
        const char* shader;
        const char* message;
    };
    // The shaders declare no opaque argument, yet the messages list one: lookup uses the signature
    // with an extra last argument. An argument written as real is reported as float, while the
    // return type keeps the name real. Texts are compared in full, including the final full stop
    // that some of them have.
    const Case cases[] = {
        {Variant::Scalar, "def f(vec3 p) real : 1.0", "Failed to find function 'eval(vec3, opaque)'"},
        {Variant::Scalar, "def eval(vec3 p) vec3 : p", "eval(vec3, opaque)  must return real."},
        {Variant::Displace, "def eval(vec3 p) real : 1.0", "Failed to find function 'eval(opaque)'"},
        {Variant::Displace, "def eval() vec3 : vec3(1.0)", "eval(opaque)  must return real."},
        {Variant::Vec3, "def eval() real : 1.0", "Couldn't find function eval(vec3, opaque)."},
        {Variant::Vec3, "def eval(vec3 p) real : 1.0", "eval(vec3, opaque)  must return vec3."},
        {Variant::Volume, "def eval() real : 1.0", "Failed to find function 'eval(vec3, opaque)'"},
        {Variant::Volume, "def eval(vec3 p) real : 1.0", "eval(vec3, opaque)  must return vec3."},
        {Variant::Spectrum, "def eval() real : 1.0",
         "Couldn't find function eval(float, vec3, opaque) or eval(vec3, opaque)"},
        {Variant::Spectrum, "def eval(real w, vec3 p) vec3 : p",
         "eval(float, vec3, opaque)  must return real."},
        // A wrong RGB form fails even beside a right per-wavelength one.
        {Variant::Spectrum, "def eval(real w, vec3 p) real : w\ndef eval(vec3 p) real : 1.0",
         "eval(vec3, opaque)  must return vec3."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(c.variant, parameterInputs(c.shader)), c.message) << c.shader;
}

TEST(ShaderMatParameterErrorsTest, SyntaxErrorsNameTheirBufferAndTheLibraryFileIsNeeded)
{
    // Fits the scalar member only. For the other variants a lookup or type error would follow, so
    // seeing the syntax error shows that parsing problems are reported first.
    const std::string good = "def eval(vec3 p) real : 1.0\n";
    const std::string bad = "def broken(( real :\n";
    struct Case
    {
        const char* where;
        ParameterShaderInputs inputs;
    };
    ParameterShaderInputs in_buffer = parameterInputs("\n" + bad);
    ParameterShaderInputs in_parameters = parameterInputs(good);
    in_parameters.parameter_text = bad;
    ParameterShaderInputs in_shared_source = parameterInputs(good, bad);
    ParameterShaderInputs in_shared_parameters = parameterInputs(good);
    in_shared_parameters.shared_parameter_text = "def a() real : 1.0\n" + bad;
    const Case cases[] = {{"buffer, line 2", in_buffer},
                          {"parameters, line 1", in_parameters},
                          {"shared source, line 1", in_shared_source},
                          {"shared parameters, line 2", in_shared_parameters}};
    for (const Case& c : cases)
        for (Variant v : {Variant::Scalar, Variant::Spectrum, Variant::Vec3, Variant::Displace})
        {
            const std::string message = errorOf(v, c.inputs);
            // Searches for the place only, because the rest of the message is the compiler's own
            // wording.
            EXPECT_NE(message.find(c.where), std::string::npos) << message;
            EXPECT_EQ(message.find("WRONG CLASS"), std::string::npos) << message;
        }
    // The volume member reads no shared inputs.
    EXPECT_EQ(errorOf(Variant::Volume, in_shared_source), "eval(vec3, opaque)  must return vec3.");

    // The shader itself is valid for the scalar member, so that variant can fail only because the
    // standard library cannot be read; the message has to name the file for each variant.
    ParameterShaderInputs no_library = parameterInputs(good);
    no_library.resources_dir = "/nonexistent-resources";
    for (Variant v :
         {Variant::Scalar, Variant::Spectrum, Variant::Vec3, Variant::Volume, Variant::Displace})
    {
        const std::string message = errorOf(v, no_library);
        EXPECT_NE(message.find("VSL_stdlib.txt"), std::string::npos) << message;
        EXPECT_EQ(message.find("WRONG CLASS"), std::string::npos) << message;
    }
}

TEST(ShaderMatParameterTextTest, SourceTextParametersAndHash)
{
    // The shader reads a shared parameter, the shared source's function and its own parameter.
    ParameterShaderInputs inputs =
        parameterInputs("def eval(vec3 p) real : scale() * twice(offset())",
                        "def twice(real x) real : x * 2.0");
    // Chosen so that each text contributes a factor: scale() is 3 and twice(0.25) is 0.5, so the
    // shader gives 1.5 only when all four buffers were compiled together.
    inputs.shared_parameter_text = "def scale() real : 3.0";
    inputs.parameter_text = "def offset() real : 0.25";
    const RefPtr<ShaderScalarMatParameter> p = new ShaderScalarMatParameter(inputs);
    // The order is fixed: shared parameters, shared source, own parameters, then the shader,
    // joined by newlines. Changing it would also change the hash, which is taken over this text.
    EXPECT_EQ(p->sourceText(), "def scale() real : 3.0\ndef twice(real x) real : x * 2.0\n"
                               "def offset() real : 0.25\n"
                               "def eval(vec3 p) real : scale() * twice(offset())");
    ThreadContext tc;
    FullHitInfo hit{};
    hit.hitpos = Vec4f(0, 0, 0, 1);
    EXPECT_EQ(p->evaluate(tc, hit), 1.5f);

    // Empty texts and no shared info keep the separating newlines.
    const RefPtr<ShaderScalarMatParameter> plain =
        new ShaderScalarMatParameter(parameterInputs("def eval(vec3 p) real : 1.0"));
    EXPECT_EQ(plain->sourceText(), "\n\n\ndef eval(vec3 p) real : 1.0");

    // All three hashers start from the same seed. Equal digests for a and b mean that exactly the
    // source text is hashed, and the untouched one shows that something was added.
    XXH64Hasher a(0), b(0), empty(0);
    p->appendHashData(a);
    b.update(p->sourceText().data(), p->sourceText().size());
    EXPECT_EQ(a.digest(), b.digest());
    EXPECT_NE(a.digest(), empty.digest());
}

TEST(ShaderMatParameterGPUDataTest, RecordsAndTextures)
{
    ShaderEnvFixture fx;
    ParameterShaderInputs inputs = parameterInputs("def eval(vec3 p) vec3 : p");
    inputs.textures = fx.textures;
    // Starts with one entry so that a correct index cannot be mistaken for a default of 0. The
    // list is shared by all members below, so the expected indices depend on the order of the
    // calls.
    std::vector<MaterialTexture> gpu_textures(fx.textures.begin(), fx.textures.begin() + 1);
    GPUDataContext context{nullptr, &gpu_textures};

    const RefPtr<ShaderSpectrumMatParameter> spectral = new ShaderSpectrumMatParameter(inputs);
    const GPUSpectrumParamData s = spectral->getGPUData(context);
    // The member appends its two textures after the one already there and reports the index of the
    // first: 1, with the list growing to 3.
    EXPECT_EQ(s.texture_index, 1);
    EXPECT_EQ(gpu_textures.size(), 3u);
    const GPUSpectrumParamData zero_spectral{1, 0.f, 0.f, 0.f};
    // Compares the whole record byte by byte, so a field left unset would be noticed too.
    EXPECT_EQ(std::memcmp(&s, &zero_spectral, sizeof(s)), 0);

    ParameterShaderInputs displace_inputs = parameterInputs("def eval() real : 1.0");
    displace_inputs.textures = fx.textures;
    const RefPtr<ShaderDisplaceMatParameter> displace =
        new ShaderDisplaceMatParameter(displace_inputs);
    const GPUDisplaceParamData d = displace->getGPUData(context);
    // The list held 3 textures before this call, so the index is 3 and the size afterwards is 5.
    const GPUDisplaceParamData expected_d{3, 0, 0.f};
    EXPECT_EQ(std::memcmp(&d, &expected_d, sizeof(d)), 0);
    EXPECT_EQ(gpu_textures.size(), 5u);

    // The scalar and vec3 members register no textures.
    ParameterShaderInputs scalar_inputs = parameterInputs("def eval(vec3 p) real : 1.0");
    scalar_inputs.textures = fx.textures;
    const GPUScalarParamData sc = ShaderScalarMatParameter(scalar_inputs).getGPUData(context);
    // An index of -1 stands for no texture; the list must still hold 5 entries after both of these
    // calls.
    const GPUScalarParamData expected_sc{-1, 0, 0.f};
    EXPECT_EQ(std::memcmp(&sc, &expected_sc, sizeof(sc)), 0);
    const GPUVec3ParamData v = ShaderVec3MatParameter(inputs).getGPUData(context);
    const GPUVec3ParamData expected_v{-1, {0.f, 0.f, 0.f}};
    EXPECT_EQ(std::memcmp(&v, &expected_v, sizeof(v)), 0);
    EXPECT_EQ(gpu_textures.size(), 5u);
}

TEST_F(ShaderMatParametersTest, TexturesBeyondTheListSampleAsZero)
{
    ParameterShaderInputs inputs =
        parameterInputs("def eval(vec3 pos) real : x(sample2DTextureVec3(0, vec2(0.5, 0.5))) + "
                        "x(sample2DTextureVec3(2, vec2(0.5, 0.5))) * 1000.0");
    // Two textures are given, so index 2 in the shader is the first one past the end.
    inputs.textures = fx.textures;
    const RefPtr<ShaderScalarMatParameter> p = new ShaderScalarMatParameter(inputs);
    const float v = p->evaluate(tc, fx.full_hit);
    EXPECT_GE(v, 0.f);
    // The factor of 1000 makes the check sensitive: a red value of just 0.001 from the index past
    // the end would push the sum to 1 or more.
    EXPECT_LT(v, 1.f);
}
