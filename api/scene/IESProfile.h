#pragma once

#include "api/scene/SceneNode.h"
#include "api/host/String.h"
#include "api/host/ThreadSafeRefCounted.h"

#include <cstdint>

namespace Vestra
{

// A light profile file bound to one material of a model.
class IESProfile : public ThreadSafeRefCounted
{
public:
    IESProfile() : material_uid(NO_UID) {}
    ~IESProfile() override {}

    void setMaterial(const SceneNodeRef& node) { material = node; }
    void setMaterialUID(uint32_t id) { material_uid = id; }
    // The bound material's UID when there is one, else the stored UID.
    uint32_t getMaterialUID() const
    {
        return material.nonNull() ? material->getUID() : material_uid;
    }

    // The "ies_profile" element at depth.
    void writeXML(OStream& stream, uint32_t depth, const XMLWriteOptions& options) const;
    // Copies the path and shares the bound material (the copy's UID is then none), or copies
    // the stored UID; the material name is not copied.
    Reference<IESProfile> clone() const;

    String material_name; // the mesh's name of the material, for profiles read without a UID
    String path;
    SceneNodeRef material;
    uint32_t material_uid;
};

} // namespace Vestra
