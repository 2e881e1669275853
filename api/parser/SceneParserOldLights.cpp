/*
 * Translates old light, exit portal, alias and layer name elements into the nodes and parser state
 * used for current scenes. The three light and portal methods each create a material and a model
 * and return the new nodes, with the model last, after the nodes it refers to. A rectangle light
 * also makes its own mesh, while mesh lights and portals take theirs from mesh_name_map, so that
 * mesh must have been parsed earlier. parseAliasMaterial and parseLayerName return nothing and
 * change the parser's material names and collected_layer_settings instead.
 */
#include "api/scene/EmissionScale.h"
#include "api/scene/IESProfile.h"
#include "api/scene/KeyFrame.h"
#include "api/scene/LayerScale.h"
#include "api/scene/LayerSetting.h"
#include "api/materials/MaterialClasses.h"
#include "api/scene/Mesh.h"
#include "api/scene/Rotation.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeModel.h"
#include "api/parser/SceneParser.h"
#include "api/materials/Spectrum.h"
#include "api/materials/WavelengthDependentParam.h"
#include "foundation/StringUtils.h"
#include "foundation/Vec2f.h"
#include "foundation/Vec3f.h"

#include <cstdint>
#include <string>

namespace Vestra
{

namespace
{

// A rectangle has no "rotation" or "scale" entry: its size lies in "width" and "height", and
// parseRectangleLight sets the model's rotation and scale itself.
const char* const RECTANGLE_LIGHT_NAMES[] = {
    "pos", "width", "height", "spectrum", "efficacy_scale", "layer", nullptr};
// "texture" is accepted so that old files read without a warning; nothing is taken from it.
const char* const MESH_LIGHT_NAMES[] = {"pos",       "rotation",    "spectrum",
                                        "mesh_name", "scale",       "efficacy_scale",
                                        "texture",   "ies_profile", nullptr};
const char* const EXIT_PORTAL_NAMES[] = {"pos", "rotation", "mesh_name", "scale", nullptr};
// Both children are read without a default in readEfficacyScale, since the flux is their product.
const char* const EFFICACY_SCALE_NAMES[] = {"overall_luminous_efficacy", "power_drawn", nullptr};
const char* const ALIAS_MATERIAL_NAMES[] = {"current_name", "new_name", nullptr};
const char* const LAYER_NAME_NAMES[] = {"layer_index", "layer_name", nullptr};

// Light layer indices beyond this are ignored: every layer costs a film buffer downstream.
const int32_t MAX_LAYER_INDEX = 65535;

std::string context(pugi::xml_node element)
{
    return SceneParseUtils::getElementContext(element).toStdString();
}

// Gives a light that does not move its only key frame. Everything but the position keeps the
// values a new KeyFrame starts with; the orientation is set through model->rotation.
KeyFrame keyFrameAt(const Vec3d& pos)
{
    KeyFrame k;
    k.pos = pos;
    return k;
}

// The diffuse material an old light emits with: the spectrum as base emission and nothing
// else of its own.
Reference<SceneNodeMaterial> emittingMaterialNode(const Reference<Spectrum>& spectrum,
                                                  int32_t layer, const String& name)
{
    Reference<DiffuseMaterial> material(new DiffuseMaterial());
    // The spectrum is wrapped as a parameter that is constant over the surface, as base_emission
    // takes a parameter object and not a bare spectrum.
    material->base_emission =
        Reference<WavelengthDependentParam>(new ConstantWavelengthDependentParam(spectrum));
    material->random_triangle_colours = false;
    material->layer = static_cast<uint32_t>(layer);

    Reference<SceneNodeMaterial> node(new SceneNodeMaterial());
    // Going through the raw pointer turns the DiffuseMaterial reference into a Material one; both
    // refer to the same object.
    node->material = Reference<Material>(material.getPointer());
    node->setName(name);
    return node;
}

// An old "efficacy_scale": the luminous flux of a lamp of that efficacy drawing that power.
Reference<EmissionScale> readEfficacyScale(SceneParser& parser, pugi::xml_node element)
{
    // Stays null if the element has no "efficacy_scale", so callers must test nonNull() before
    // using the result. No material is set here, because the function does not know which one the
    // light uses.
    Reference<EmissionScale> scale;
    if (pugi::xml_node e = element.child("efficacy_scale"))
    {
        parser.checkForUnexpectedElements(e, EFFICACY_SCALE_NAMES);
        const double efficacy = SceneParser::getChildReal(e, "overall_luminous_efficacy");
        const double power = SceneParser::getChildReal(e, "power_drawn");
        scale = new EmissionScale();
        scale->measure = EmissionScale::LuminousFlux;
        // Lumens per watt times watts gives lumens: an efficacy of 15 with 100 drawn is stored as
        // a luminous flux of 1500.
        scale->value = efficacy * power;
    }
    return scale;
}

// Returns a reference to the entry inside the map, not a copy. Both callers copy it into a
// Reference of their own, which keeps the node alive whatever happens to the map later.
const Reference<SceneNodeMesh>& findMesh(const SceneParser::MeshNameMap& meshes,
                                         pugi::xml_node element, const String& mesh_name)
{
    SceneParser::MeshNameMap::const_iterator found = meshes.find(mesh_name);
    if (found == meshes.end())
        throw SceneParserExcep("Model tried to use undefined mesh '" + mesh_name.toStdString() +
                               "'. " + context(element));
    return found->value;
}

} // namespace

// Builds a whole light from a flat rectangle centred on its own origin: a four-corner mesh, an
// emitting material and a model that moves them to "pos". The returned order is mesh, material,
// model.
Vector<SceneNodeRef> SceneParser::parseRectangleLight(pugi::xml_node element)
{
    checkForUnexpectedElements(element, RECTANGLE_LIGHT_NAMES);
    const Vec3d pos = readVec3(element, "pos");
    const double width = getChildReal(element, "width");
    const double height = getChildReal(element, "height");
    const int32_t layer = getChildIntOrDefault(element, "layer", 0);
    const Reference<Spectrum> spectrum = parseSpectrum(getChildElement(element, "spectrum"));

    const Reference<EmissionScale> efficacy = readEfficacyScale(*this, element);

    // The same number goes into the mesh and material names and must be taken before the counter
    // moves on. At counter 3 the names end in 3 and the next light gets 4. The element's children
    // have been read by now, so a failure there uses up no number.
    const std::string number = StringUtils::toString(rectangle_light_counter);
    const Reference<SceneNodeMaterial> material_node =
        emittingMaterialNode(spectrum, layer, String("Rectangle Light Material " + number));

    Reference<SceneNodeMesh> mesh_node(new SceneNodeMesh());
    mesh_node->setName(String("Rectangle Light Mesh " + number));
    ++rectangle_light_counter;

    // Single precision, as the mesh stores it: the float of each size times +-0.5.
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // A width of 2 and a height of 1 give the corners (-1, -0.5), (-1, 0.5), (1, 0.5) and (1,
    // -0.5), all at z = 0. For positive sizes this order runs clockwise seen from +z, so by the
    // right-hand rule the triangle normals point along -z. Reordering the corners could turn the
    // face over.
    const Vec3f verts[4] = {Vec3f(w * -0.5f, h * -0.5f, 0.0f), Vec3f(w * -0.5f, h * 0.5f, 0.0f),
                            Vec3f(w * 0.5f, h * 0.5f, 0.0f), Vec3f(w * 0.5f, h * -0.5f, 0.0f)};
    // Listed in the same order as the corners, so entry i of one array belongs to entry i of the
    // other.
    const Vec2f uvs[4] = {Vec2f(0.0f, 0.0f), Vec2f(0.0f, 1.0f), Vec2f(1.0f, 1.0f),
                          Vec2f(1.0f, 0.0f)};
    Reference<Mesh> mesh(new Mesh());
    // Gives the mesh its single material slot. It matches the index 0 passed to addTriangle and
    // the one entry put into the model's materials below.
    mesh->addMaterialUsed(String("default"));
    mesh->setMaxNumTexcoordSets(1);
    for (int i = 0; i < 4; ++i)
    {
        // One UV pair and one vertex are added per round, so both get the same index and a single
        // index triple can serve for both in addTriangle.
        mesh->addUVs(&uvs[i], 1);
        mesh->addVertex(verts[i]);
    }
    // The two triangles share the diagonal from corner 0 to corner 2 and run round in the same
    // direction, so they face the same way.
    const uint32_t first[3] = {0, 1, 2};
    const uint32_t second[3] = {0, 2, 3};
    mesh->addTriangle(first, first, 0);
    mesh->addTriangle(second, second, 0);
    // Called after the last vertex and triangle; geometry has to be added before this point.
    mesh->endOfModel();
    mesh_node->mesh = mesh;

    Reference<SceneNodeModel> model(new SceneNodeModel());
    model->setName(String("Rectangle Light Object"));
    model->setGeometry(SceneNodeRef(mesh_node));
    model->keyframes.push_back(keyFrameAt(pos));
    model->rotation = Reference<Rotation>(new MatrixRotation());
    // The size is already in the vertices, so any other scale here would change the width and
    // height that were read.
    model->scale = 1.0;
    if (efficacy.nonNull())
    {
        Vector<Reference<EmissionScale>> scales;
        scales.push_back(efficacy);
        model->setEmissionScales(scales);
    }
    Vector<SceneNodeRef> materials;
    materials.push_back(SceneNodeRef(material_node));
    model->setMaterials(materials);

    Vector<SceneNodeRef> nodes;
    // The new mesh node is returned with the others because this method does not enter it in
    // mesh_name_map.
    nodes.push_back(SceneNodeRef(mesh_node));
    nodes.push_back(SceneNodeRef(material_node));
    nodes.push_back(SceneNodeRef(model));
    return nodes;
}

// Turns a mesh that has already been parsed into a light by placing a model of it with a new
// emitting material. Profile and efficacy scale are tied to that material node directly, where
// parseIESProfile and parseEmissionScale store a UID or a name.
Vector<SceneNodeRef> SceneParser::parseMeshLight(pugi::xml_node element,
                                                 const String& scene_directory)
{
    checkForUnexpectedElements(element, MESH_LIGHT_NAMES);
    const String mesh_name = getChildString(element, "mesh_name");
    const Reference<SceneNodeMesh> mesh_node = findMesh(mesh_name_map, element, mesh_name);
    const Vec3d pos = readVec3(element, "pos");
    const Reference<Rotation> rotation = getChildRotationOrIdentity(element, "rotation");
    const double scale = getChildRealOrDefault(element, "scale", 1.0);
    const Reference<Spectrum> spectrum = parseSpectrum(getChildElement(element, "spectrum"));

    // The material below takes its name from the first entry of used_materials, so the geometry
    // must be loaded and the list must not be empty; otherwise the index 0 would reach past its
    // end.
    if (mesh_node->mesh.isNull() || mesh_node->mesh->used_materials.empty())
        throw SceneParserExcep(std::string("Invalid mesh when parsing meshlight."));

    // The layer is fixed at 0, since the old mesh light element has no "layer" child.
    const Reference<SceneNodeMaterial> material_node =
        emittingMaterialNode(spectrum, 0, mesh_node->mesh->used_materials[0]);

    Reference<IESProfile> profile;
    // Only the first "ies_profile" is used, unlike in models, where a loop collects them.
    if (pugi::xml_node p = element.child("ies_profile"))
    {
        profile = new IESProfile();
        profile->path = resolvePath(scene_directory, getChildPath(p, "path"));
        profile->setMaterial(SceneNodeRef(material_node));
    }

    const Reference<EmissionScale> efficacy = readEfficacyScale(*this, element);
    // The scale has to know its material before it is handed to the model further down.
    if (efficacy.nonNull())
        efficacy->setMaterial(SceneNodeRef(material_node));

    Reference<SceneNodeModel> model(new SceneNodeModel());
    model->setName(String("Mesh Light Object"));
    model->setGeometry(SceneNodeRef(mesh_node));
    model->keyframes.push_back(keyFrameAt(pos));
    model->rotation = rotation;
    model->scale = scale;
    if (efficacy.nonNull())
    {
        Vector<Reference<EmissionScale>> scales;
        scales.push_back(efficacy);
        model->setEmissionScales(scales);
    }
    if (profile.nonNull())
        model->ies_profiles.push_back(profile);
    Vector<SceneNodeRef> materials;
    materials.push_back(SceneNodeRef(material_node));
    model->setMaterials(materials);

    Vector<SceneNodeRef> nodes;
    // The mesh node is left out: it was made by an earlier mesh element and is not new.
    nodes.push_back(SceneNodeRef(material_node));
    nodes.push_back(SceneNodeRef(model));
    return nodes;
}

// Places a mesh that has already been parsed as an exit portal. It has no spectrum, efficacy scale
// or profile; the portal material alone makes it different from an ordinary model.
Vector<SceneNodeRef> SceneParser::parseExitPortal(pugi::xml_node element)
{
    checkForUnexpectedElements(element, EXIT_PORTAL_NAMES);
    const String mesh_name = getChildString(element, "mesh_name");
    const Reference<SceneNodeMesh> mesh_node = findMesh(mesh_name_map, element, mesh_name);
    const Reference<Rotation> rotation = getChildRotationOrIdentity(element, "rotation");
    const double scale = getChildRealOrDefault(element, "scale", 1.0);

    Reference<SceneNodeMaterial> material_node(new SceneNodeMaterial());
    material_node->material = Reference<Material>(new ExitPortalMaterial());
    // The name is the same for each portal, while rectangle lights number theirs, so it cannot
    // tell two portals apart.
    material_node->setName(String("Exit Portal Material"));

    Reference<SceneNodeModel> model(new SceneNodeModel());
    model->setName(String("Exit Portal Object"));
    model->setGeometry(SceneNodeRef(mesh_node));
    model->keyframes.push_back(keyFrameAt(readVec3(element, "pos")));
    model->rotation = rotation;
    model->scale = scale;

    // The portal takes every material slot of the mesh, so the slots come from its loaded
    // material list; a mesh left for later loading has none, and a portal without slots would
    // silently let light through nowhere.
    if (mesh_node->mesh.isNull())
        throw SceneParserExcep("Exit portal tried to use mesh '" + mesh_name.toStdString() +
                               "', whose geometry is not loaded. " + context(element));
    Vector<SceneNodeRef> materials;
    // The same node is pushed once per slot: a mesh listing three materials gets three references
    // to one portal material, not three copies.
    for (size_t i = 0; i < mesh_node->mesh->used_materials.size(); ++i)
        materials.push_back(SceneNodeRef(material_node));
    model->setMaterials(materials);

    Vector<SceneNodeRef> nodes;
    nodes.push_back(SceneNodeRef(material_node));
    nodes.push_back(SceneNodeRef(model));
    return nodes;
}

void SceneParser::parseAliasMaterial(pugi::xml_node element)
{
    checkForUnexpectedElements(element, ALIAS_MATERIAL_NAMES);
    const String current_name = getChildString(element, "current_name");
    // The material must already be known when the alias is read, so the alias element has to
    // follow it in the document.
    if (!isMaterialNameDefined(current_name))
        throw SceneParserExcep("Tried to create an alias for the material with name '" +
                               current_name.toStdString() + "', which has not been defined.  " +
                               context(element));
    const String new_name = getChildString(element, "new_name");
    // A name that is only an alias gets no further alias: addMaterialAlias looks in the
    // material-name map alone.
    addMaterialAlias(current_name, new_name);
}

// Stores a layer's name in collected_layer_settings, creating the setting if that slot is still
// empty. The element may therefore come before or after whatever else fills the same slot.
void SceneParser::parseLayerName(pugi::xml_node element)
{
    checkForUnexpectedElements(element, LAYER_NAME_NAMES);
    const int32_t index = getChildInt(element, "layer_index");
    const String name = getChildString(element, "layer_name");
    // Indices from 0 to 65535 are taken; others are dropped without an error. The test must
    // precede the cast to size_t, which would turn -1 into a huge index.
    if (index < 0 || index > MAX_LAYER_INDEX)
        return;

    const size_t i = static_cast<size_t>(index);
    // Grows the list but never shrinks it. Index 3 on an empty list gives four slots, of which 0
    // to 2 stay null, so code that walks the list must expect null entries.
    if (collected_layer_settings.size() < i + 1)
        collected_layer_settings.resize(i + 1);
    // An existing setting only changes its name and keeps its scale and enabled state. A new one
    // starts enabled, with the neutral scale (1, 1, 1) at gain 1.
    if (collected_layer_settings[i].nonNull())
        collected_layer_settings[i]->name = name;
    else
        collected_layer_settings[i] = LayerSettingRef(
            new LayerSetting(name, LayerScaleRef(new XYZLayerScale(1.0, 1.0, 1.0, 1.0)), true));
}

} // namespace Vestra
