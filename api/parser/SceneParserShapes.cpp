/*
 * Builds the scene nodes for spheres, parametric surfaces, displaced quads, section planes and
 * metadata from their XML elements. Each parse method takes the same path: check the child names
 * against its list, create the node, set name and uid, then fill in the remaining fields and
 * return it. The methods do not call each other, but two of them touch state of the parser: the
 * sphere reads material_name_map, and the metadata method writes metadata_node.
 */
#include "api/scene/KeyFrame.h"
#include "api/scene/SceneNodeDisplacedQuad.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMetaData.h"
#include "api/scene/SceneNodeParametricSurface.h"
#include "api/scene/SceneNodeSectionPlane.h"
#include "api/scene/SceneNodeSphere.h"
#include "api/parser/SceneParser.h"
#include "api/materials/ShaderInfo.h"

#include <cstring>
#include <string>

namespace Vestra
{

namespace
{

// "center_end" is an old form's end position; it is accepted so that old files read without
// a warning, but nothing is taken from it.
const char* const SPHERE_NAMES[] = {"center",        "center_end",   "radius",
                                    "material_name", "material_uid", "keyframe",
                                    "name",          "uid",          nullptr};
// No length is passed along with these lists, so nullptr marks the end and a new name has to go
// before it.
const char* const PARAMETRIC_SURFACE_NAMES[] = {"name",  "uid",          "shader", "num_u",
                                                "num_v", "num_surfaces", nullptr};
const char* const DISPLACED_QUAD_NAMES[] = {"name", "uid", "shader", "x_span", "y_span", nullptr};
// The uid named here is the plane's own. The uids of the listed objects sit one level deeper,
// inside object_list, so the two do not collide.
const char* const SECTION_PLANE_NAMES[] = {"normal",           "point",       "enabled",
                                           "cull_geometry",    "uid",         "name",
                                           "object_list_type", "object_list", nullptr};
const char* const METADATA_NAMES[] = {
    "exporter",   "description", "author", "created_date", "platform", "exporter_specific",
    "scene_name", "uid",         "name",   "note",         nullptr};

// A missing uid is turned into NO_UID explicitly, so the node's uid is set on both paths.
void readUID(pugi::xml_node element, SceneNode& node)
{
    const pugi::xml_node uid = element.child("uid");
    node.setUID(uid ? SceneParser::parseUInt(uid) : NO_UID);
}

} // namespace

Reference<SceneNodeSphere> SceneParser::parseSphere(pugi::xml_node element)
{
    checkForUnexpectedElements(element, SPHERE_NAMES);
    Reference<SceneNodeSphere> sphere(new SceneNodeSphere());
    sphere->setName(getChildStringOrDefault(element, "name", "Sphere"));
    readUID(element, *sphere);

    // A uid takes precedence over a name and is handed to the node without a lookup here. A name
    // is resolved at once, so its material has to be in material_name_map before the sphere is
    // read; otherwise the sphere is abandoned with an exception.
    if (element.child("material_uid"))
        sphere->setMaterialUID(getChildUInt(element, "material_uid"));
    else
    {
        // Only real material names: an alias stands for a material of the old light forms
        // and is not offered to spheres.
        const String name = getChildString(element, "material_name");
        MaterialNameMap::const_iterator found = material_name_map.find(name);
        if (found == material_name_map.end())
            throw SceneParserExcep("Material '" + name.toStdString() + "' is not defined. " +
                                   SceneParseUtils::getElementContext(element).toStdString());
        sphere->setMaterial(SceneNodeRef(found->value));
    }

    // A center is stored as a single key frame, so fixed and moving spheres share one list. It
    // also takes precedence: an element with a center and three keyframe children yields one
    // entry, while the same element without the center yields three, in document order.
    if (element.child("center"))
    {
        KeyFrame k;
        k.pos = readVec3(element, "center");
        sphere->keyframes.push_back(k);
    }
    else
    {
        // A sphere has no stretch: any "S" of its key frames is left unread.
        for (pugi::xml_node f = element.child("keyframe"); f; f = f.next_sibling("keyframe"))
        {
            sphere->keyframes.push_back(parseKeyFrame(f));
        }
    }

    sphere->radius = getChildReal(element, "radius");
    return sphere;
}

Reference<SceneNodeParametricSurface> SceneParser::parseParametricSurface(pugi::xml_node element)
{
    checkForUnexpectedElements(element, PARAMETRIC_SURFACE_NAMES);
    const String name = getChildString(element, "name");
    Reference<SceneNodeParametricSurface> surface(new SceneNodeParametricSurface());
    surface->setName(name);
    readUID(element, *surface);
    // The outer shader element wraps a child of the same name that holds the text. The surface
    // keeps just that string; param, include and texture children, which parseShaderInfo collects
    // for a displaced quad, are not read here.
    surface->shader = getChildString(getChildElement(element, "shader"), "shader");
    // The counts only describe the grid; nothing is sized from them here.
    surface->num_u = getChildInt(element, "num_u");
    surface->num_v = getChildInt(element, "num_v");
    // A missing num_surfaces counts as one surface, whereas num_u and num_v are read without a
    // fallback.
    surface->num_surfaces = getChildIntOrDefault(element, "num_surfaces", 1);
    return surface;
}

Reference<SceneNodeDisplacedQuad> SceneParser::parseDisplacedQuad(pugi::xml_node element,
                                                                  const String& base_directory)
{
    checkForUnexpectedElements(element, DISPLACED_QUAD_NAMES);
    const String name = getChildString(element, "name");
    Reference<SceneNodeDisplacedQuad> quad(new SceneNodeDisplacedQuad());
    quad->setName(name);
    readUID(element, *quad);
    // The shader is the reason this method takes base_directory: include and texture paths inside
    // it are resolved against that directory.
    quad->shader = parseShaderInfo(getChildElement(element, "shader"), base_directory);
    // The spans are read as double and narrowed to float, so 0.1 is kept as roughly 0.100000001;
    // the casts make that loss of precision explicit.
    quad->x_span = static_cast<float>(getChildReal(element, "x_span"));
    quad->y_span = static_cast<float>(getChildReal(element, "y_span"));
    return quad;
}

Reference<SceneNodeSectionPlane> SceneParser::parseSectionPlane(pugi::xml_node element)
{
    checkForUnexpectedElements(element, SECTION_PLANE_NAMES);
    Reference<SceneNodeSectionPlane> plane(new SceneNodeSectionPlane());
    plane->setName(getChildStringOrDefault(element, "name", "Section Plane"));
    readUID(element, *plane);
    plane->point = getChildVec3(element, "point");
    plane->normal = getChildVec3(element, "normal");
    // Both flags default to true, so a plane that gives just a point and a normal is enabled and
    // has cull_geometry set.
    plane->enabled = getChildBoolOrDefault(element, "enabled", true);
    plane->cull_geometry = getChildBoolOrDefault(element, "cull_geometry", true);
    // Include has to be asked for: a missing type, or a text that does not compare equal to
    // "include", gives Exclude without an error.
    plane->object_list_type =
        getChildStringOrDefault(element, "object_list_type", "exclude") == String("include")
            ? SceneNodeSectionPlane::Include
            : SceneNodeSectionPlane::Exclude;
    // Uids are appended in document order, duplicates included, and are not matched against
    // existing nodes at this point. Without an object_list nothing is added.
    if (pugi::xml_node list = element.child("object_list"))
        for (pugi::xml_node u = list.child("uid"); u; u = u.next_sibling("uid"))
            plane->object_list.push_back(parseUInt(u));
    return plane;
}

Reference<SceneNodeMetaData> SceneParser::parseMetaData(pugi::xml_node element)
{
    checkForUnexpectedElements(element, METADATA_NAMES);
    Reference<SceneNodeMetaData> metadata(new SceneNodeMetaData());
    metadata->setName(getChildStringOrDefault(element, "name", "Metadata"));
    readUID(element, *metadata);
    // These texts are optional and are stored as read; created_date too stays plain text and is
    // not parsed as a date.
    metadata->exporter = getChildStringOrDefault(element, "exporter", "");
    metadata->author = getChildStringOrDefault(element, "author", "");
    metadata->description = getChildStringOrDefault(element, "description", "");
    metadata->created_date = getChildStringOrDefault(element, "created_date", "");
    metadata->platform = getChildStringOrDefault(element, "platform", "");
    metadata->exporter_specific = getChildStringOrDefault(element, "exporter_specific", "");
    metadata->scene_name = getChildStringOrDefault(element, "scene_name", "");
    metadata->note = getChildStringOrDefault(element, "note", "");
    // The parser keeps a reference to the same node that it returns. A second metadata element
    // replaces the first here, so metadata_node refers to the one parsed last.
    metadata_node = metadata;
    return metadata;
}

} // namespace Vestra
