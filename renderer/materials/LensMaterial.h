#pragma once

#include "renderer/materials/Material.h"

// The material of the camera's lens geometry, which the render driver places in the world so
// that light paths can reach the camera. It never scatters a path itself; for connections it
// is transparent: its value 1 / |n_g . a| cancels the geometric cosine the caller applies.
class LensMaterial final : public Material
{
public:
    LensMaterial();
    ~LensMaterial() override;

    // 1 / |n_g . a| in every lane (0 where a lies in the lens plane, where the cosine it
    // cancels is 0 too), both densities 1.
    void evaluateBSDF(ThreadContext& thread_context, const EvaluateBSDFArgs& args,
                      const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
                      const SpectralVector& wavelengths, bool compute_reverse_density,
                      EvalBSDFResults& results_out) const override;
    // Always false.
    bool scatter(ThreadContext& thread_context, const ScatterArgs& args,
                 SampleSource& sample_source, const FullHitInfo& hit,
                 const SpectralVector& wavelengths, const Vec4f& incoming_dir, bool adjoint,
                 bool compute_reverse_density, ScatterResults& results_out) const override;
    std::string getName() const override { return "LensMaterial"; }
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
    bool getConstantEmittedPower(float& power_out) const override;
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
    std::string getUniqueGPUName() const override { return "lens"; }
};
