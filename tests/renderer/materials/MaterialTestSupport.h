/*
 * Supplies material tests with hit records, call arguments, parameters and sample sources whose
 * values are known in advance. A test builds a hit and the arguments, hands them with fixed
 * parameters to a material, and compares the results or reads the evaluation counters. The
 * counters are mutable because the interfaces they sit behind are const. The two samplers hold the
 * generator that their source points to, so they have to outlive its use.
 */
#pragma once

#include "renderer/materials/Material.h"
#include "renderer/base/SampleSource.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/base/FullHitInfo.h"
#include "renderer/base/ThreadContext.h"
#include "foundation/MersenneTwister.h"

#include <cmath>

// Hit records, parameters and sample sources for the material tests.
namespace mattest
{
// Unit direction along (x, y, z), with the fourth component 0. The arguments must not all be zero,
// as the length is divided by without a check.
inline Vec4f dir(float x, float y, float z)
{
    const float r = 1.f / std::sqrt(x * x + y * y + z * z);
    return Vec4f(x * r, y * r, z * r, 0.f);
}

inline Vec4f negated(const Vec4f& v)
{
    return Vec4f(-v.x[0], -v.x[1], -v.x[2], 0.f);
}

inline float dot(const Vec4f& a, const Vec4f& b)
{
    return a.x[0] * b.x[0] + a.x[1] * b.x[1] + a.x[2] * b.x[2];
}

// A hit on a surface with geometric normal n_g; the shading normals as given (callers turn them
// to the incoming side, as the objects do).
inline FullHitInfo makeHit(const Vec4f& n_g, const Vec4f& n_s, const Vec4f& n_pre_bump,
                           uint32_t sub_elem_index = 0)
{
    FullHitInfo hit;
    hit.geometric_normal = n_g;
    hit.shading_normal = n_s;
    hit.pre_bump_shading_normal = n_pre_bump;
    // A position has 1 in the fourth component, where the directions have 0.
    hit.hitpos = Vec4f(0.f, 0.f, 0.f, 1.f);
    // The hit belongs to no object, surface, material or medium. A test whose code path asks for
    // one has to set it on the returned record.
    hit.object = nullptr;
    hit.surface = nullptr;
    hit.material = nullptr;
    hit.external_medium = nullptr;
    hit.uv_0 = Vec2f(0.f, 0.f);
    hit.hitinfo = HitInfo(Vec2f(0.25f, 0.25f), sub_elem_index);
    hit.pos_error = 0.f;
    hit.normal_flipped = false;
    hit.material_flag = false;
    hit.material_emitting = false;
    return hit;
}

// Eight evenly spaced wavelengths, 37.5 apart: lane 0 is 410, lane 1 is 447.5 and lane 7 is 672.5.
inline SpectralVector wavelengths()
{
    SpectralVector w;
    for (int i = 0; i < 8; ++i)
        w[i] = 400.f + 37.5f * static_cast<float>(i) + 10.f;
    return w;
}

// Each call makes a new parameter owned by the returned handle alone, so a test can check for
// leaked references by expecting a count of 1.
inline RefPtr<SpectrumMatParameter> constantSpectrum(float value)
{
    return RefPtr<SpectrumMatParameter>(
        new ConstantSpectrumMatParameter(RefPtr<Spectrum>(new UniformSpectrum(value))));
}

inline RefPtr<ScalarMatParameter> constantScalar(float value)
{
    return RefPtr<ScalarMatParameter>(new ConstantScalarMatParameter(value));
}

inline RefPtr<DisplaceMatParameter> constantDisplace(double value)
{
    return RefPtr<DisplaceMatParameter>(new ConstantDisplaceMatParameter(value));
}

// A spectrum parameter with the given 8 lanes, kind and luminance, counting its evaluations.
class FixedSpectrumParameter final : public SpectrumMatParameter
{
public:
    // The luminance is stored as given and not derived from the lanes, so a test can tell which of
    // the two a material used. The tests give kind 0 where a parameter has to pass as constant and
    // kind 1 where it stands for a texture.
    FixedSpectrumParameter(const SpectralVector& lanes_, int32_t kind_, float luminance_ = 1.f)
        : SpectrumMatParameter(kind_, false), lanes(lanes_), lum(luminance_), evaluations(0)
    {
    }
    void evaluate(ThreadContext&, const FullHitInfo&, const Vec4f&, const Vec4f&,
                  const SpectralVector&, SpectralVector& out) const override
    {
        ++evaluations;
        out = lanes;
    }
    bool isZero() const override { return lanes.isZero(); }
    float luminance() const override { return lum; }
    GPUSpectrumParamData getGPUData(GPUDataContext&) const override
    {
        return GPUSpectrumParamData();
    }

    SpectralVector lanes;
    float lum;
    mutable int evaluations;
};

// A scalar or displacement value that is constant or not as asked, counting its evaluations.
class FixedScalarParameter final : public ScalarMatParameter
{
public:
    // The flag sets both the kind (0 for constant, 1 otherwise) and the answer of isConstant, so
    // the two agree. getConstantValue returns the value even when the parameter says it is not
    // constant.
    FixedScalarParameter(float value_, bool constant_)
        : ScalarMatParameter(constant_ ? 0 : 1), value(value_), constant(constant_), evaluations(0)
    {
    }
    float evaluate(ThreadContext&, const FullHitInfo&) const override
    {
        ++evaluations;
        return value;
    }
    bool isZero() const override { return value == 0.f; }
    bool isConstant() const override { return constant; }
    float getConstantValue() const override { return value; }
    GPUScalarParamData getGPUData(GPUDataContext&) const override { return GPUScalarParamData(); }

    float value;
    bool constant;
    mutable int evaluations;
};

class FixedDisplaceParameter final : public DisplaceMatParameter
{
public:
    FixedDisplaceParameter(float value_, bool constant_)
        : DisplaceMatParameter(constant_ ? 0 : 1), value(value_), constant(constant_),
          evaluations(0)
    {
    }
    float evaluate(const DisplaceEvalContext&) const override
    {
        ++evaluations;
        return value;
    }
    // The two derivatives differ so that a swap shows up: a value of 0.1 gives du = 0.1 and dv =
    // 0.2. Calls are added to the same counter as those of evaluate.
    void evaluateDerivs(const DisplaceEvalContext&, float& du, float& dv) const override
    {
        ++evaluations;
        du = value;
        dv = 2.f * value;
    }
    // Decided by the flag alone, whatever the query holds: a non-constant displacement reports too
    // large an error each time.
    bool exceedsErrorThreshold(const DUErrorQuery&) const override { return !constant; }
    bool isZero() const override { return value == 0.f; }
    bool isConstant() const override { return constant; }
    float getConstantValue() const override { return value; }
    GPUDisplaceParamData getGPUData(GPUDataContext&) const override
    {
        return GPUDisplaceParamData();
    }

    float value;
    bool constant;
    mutable int evaluations;
};

// A vector parameter answering one value (kind 1: read as a shader map's tangent-space vector).
class FixedVec3Parameter final : public Vec3MatParameter
{
public:
    // The position, UVs and tangents passed to evaluate are ignored, so any change between the
    // map's value and the final normal comes from the material code.
    explicit FixedVec3Parameter(const Vec4f& value_) : Vec3MatParameter(1), value(value_) {}
    Vec4f evaluate(ThreadContext&, const HitInfo&, const UVCoordEvaluator&, const Vec4f&,
                   const Vec4f*, const Vec4f*) const override
    {
        return value;
    }
    GPUVec3ParamData getGPUData(GPUDataContext&) const override { return GPUVec3ParamData(); }

    Vec4f value;
};

// A sample source drawing fresh MT19937 numbers.
class TestSampler
{
public:
    // The source points to the generator inside the same object, so a sampler must not be copied
    // or moved: the copy's source would still draw from the original.
    explicit TestSampler(uint32_t seed) : rng(seed) { source.rng = &rng; }

    MersenneTwister rng;
    SampleSource source;
};

// Sample values given in advance (then fresh ones), for tests that fix the draws.
class FixedSampler
{
public:
    FixedSampler(std::initializer_list<float> values_) : values(values_), rng(1)
    {
        // The source reads straight from the vector's storage, so the values must not be resized
        // after this, and the sampler must not be copied. With {0.6, 0.8} the first two draws are
        // fixed and later ones come from the generator, whose seed is constant.
        source.precomputed = values.data();
        source.numPrecomputed = static_cast<uint32_t>(values.size());
        source.rng = &rng;
    }

    std::vector<float> values;
    MersenneTwister rng;
    SampleSource source;
};

// A material that answers fixed values and counts the calls it receives, for tests of the
// composite materials. Its scatter is a delta event along the incoming direction when delta,
// otherwise it fails.
class SpyMaterial final : public Material
{
public:
    // Of the flags handed to the base, only is_delta can be set. pass_through_ serves as the
    // answer of several operations at once: pass-through fraction, displacement, both bump
    // derivatives, emitted radiance and constant power. A composite's blend can thus be checked
    // with one number per layer.
    SpyMaterial(bool is_delta, uint32_t type_code, Medium* medium, int32_t layer_,
                float pass_through_, bool direct_light_)
        : Material(MaterialCommonSettings(), type_code, medium, false, false, false, false,
                   is_delta, false, false, false, false, false),
          layer(layer_), pass_through(pass_through_), direct_light(direct_light_), calls(0)
    {
    }

    void evaluateBSDF(ThreadContext&, const EvaluateBSDFArgs&, const FullHitInfo&, const Vec4f&,
                      const Vec4f&, const SpectralVector&, bool, EvalBSDFResults& r) const override
    {
        ++calls;
        r.bsdfs = SpectralVector(0.f);
        r.p_a_given_b = r.p_b_given_a = 0.f;
    }
    bool scatter(ThreadContext&, const ScatterArgs&, SampleSource&, const FullHitInfo&,
                 const SpectralVector&, const Vec4f& d, bool, bool,
                 ScatterResults& r) const override
    {
        // The results are filled in even when the event is refused, so a composite has to go by
        // the return value and not by the contents of r.
        ++calls;
        r.bsdf = SpectralVector(0.5f);
        r.dir = d;
        r.p_out_given_in = r.p_in_given_out = 1.f;
        r.sampled_delta = true;
        return isDelta;
    }
    std::string getName() const override { return "Spy"; }
    bool useDirectLightSampling(ThreadContext&, const FullHitInfo&) const override
    {
        ++calls;
        return direct_light;
    }
    float getPassThroughFraction(ThreadContext&, const FullHitInfo&) const override
    {
        ++calls;
        return pass_through;
    }
    void getBumpDerivatives(const DisplaceEvalContext&, float& du, float& dv) const override
    {
        ++calls;
        du = dv = pass_through;
    }
    float evalDisplacement(const DisplaceEvalContext&) const override
    {
        ++calls;
        return pass_through;
    }
    bool displacementUsesTexture(const DUErrorQuery&) const override { return false; }
    void evalEmission(ThreadContext&, const FullHitInfo&, const Vec4f&, const SpectralVector&,
                      SpectralVector& radiance, int32_t& layer_out) const override
    {
        ++calls;
        radiance = SpectralVector(pass_through);
        layer_out = layer;
    }
    // Not counted, and neither are the layer index, the names, the parameter getters and the
    // texture query; a test of calls sees only the operations that raise the counter.
    bool getConstantEmittedPower(float& power) const override
    {
        power = pass_through;
        return true;
    }
    int32_t getLayerIndex() const override { return layer; }
    RefPtr<SpectrumMatParameter> getAlbedoParameter() const override { return nullptr; }
    RefPtr<SpectrumMatParameter> getBaseEmissionParameter() const override { return nullptr; }
    RefPtr<SpectrumMatParameter> getEmissionParameter() const override { return nullptr; }
    Vec4f getNormalMappedNormal(const DisplaceEvalContext&) const override
    {
        ++calls;
        return Vec4f(0.f, 0.f, 1.f, 0.f);
    }
    std::string getUniqueGPUName() const override { return "spy"; }

    int32_t layer;
    float pass_through;
    bool direct_light;
    mutable int calls;
};

// Recomputing the shading normal is off, so hits without an object will do. A test that turns it
// on has to give the hit an object first.
inline EvaluateBSDFArgs evalArgs(bool entering = true)
{
    EvaluateBSDFArgs args;
    args.time = 0.f;
    args.recomputeShadingNormal = false;
    args.entering_medium = entering;
    return args;
}

// The normal is stored as given, so the caller has to turn it to the incoming side beforehand.
// Unlike evalArgs, this starts with entering_medium false, and a test of entry has to set it.
inline ScatterArgs scatterArgs(const Vec4f& geometric_normal_incoming_side)
{
    ScatterArgs args;
    args.geometric_normal = geometric_normal_incoming_side;
    args.time = 0.f;
    args.recomputeShadingNormal = false;
    args.entering_medium = false;
    return args;
}
} // namespace mattest
