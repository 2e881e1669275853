#pragma once

#include "renderer/materials/SurfaceMaterial.h"
#include "renderer/spectra/SpectrumGraph.h"
#include "graphics/InterpolatedTable2D.h"

#include <memory>

// The smooth dielectric interface (glass, water): perfect reflection and refraction between the
// outer medium and the material's internal medium, whose index may vary with wavelength (the
// path then refracts with the hero wavelength's index). With transparent off it is a mirror.
// Refracted light is tinted by the absorption-layer transmittance.
//
// Measured coefficient tables of the external reflection, internal reflection and transmission
// over (wavelength, angle) replace the Fresnel terms when given: scatter then chooses between
// reflection and transmission with probabilities made from their colour-weighted means.
//
// Weights follow the radiance convention: a refracted camera-path sample carries
// (n_incident / n_transmitted)^2, an adjoint (importance) sample does not. The reverse density
// of a sample is the density with which a path in the other direction would draw the reversed
// event.
class Specular final : public SurfaceMaterial
{
public:
    // The medium is required. The three tables come together or not at all; each needs at least
    // two samples along angle and along wavelength over non-empty ranges. Throws MaterialExcep
    // otherwise and when base_emission is not a constant parameter.
    Specular(bool transparent_, const RefPtr<Medium>& medium,
             const RefPtr<SpectrumMatParameter>& absorption_layer_transmittance_,
             const RefPtr<DisplaceMatParameter>& bump_,
             const RefPtr<DisplaceMatParameter>& displacement_,
             const RefPtr<SpectrumMatParameter>& base_emission_,
             const RefPtr<SpectrumMatParameter>& emission_,
             const RefPtr<Vec3MatParameter>& normal_map_, int32_t layer_,
             std::unique_ptr<InterpolatedTable2D> external_reflection,
             std::unique_ptr<InterpolatedTable2D> internal_reflection,
             std::unique_ptr<InterpolatedTable2D> transmission_,
             const MaterialCommonSettings& settings);
    ~Specular() override;

    // All zeros: a delta BSDF has no value for given directions.
    void evaluateBSDF(ThreadContext& thread_context, const EvaluateBSDFArgs& args,
                      const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
                      const SpectralVector& wavelengths, bool compute_reverse_density,
                      EvalBSDFResults& results_out) const override;
    bool scatter(ThreadContext& thread_context, const ScatterArgs& args,
                 SampleSource& sample_source, const FullHitInfo& hit,
                 const SpectralVector& wavelengths, const Vec4f& incoming_dir, bool adjoint,
                 bool compute_reverse_density, ScatterResults& results_out) const override;
    // Reflection or refraction about the geometric normal with the index at 550 nm; every entry
    // receives the (s, p) amplitude pair of the chosen event.
    bool microStructureScatter(SampleSource& sample_source, const FullHitInfo& hit,
                               std::vector<std::pair<float, float>>& amplitudes,
                               const Vec4f& incoming_dir, Vec4f& dir_out,
                               float& probability_out) const override;
    std::string getName() const override { return "Specular"; }
    bool useDirectLightSampling(ThreadContext&, const FullHitInfo&) const override
    {
        return false;
    }
    float getPassThroughFraction(ThreadContext&, const FullHitInfo&) const override { return 0.f; }
    std::string getUniqueGPUName() const override;
    void collectParameterInfo(MaterialParameterInfo& info,
                              const std::string& prefix) const override;
    void emitSorrelCode(const MaterialCodeGenSettings& settings, const std::string& material_id,
                        std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const override;
    int32_t getGPUDataSize() const override;
    void writeGPUData(OutStream& out, std::vector<MaterialTexture>& textures) const override;

    // The colour-weighted mean of a coefficient table at one angle: the table at
    // max(16, its wavelength count) wavelengths spread over its range, weighted by the largest
    // colour-matching value inside 400-700 nm.
    static float weightedMean(const InterpolatedTable2D& table, float angle);

    RefPtr<SpectrumMatParameter> absorption_layer_transmittance;
    // Probability of reflection over the incidence angle (0 to pi/2), for light arriving from
    // outside and from inside; null without tables.
    RefPtr<SpectrumGraph> externalReflectionProbability;
    RefPtr<SpectrumGraph> internalReflectionProbability;
    std::unique_ptr<InterpolatedTable2D> externalReflection;
    std::unique_ptr<InterpolatedTable2D> internalReflection;
    std::unique_ptr<InterpolatedTable2D> transmission;
    bool transparent;

private:
    bool scatterAnalytic(ThreadContext& thread_context, const ScatterArgs& args,
                         SampleSource& sample_source, const FullHitInfo& hit,
                         const SpectralVector& wavelengths, const Vec4f& d, bool adjoint,
                         ScatterResults& results_out) const;
    bool scatterTabulated(SampleSource& sample_source, const FullHitInfo& hit,
                          const SpectralVector& wavelengths, const Vec4f& d, bool adjoint,
                          ScatterResults& results_out) const;
};
