/*
 * Writes and copies a photometric emission target. The measure's text doubles as the test for
 * whether there is anything to write.
 */
#include "api/scene/EmissionScale.h"

#include "api/scene/XMLWriter.h"

namespace Vestra
{

const char* EmissionScale::measureText(int32_t m)
{
    switch (m)
    {
    case LuminousFlux:
        return "luminous_flux";
    case LuminousIntensity:
        return "luminous_intensity";
    case Luminance:
        return "luminance";
    case LuminousEmittance:
        return "luminous_emittance";
    default:
        return nullptr;
    }
}

void EmissionScale::writeXML(OStream& stream, uint32_t depth) const
{
    const char* text = measureText(measure);
    // Tested before the open tag, so a measure without text, such as None (4), leaves the stream
    // untouched.
    if (!text)
        return;
    writeOpenTag(stream, depth, "emission_scale");
    writeStringElement(stream, depth + 1, "measure", text);
    writeRealElement(stream, depth + 1, "value", value);
    writeUIntElement(stream, depth + 1, "material_uid", getMaterialUID());
    writeCloseTag(stream, depth, "emission_scale");
}

Reference<EmissionScale> EmissionScale::clone() const
{
    EmissionScale* c = new EmissionScale();
    // The reference takes hold before the fields are copied, so the new object is freed if a copy
    // throws.
    Reference<EmissionScale> ref(c);
    c->measure = measure;
    c->value = value;
    if (material.nonNull())
        c->material = material;
    else
        c->material_uid = material_uid;
    return ref;
}

} // namespace Vestra
