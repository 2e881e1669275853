#pragma once

#include "renderer/materials/Material.h"

// A mix of two materials with a weight w from a scalar parameter at each hit: it scatters like
// (1 - w) a + w b. With step_blend the weight is thresholded at 0.5 (a mask); a blend with a
// NullMaterial cuts a surface out. Either child may itself be a blend. Its own bump,
// displacement, normal map and emission, where given, replace the children's mix.
class BlendMaterial final : public Material
{
public:
    // Which children an operation at a hit uses, and the weight of b when both.
    struct Mix
    {
        enum Kind
        {
            OnlyA,
            OnlyB,
            Both
        } kind;
        float w;
    };

    // Throws MaterialExcep when both children are delta and one is a NullMaterial or their
    // internal media differ, when a child or the weight is missing, or when base_emission is
    // not constant.
    BlendMaterial(const RefPtr<Material>& a_, const RefPtr<Material>& b_,
                  const RefPtr<DisplaceMatParameter>& bump_,
                  const RefPtr<DisplaceMatParameter>& displacement_,
                  const RefPtr<SpectrumMatParameter>& base_emission_,
                  const RefPtr<SpectrumMatParameter>& emission_,
                  const RefPtr<Vec3MatParameter>& normal_map_,
                  const RefPtr<DisplaceMatParameter>& blend_, bool step_blend_, int32_t layer_,
                  const MaterialCommonSettings& settings);
    ~BlendMaterial() override;

    void evaluateBSDF(ThreadContext& thread_context, const EvaluateBSDFArgs& args,
                      const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
                      const SpectralVector& wavelengths, bool compute_reverse_density,
                      EvalBSDFResults& results_out) const override;
    bool scatter(ThreadContext& thread_context, const ScatterArgs& args,
                 SampleSource& sample_source, const FullHitInfo& hit,
                 const SpectralVector& wavelengths, const Vec4f& incoming_dir, bool adjoint,
                 bool compute_reverse_density, ScatterResults& results_out) const override;
    std::string getName() const override { return "BlendMaterial"; }
    bool useDirectLightSampling(ThreadContext& thread_context,
                                const FullHitInfo& hit) const override;
    float getPassThroughFraction(ThreadContext& thread_context,
                                 const FullHitInfo& hit) const override;
    void getBumpDerivatives(const DisplaceEvalContext& context, float& d_dalpha_out,
                            float& d_dbeta_out) const override;
    float evalDisplacement(const DisplaceEvalContext& context) const override;
    bool displacementUsesTexture(const DUErrorQuery& query) const override;
    void evalEmission(ThreadContext& thread_context, const FullHitInfo& hit,
                      const Vec4f& emission_dir, const SpectralVector& wavelengths,
                      SpectralVector& radiance_out, int32_t& layer_out) const override;
    bool getConstantEmittedPower(float& power_out) const override;
    int32_t getLayerIndex() const override;
    RefPtr<SpectrumMatParameter> getAlbedoParameter() const override
    {
        return RefPtr<SpectrumMatParameter>();
    }
    RefPtr<SpectrumMatParameter> getBaseEmissionParameter() const override { return base_emission; }
    RefPtr<SpectrumMatParameter> getEmissionParameter() const override { return emission; }
    Vec4f getNormalMappedNormal(const DisplaceEvalContext& context) const override;
    Colour3f getMaterialIDColour(ThreadContext& thread_context,
                                 const FullHitInfo& hit) const override;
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

    // The weight rule for a value t of the blend parameter.
    Mix mixFor(float t) const;
    // The mix at a hit: blend evaluated with the hit's unperturbed normal and, when it asks for
    // it, the object's mean curvature.
    Mix mixAt(ThreadContext& thread_context, const FullHitInfo& hit) const;
    // The mix for a shading record: blend on a copy with zero derivatives and curvature.
    Mix mixFor(const DisplaceEvalContext& context, const Vec4f& normal) const;

    RefPtr<Material> a;
    RefPtr<Material> b;
    RefPtr<DisplaceMatParameter> blend;
    RefPtr<DisplaceMatParameter> bump;
    RefPtr<DisplaceMatParameter> displacement;
    RefPtr<SpectrumMatParameter> base_emission;
    RefPtr<SpectrumMatParameter> emission;
    RefPtr<Vec3MatParameter> normal_map;
    int32_t layer;
    bool step_blend;
};
