/*
 * Holds the map and emission parameters of a surface and answers the matching Material queries
 * from them. The constructor derives the base class's flags from which parameters are present, and
 * later queries hand the stored pointers to shared helpers that do the evaluation. The methods
 * here only read the fields, which keep references to the parameters for the material's lifetime.
 */
#include "renderer/materials/MappedSurfaceMaterial.h"

namespace
{

// Passes its argument through so that the check can run inside the base class's argument list,
// before any part of the material is constructed.
const RefPtr<SpectrumMatParameter>&
checkedBaseEmission(const RefPtr<SpectrumMatParameter>& base_emission, bool any_base_emission)
{
    if (!any_base_emission)
        Material::checkBaseEmissionIsConstant(base_emission.getPointer());
    return base_emission;
}

} // namespace

// The base is initialised before the fields, so the flags must be read from the arguments (bump_,
// not bump). The emission test runs left to right: the check may throw first, then a null base
// emission stops the test before isZero is called on it. The flags are worked out once here, so
// assigning another parameter to a field later does not recompute them.
MappedSurfaceMaterial::MappedSurfaceMaterial(
    const MaterialCommonSettings& settings, uint32_t type_code, Medium* internal_medium,
    const RefPtr<DisplaceMatParameter>& bump_, const RefPtr<DisplaceMatParameter>& displacement_,
    const RefPtr<SpectrumMatParameter>& base_emission_,
    const RefPtr<SpectrumMatParameter>& emission_, const RefPtr<Vec3MatParameter>& normal_map_,
    int32_t layer_, bool scatters_both_sides, bool keeps_ray_direction, bool any_base_emission)
    : Material(settings, type_code, internal_medium, /*terminates_paths=*/false, bump_.nonNull(),
               normal_map_.nonNull(), displacement_.nonNull(), /*is_delta=*/false,
               /*dispersive=*/false,
               checkedBaseEmission(base_emission_, any_base_emission).nonNull() && !base_emission_->isZero(),
               scatters_both_sides, keeps_ray_direction, /*russian_roulette=*/true),
      bump(bump_), displacement(displacement_), base_emission(base_emission_), emission(emission_),
      normal_map(normal_map_), layer(layer_)
{
}

MappedSurfaceMaterial::~MappedSurfaceMaterial() = default;

void MappedSurfaceMaterial::getBumpDerivatives(const DisplaceEvalContext& context,
                                               float& d_dalpha_out, float& d_dbeta_out) const
{
    // The pointer is null when the material has no bump map; that case is left to the helper, as
    // it is for displacement and normal maps below.
    bumpDerivativesOf(bump.getPointer(), context, d_dalpha_out, d_dbeta_out);
}

float MappedSurfaceMaterial::evalDisplacement(const DisplaceEvalContext& context) const
{
    return displacementOf(displacement.getPointer(), context);
}

bool MappedSurfaceMaterial::displacementUsesTexture(const DUErrorQuery& query) const
{
    return displacementUsesTextureOf(displacement.getPointer(), query);
}

void MappedSurfaceMaterial::evalEmission(ThreadContext& thread_context, const FullHitInfo& hit,
                                         const Vec4f& emission_dir,
                                         const SpectralVector& wavelengths,
                                         SpectralVector& radiance_out, int32_t& layer_out) const
{
    // The layer is reported whatever the radiance turns out to be, even for a surface that emits
    // nothing.
    layer_out = layer;
    evalSharedEmission(thread_context, hit, emission_dir, wavelengths, base_emission.getPointer(),
                       emission.getPointer(), radiance_out);
}

bool MappedSurfaceMaterial::getConstantEmittedPower(float& power_out) const
{
    return sharedConstantEmittedPower(base_emission.getPointer(), emission.getPointer(), power_out);
}

Vec4f MappedSurfaceMaterial::getNormalMappedNormal(const DisplaceEvalContext& context) const
{
    return normalMappedNormalOf(normal_map.getPointer(), context);
}
