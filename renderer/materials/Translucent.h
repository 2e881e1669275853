#pragma once

#include "renderer/materials/SurfaceMaterial.h"

// The rough dielectric interface between the material's interior medium and the medium outside:
// GGX microfacets (alpha = R^3 for the clamped roughness R) with a reflection and a refraction
// lobe, chosen per sample by the Fresnel reflectance at the sampled visible normal. Refracted
// light may be tinted by the absorption-layer transmittance.
//
// The value of evaluateBSDF is the radiance form: for light from a towards b across the surface
// it carries n_b^2, so that f(a, b) / n_b^2 = f(b, a) / n_a^2. scatter's camera-path weights
// therefore carry (n_v / n_t)^2 on refraction, as Specular's do, and its adjoint weights do not.
class Translucent final : public SurfaceMaterial
{
public:
    static constexpr float kMinRoughness = 0.07f;

    // roughness and medium are required. Throws MaterialExcep without them and when
    // base_emission is not a constant parameter.
    Translucent(const RefPtr<ScalarMatParameter>& roughness_, const RefPtr<Medium>& medium_,
                const RefPtr<SpectrumMatParameter>& absorption_layer_transmittance_,
                const RefPtr<DisplaceMatParameter>& bump_,
                const RefPtr<DisplaceMatParameter>& displacement_,
                const RefPtr<SpectrumMatParameter>& base_emission_,
                const RefPtr<SpectrumMatParameter>& emission_,
                const RefPtr<Vec3MatParameter>& normal_map_, int32_t layer_,
                const MaterialCommonSettings& settings);
    ~Translucent() override;

    // args.entering_medium says that a lies on the outer side. Both densities are always filled.
    void evaluateBSDF(ThreadContext& thread_context, const EvaluateBSDFArgs& args,
                      const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
                      const SpectralVector& wavelengths, bool compute_reverse_density,
                      EvalBSDFResults& results_out) const override;
    // p_in_given_out is always filled.
    bool scatter(ThreadContext& thread_context, const ScatterArgs& args,
                 SampleSource& sample_source, const FullHitInfo& hit,
                 const SpectralVector& wavelengths, const Vec4f& incoming_dir, bool adjoint,
                 bool compute_reverse_density, ScatterResults& results_out) const override;
    std::string getName() const override { return "Translucent"; }
    bool useDirectLightSampling(ThreadContext&, const FullHitInfo&) const override { return true; }
    float getPassThroughFraction(ThreadContext&, const FullHitInfo&) const override { return 0.f; }
    std::string getUniqueGPUName() const override;
    void collectParameterInfo(MaterialParameterInfo& info,
                              const std::string& prefix) const override;
    void emitSorrelCode(const MaterialCodeGenSettings& settings, const std::string& material_id,
                        std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const override;
    int32_t getGPUDataSize() const override;
    void writeGPUData(OutStream& out, std::vector<MaterialTexture>& textures) const override;

    // The roughness at a hit: R clamped to [0.07, 1] (a NaN counts as 0.07), alpha = R^3 and
    // the projected-area table at normal view.
    struct Roughness
    {
        float R, alpha, h_n_average;
    };
    static Roughness roughnessFor(float r);

    RefPtr<ScalarMatParameter> roughness;
    RefPtr<Medium> medium;
    RefPtr<SpectrumMatParameter> absorption_layer_transmittance;
    bool is_roughness_constant;
    float constant_alpha;
    float constant_R;
    float constant_h_n_average;

private:
    Roughness roughnessAt(ThreadContext& thread_context, const FullHitInfo& hit) const;
};
