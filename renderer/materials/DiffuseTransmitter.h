#pragma once

#include "renderer/materials/SurfaceMaterial.h"

// The Lambertian transmitter: light reaching either face leaves on the far side with a cosine
// distribution, coloured by the albedo; it never reflects (paper, curtains, leaves). It may
// enclose a medium, which it hands to the base.
class DiffuseTransmitter final : public SurfaceMaterial
{
public:
    // A null albedo makes the material black (and path-terminating). Throws MaterialExcep when
    // base_emission is not a constant parameter.
    DiffuseTransmitter(const RefPtr<SpectrumMatParameter>& albedo_,
                       const RefPtr<DisplaceMatParameter>& bump_,
                       const RefPtr<DisplaceMatParameter>& displacement_,
                       const RefPtr<SpectrumMatParameter>& base_emission_,
                       const RefPtr<SpectrumMatParameter>& emission_,
                       const RefPtr<Vec3MatParameter>& normal_map_, int32_t layer_,
                       const RefPtr<Medium>& medium_, const MaterialCommonSettings& settings);
    ~DiffuseTransmitter() override;

    // Zero for two directions on one side of the geometric normal.
    void evaluateBSDF(ThreadContext& thread_context, const EvaluateBSDFArgs& args,
                      const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
                      const SpectralVector& wavelengths, bool compute_reverse_density,
                      EvalBSDFResults& results_out) const override;
    bool scatter(ThreadContext& thread_context, const ScatterArgs& args,
                 SampleSource& sample_source, const FullHitInfo& hit,
                 const SpectralVector& wavelengths, const Vec4f& incoming_dir, bool adjoint,
                 bool compute_reverse_density, ScatterResults& results_out) const override;
    std::string getName() const override { return "DiffuseTransmitter"; }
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
    // The albedo.
    int replaceParameter(const RefPtr<SpectrumMatParameter>& parameter) override;
    using Material::replaceParameter;

    RefPtr<SpectrumMatParameter> albedo; // never null: black in place of a missing one
    RefPtr<Medium> medium; // may be null
};
