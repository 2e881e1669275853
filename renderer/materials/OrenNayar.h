#pragma once

#include "renderer/materials/SurfaceMaterial.h"

// The rough diffuse reflector of Oren and Nayar in its full form (the C1, C2 and C3 terms and
// the interreflection term), with spectral albedo and scalar roughness sigma. It samples like
// Diffuse, cosine-weighted, and weights the sample by the rough-surface value. The model does
// not conserve energy exactly: it reflects a few per cent more than the albedo near grazing
// views at small roughness and less at large roughness.
class OrenNayar final : public SurfaceMaterial
{
public:
    // A null albedo makes the material black. sigma is required. Throws MaterialExcep when
    // base_emission is not a constant parameter.
    OrenNayar(const RefPtr<SpectrumMatParameter>& albedo_, const RefPtr<ScalarMatParameter>& sigma_,
              const RefPtr<DisplaceMatParameter>& bump_,
              const RefPtr<DisplaceMatParameter>& displacement_,
              const RefPtr<SpectrumMatParameter>& base_emission_,
              const RefPtr<SpectrumMatParameter>& emission_,
              const RefPtr<Vec3MatParameter>& normal_map_, int32_t layer_,
              const MaterialCommonSettings& settings);
    ~OrenNayar() override;

    void evaluateBSDF(ThreadContext& thread_context, const EvaluateBSDFArgs& args,
                      const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
                      const SpectralVector& wavelengths, bool compute_reverse_density,
                      EvalBSDFResults& results_out) const override;
    bool scatter(ThreadContext& thread_context, const ScatterArgs& args,
                 SampleSource& sample_source, const FullHitInfo& hit,
                 const SpectralVector& wavelengths, const Vec4f& incoming_dir, bool adjoint,
                 bool compute_reverse_density, ScatterResults& results_out) const override;
    std::string getName() const override { return "OrenNayar"; }
    bool useDirectLightSampling(ThreadContext&, const FullHitInfo&) const override { return true; }
    float getPassThroughFraction(ThreadContext&, const FullHitInfo&) const override { return 0.f; }
    RefPtr<SpectrumMatParameter> getAlbedoParameter() const override { return albedo; }
    std::string getUniqueGPUName() const override;
    void collectParameterInfo(MaterialParameterInfo& info,
                              const std::string& prefix) const override;
    void emitSorrelCode(const MaterialCodeGenSettings& settings, const std::string& material_id,
                        std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const override;
    int32_t getGPUDataSize() const override;
    void writeGPUData(OutStream& out, std::vector<MaterialTexture>& textures) const override;
    // The albedo and sigma.
    int replaceParameter(const RefPtr<SpectrumMatParameter>& parameter) override;
    int replaceParameter(const RefPtr<ScalarMatParameter>& parameter) override;

    // The model's value for the two directions p and q in the local frame of the shading normal
    // (z along it), per lane of the clamped albedo rho; a negative or NaN sigma acts as 0.
    static SpectralVector value(const Vec4f& p, const Vec4f& q, const SpectralVector& rho,
                                float sigma);

    RefPtr<SpectrumMatParameter> albedo;
    RefPtr<ScalarMatParameter> sigma;
};
