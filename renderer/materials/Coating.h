#pragma once

#include "foundation/RefPtr.h"
#include "renderer/materials/GlossyCoat.h"
#include "renderer/materials/SurfaceMaterial.h"
#include "renderer/textures/MatParameter.h"

// A thin clear or tinted dielectric layer with a rough top surface over any other material, the
// substrate (another Coating too). Light either reflects off the layer's top (a GGX lobe with
// dielectric Fresnel reflectance) or passes the layer, is scattered by the substrate and leaves
// again, attenuated by the layer's absorption over its thickness and, optionally, modulated by
// thin-film interference. The substrate receives what the coat does not reflect, through the same
// tables as Phong's dielectric mode.
class Coating final : public SurfaceMaterial
{
public:
    // absorption may be null (as may bump, displacement, base_emission, emission and normal_map);
    // an absorption that is zero everywhere is dropped. fresnel_scale null means 1. Throws
    // MaterialExcep for an ior below 1 (or NaN) and a non-constant base emission.
    Coating(const RefPtr<SpectrumMatParameter>& absorption,
            const RefPtr<ScalarMatParameter>& thickness, const RefPtr<DisplaceMatParameter>& bump,
            const RefPtr<DisplaceMatParameter>& displacement,
            const RefPtr<ScalarMatParameter>& roughness, float ior,
            const RefPtr<SpectrumMatParameter>& base_emission,
            const RefPtr<SpectrumMatParameter>& emission,
            const RefPtr<Vec3MatParameter>& normal_map, int32_t layer,
            const RefPtr<ScalarMatParameter>& fresnel_scale, const RefPtr<Material>& substrate,
            int32_t interference, const MaterialCommonSettings& settings);
    ~Coating() override;

    void evaluateBSDF(ThreadContext& thread_context, const EvaluateBSDFArgs& args,
                      const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
                      const SpectralVector& wavelengths, bool compute_reverse_density,
                      EvalBSDFResults& results) const override;
    bool scatter(ThreadContext& thread_context, const ScatterArgs& args, SampleSource& samples,
                 const FullHitInfo& hit, const SpectralVector& wavelengths,
                 const Vec4f& incoming_dir, bool adjoint, bool compute_reverse_density,
                 ScatterResults& results) const override;

    std::string getName() const override { return "Coating"; }
    bool useDirectLightSampling(ThreadContext&, const FullHitInfo&) const override { return true; }
    float getPassThroughFraction(ThreadContext&, const FullHitInfo&) const override { return 0.f; }

    std::string getUniqueGPUName() const override;
    void collectParameterInfo(MaterialParameterInfo& info,
                              const std::string& prefix) const override;
    void emitSorrelCode(const MaterialCodeGenSettings& settings, const std::string& material_id,
                        std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const override;
    int32_t getGPUDataSize() const override;
    void writeGPUData(OutStream& out, std::vector<MaterialTexture>& textures) const override;
    // Only in the substrate.
    int replaceParameter(const RefPtr<SpectrumMatParameter>& parameter) override;
    int replaceParameter(const RefPtr<ScalarMatParameter>& parameter) override;

    bool usesAbsorption() const { return absorption.nonNull(); }
    const RefPtr<Material>& getSubstrate() const { return substrate; }
    const RefPtr<ScalarMatParameter>& getThickness() const { return thickness; }
    float getIOR() const { return ior; }

    // The factor the film puts on light that crosses it to the substrate and back, for the pair
    // (x, y) of directions with shading cosines cos_x and cos_y, the cosine cos_h of x with the
    // microfacet normal and the coat's Fresnel reflectance fr there. Interference is held per
    // wavelength to at most 1: with the coat's reflection unchanged, a larger factor would let
    // the passive layer return more light than reaches it.
    SpectralVector filmFactor(ThreadContext& thread_context, const FullHitInfo& hit, const Vec4f& x,
                              const Vec4f& y, const SpectralVector& wavelengths, float cos_h,
                              float cos_x, float cos_y, float fr) const;

private:
    RefPtr<SpectrumMatParameter> absorption; // null when absent or zero everywhere
    RefPtr<ScalarMatParameter> thickness;    // metres
    RefPtr<ScalarMatParameter> fresnel_scale;
    RefPtr<Material> substrate;
    bool interference;
    float ior;
    float recip_ior;
    float ior_z;
    glossy::CoatRoughness roughness;
};
