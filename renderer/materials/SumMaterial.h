#pragma once

#include "renderer/materials/Material.h"

#include <vector>

// An emitter made of up to eight other materials: it emits the weighted sum of their emission,
// each weight a scalar parameter that may vary over the surface. It scatters nothing: a path
// that reaches it ends there.
class SumMaterial final : public Material
{
public:
    static constexpr size_t MAX_SUB_MATERIALS = 8;

    // Both lists are copied. Throws MaterialExcep for an empty list, more than eight materials,
    // a weight count that differs, or a null material or weight.
    SumMaterial(const std::vector<RefPtr<Material>>& sub_materials,
                const std::vector<RefPtr<ScalarMatParameter>>& weights_);
    ~SumMaterial() override;

    void evaluateBSDF(ThreadContext& thread_context, const EvaluateBSDFArgs& args,
                      const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
                      const SpectralVector& wavelengths, bool compute_reverse_density,
                      EvalBSDFResults& results_out) const override;
    bool scatter(ThreadContext& thread_context, const ScatterArgs& args,
                 SampleSource& sample_source, const FullHitInfo& hit,
                 const SpectralVector& wavelengths, const Vec4f& incoming_dir, bool adjoint,
                 bool compute_reverse_density, ScatterResults& results_out) const override;
    std::string getName() const override { return "SumMaterial"; }
    bool useDirectLightSampling(ThreadContext&, const FullHitInfo&) const override { return true; }
    float getPassThroughFraction(ThreadContext&, const FullHitInfo&) const override { return 0.f; }
    void getBumpDerivatives(const DisplaceEvalContext&, float& d_dalpha_out,
                            float& d_dbeta_out) const override
    {
        d_dalpha_out = d_dbeta_out = 0.f;
    }
    float evalDisplacement(const DisplaceEvalContext&) const override { return 0.f; }
    bool displacementUsesTexture(const DUErrorQuery&) const override { return false; }
    void evalEmission(ThreadContext& thread_context, const FullHitInfo& hit,
                      const Vec4f& emission_dir, const SpectralVector& wavelengths,
                      SpectralVector& radiance_out, int32_t& layer_out) const override;
    // The power is never treated as constant.
    bool getConstantEmittedPower(float& power_out) const override;
    int32_t getLayerIndex() const override;
    RefPtr<SpectrumMatParameter> getAlbedoParameter() const override
    {
        return RefPtr<SpectrumMatParameter>();
    }
    RefPtr<SpectrumMatParameter> getBaseEmissionParameter() const override
    {
        return RefPtr<SpectrumMatParameter>();
    }
    RefPtr<SpectrumMatParameter> getEmissionParameter() const override
    {
        return RefPtr<SpectrumMatParameter>();
    }
    Vec4f getNormalMappedNormal(const DisplaceEvalContext&) const override
    {
        return Vec4f(0.f, 0.f, 1.f, 0.f);
    }
    std::string getUniqueGPUName() const override { return "sum"; }
    // Only in the child materials.
    int replaceParameter(const RefPtr<SpectrumMatParameter>& parameter) override;
    int replaceParameter(const RefPtr<ScalarMatParameter>& parameter) override;

    std::vector<RefPtr<Material>> subMaterials;
    std::vector<RefPtr<ScalarMatParameter>> weights;
    int32_t numSubMaterials;
    float recipNumSubMaterials;
};
