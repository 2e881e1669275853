#pragma once

#include "renderer/lights/EnvEmitter.h"
#include "renderer/materials/Material.h"

class World;

// An opening through which the environment lights an interior: a path reaching the portal ends
// there and takes the environment's radiance as the portal's emission. Rays that cross it keep
// their direction and weight.
//
// The portal belongs to a render world, which sets the world's environment emitter on it once
// the materials and the emitter exist (and again whenever it replaces the emitter). Until then
// the portal emits nothing.
class ExitPortalMaterial final : public Material
{
public:
    explicit ExitPortalMaterial(World* world);
    ~ExitPortalMaterial() override;

    // Called by the world, on its building thread, before rendering.
    void setEnvEmitter(const RefPtr<EnvEmitter>& emitter) { env_emitter = emitter; }
    const RefPtr<EnvEmitter>& getEnvEmitter() const { return env_emitter; }

    void evaluateBSDF(ThreadContext& thread_context, const EvaluateBSDFArgs& args,
                      const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
                      const SpectralVector& wavelengths, bool compute_reverse_density,
                      EvalBSDFResults& results_out) const override;
    bool scatter(ThreadContext& thread_context, const ScatterArgs& args,
                 SampleSource& sample_source, const FullHitInfo& hit,
                 const SpectralVector& wavelengths, const Vec4f& incoming_dir, bool adjoint,
                 bool compute_reverse_density, ScatterResults& results_out) const override;
    std::string getName() const override { return "ExitPortalMaterial"; }
    bool useDirectLightSampling(ThreadContext&, const FullHitInfo&) const override { return true; }
    float getPassThroughFraction(ThreadContext&, const FullHitInfo&) const override { return 0.f; }
    void getBumpDerivatives(const DisplaceEvalContext&, float& d_dalpha_out,
                            float& d_dbeta_out) const override
    {
        d_dalpha_out = d_dbeta_out = 0.f;
    }
    float evalDisplacement(const DisplaceEvalContext&) const override { return 0.f; }
    bool displacementUsesTexture(const DUErrorQuery&) const override { return false; }
    // The environment's radiance arriving through the portal against emission_dir, with the
    // environment's layer.
    void evalEmission(ThreadContext& thread_context, const FullHitInfo& hit,
                      const Vec4f& emission_dir, const SpectralVector& wavelengths,
                      SpectralVector& radiance_out, int32_t& layer_out) const override;
    // The environment's power varies: false, nothing written.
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
    std::string getUniqueGPUName() const override { return "exit_portal"; }

    World* world; // not owned

private:
    RefPtr<EnvEmitter> env_emitter;
};
