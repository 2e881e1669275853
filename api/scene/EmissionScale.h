#pragma once

#include "api/scene/SceneNode.h"
#include "api/host/String.h"
#include "api/host/ThreadSafeRefCounted.h"

#include <cstdint>

namespace Vestra
{

// A photometric target for the emission of one material (or of the background).
class EmissionScale : public ThreadSafeRefCounted
{
public:
    enum Measure : int32_t
    {
        LuminousFlux = 0,      // lumen
        LuminousIntensity = 1, // candela
        Luminance = 2,         // candela per square metre
        LuminousEmittance = 3, // lux
        None = 4               // inactive: not written
    };

    EmissionScale() : measure(LuminousFlux), value(1.0), material_uid(NO_UID) {}
    ~EmissionScale() override {}

    void setMaterial(const SceneNodeRef& node) { material = node; }
    void setMaterialUID(uint32_t id) { material_uid = id; }
    // The bound material's UID when there is one, else the stored UID.
    uint32_t getMaterialUID() const
    {
        return material.nonNull() ? material->getUID() : material_uid;
    }

    // The "emission_scale" element at depth; nothing for an inactive scale, nor for a measure
    // that has no text.
    void writeXML(OStream& stream, uint32_t depth) const;
    // Copies measure and value and shares the bound material (the copy's UID is then none),
    // or copies the stored UID; the material name is not copied.
    Reference<EmissionScale> clone() const;

    // "luminous_flux", "luminous_intensity", "luminance", "luminous_emittance"; null otherwise.
    static const char* measureText(int32_t measure);

    int32_t measure;
    double value;
    String material_name;
    SceneNodeRef material;
    uint32_t material_uid;
};

typedef Reference<EmissionScale> EmissionScaleRef;

} // namespace Vestra
