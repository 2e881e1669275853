#pragma once

#include "renderer/materials/SurfaceMaterial.h"

// Thin architectural glass (window panes): a hit either reflects about the shading normal or
// passes straight through without bending; the tint comes from the absorption of the glass's
// medium.
//
// Double-faced panes are two surfaces enclosing the medium, each one air-to-glass interface; the
// path travels through the medium between them. A single-faced pane is one surface without an
// inside: the material accounts for both interfaces, the reflections between them and the
// absorption through the fixed thickness 0.006.
//
// The absorption-layer transmittance is kept for the parameter registration only; the scattering
// does not read it (the medium's absorption tints the glass).
class ArchGlass final : public SurfaceMaterial
{
public:
    static constexpr float kThickness = 0.006f;

    // medium is required. Throws MaterialExcep without a medium and when base_emission is not a
    // constant parameter.
    ArchGlass(const RefPtr<Medium>& medium_,
              const RefPtr<SpectrumMatParameter>& absorption_layer_transmittance_,
              const RefPtr<DisplaceMatParameter>& bump_,
              const RefPtr<DisplaceMatParameter>& displacement_,
              const RefPtr<SpectrumMatParameter>& base_emission_,
              const RefPtr<SpectrumMatParameter>& emission_,
              const RefPtr<Vec3MatParameter>& normal_map_, int32_t layer_, bool single_face_,
              const MaterialCommonSettings& settings);
    ~ArchGlass() override;

    // All zeros: a purely specular model has no finite density.
    void evaluateBSDF(ThreadContext& thread_context, const EvaluateBSDFArgs& args,
                      const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
                      const SpectralVector& wavelengths, bool compute_reverse_density,
                      EvalBSDFResults& results_out) const override;
    bool scatter(ThreadContext& thread_context, const ScatterArgs& args,
                 SampleSource& sample_source, const FullHitInfo& hit,
                 const SpectralVector& wavelengths, const Vec4f& incoming_dir, bool adjoint,
                 bool compute_reverse_density, ScatterResults& results_out) const override;
    std::string getName() const override { return "ArchGlass"; }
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
    // The absorption the GPU form uses: the medium's when it is a constant one, else none.
    RefPtr<SpectrumMatParameter> gpuAbsorption() const;
    void writeGPUData(OutStream& out, std::vector<MaterialTexture>& textures) const override;

    // Transport through the glass along straight rays.

    // The dielectric reflectance from the smaller of the two indices into the larger at cosine
    // c (a shadow ray crossing one face of a double-faced pane).
    static float boundaryReflectance(float c, float index_a, float index_b);
    // The medium's transmittance between the two faces of a double-faced pane, distance apart
    // along the straight ray, over the length the refracted ray would travel. Zero where the
    // refracted ray does not exist (an index below 1 past its critical angle).
    void interiorTransmittance(ThreadContext& thread_context, const Vec4f& origin,
                               const Vec4f& normal, const Vec4f& ray_dir,
                               const SpectralVector& wavelengths, float distance,
                               SampleSource& sample_source, SpectralVector& out) const;
    // (1 - R)^2 T / (1 - (R T)^2) per lane for a shadow ray through a double-faced pane, T being
    // the interior transmittance.
    void doubleFaceTransmittance(ThreadContext& thread_context, const Vec4f& origin,
                                 const Vec4f& normal, const Vec4f& ray_dir,
                                 const SpectralVector& wavelengths, float distance,
                                 SampleSource& sample_source, SpectralVector& out) const;
    // The same through a single-faced pane of the fixed thickness, and the probability with
    // which scatter chooses transmission at this cosine.
    void singleFaceTransmittance(ThreadContext& thread_context, const Vec4f& origin,
                                 const Vec4f& normal, const Vec4f& ray_dir,
                                 const SpectralVector& wavelengths, SampleSource& sample_source,
                                 SpectralVector& out, float& probability_out) const;

    RefPtr<SpectrumMatParameter> absorption_layer_transmittance;
    RefPtr<Medium> medium; // never null
    float thickness;
    bool single_face;

private:
    // The medium's transmittance over the length depth / c_t that a ray refracted at cosine c
    // into index n travels across a slab depth thick (c_t the refracted cosine); 0 when no
    // refracted ray exists.
    void slabTransmittance(ThreadContext& thread_context, const Vec4f& origin, const Vec4f& ray_dir,
                           const SpectralVector& wavelengths, float c, float n, float depth,
                           SampleSource& sample_source, SpectralVector& out) const;
};
