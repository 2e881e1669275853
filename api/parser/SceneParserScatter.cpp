/*
 * Turns one scatter element into a SceneNodeScatter. The child names are checked first, then
 * identity and the optional shader are read, then the prototypes, then the placement settings.
 * Prototypes come either from a proto_object_groups list or from the scatter element itself; both
 * forms go through the same helper and end up in the node's proto_object_groups, so a reader of
 * the node finds one layout.
 */
#include "api/scene/Rotation.h"
#include "api/scene/SceneNodeScatter.h"
#include "api/parser/SceneParser.h"
#include "api/materials/ShaderInfo.h"

namespace Vestra
{

namespace
{

// A prototype object, or else a geometry with the materials for its material slots; only the
// identifiers are stored, the scene graph binds them later.
void readPrototype(pugi::xml_node element, ProtoObjectGroup& group)
{
    // The prototype uid takes precedence: the early return means that geometry_uid and materials
    // beside it are not looked at, and those fields of the group keep their initial state.
    if (element.child("prototype_object_uid"))
    {
        group.prototype_object_uid = SceneParser::getChildUInt(element, "prototype_object_uid");
        return;
    }
    group.geometry_uid = SceneParser::getChildUInt(element, "geometry_uid");
    const pugi::xml_node materials = SceneParser::getChildElement(element, "materials");
    // The list position is the slot: uids 7, 9, 7 in the file go to slots 0, 1 and 2, so
    // duplicates have to stay.
    for (pugi::xml_node m = materials.child("material_uid"); m; m = m.next_sibling("material_uid"))
        group.material_uids.push_back(SceneParser::parseUInt(m));
}

} // namespace

Reference<SceneNodeScatter> SceneParser::parseScatter(pugi::xml_node element,
                                                      const String& base_directory)
{
    // "material_uid", "proto_object_group" and "weight" are tolerated at this level without
    // being read.
    static const char* const names[] = {"name",
                                        "uid",
                                        "shader",
                                        "prototype_object_uid",
                                        "geometry_uid",
                                        "material_uid",
                                        "target_object_uid",
                                        "density",
                                        "seed",
                                        "materials",
                                        "view_culling",
                                        "orient_normal",
                                        "scale_std_dev",
                                        "height_std_dev",
                                        "proto_object_groups",
                                        "proto_object_group",
                                        "weight",
                                        "evenness",
                                        "z_offset",
                                        nullptr};
    checkForUnexpectedElements(element, names);

    Reference<SceneNodeScatter> node(new SceneNodeScatter());
    node->setName(getChildString(element, "name"));
    node->setUID(element.child("uid") ? parseUInt(element.child("uid")) : NO_UID);
    if (element.child("shader"))
        node->shader = parseShaderInfo(getChildElement(element, "shader"), base_directory);

    // The list takes precedence over the inline form. An empty list still counts as present and
    // yields no groups, even if the scatter element holds a geometry_uid of its own.
    if (pugi::xml_node groups = element.child("proto_object_groups"))
    {
        for (pugi::xml_node g = groups.child("proto_object_group"); g;
             g = g.next_sibling("proto_object_group"))
        {
            // The group must be new in each pass because readPrototype appends to material_uids; a
            // shared one would carry materials into the next group.
            ProtoObjectGroup group;
            readPrototype(g, group);
            // Weights are stored as read: a group without one and a group with 3 get 1.0 and 3.0,
            // with no scaling to a common sum.
            group.weight = getChildRealOrDefault(g, "weight", 1.0);
            group.transform = getChildRotationOrIdentity(g, "transform");
            node->proto_object_groups.push_back(group);
        }
    }
    else
    {
        // The inline form is one group without a transform, whatever the element holds.
        ProtoObjectGroup group;
        readPrototype(element, group);
        group.weight = 1.0;
        node->proto_object_groups.push_back(group);
    }

    node->target_object_uid =
        element.child("target_object_uid") ? getChildUInt(element, "target_object_uid") : NO_UID;
    // Density is the one placement setting without a fallback. The constant default seed gives a
    // file without a seed the same value on each read.
    node->density = getChildReal(element, "density");
    node->seed = getChildIntOrDefault(element, "seed", 1);
    node->view_culling = getChildBoolOrDefault(element, "view_culling", false);
    node->orient_normal = getChildBoolOrDefault(element, "orient_normal", false);
    node->scale_std_dev = getChildRealOrDefault(element, "scale_std_dev", 0.0);
    node->height_std_dev = getChildRealOrDefault(element, "height_std_dev", 0.0);
    node->evenness = getChildRealOrDefault(element, "evenness", 0.0);
    node->z_offset = getChildRealOrDefault(element, "z_offset", 0.0);
    return node;
}

} // namespace Vestra
