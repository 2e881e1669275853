#pragma once

#include "renderer/materials/SurfaceMaterial.h"

// The Lambertian reflector, with optional emission, bump, normal and displacement maps and a
// debugging mode that gives every triangle its own colour.
class Diffuse final : public SurfaceMaterial
{
public:
    // A null albedo makes the material black (and path-terminating). Throws MaterialExcep when
    // base_emission is not a constant parameter.
    Diffuse(const RefPtr<SpectrumMatParameter>& albedo_, const RefPtr<DisplaceMatParameter>& bump_,
            const RefPtr<DisplaceMatParameter>& displacement_,
            const RefPtr<SpectrumMatParameter>& base_emission_,
            const RefPtr<SpectrumMatParameter>& emission_,
            const RefPtr<Vec3MatParameter>& normal_map_, int32_t layer_,
            bool random_triangle_colours_, const MaterialCommonSettings& settings);
    ~Diffuse() override;

    void evaluateBSDF(ThreadContext& thread_context, const EvaluateBSDFArgs& args,
                      const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
                      const SpectralVector& wavelengths, bool compute_reverse_density,
                      EvalBSDFResults& results_out) const override;
    bool scatter(ThreadContext& thread_context, const ScatterArgs& args,
                 SampleSource& sample_source, const FullHitInfo& hit,
                 const SpectralVector& wavelengths, const Vec4f& incoming_dir, bool adjoint,
                 bool compute_reverse_density, ScatterResults& results_out) const override;
    std::string getName() const override { return "Diffuse"; }
    bool useDirectLightSampling(ThreadContext&, const FullHitInfo&) const override { return true; }
    float getPassThroughFraction(ThreadContext&, const FullHitInfo&) const override { return 0.f; }
    RefPtr<SpectrumMatParameter> getAlbedoParameter() const override { return albedo; }
    RefPtr<DisplaceMatParameter> getBumpParameter() const override { return bump; }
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

    // The albedo at the hit for the two directions, each lane in [0, 1] (NaN as 0), or the
    // triangle's debugging colour.
    void albedoAt(ThreadContext& thread_context, const FullHitInfo& hit, const Vec4f& in,
                  const Vec4f& out, const SpectralVector& wavelengths,
                  SpectralVector& albedo_out) const;

    RefPtr<SpectrumMatParameter> albedo;
    bool random_triangle_colours;
};

// The colour the triangle-colour debugging mode gives sub-element i, before upsampling.
Colour3f randomTriangleColour(uint32_t sub_elem_index);
