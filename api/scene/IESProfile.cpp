/*
 * Writes and copies a light profile's path and its material binding.
 */
#include "api/scene/IESProfile.h"

#include "api/scene/XMLWriter.h"

namespace Vestra
{

void IESProfile::writeXML(OStream& stream, uint32_t depth, const XMLWriteOptions& options) const
{
    writeOpenTag(stream, depth, "ies_profile");
    writeUIntElement(stream, depth + 1, "material_uid", getMaterialUID());
    writePathElement(stream, depth + 1, "path", path, options);
    writeCloseTag(stream, depth, "ies_profile");
}

Reference<IESProfile> IESProfile::clone() const
{
    IESProfile* c = new IESProfile();
    // Held by a reference before the path is copied, so a throw there does not leak the new
    // object.
    Reference<IESProfile> ref(c);
    c->path = path;
    if (material.nonNull())
        c->material = material;
    else
        c->material_uid = material_uid;
    return ref;
}

} // namespace Vestra
