#pragma once

#include "foundation/RefPtr.h"
#include "renderer/materials/GlossyCoat.h"
#include "renderer/materials/SurfaceMaterial.h"
#include "renderer/textures/MatParameter.h"

#include <string>

class ComplexIOR;
class ComplexIORData;

// The general glossy material: a GGX lobe over one of three bases.
// - Dielectric mode (neither specular_reflectivity nor nk_data): a dielectric coat of index ior
//   over a Lambertian base coloured by albedo; the base is scaled through the tables so that what
//   the coat reflects is not also scattered by the base.
// - Specular-reflectivity mode: a metal whose Fresnel reflectance is Schlick's form of the given
//   normal-incidence reflectance; no diffuse part.
// - Measured-metal mode (nk_data names a complex index data set, which wins over
//   specular_reflectivity): the conductor Fresnel reflectance of the data; no diffuse part.
class Phong final : public SurfaceMaterial
{
public:
    // albedo and fresnel_scale may be null: a zero albedo and a scale of 1 are used then.
    // roughness must not be null. nk_cache is consulted only for a non-empty nk_data. Throws
    // MaterialExcep for an ior below 1 (or NaN), a non-constant base emission, and with the
    // cache's message when the data set cannot be loaded.
    Phong(const RefPtr<SpectrumMatParameter>& albedo,
          const RefPtr<SpectrumMatParameter>& specular_reflectivity,
          const RefPtr<DisplaceMatParameter>& bump,
          const RefPtr<DisplaceMatParameter>& displacement,
          const RefPtr<ScalarMatParameter>& roughness, float ior,
          const RefPtr<SpectrumMatParameter>& base_emission,
          const RefPtr<SpectrumMatParameter>& emission, const RefPtr<Vec3MatParameter>& normal_map,
          int32_t layer, const std::string& nk_data,
          const RefPtr<ScalarMatParameter>& fresnel_scale, ComplexIOR* nk_cache,
          const MaterialCommonSettings& settings);
    ~Phong() override;

    void evaluateBSDF(ThreadContext& thread_context, const EvaluateBSDFArgs& args,
                      const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
                      const SpectralVector& wavelengths, bool compute_reverse_density,
                      EvalBSDFResults& results) const override;
    bool scatter(ThreadContext& thread_context, const ScatterArgs& args, SampleSource& samples,
                 const FullHitInfo& hit, const SpectralVector& wavelengths,
                 const Vec4f& incoming_dir, bool adjoint, bool compute_reverse_density,
                 ScatterResults& results) const override;

    std::string getName() const override { return "Phong"; }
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
    // The diffuse albedo.
    int replaceParameter(const RefPtr<SpectrumMatParameter>& parameter) override;
    using Material::replaceParameter;

    bool isMetal() const { return is_metal; }
    float iorCoordinate() const { return ior_z; }

private:
    // The Fresnel reflectance of the two metal modes at the half-vector cosine cos_h.
    SpectralVector metalReflectance(ThreadContext& thread_context, const FullHitInfo& hit,
                                    const Vec4f& a, const Vec4f& b,
                                    const SpectralVector& wavelengths, float cos_h) const;

    RefPtr<SpectrumMatParameter> albedo;
    RefPtr<SpectrumMatParameter> specular_reflectivity;
    RefPtr<ScalarMatParameter> fresnel_scale;
    float ior;
    float recip_ior;
    float ior_z;
    glossy::CoatRoughness roughness;
    bool is_metal;
    bool albedo_uses_ab_vectors;
    std::string nk_data;
    const ComplexIORData* nk = nullptr; // owned by the cache
};
