/*
 * Makes a surface show the environment: its emission is what env_emitter returns along the viewing
 * ray. No light is reflected, and scatter only passes the direction straight on. Until env_emitter
 * is set, the surface is black.
 */
#include "renderer/materials/ExitPortalMaterial.h"

#include "renderer/base/FullHitInfo.h"

ExitPortalMaterial::ExitPortalMaterial(World* world_)
    : Material(MaterialCommonSettings(), ExitPortalMaterialType, /*internal_medium=*/nullptr,
               /*terminates_paths=*/true, /*has_bump=*/false, /*has_normal_map=*/false,
               /*has_displacement=*/false, /*is_delta=*/false, /*dispersive=*/false,
               /*emits=*/true, /*scatters_both_sides=*/false, /*keeps_ray_direction=*/false,
               /*russian_roulette=*/false),
      world(world_)
{
}

ExitPortalMaterial::~ExitPortalMaterial() {}

// Zero value and densities for every pair of directions, since the light seen here comes from
// evalEmission alone.
void ExitPortalMaterial::evaluateBSDF(ThreadContext&, const EvaluateBSDFArgs&, const FullHitInfo&,
                                      const Vec4f&, const Vec4f&, const SpectralVector&, bool,
                                      EvalBSDFResults& results_out) const
{
    results_out.bsdfs = SpectralVector(0.f);
    results_out.p_a_given_b = 0.f;
    results_out.p_b_given_a = 0.f;
}

bool ExitPortalMaterial::scatter(ThreadContext&, const ScatterArgs&, SampleSource&,
                                 const FullHitInfo&, const SpectralVector&,
                                 const Vec4f& incoming_dir, bool, bool,
                                 ScatterResults& results_out) const
{
    passStraightOn(incoming_dir, results_out);
    return true;
}

void ExitPortalMaterial::evalEmission(ThreadContext& thread_context, const FullHitInfo& hit,
                                      const Vec4f& emission_dir, const SpectralVector& wavelengths,
                                      SpectralVector& radiance_out, int32_t& layer_out) const
{
    // A portal without an emitter still has to fill both outputs, so it reports black on layer 0.
    if (env_emitter.isNull())
    {
        radiance_out = SpectralVector(0.f);
        layer_out = 0;
        return;
    }
    const Vec4f& n = hit.geometric_normal;
    // emission_dir points from the surface to the viewer, while the emitter is asked for the
    // direction towards the light, which is the opposite. The normal is reversed with it, so the
    // angle between the two stays the same.
    const Vec4f towards_light(-emission_dir[0], -emission_dir[1], -emission_dir[2], 0.f);
    const Vec4f normal(-n[0], -n[1], -n[2], 0.f);
    EnvEmission e;
    env_emitter->evaluate(thread_context, towards_light, wavelengths, &normal,
                          /*two_sided=*/false, /*compute_pdfs=*/false, e);
    radiance_out = e.radiance;
    layer_out = e.layerIndex;
}

// The emission depends on direction and emitter, so there is no constant power to report; the
// output argument is left untouched.
bool ExitPortalMaterial::getConstantEmittedPower(float&) const
{
    return false;
}
