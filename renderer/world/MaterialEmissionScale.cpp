/*
 * Turns the photometric targets a scene attaches to materials into per-slot scales, and a scale
 * into the factor that brings an emitter's own output to its target. The model overload gathers
 * material UIDs, profile fluxes and scale pointers from the scene node and hands them to the list
 * overload, which matches them to slots by UID. The multiplier is a separate step, since it needs
 * the emitter's power and area.
 */
#include "renderer/world/MaterialEmissionScale.h"

#include "api/scene/EmissionScale.h"
#include "api/scene/IESProfile.h"
#include "api/scene/SceneLoaderExcep.h"
#include "api/scene/SceneNodeModel.h"

#include <cmath>
#include <string>

// Measures are numbered one higher here than in the scene, so scene measure 0 becomes 1. Anything
// negative or from the scene's None upwards becomes None; the value is still copied, but the
// multiplier then ignores it.
MaterialEmissionScale::MaterialEmissionScale(const Vestra::EmissionScale& scene_scale)
    : measure(scene_scale.measure >= 0 && scene_scale.measure < Vestra::EmissionScale::None
                  ? scene_scale.measure + 1
                  : None),
      value(scene_scale.value)
{
}

float emissionScaleMultiplier(const MaterialEmissionScale& scale, double emitted_power, double area,
                              bool backface_emit)
{
    // Written as a negation so that a NaN power also returns 1, as zero and negative power do; the
    // divisions below need P above 0.
    if (!(emitted_power > 0))
        return 1.f;
    const double pi = 3.14159265358979323846;
    // Integrating the cosine over a hemisphere gives pi, and emission from both faces doubles it.
    const double u = backface_emit ? 2 * pi : pi;
    const double P = emitted_power;
    double m;
    switch (scale.measure)
    {
    case MaterialEmissionScale::LuminousFlux:
        m = scale.value / P;
        break;
    case MaterialEmissionScale::LuminousIntensity:
        m = scale.value / (P / u);
        break;
    case MaterialEmissionScale::Luminance:
        // With P = 100, area 2 and one-sided emission the present luminance is 100 / (2 pi), about
        // 15.9, so a target of 31.8 gives a multiplier of about 2.
        m = scale.value / (P / (area * u));
        break;
    case MaterialEmissionScale::LuminousEmittance:
        m = scale.value / (P / area);
        break;
    default:
        m = 1.0;
        break;
    }
    return static_cast<float>(m);
}

namespace
{

// The first slot holding the material, or the slot count when none does.
size_t slotOfMaterial(const std::vector<uint32_t>& material_uids, uint32_t uid)
{
    for (size_t i = 0; i < material_uids.size(); ++i)
        if (material_uids[i] == uid)
            return i;
    return material_uids.size();
}

} // namespace

// An empty result means that nothing is scaled; otherwise there is one entry per material slot, in
// slot order. When a UID occurs in several slots, only the first receives the scale.
std::vector<MaterialEmissionScale>
buildModelEmissionScales(const std::vector<uint32_t>& material_uids,
                         const std::vector<IESProfileFlux>& ies_profiles,
                         const std::vector<const Vestra::EmissionScale*>& emission_scales)
{
    std::vector<MaterialEmissionScale> list;
    if (ies_profiles.empty() && emission_scales.empty())
        return list;
    list.resize(material_uids.size());

    for (const IESProfileFlux& profile : ies_profiles)
    {
        const size_t slot = slotOfMaterial(material_uids, profile.material_uid);
        // A profile whose material is not in the list is skipped, whereas an emission scale in
        // that position throws.
        if (slot < list.size())
            list[slot] = MaterialEmissionScale(MaterialEmissionScale::LuminousFlux, profile.flux);
    }

    for (const Vestra::EmissionScale* scale : emission_scales)
    {
        if (!scale)
            continue;
        const uint32_t uid = scale->getMaterialUID();
        const size_t slot = slotOfMaterial(material_uids, uid);
        if (slot == list.size())
            throw Vestra::SceneLoaderExcep("No material with UID " + std::to_string(uid) +
                                           " assigned to model.");
        // Runs after the profiles, so an explicit scale replaces a profile's flux on the same
        // slot, and the last of several scales for one material wins.
        list[slot] = MaterialEmissionScale(*scale);
    }
    return list;
}

std::vector<MaterialEmissionScale> buildModelEmissionScales(const Vestra::SceneNodeModel& model,
                                                            const std::vector<double>& ies_fluxes)
{
    // Bound material nodes give the UIDs once references are linked; before that the UIDs read
    // from the file stand for them.
    std::vector<uint32_t> material_uids;
    if (!model.materials.empty())
        for (const Vestra::SceneNodeRef& material : model.materials)
            material_uids.push_back(material.nonNull() ? material->getUID() : Vestra::NO_UID);
    else
        material_uids.assign(model.material_uids.begin(), model.material_uids.end());

    std::vector<IESProfileFlux> profiles;
    // Fluxes pair with profiles by index, so null profiles keep their place in ies_fluxes.
    for (size_t i = 0; i < model.ies_profiles.size(); ++i)
    {
        const Vestra::Reference<Vestra::IESProfile>& profile = model.ies_profiles[i];
        // A profile whose flux the caller could not give leaves its slot alone rather than
        // scaling the emission to nothing.
        if (profile.isNull() || i >= ies_fluxes.size())
            continue;
        profiles.push_back({profile->getMaterialUID(), ies_fluxes[i]});
    }

    std::vector<const Vestra::EmissionScale*> scales;
    for (const Vestra::Reference<Vestra::EmissionScale>& scale : model.emission_scales)
        if (scale.nonNull())
            scales.push_back(scale.getPointer());

    return buildModelEmissionScales(material_uids, profiles, scales);
}

std::vector<MaterialEmissionScale>
buildBackgroundEmissionScales(bool background_is_sun_sky,
                              const Vestra::EmissionScale* emission_scale)
{
    // The list has exactly one entry in either case; a sun and sky background disregards a given
    // scale.
    if (background_is_sun_sky || !emission_scale)
        return {MaterialEmissionScale(MaterialEmissionScale::None, 0.0)};
    return {MaterialEmissionScale(*emission_scale)};
}
