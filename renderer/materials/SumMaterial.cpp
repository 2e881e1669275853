/*
 * Combines the emission of several materials into one weighted sum and answers the scattering
 * calls with nothing. The constructor derives the base class's flags from the children, then
 * checks both lists, and the later methods rely on those checks: evalEmission indexes a fixed
 * array and follows the pointers without testing them. Weights are evaluated afresh at each hit,
 * so they can vary over the surface. Layer queries and parameter replacement are passed on to the
 * children and their answers merged.
 */
#include "renderer/materials/SumMaterial.h"

#include <algorithm>
#include <cmath>

namespace
{
// Flags of the materials in the list, null entries skipped (the constructor refuses them after
// the base is built).
bool all(const std::vector<RefPtr<Material>>& materials, bool Material::*flag)
{
    // The flag is a pointer to a member, so one loop serves different properties. An empty list
    // gives true here and false in any(); the constructor then throws, so neither answer is used.
    for (const RefPtr<Material>& m : materials)
        if (m.nonNull() && !((*m).*flag))
            return false;
    return true;
}

bool any(const std::vector<RefPtr<Material>>& materials, bool Material::*flag)
{
    for (const RefPtr<Material>& m : materials)
        if (m.nonNull() && (*m).*flag)
            return true;
    return false;
}
} // namespace

// Paths count as terminated only if that holds for all the children, whereas one child with bump,
// displacement, dispersion or emission is enough to set the matching flag. The initialisers run
// before the checks in the body, which is why the reciprocal guards against an empty list itself.
SumMaterial::SumMaterial(const std::vector<RefPtr<Material>>& sub_materials,
                         const std::vector<RefPtr<ScalarMatParameter>>& weights_)
    : Material(MaterialCommonSettings(), SumMaterialType, /*internal_medium=*/nullptr,
               all(sub_materials, &Material::terminatesPaths),
               any(sub_materials, &Material::hasBump), any(sub_materials, &Material::hasNormalMap),
               any(sub_materials, &Material::hasDisplacement), /*is_delta=*/false,
               any(sub_materials, &Material::dispersive), any(sub_materials, &Material::emits),
               any(sub_materials, &Material::scattersBothSides), /*keeps_ray_direction=*/false,
               /*russian_roulette=*/false),
      subMaterials(sub_materials), weights(weights_),
      numSubMaterials(static_cast<int32_t>(sub_materials.size())),
      recipNumSubMaterials(sub_materials.empty() ? 0.f
                                                 : 1.f / static_cast<float>(sub_materials.size()))
{
    if (subMaterials.empty())
        throw MaterialExcep("Sum material must have at least one sub-material.");
    // evalEmission keeps its weights in an array of this fixed size, so a longer list would write
    // past its end.
    if (subMaterials.size() > MAX_SUB_MATERIALS)
        throw MaterialExcep("Number of sub-materials must be less than or equal to " +
                            std::to_string(MAX_SUB_MATERIALS));
    if (weights.size() != subMaterials.size())
        throw MaterialExcep("Sum material must have the same number of weights as sub-materials.");
    // From here on the entries are known to be non-null. The lists are public members, so code
    // that changes them later has to keep this true, along with the equal lengths and the size
    // limit.
    for (size_t i = 0; i < subMaterials.size(); ++i)
    {
        if (subMaterials[i].isNull())
            throw MaterialExcep("sub-material is null");
        if (weights[i].isNull())
            throw MaterialExcep("weight is null");
    }
}

SumMaterial::~SumMaterial() {}

void SumMaterial::evaluateBSDF(ThreadContext& thread_context, const EvaluateBSDFArgs& args,
                               const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
                               const SpectralVector& wavelengths, bool compute_reverse_density,
                               EvalBSDFResults& results_out) const
{
    (void)thread_context;
    (void)args;
    (void)hit;
    (void)a;
    (void)b;
    (void)wavelengths;
    (void)compute_reverse_density;
    // The results are written even though nothing scatters, so the caller does not read leftover
    // values.
    results_out.bsdfs = SpectralVector(0.f);
    results_out.p_a_given_b = 0.f;
    results_out.p_b_given_a = 0.f;
}

bool SumMaterial::scatter(ThreadContext& thread_context, const ScatterArgs& args,
                          SampleSource& sample_source, const FullHitInfo& hit,
                          const SpectralVector& wavelengths, const Vec4f& incoming_dir,
                          bool adjoint, bool compute_reverse_density,
                          ScatterResults& results_out) const
{
    (void)thread_context;
    (void)args;
    (void)sample_source;
    (void)hit;
    (void)wavelengths;
    (void)incoming_dir;
    (void)adjoint;
    (void)compute_reverse_density;
    (void)results_out;
    // Returning false reports that no direction was sampled; the results are left untouched.
    return false;
}

void SumMaterial::evalEmission(ThreadContext& thread_context, const FullHitInfo& hit,
                               const Vec4f& emission_dir, const SpectralVector& wavelengths,
                               SpectralVector& radiance_out, int32_t& layer_out) const
{
    float w[MAX_SUB_MATERIALS];
    for (size_t i = 0; i < subMaterials.size(); ++i)
    {
        const float v = weights[i]->evaluate(thread_context, hit);
        // A weight may be negative (it subtracts), but a NaN counts as 0.
        w[i] = v == v ? v : 0.f;
    }
    radiance_out = SpectralVector(0.f);
    layer_out = 0;
    for (size_t i = 0; i < subMaterials.size(); ++i)
    {
        SpectralVector radiance;
        int32_t layer;
        subMaterials[i]->evalEmission(thread_context, hit, emission_dir, wavelengths, radiance,
                                      layer);
        // Weights are applied as given, without normalising: radiances 3 and 1 with weights 2 and
        // -1 add up to 5.
        radiance_out += radiance * w[i];
        if (i > 0)
            layer_out = layer;
    }
}

bool SumMaterial::getConstantEmittedPower(float& power_out) const
{
    // The output is set to a defined value although false tells the caller not to use it.
    power_out = 0.f;
    return false;
}

int32_t SumMaterial::getLayerIndex() const
{
    // Starts at 0, so the result is the largest child layer but not below 0: layers 2, 5 and 1
    // give 5.
    int32_t layer = 0;
    for (const RefPtr<Material>& m : subMaterials)
        layer = std::max(layer, m->getLayerIndex());
    return layer;
}

int SumMaterial::replaceParameter(const RefPtr<SpectrumMatParameter>& parameter)
{
    // Adds up what the children report. A nested sum passes the call further down, and a material
    // listed twice is visited twice.
    int n = 0;
    for (const RefPtr<Material>& m : subMaterials)
        if (m.nonNull())
            n += m->replaceParameter(parameter);
    return n;
}

int SumMaterial::replaceParameter(const RefPtr<ScalarMatParameter>& parameter)
{
    // Handles scalar parameters in the same way; the count covers the children and not the weights
    // held here.
    int n = 0;
    for (const RefPtr<Material>& m : subMaterials)
        if (m.nonNull())
            n += m->replaceParameter(parameter);
    return n;
}
