#pragma once

#include "renderer/materials/Material.h"

// The shared part of the materials with the usual optional maps and emission: bump,
// displacement, normal map, a constant base emission with an optional modulating emission, and
// the light layer the emission goes to. It answers the map and emission operations from them.
class SurfaceMaterial : public Material
{
public:
    // Sets hasBump, hasNormalMap, hasDisplacement and emits (base_emission set and not zero)
    // from the parameters. Throws MaterialExcep when base_emission is not a constant parameter,
    // unless any_base_emission is set.
    SurfaceMaterial(const MaterialCommonSettings& settings, uint32_t type_code,
                    Medium* internal_medium, bool terminates_paths,
                    const RefPtr<DisplaceMatParameter>& bump_,
                    const RefPtr<DisplaceMatParameter>& displacement_,
                    const RefPtr<SpectrumMatParameter>& base_emission_,
                    const RefPtr<SpectrumMatParameter>& emission_,
                    const RefPtr<Vec3MatParameter>& normal_map_, int32_t layer_, bool is_delta,
                    bool dispersive_, bool scatters_both_sides, bool keeps_ray_direction,
                    bool russian_roulette, bool any_base_emission = false);
    ~SurfaceMaterial() override;

    void getBumpDerivatives(const DisplaceEvalContext& context, float& d_dalpha_out,
                            float& d_dbeta_out) const override;
    float evalDisplacement(const DisplaceEvalContext& context) const override;
    bool displacementUsesTexture(const DUErrorQuery& query) const override;
    void evalEmission(ThreadContext& thread_context, const FullHitInfo& hit,
                      const Vec4f& emission_dir, const SpectralVector& wavelengths,
                      SpectralVector& radiance_out, int32_t& layer_out) const override;
    // Constant parameters (neither textures nor read with the view directions) give the
    // evaluation above a value of the wavelengths alone.
    bool emissionFromWavelengthsAlone() const override
    {
        return base_emission.nonNull() && base_emission->kind == 0 &&
               !base_emission->uses_view_directions &&
               (emission.isNull() || (emission->kind == 0 && !emission->uses_view_directions));
    }
    bool getConstantEmittedPower(float& power_out) const override;
    int32_t getLayerIndex() const override { return layer; }
    // No albedo unless a class has one.
    RefPtr<SpectrumMatParameter> getAlbedoParameter() const override
    {
        return RefPtr<SpectrumMatParameter>();
    }
    RefPtr<SpectrumMatParameter> getBaseEmissionParameter() const override { return base_emission; }
    RefPtr<SpectrumMatParameter> getEmissionParameter() const override { return emission; }
    Vec4f getNormalMappedNormal(const DisplaceEvalContext& context) const override;

    // The medium a class cannot do without, or MaterialExcep "<class_name> material needs a
    // medium.".
    static Medium* requiredMedium(const RefPtr<Medium>& medium, const char* class_name);

    RefPtr<DisplaceMatParameter> bump;
    RefPtr<DisplaceMatParameter> displacement;
    RefPtr<SpectrumMatParameter> base_emission;
    RefPtr<SpectrumMatParameter> emission;
    RefPtr<Vec3MatParameter> normal_map;
    int32_t layer;
};
