/*
 * Builds model nodes, which place a mesh in the scene with key frames, rotation, scale, IES
 * profiles and emission scales. There are two forms of model element. parseModel2 only records the
 * UIDs of geometry and materials and looks nothing up, while parseModel resolves names at once
 * through mesh_name_map and getMaterialByName, so its mesh and materials must have been parsed
 * before it. Both use the same helpers for key frames, profiles and emission scales.
 */
#include "api/scene/EmissionScale.h"
#include "api/scene/IESProfile.h"
#include "api/scene/KeyFrame.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeModel.h"
#include "api/parser/SceneParser.h"

#include <cstring>
#include <string>

namespace Vestra
{

namespace
{

std::string context(pugi::xml_node element)
{
    return SceneParseUtils::getElementContext(element).toStdString();
}

// The nullptr marks the end of each list. A child element that parseIESProfile or
// parseEmissionScale starts to read has to be added to its list as well.
const char* const IES_PROFILE_NAMES[] = {"material_name", "material_uid", "path", nullptr};
const char* const EMISSION_SCALE_NAMES[] = {"material_name", "material_uid", "measure", "value",
                                            nullptr};

} // namespace

// Reads time, position and the optional rotation. The matrix "S" is not read here;
// parseModelKeyFrames adds it afterwards, so a direct caller gets a frame without it.
KeyFrame SceneParser::parseKeyFrame(pugi::xml_node keyframe)
{
    KeyFrame k;
    k.time = getChildReal(keyframe, "time");
    k.pos = readVec3(keyframe, "pos");
    // Without this element, axis and angle keep the values a new KeyFrame starts with.
    if (pugi::xml_node q = keyframe.child("rotation_quaternion"))
    {
        k.axis = readVec3(q, "axis");
        k.angle = getChildReal(q, "angle");
    }
    return k;
}

// Accepts two layouts: a "pos" directly under the model, for one that does not move, or a series
// of "keyframe" elements. Frames are returned in document order and are not sorted by time. With
// neither layout the result is empty.
Vector<KeyFrame> SceneParser::parseModelKeyFrames(pugi::xml_node element)
{
    Vector<KeyFrame> keyframes;
    // A direct "pos" wins: the method returns with this single frame and any "keyframe" elements
    // beside it are not read.
    if (element.child("pos"))
    {
        KeyFrame k;
        k.pos = readVec3(element, "pos");
        keyframes.push_back(k);
        return keyframes;
    }
    for (pugi::xml_node f = element.child("keyframe"); f; f = f.next_sibling("keyframe"))
    {
        KeyFrame k = parseKeyFrame(f);
        try
        {
            // A missing "S" gives the identity matrix. The catch below turns the helper's
            // exception into SceneParserExcep, the type that the other parse methods throw and
            // catch.
            k.S = SceneParseUtils::parseMatrix3(f, "S", Matrix3d::identity());
        }
        catch (const SceneParseUtilsExcep& e)
        {
            throw SceneParserExcep(e.what());
        }
        keyframes.push_back(k);
    }
    return keyframes;
}

// Works for models that refer to everything by number. Since no lookup takes place, the geometry
// and materials may come later in the document, and a UID that matches nothing is not noticed
// here.
SceneNodeRef SceneParser::parseModel2(pugi::xml_node element, const String& scene_directory)
{
    Reference<SceneNodeModel> model(new SceneNodeModel());
    model->setName(getChildStringOrDefault(element, "name", "Object"));
    // 0xFFFFFFFF stands for "no UID given"; parseModel and parseMesh use the same value.
    model->setUID(element.child("uid") ? parseUInt(element.child("uid")) : 0xFFFFFFFFu);
    model->rotation = getChildRotationOrIdentity(element, "rotation");
    model->scale = getChildRealOrDefault(element, "scale", 1.0);
    model->invisible_to_camera = getChildBoolOrDefault(element, "invisible_to_camera", false);
    model->keyframes = parseModelKeyFrames(element);
    for (pugi::xml_node p = element.child("ies_profile"); p; p = p.next_sibling("ies_profile"))
        model->ies_profiles.push_back(parseIESProfile(p, scene_directory));
    Vector<Reference<EmissionScale>> scales;
    for (pugi::xml_node s = element.child("emission_scale"); s;
         s = s.next_sibling("emission_scale"))
        scales.push_back(parseEmissionScale(s));
    model->setEmissionScales(scales);
    model->setGeometryUID(getChildUInt(element, "geometry_uid"));

    const pugi::xml_node materials = getChildElement(element, "materials");
    Vector<uint32_t> uids;
    // Both spellings of the child are accepted and may be mixed; document order is kept. A "uid"
    // of 7 followed by a "material_uid" of 9 gives the list 7, 9. Text, comments and elements with
    // other names are passed over.
    for (pugi::xml_node c = materials.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element &&
            (std::strcmp(c.name(), "uid") == 0 || std::strcmp(c.name(), "material_uid") == 0))
            uids.push_back(parseUInt(c));
    model->setMaterialUIDs(uids);
    return SceneNodeRef(model);
}

// Works for models that name their mesh. The materials are not listed in the element: they come
// from the names stored in the mesh, bound one by one at the end.
SceneNodeRef SceneParser::parseModel(pugi::xml_node element, const String& scene_directory)
{
    Reference<SceneNodeModel> model(new SceneNodeModel());
    model->setUID(element.child("uid") ? parseUInt(element.child("uid")) : 0xFFFFFFFFu);
    model->rotation = getChildRotationOrIdentity(element, "rotation");
    model->keyframes = parseModelKeyFrames(element);
    model->scale = getChildRealOrDefault(element, "scale", 1.0);
    model->invisible_to_camera = getChildBoolOrDefault(element, "invisible_to_camera", false);

    const String mesh_name = getChildString(element, "mesh_name");
    MeshNameMap::const_iterator found = mesh_name_map.find(mesh_name);
    if (found == mesh_name_map.end())
        throw SceneParserExcep("Model tried to use undefined mesh '" + mesh_name.toStdString() +
                               "'. " + context(element));
    // Holds a reference of its own, so the node stays alive independently of the map entry.
    const Reference<SceneNodeMesh> mesh_node = found->value;
    model->setGeometry(SceneNodeRef(mesh_node));
    // The name is derived, not read: a model of mesh "chair" is called "chair instance", and two
    // models of that mesh get the same name.
    model->setName(String(mesh_name.toStdString() + " instance"));

    for (pugi::xml_node p = element.child("ies_profile"); p; p = p.next_sibling("ies_profile"))
        model->ies_profiles.push_back(parseIESProfile(p, scene_directory));
    Vector<Reference<EmissionScale>> scales;
    for (pugi::xml_node s = element.child("emission_scale"); s;
         s = s.next_sibling("emission_scale"))
        scales.push_back(parseEmissionScale(s));
    model->setEmissionScales(scales);

    // The materials come from the names the loaded mesh lists; a mesh left for later loading
    // has no list to bind, and a model without its materials would render wrongly.
    if (mesh_node->mesh.isNull())
        throw SceneParserExcep("Model tried to use mesh '" + mesh_name.toStdString() +
                               "', whose geometry is not loaded. " + context(element));
    const Vector<String>& names = mesh_node->mesh->used_materials;
    Vector<SceneNodeRef> materials;
    // Position matters: materials[j] must belong to used_materials[j], so an entry may not be
    // skipped. A name listed twice is looked up and stored twice.
    for (size_t j = 0; j < names.size(); ++j)
    {
        try
        {
            materials.push_back(SceneNodeRef(getMaterialByName(names[j])));
        }
        catch (const SceneParserExcep& e)
        {
            // Adds which material and which mesh were being bound, as the inner message comes from
            // a lookup that was given only the material name.
            throw SceneParserExcep("Error while binding material '" + names[j].toStdString() +
                                   "' to geometry '" + mesh_name.toStdString() + "': " + e.what());
        }
    }
    model->setMaterials(materials);
    return SceneNodeRef(model);
}

Reference<IESProfile> SceneParser::parseIESProfile(pugi::xml_node element,
                                                   const String& scene_directory)
{
    checkForUnexpectedElements(element, IES_PROFILE_NAMES);
    Reference<IESProfile> profile(new IESProfile());
    // The UID takes precedence: if "material_uid" is there, "material_name" is not read and stays
    // at its initial value. parseEmissionScale decides in the same way.
    if (element.child("material_uid"))
        profile->setMaterialUID(getChildUInt(element, "material_uid"));
    else
        profile->material_name = getChildString(element, "material_name");
    // The path is resolved against the scene folder, so the profile stores the joined path and not
    // the text of the element.
    profile->path = resolvePath(scene_directory, getChildPath(element, "path"));
    return profile;
}

Reference<EmissionScale> SceneParser::parseEmissionScale(pugi::xml_node element)
{
    checkForUnexpectedElements(element, EMISSION_SCALE_NAMES);
    Reference<EmissionScale> scale(new EmissionScale());
    if (element.child("material_uid"))
        scale->setMaterialUID(getChildUInt(element, "material_uid"));
    else
        scale->material_name = getChildString(element, "material_name");
    const std::string measure = getChildString(element, "measure").toStdString();
    scale->value = getChildReal(element, "value");
    // The comparison is exact and case-sensitive: "luminance" is accepted, "Luminance" ends in the
    // exception below.
    if (measure == "luminous_flux")
        scale->measure = EmissionScale::LuminousFlux;
    else if (measure == "luminous_intensity")
        scale->measure = EmissionScale::LuminousIntensity;
    else if (measure == "luminance")
        scale->measure = EmissionScale::Luminance;
    else if (measure == "luminous_emittance")
        scale->measure = EmissionScale::LuminousEmittance;
    else
        throw SceneParserExcep("No such measure '" + measure + "'");
    return scale;
}

} // namespace Vestra
