#pragma once

#include <cstdint>
#include <vector>

namespace Vestra
{
class EmissionScale;
class SceneNodeModel;
} // namespace Vestra

// The photometric calibration of one material's emission on one object: which quantity the
// emission is to have, and how much of it. Lists of these hold one record per material slot of
// an object, in the order of its materials. A plain value.
class MaterialEmissionScale
{
public:
    enum Measure : int32_t
    {
        None = 0,
        LuminousFlux = 1,      // lumen
        LuminousIntensity = 2, // candela
        Luminance = 3,         // candela per square metre
        LuminousEmittance = 4  // lux
        // any other code counts as None
    };

    // No scaling: the emission is left as it is.
    MaterialEmissionScale() : measure(None), value(1.0) {}
    MaterialEmissionScale(int32_t measure_, double value_) : measure(measure_), value(value_) {}
    // From the scene description's scale, which numbers the measures from 0 and uses 4 for none.
    explicit MaterialEmissionScale(const Vestra::EmissionScale& scene_scale);
    ~MaterialEmissionScale() {}

    bool operator==(const MaterialEmissionScale& other) const
    {
        return measure == other.measure && value == other.value;
    }

    int32_t measure;
    double value; // in the unit of measure
};

// The factor for the emission of one material slot of an object. emitted_power is what the
// slot's emitting sub-elements emit before scaling (lumens), area their total area;
// backface_emit says the material emits from both faces. A slot without power keeps its
// emission (factor 1).
float emissionScaleMultiplier(const MaterialEmissionScale& scale, double emitted_power, double area,
                              bool backface_emit);

// An IES profile of a model, by the UID of the material it is bound to, with its total luminous
// flux in lumens.
struct IESProfileFlux
{
    uint32_t material_uid;
    double flux;
};

// The list of a model with the given material UIDs (one per slot): empty when the model has
// neither IES profiles nor emission scales; otherwise one record per slot, the slot of each IES
// profile's material set to its flux, then each emission scale's slot set from the scale, so an
// explicit scale wins over a profile. Throws Vestra::SceneLoaderExcep when an emission scale
// names a material the model does not have.
std::vector<MaterialEmissionScale>
buildModelEmissionScales(const std::vector<uint32_t>& material_uids,
                         const std::vector<IESProfileFlux>& ies_profiles,
                         const std::vector<const Vestra::EmissionScale*>& emission_scales);

// The same for a model node; ies_fluxes holds the total flux of each of the model's IES
// profiles, in the order of its list.
std::vector<MaterialEmissionScale> buildModelEmissionScales(const Vestra::SceneNodeModel& model,
                                                            const std::vector<double>& ies_fluxes);

// The background's list of one record: {0, 0.0} for a sun-and-sky background or when there is
// no emission scale, else the converted scale.
std::vector<MaterialEmissionScale>
buildBackgroundEmissionScales(bool background_is_sun_sky,
                              const Vestra::EmissionScale* emission_scale);
