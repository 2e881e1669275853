/*
 * Declares a material without a scattering lobe, whose inline answers describe a flat surface that
 * lets everything through and whose own data are just the emission parameters and a layer. The
 * answers belong together: the zero from evaluateBSDF goes with the refusal of direct light
 * sampling, and the straight passage in scatter goes with a pass-through fraction of 1. Changing
 * one calls for a look at the others.
 */
#pragma once

#include "renderer/materials/Material.h"

// A surface light passes through unchanged: every ray continues in its own direction with its
// weight kept. It may still emit (invisible light sources).
class NullMaterial final : public Material
{
public:
    // Throws MaterialExcep when base_emission is not a constant parameter.
    NullMaterial(const RefPtr<SpectrumMatParameter>& base_emission_,
                 const RefPtr<SpectrumMatParameter>& emission_, int32_t layer_,
                 const MaterialCommonSettings& settings);
    ~NullMaterial() override;

    void evaluateBSDF(ThreadContext& thread_context, const EvaluateBSDFArgs& args,
                      const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
                      const SpectralVector& wavelengths, bool compute_reverse_density,
                      EvalBSDFResults& results_out) const override;
    bool scatter(ThreadContext& thread_context, const ScatterArgs& args,
                 SampleSource& sample_source, const FullHitInfo& hit,
                 const SpectralVector& wavelengths, const Vec4f& incoming_dir, bool adjoint,
                 bool compute_reverse_density, ScatterResults& results_out) const override;
    std::string getName() const override { return "NullMaterial"; }
    // Light sampling would be wasted, since evaluateBSDF returns zero for whatever direction is
    // tried.
    bool useDirectLightSampling(ThreadContext&, const FullHitInfo&) const override { return false; }
    float getPassThroughFraction(ThreadContext&, const FullHitInfo&) const override { return 1.f; }
    void getBumpDerivatives(const DisplaceEvalContext&, float& d_dalpha_out,
                            float& d_dbeta_out) const override
    {
        // Zero slopes leave the normal untilted, in line with the has_bump flag, which the
        // constructor sets to false.
        d_dalpha_out = d_dbeta_out = 0.f;
    }
    float evalDisplacement(const DisplaceEvalContext&) const override { return 0.f; }
    bool displacementUsesTexture(const DUErrorQuery&) const override { return false; }
    void evalEmission(ThreadContext& thread_context, const FullHitInfo& hit,
                      const Vec4f& emission_dir, const SpectralVector& wavelengths,
                      SpectralVector& radiance_out, int32_t& layer_out) const override;
    bool getConstantEmittedPower(float& power_out) const override;
    int32_t getLayerIndex() const override { return layer; }
    RefPtr<SpectrumMatParameter> getAlbedoParameter() const override
    {
        // The pointer is empty because there is no albedo to report, so callers must test it
        // before use.
        return RefPtr<SpectrumMatParameter>();
    }
    RefPtr<SpectrumMatParameter> getBaseEmissionParameter() const override { return base_emission; }
    RefPtr<SpectrumMatParameter> getEmissionParameter() const override { return emission; }
    Vec4f getNormalMappedNormal(const DisplaceEvalContext&) const override
    {
        // The z axis of the local frame, that is, the normal without any tilt.
        return Vec4f(0.f, 0.f, 1.f, 0.f);
    }
    std::string getUniqueGPUName() const override { return "null"; }
    void emitSorrelCode(const MaterialCodeGenSettings& settings, const std::string& material_id,
                        std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const override;
    int32_t getGPUDataSize() const override;
    void writeGPUData(OutStream& out, std::vector<MaterialTexture>& textures) const override;

    // Either emission parameter may be null, and its getter then hands out the null pointer. The
    // constructor demands a constant parameter for base_emission only.
    RefPtr<SpectrumMatParameter> base_emission;
    RefPtr<SpectrumMatParameter> emission;
    // Handed out by evalEmission along with the radiance.
    int32_t layer;
};
