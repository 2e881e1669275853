#pragma once

#include "renderer/materials/SurfaceMaterial.h"
#include "renderer/materials/MeasuredBRDFTables.h"

#include <memory>
#include <string>

// A reflector whose value comes from a measured table: an RGB table in the MERL database layout
// (extension "binary") or a spectral table (extension "brdf"), the extension compared without
// regard to case. It samples cosine-weighted about the shading normal (about the geometric one
// on light paths) and weights each sample by the measured value. It only reflects.
class MeasuredBRDFMaterial final : public SurfaceMaterial
{
public:
    // Reads the table at path. Throws MaterialExcep "Unhandled extension '<ext>'" for any other
    // extension and "Error while loading BRDF: " + the reader's message when reading fails.
    MeasuredBRDFMaterial(const RefPtr<DisplaceMatParameter>& bump_,
                         const RefPtr<DisplaceMatParameter>& displacement_,
                         const RefPtr<SpectrumMatParameter>& base_emission_,
                         const RefPtr<SpectrumMatParameter>& emission_,
                         const RefPtr<Vec3MatParameter>& normal_map_, int32_t layer_,
                         const std::string& path, const MaterialCommonSettings& settings);
    ~MeasuredBRDFMaterial() override;

    void evaluateBSDF(ThreadContext& thread_context, const EvaluateBSDFArgs& args,
                      const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
                      const SpectralVector& wavelengths, bool compute_reverse_density,
                      EvalBSDFResults& results_out) const override;
    bool scatter(ThreadContext& thread_context, const ScatterArgs& args,
                 SampleSource& sample_source, const FullHitInfo& hit,
                 const SpectralVector& wavelengths, const Vec4f& incoming_dir, bool adjoint,
                 bool compute_reverse_density, ScatterResults& results_out) const override;
    std::string getName() const override { return "Measured"; }
    bool useDirectLightSampling(ThreadContext&, const FullHitInfo&) const override { return true; }
    float getPassThroughFraction(ThreadContext&, const FullHitInfo&) const override { return 0.f; }
    std::string getUniqueGPUName() const override { return "measured"; }
    // Refuses with the class's name and the material's UID (as an unsigned number).
    void emitSorrelCode(const MaterialCodeGenSettings& settings, const std::string& material_id,
                        std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const override;

    // The measured value for light arriving along w_in and leaving along w_out (both pointing
    // away from the surface), in the local frame of the unit normal n.
    void measuredValue(const Vec4f& w_in, const Vec4f& w_out, const Vec4f& n,
                       const SpectralVector& wavelengths, SpectralVector& value_out) const;

    // Exactly one of the two is set.
    std::unique_ptr<SpectralBRDFTable> spectral_table;
    std::unique_ptr<BinaryBRDFTable> binary_table;
};
