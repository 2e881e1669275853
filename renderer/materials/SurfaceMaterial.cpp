/*
 * Passes a surface's optional maps and emission parameters to shared helper functions, so that
 * each material class need not repeat the calls. The constructor derives the base class's flags
 * from the parameters once, and the evaluation methods later read the same parameters from the
 * members. Those members are public, and replacing one afterwards would leave its flag as it was.
 */
#include "renderer/materials/SurfaceMaterial.h"

#include "renderer/media/Medium.h"

SurfaceMaterial::SurfaceMaterial(const MaterialCommonSettings& settings, uint32_t type_code,
                                 Medium* internal_medium, bool terminates_paths,
                                 const RefPtr<DisplaceMatParameter>& bump_,
                                 const RefPtr<DisplaceMatParameter>& displacement_,
                                 const RefPtr<SpectrumMatParameter>& base_emission_,
                                 const RefPtr<SpectrumMatParameter>& emission_,
                                 const RefPtr<Vec3MatParameter>& normal_map_, int32_t layer_,
                                 bool is_delta, bool dispersive_, bool scatters_both_sides,
                                 bool keeps_ray_direction, bool russian_roulette,
                                 bool any_base_emission)
    : Material(settings, type_code, internal_medium, terminates_paths, bump_.nonNull(),
               normal_map_.nonNull(), displacement_.nonNull(), is_delta, dispersive_,
               base_emission_.nonNull() && !base_emission_->isZero(), scatters_both_sides,
               keeps_ray_direction, russian_roulette),
      bump(bump_), displacement(displacement_), base_emission(base_emission_),
      emission(emission_), normal_map(normal_map_), layer(layer_)
{
    // Runs after the initialiser list, so the member already holds the parameter, and a throw from
    // here still releases the members built so far.
    if (!any_base_emission)
        checkBaseEmissionIsConstant(base_emission.getPointer());
}

SurfaceMaterial::~SurfaceMaterial() {}

// Static because a derived class calls it in its own initialiser list, as Translucent does, before
// the base object exists. The pointer returned is borrowed: the caller has to hold its own
// reference for as long as it is used.
Medium* SurfaceMaterial::requiredMedium(const RefPtr<Medium>& medium, const char* class_name)
{
    if (medium.isNull())
        throw MaterialExcep(std::string(class_name) + " material needs a medium.");
    return medium.getPointer();
}

void SurfaceMaterial::getBumpDerivatives(const DisplaceEvalContext& context, float& d_dalpha_out,
                                         float& d_dbeta_out) const
{
    // The pointer is null when no map was given, so the helper decides the result for an unmapped
    // surface; the other maps work the same way.
    bumpDerivativesOf(bump.getPointer(), context, d_dalpha_out, d_dbeta_out);
}

float SurfaceMaterial::evalDisplacement(const DisplaceEvalContext& context) const
{
    return displacementOf(displacement.getPointer(), context);
}

bool SurfaceMaterial::displacementUsesTexture(const DUErrorQuery& query) const
{
    return displacementUsesTextureOf(displacement.getPointer(), query);
}

void SurfaceMaterial::evalEmission(ThreadContext& thread_context, const FullHitInfo& hit,
                                   const Vec4f& emission_dir, const SpectralVector& wavelengths,
                                   SpectralVector& radiance_out, int32_t& layer_out) const
{
    // Written first and without condition, so the caller gets a layer even from a material with no
    // emission parameters.
    layer_out = layer;
    evalSharedEmission(thread_context, hit, emission_dir, wavelengths, base_emission.getPointer(),
                       emission.getPointer(), radiance_out);
}

bool SurfaceMaterial::getConstantEmittedPower(float& power_out) const
{
    return sharedConstantEmittedPower(base_emission.getPointer(), emission.getPointer(), power_out);
}

Vec4f SurfaceMaterial::getNormalMappedNormal(const DisplaceEvalContext& context) const
{
    return normalMappedNormalOf(normal_map.getPointer(), context);
}
