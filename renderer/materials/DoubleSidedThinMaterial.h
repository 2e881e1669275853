#pragma once

#include "foundation/RefPtr.h"
#include "renderer/materials/GlossyCoat.h"
#include "renderer/materials/SurfaceMaterial.h"
#include "renderer/textures/MatParameter.h"

// A thin sheet without an inside (paper, leaves, cloth, a lamp shade). Each face has a base
// material under its own rough dielectric coat; light that passes a coat is either reflected by
// that face's base (the share r_f) or carried diffusely through the sheet, coloured by
// transmittance, and leaves through the other face's coat. The front face is the side the
// geometric normal points to.
class DoubleSidedThinMaterial final : public SurfaceMaterial
{
public:
    // Every parameter named in the list of the sheet's values must be non-null; bump,
    // displacement, base_emission, emission and normal_map may be null. Throws MaterialExcep when a
    // base material has an internal medium, for an ior below 1 (or NaN) and for a non-constant
    // base emission.
    DoubleSidedThinMaterial(
        const RefPtr<DisplaceMatParameter>& bump, const RefPtr<DisplaceMatParameter>& displacement,
        const RefPtr<SpectrumMatParameter>& base_emission,
        const RefPtr<SpectrumMatParameter>& emission, const RefPtr<Vec3MatParameter>& normal_map,
        float ior, const RefPtr<Material>& front_material, const RefPtr<Material>& back_material,
        const RefPtr<ScalarMatParameter>& r_f, const RefPtr<SpectrumMatParameter>& transmittance,
        const RefPtr<ScalarMatParameter>& front_roughness,
        const RefPtr<ScalarMatParameter>& back_roughness,
        const RefPtr<ScalarMatParameter>& front_fresnel_scale,
        const RefPtr<ScalarMatParameter>& back_fresnel_scale, int32_t layer,
        const MaterialCommonSettings& settings);
    ~DoubleSidedThinMaterial() override;

    void evaluateBSDF(ThreadContext& thread_context, const EvaluateBSDFArgs& args,
                      const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
                      const SpectralVector& wavelengths, bool compute_reverse_density,
                      EvalBSDFResults& results) const override;
    bool scatter(ThreadContext& thread_context, const ScatterArgs& args, SampleSource& samples,
                 const FullHitInfo& hit, const SpectralVector& wavelengths,
                 const Vec4f& incoming_dir, bool adjoint, bool compute_reverse_density,
                 ScatterResults& results) const override;

    std::string getName() const override { return "DoubleSidedThinMaterial"; }
    bool useDirectLightSampling(ThreadContext&, const FullHitInfo&) const override { return true; }
    float getPassThroughFraction(ThreadContext&, const FullHitInfo&) const override { return 0.f; }

    std::string getUniqueGPUName() const override;
    void collectParameterInfo(MaterialParameterInfo& info,
                              const std::string& prefix) const override;
    void emitSorrelCode(const MaterialCodeGenSettings& settings, const std::string& material_id,
                        std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const override;
    int32_t getGPUDataSize() const override;
    void writeGPUData(OutStream& out, std::vector<MaterialTexture>& textures) const override;
    // Only in the child materials.
    int replaceParameter(const RefPtr<SpectrumMatParameter>& parameter) override;
    int replaceParameter(const RefPtr<ScalarMatParameter>& parameter) override;

private:
    // One face: its base material and its coat.
    struct Face
    {
        Face(const RefPtr<Material>& material_, const RefPtr<ScalarMatParameter>& roughness_,
             const RefPtr<ScalarMatParameter>& fresnel_scale_, float ior_z)
            : material(material_), roughness(roughness_, ior_z), fresnel_scale(fresnel_scale_)
        {
        }
        RefPtr<Material> material;
        glossy::CoatRoughness roughness;
        RefPtr<ScalarMatParameter> fresnel_scale;
    };
    // The coat of a face at a hit.
    struct Coat
    {
        glossy::CoatLobe lobe;
        float fs;
    };
    Coat coatAt(const Face& face, ThreadContext& thread_context, const FullHitInfo& hit) const;
    float reflectionFraction(ThreadContext& thread_context, const FullHitInfo& hit) const;

    float ior;
    float recip_ior;
    float ior_z;
    Face front;
    Face back;
    RefPtr<ScalarMatParameter> r_f;
    RefPtr<SpectrumMatParameter> transmittance;
};
