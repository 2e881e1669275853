#pragma once

#include "foundation/RefPtr.h"
#include "renderer/materials/Material.h"
#include "renderer/spectra/MatParameter.h"

// The part shared by the materials that carry their own bump, displacement and normal maps and
// their own emission (Phong, Coating, DoubleSidedThinMaterial, MeasuredBRDFMaterial): the
// parameters, and the map and emission operations of the interface answered from them by the
// shared rules.
class MappedSurfaceMaterial : public Material
{
public:
    // Sets the map flags from the parameters present and emits when base_emission is set and not
    // zero. Throws MaterialExcep when base_emission is not a constant parameter, unless
    // any_base_emission is set.
    MappedSurfaceMaterial(const MaterialCommonSettings& settings, uint32_t type_code,
                          Medium* internal_medium, const RefPtr<DisplaceMatParameter>& bump,
                          const RefPtr<DisplaceMatParameter>& displacement,
                          const RefPtr<SpectrumMatParameter>& base_emission,
                          const RefPtr<SpectrumMatParameter>& emission,
                          const RefPtr<Vec3MatParameter>& normal_map, int32_t layer,
                          bool scatters_both_sides, bool keeps_ray_direction,
                          bool any_base_emission = false);
    ~MappedSurfaceMaterial() override;

    void getBumpDerivatives(const DisplaceEvalContext& context, float& d_dalpha_out,
                            float& d_dbeta_out) const override;
    float evalDisplacement(const DisplaceEvalContext& context) const override;
    bool displacementUsesTexture(const DUErrorQuery& query) const override;
    void evalEmission(ThreadContext& thread_context, const FullHitInfo& hit,
                      const Vec4f& emission_dir, const SpectralVector& wavelengths,
                      SpectralVector& radiance_out, int32_t& layer_out) const override;
    bool getConstantEmittedPower(float& power_out) const override;
    int32_t getLayerIndex() const override { return layer; }
    RefPtr<SpectrumMatParameter> getAlbedoParameter() const override
    {
        return RefPtr<SpectrumMatParameter>();
    }
    RefPtr<SpectrumMatParameter> getBaseEmissionParameter() const override { return base_emission; }
    RefPtr<SpectrumMatParameter> getEmissionParameter() const override { return emission; }
    Vec4f getNormalMappedNormal(const DisplaceEvalContext& context) const override;

    RefPtr<DisplaceMatParameter> bump;
    RefPtr<DisplaceMatParameter> displacement;
    RefPtr<SpectrumMatParameter> base_emission;
    RefPtr<SpectrumMatParameter> emission;
    RefPtr<Vec3MatParameter> normal_map;
    int32_t layer;
};
