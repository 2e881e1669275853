/*
 * Reads a scene or scenedata XML file into scene nodes, going from the top element through its
 * children to a reader chosen by element name. For a scene file, each child's nodes are added to a
 * root, and the render settings are then merged from several sources; a scenedata file only yields
 * a list of nodes. The readers share name maps, layer settings, a white point, an include stack
 * and warnings, so document order matters: a material must be read before it is looked up by name.
 * Both file entry points clear that state first. Failures while a file is read are turned into
 * SceneParserExcep, while a duplicate UID only becomes a warning.
 */
#include "api/parser/SceneParser.h"

#include "api/scene/SceneNodeBackgroundSettings.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeDisplacedQuad.h"
#include "api/scene/SceneNodeParametricSurface.h"
#include "api/scene/SceneNodeScatter.h"
#include "api/scene/SceneNodeSectionPlane.h"
#include "api/scene/SceneNodeSphere.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeMetaData.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/host/VestraException.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/VestraXMLDoc.h"

#include <cstring>
#include <string>

namespace Vestra
{

namespace
{

// No name read from XML holds the byte 0, so the one-byte text of it marks a
// free bucket.
String emptyNameKey()
{
    return String("\0", 1);
}

// Runs f once and gives back its result with f's own return type, so one helper serves the int,
// double, bool, String and node readers. Only SceneParseUtilsExcep is translated; any other
// exception passes through unchanged.
template <class F> auto convertUtilsExcep(F f) -> decltype(f())
{
    try
    {
        return f();
    }
    catch (const SceneParseUtilsExcep& e)
    {
        throw SceneParserExcep(e.what());
    }
}

std::string str(const String& s)
{
    return s.toStdString();
}

// The match is exact and case-sensitive. pugixml gives an empty string as the name of a null node,
// so an empty handle matches no element name instead of crashing strcmp.
bool nameIs(pugi::xml_node element, const char* name)
{
    return std::strcmp(element.name(), name) == 0;
}

// The document's first element; VestraXMLDoc hands out its first node of any
// kind.
pugi::xml_node firstElement(VestraXMLDoc& doc)
{
    pugi::xml_node n = doc.getRootElement();
    // Steps over a declaration, comment or processing instruction in front of the top element. If
    // there is no element at all, the first node is returned instead, and the caller's test of the
    // root name decides what to report.
    while (n && n.type() != pugi::node_element)
        n = n.next_sibling();
    return n ? n : doc.getRootElement();
}

std::string elementContext(pugi::xml_node element)
{
    return str(SceneParseUtils::getElementContext(element));
}

// Frees the operation on the side that made it, whatever leaves the scope.
class OperationHolder
{
public:
    OperationHolder(SceneNode& node_, SceneNodeOperation* op_) : node(node_), op(op_) {}
    ~OperationHolder() { node.destroyOperation(op); }
    // Copying is ruled out because two holders of one operation would each destroy it. The node is
    // held by reference, so it has to outlive the holder.
    OperationHolder(const OperationHolder&) = delete;
    OperationHolder& operator=(const OperationHolder&) = delete;

    SceneNode& node;
    SceneNodeOperation* op;
};

} // namespace

// These starting values match what resetDocumentState restores. A new field that gathers content
// from a document needs a line there as well, or its value carries over into the next parse.
SceneParser::SceneParser()
    : mesh_name_map(emptyNameKey()), material_name_map(emptyNameKey()), alias_map(emptyNameKey()),
      medium_name_map(emptyNameKey()), collected_white_point(0.0, 0.0), rectangle_light_counter(0),
      loadExternalMeshes(true), include_counter(0)
{
}

// Defined here because the header only declares the mesh, material, medium and metadata node
// types, and releasing the references held by the maps needs their full definitions.
SceneParser::~SceneParser() {}

// Leaves loadExternalMeshes and confine_paths as the caller set them: they are options for the
// parser, not content of a document.
void SceneParser::resetDocumentState()
{
    // Each map is swapped with a fresh one built on the same empty key. The old entries move into
    // the local map and are released when this function returns.
    MeshNameMap meshes(emptyNameKey());
    mesh_name_map.swap(meshes);
    MaterialNameMap materials(emptyNameKey());
    material_name_map.swap(materials);
    MaterialNameMap aliases(emptyNameKey());
    alias_map.swap(aliases);
    MediumNameMap media(emptyNameKey());
    medium_name_map.swap(media);
    external_mesh_cache = MeshCache();
    collected_layer_settings = Vector<LayerSettingRef>();
    collected_white_point = Vec2d(0.0, 0.0);
    rectangle_light_counter = 0;
    include_counter = 0;
    include_stack = Vector<String>();
    // Without this, a failure in the next document could be reported with the metadata of the
    // previous one.
    metadata_node.setNull();
    warnings = Vector<String>();
}

// Works in two phases: the file is read into a new root, then the render settings are completed.
// The root is returned only when both succeed, so a caller never receives a partly built scene.
SceneNodeRootRef SceneParser::parseSceneFile(const String& scene_path, const SceneDirectories& dirs,
                                             const String& settings_text)
{
    resetDocumentState();

    SceneNodeRootRef root(new SceneNodeRoot());
    root->setUID(ROOT_UID);

    // Each handler below only records its text, so the choice of adding the metadata line is made
    // once, after the try block, for every kind of failure.
    bool failed = false;
    std::string failure;
    try
    {
        // pugixml nodes are handles into their document, so doc has to stay alive until the last
        // child has been parsed. The scene nodes are held by the root and outlive it.
        VestraXMLDoc doc(str(scene_path));
        const pugi::xml_node scene = firstElement(doc);
        if (!nameIs(scene, "scene"))
            throw SceneParserExcep("Invalid root element '" + std::string(scene.name()) + "'");
        // Text and other non-element children are skipped. The offset 0 means that nodes of the
        // main file keep the UIDs they were given; only included files are shifted.
        for (pugi::xml_node child = scene.first_child(); child; child = child.next_sibling())
            if (child.type() == pugi::node_element)
                parseSceneElement(child, dirs, root, 0);
    }
    catch (const SceneParserExcep& e)
    {
        failed = true;
        failure = e.what();
    }
    catch (const VestraXMLDocExcep& e)
    {
        failed = true;
        failure = e.what();
    }
    catch (const Exception& e)
    {
        failed = true;
        failure = e.what();
    }
    catch (const VestraException& e)
    {
        failed = true;
        failure = e.what();
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        failed = true;
        failure = e.what();
    }
    // The scene's metadata, when it has any, tells where the file came from.
    if (failed && metadata_node.nonNull())
        throw SceneParserExcep(failure + "\n" +
                               str(describeSceneMetadata(metadata_node.getPointer())));
    if (failed)
        throw SceneParserExcep(failure);

    // The file has been read by now, so a failure from here on is reported with its own text only,
    // without the metadata line.
    try
    {
        // Adds default nodes for whatever the scene left out. The render settings must exist
        // before the downcast below, because their UID and name are used later.
        if (root->getBackgroundSettings().isNull())
            root->addNode(SceneNodeRef(new SceneNodeBackgroundSettings()));
        if (root->getRenderSettings().isNull())
            root->addNode(SceneNodeRef(new SceneNodeRenderSettings()));
        const SceneNodeRenderSettingsRef scene_settings =
            root->getRenderSettings().downcast<SceneNodeRenderSettings>();

        const SceneNodeRenderSettingsRef defaults = SceneNodeRenderSettings::getDefaults();
        const SceneNodeRenderSettingsRef ini = parseIniFileSettings(dirs.settings_directory);
        // The right-hand side of each merge wins. If the defaults give a setting the value 1, the
        // ini file 2 and the scene 3, the inner merge yields 3 and the outer one keeps it; if the
        // scene is silent, the result is 2.
        SceneNodeRenderSettingsRef merged = SceneNodeRenderSettings::merge(
            defaults, SceneNodeRenderSettings::merge(ini, scene_settings));
        if (!settings_text.empty())
        {
            // The caller's text is placed in the document unescaped, so it must be well-formed
            // child elements. It cannot carry an XML declaration of its own, since one is allowed
            // only at the very start of a document.
            const String wrapped = "<?xml version=\"1.0\" "
                                   "encoding=\"utf-8\"?><config><renderer_settings>" +
                                   str(settings_text) + "</renderer_settings></config>";
            // Merged last and on the right, so these settings override the scene's own.
            merged = SceneNodeRenderSettings::merge(merged, parseConfigSettings(wrapped));
        }

        // The merged node takes over the UID and name of the scene's settings node before it is
        // handed to updateNodes, so it stands for that same node and references to the UID keep
        // their meaning.
        merged->setUID(scene_settings->getUID());
        merged->setName(scene_settings->getName());
        Vector<SceneNodeRef> replacement;
        replacement.push_back(SceneNodeRef(merged));
        root->updateNodes(replacement);

        // Fetched from the root again so that the writes below reach the node the root holds after
        // the update. One non-zero coordinate is enough for the collected white point to apply:
        // (0, 0.33) is set, (0, 0) is not. It is written after the merge, so it overrides a white
        // point from any of the merged sources.
        const SceneNodeRenderSettingsRef settings =
            root->getRenderSettings().downcast<SceneNodeRenderSettings>();
        // A NaN coordinate counts as given.
        if (!(collected_white_point.x == 0.0) || !(collected_white_point.y == 0.0))
            settings->setWhitePoint(collected_white_point.x, collected_white_point.y);
        // The collected layer settings only fill a gap: if any merged source gave layer settings,
        // those stay and the collected ones are ignored.
        if (settings->layer_settings.empty() && !collected_layer_settings.empty())
            settings->setLayerSettings(collected_layer_settings);
    }
    catch (const VestraException& e)
    {
        throw SceneParserExcep(e.what());
    }
    return root;
}

// Children go straight to parseTopLevelElements, so elements that only parseSceneElement handles,
// such as "include", "alias_material", "layer_name" and the old light elements, are refused here
// as unknown. On success the new nodes follow whatever the caller's vector already held.
void SceneParser::parseSceneData(const String& path, Vector<SceneNodeRef>& nodes,
                                 const SceneDirectories& dirs)
{
    resetDocumentState();

    // Appended only once the whole file has been read, so a failure adds nothing.
    Vector<SceneNodeRef> read;
    try
    {
        VestraXMLDoc doc(str(path));
        const pugi::xml_node top = firstElement(doc);
        if (!nameIs(top, "scenedata"))
            throw SceneParserExcep("Unknown root element '" + std::string(top.name()) + "'");
        for (pugi::xml_node child = top.first_child(); child; child = child.next_sibling())
            read.push_back(parseTopLevelElements(child, dirs));
    }
    catch (const VestraXMLDocExcep& e)
    {
        throw SceneParserExcep(e.what());
    }
    catch (const Exception& e)
    {
        throw SceneParserExcep(e.what());
    }
    catch (const VestraException& e)
    {
        throw SceneParserExcep(e.what());
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw SceneParserExcep(e.what());
    }
    for (const SceneNodeRef& n : read)
        nodes.push_back(n);
}

// Does not reset the parser, so a caller passing several elements in turn can refer to materials
// and media read by earlier calls. Nothing is added to a root either; that is left to the caller.
SceneNodeRef SceneParser::parseTopLevelElements(pugi::xml_node element,
                                                const SceneDirectories& dirs)
{
    // Callers that hand in single elements see only SceneParserExcep, whatever layer failed.
    std::string failure;
    try
    {
        return readTopLevelElement(element, dirs);
    }
    catch (const VestraException& e)
    {
        failure = e.what();
    }
    catch (const Exception& e)
    {
        failure = e.what();
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        failure = e.what();
    }
    // Reached only after one of the handlers has stored its text, because the try block either
    // returns or throws.
    throw SceneParserExcep(failure);
}

SceneNodeRef SceneParser::readTopLevelElement(pugi::xml_node element, const SceneDirectories& dirs)
{
    // The readers of every kind, in this order. Kinds whose readers do not exist
    // yet are refused by name, never skipped.
    const char* name = element.name();
    if (nameIs(element, "model"))
        return parseModel(element, dirs.scene_directory);
    if (nameIs(element, "model2"))
        return parseModel2(element, dirs.scene_directory);
    if (nameIs(element, "material"))
        return SceneNodeRef(parseMaterialNode(element, dirs.scene_directory));
    if (nameIs(element, "mesh"))
        return parseMesh(element, dirs.scene_directory);
    if (nameIs(element, "renderer_settings"))
        return SceneNodeRef(parseRendererSettings(element));
    if (nameIs(element, "camera"))
        return SceneNodeRef(parseCamera(element, dirs.scene_directory));
    if (nameIs(element, "medium"))
        return SceneNodeRef(parseMediumNode(element, dirs.scene_directory));
    if (nameIs(element, "sphere"))
        return SceneNodeRef(parseSphere(element));
    if (nameIs(element, "parametric_surface"))
        return SceneNodeRef(parseParametricSurface(element));
    if (nameIs(element, "displaced_quad"))
        return SceneNodeRef(parseDisplacedQuad(element, dirs.scene_directory));
    if (nameIs(element, "scatter"))
        return SceneNodeRef(parseScatter(element, dirs.scene_directory));
    if (nameIs(element, "skylight"))
        return SceneNodeRef(parseSkylight(element));
    if (nameIs(element, "tonemapping"))
        return SceneNodeRef(parseTonemapping(element));
    if (nameIs(element, "background_settings"))
        return SceneNodeRef(parseBackgroundSettings(element, dirs.scene_directory));
    if (nameIs(element, "background"))
        return SceneNodeRef(parseBackground(element));
    if (nameIs(element, "env_map"))
        return SceneNodeRef(parseEnvMap(element, dirs.scene_directory));
    if (nameIs(element, "metadata"))
        return SceneNodeRef(parseMetaData(element));
    if (nameIs(element, "section_plane"))
        return SceneNodeRef(parseSectionPlane(element));
    // Reached when no name above matched. The element's context is appended so that the message
    // tells where in the document the element stands.
    throw SceneParserExcep("Unknown element type: '" + std::string(name) + "'" +
                           elementContext(element));
}

// Handles here the elements that yield no node of their own or several at once, and passes the
// rest to parseTopLevelElements, which yields exactly one.
void SceneParser::parseSceneElement(pugi::xml_node element, const SceneDirectories& dirs,
                                    SceneNodeRootRef& root, uint32_t uid_offset)
{
    if (nameIs(element, "include"))
    {
        // The current uid_offset is not handed on. An include's shift comes from its own number,
        // so a nested include is not shifted a second time by the offset of the file around it.
        parseInclude(element, dirs, root);
        return;
    }
    if (nameIs(element, "alias_material"))
    {
        parseAliasMaterial(element);
        return;
    }
    if (nameIs(element, "layer_name"))
    {
        parseLayerName(element);
        return;
    }
    if (nameIs(element, "rectanglelight") || nameIs(element, "meshlight") ||
        nameIs(element, "exit_portal"))
    {
        Vector<SceneNodeRef> nodes;
        if (nameIs(element, "rectanglelight"))
            nodes = parseRectangleLight(element);
        else if (nameIs(element, "meshlight"))
            nodes = parseMeshLight(element, dirs.scene_directory);
        else
            nodes = parseExitPortal(element);
        // Added in the order the reader returned them, with the same offset for each, so
        // references among the nodes of one light still agree after the shift.
        for (const SceneNodeRef& node : nodes)
            addParsedNode(node, root, uid_offset);
        return;
    }

    const SceneNodeRef node = parseTopLevelElements(element, dirs);
    if (!node.isNull())
        addParsedNode(node, root, uid_offset);
}

// The steps depend on their order: the UIDs are shifted first, so the duplicate check and the root
// both see the final values.
void SceneParser::addParsedNode(const SceneNodeRef& node, SceneNodeRootRef& root,
                                uint32_t uid_offset)
{
    // With an offset of 20,000,000, a node with UID 5 becomes 20,000,005, which keeps it apart
    // from UID 5 of the main file. Offset 0 would change nothing, so no operation is made for it.
    if (uid_offset != 0)
    {
        // The holder destroys the operation at the end of this block, even if processRecursive
        // throws.
        OperationHolder holder(
            *node, node->createOperation(SceneNodeOperation::OffsetUIDs, String(), String()));
        holder.op->uidOffset = uid_offset;
        node->processRecursive(*holder.op);
    }

    const SceneNode* present = root->findNode(node->getUID());
    // A taken UID is not an error: the clash is recorded as a warning with both names and types,
    // and the node is still passed to addNode below.
    if (present != nullptr)
    {
        std::string w = "While inserting node with UID " + str(toString(node->getUID())) +
                        " (name '" + str(node->getName()) + "', type " +
                        str(SceneNode::typeName(static_cast<int32_t>(node->getType()))) +
                        "):  Node with that UID already present in scene (name '" +
                        str(present->getName()) + "', type " +
                        str(SceneNode::typeName(static_cast<int32_t>(present->getType()))) + ").";
        // The back of the stack is the innermost file being read, which is the one the node came
        // from.
        if (!include_stack.empty())
            w += " (In included file '" + str(include_stack.back()) + "')";
        addWarning(String(w));
    }
    root->addNode(node);
}

// This and the similar readers below forward to SceneParseUtils through convertUtilsExcep.
// Capturing by reference is fine because the lambda runs before the call returns.
int32_t SceneParser::getChildInt(pugi::xml_node element, const char* name)
{
    return convertUtilsExcep([&] { return SceneParseUtils::getChildInt(element, name); });
}

int32_t SceneParser::getChildIntOrDefault(pugi::xml_node element, const char* name,
                                          int32_t default_value)
{
    return convertUtilsExcep(
        [&] { return SceneParseUtils::getChildIntOrDefault(element, name, default_value); });
}

double SceneParser::getChildReal(pugi::xml_node element, const char* name)
{
    return convertUtilsExcep([&] { return SceneParseUtils::getChildReal(element, name); });
}

double SceneParser::getChildRealOrDefault(pugi::xml_node element, const char* name,
                                          double default_value)
{
    return convertUtilsExcep(
        [&] { return SceneParseUtils::getChildRealOrDefault(element, name, default_value); });
}

bool SceneParser::getChildBool(pugi::xml_node element, const char* name)
{
    return convertUtilsExcep([&] { return SceneParseUtils::getChildBool(element, name); });
}

bool SceneParser::getChildBoolOrDefault(pugi::xml_node element, const char* name,
                                        bool default_value)
{
    return convertUtilsExcep(
        [&] { return SceneParseUtils::getChildBoolOrDefault(element, name, default_value); });
}

String SceneParser::getChildString(pugi::xml_node element, const char* name)
{
    return convertUtilsExcep([&] { return SceneParseUtils::getChildString(element, name); });
}

String SceneParser::getChildStringOrDefault(pugi::xml_node element, const char* name,
                                            const char* default_value)
{
    return convertUtilsExcep(
        [&] { return SceneParseUtils::getChildStringOrDefault(element, name, default_value); });
}

pugi::xml_node SceneParser::getChildElement(pugi::xml_node element, const char* name)
{
    return convertUtilsExcep([&] { return SceneParseUtils::getChildElement(element, name); });
}

// Trimming lets a path stand on its own line in the XML: a text of newline, "a.obj", newline gives
// "a.obj". Spaces inside the path are kept.
String SceneParser::getChildPath(pugi::xml_node element, const char* name)
{
    return String(StringUtils::stripHeadAndTailWhitespace(str(getChildString(element, name))));
}

// Has its own handler instead of using convertUtilsExcep, because the element's context must be
// added to the message.
uint32_t SceneParser::parseUInt(pugi::xml_node element)
{
    try
    {
        return SceneParseUtils::parseUInt(SceneParseUtils::getElementText(element));
    }
    catch (const SceneParseUtilsExcep& e)
    {
        throw SceneParserExcep(e.what() + elementContext(element));
    }
}

uint32_t SceneParser::getChildUInt(pugi::xml_node element, const char* name)
{
    try
    {
        return SceneParseUtils::getChildUInt(element, name);
    }
    catch (const SceneParseUtilsExcep& e)
    {
        // The text from SceneParseUtils already describes the child; the parent's context is added
        // behind it.
        throw SceneParserExcep(e.what() + elementContext(element));
    }
}

Vec3d SceneParser::getChildVec3(pugi::xml_node element, const char* name)
{
    return convertUtilsExcep([&] { return SceneParseUtils::getChildVec3(element, name); });
}

Reference<Rotation> SceneParser::getChildRotationOrIdentity(pugi::xml_node element,
                                                            const char* name)
{
    return convertUtilsExcep(
        [&] { return SceneParseUtils::getChildRotationOrIdentity(element, name); });
}

namespace
{

// The vector readers of the parser: the messages end with the parent's context.
template <size_t N>
void readParentVector(pugi::xml_node element, const char* name, double (&out)[N], const char* kind)
{
    const pugi::xml_node child = element.child(name);
    // A missing child is handed to getChildString purely for the exception it throws, so the
    // wording is the same as for the other readers. Control does not come back from that call.
    if (!child)
        SceneParser::getChildString(element,
                                    name); // throws the missing-child message
    const char* text = SceneParseUtils::getElementText(child);
    bool rest_is_blank = false;
    // Too few numbers and leftover text are reported differently. For a Vec3, "1 2" gives a count
    // of 2, below N, and fails here; "1 2 3 x" fills all three values but leaves "x", so it fails
    // at the next test. White space after the last number is accepted.
    if (SceneParseUtils::parseNumberList(text, std::strlen(text), out, N, rest_is_blank) < N)
        throw SceneParserExcep("Failed to parse " + std::string(kind) + " from '" +
                               std::string(text) + "'." + elementContext(element));
    if (!rest_is_blank)
        throw SceneParserExcep("Parse error while parsing " + std::string(kind) + " from '" +
                               std::string(text) + "'." + elementContext(element));
}

} // namespace

Vec3d SceneParser::readVec3(pugi::xml_node element, const char* name)
{
    // Can stay uninitialised, because readParentVector either fills all three values or throws.
    double v[3];
    readParentVector(element, name, v, "Vec3");
    return Vec3d(v[0], v[1], v[2]);
}

Vec2d SceneParser::readVec2(pugi::xml_node element, const char* name)
{
    double v[2];
    readParentVector(element, name, v, "Vec2");
    return Vec2d(v[0], v[1]);
}

// The exception ends the check at the first problem it reports, so one call adds at most one
// warning. The same holds for checkChildElements.
void SceneParser::checkForUnexpectedElements(pugi::xml_node element,
                                             SceneParseUtils::NameList names)
{
    try
    {
        SceneParseUtils::checkForUnexpectedElements(element, names);
    }
    catch (const SceneParseUtilsExcep& e)
    {
        addWarning(String(e.what()));
    }
}

void SceneParser::checkChildElements(pugi::xml_node element, SceneParseUtils::NameList names)
{
    try
    {
        SceneParseUtils::checkChildElements(element, names);
    }
    catch (const SceneParseUtilsExcep& e)
    {
        addWarning(String(e.what()));
    }
}

bool SceneParser::isMaterialNameDefined(const String& name) const
{
    return material_name_map.find(name) != material_name_map.end() ||
           alias_map.find(name) != alias_map.end();
}

// Throws for an unknown name instead of returning a null reference. A caller that wants to handle
// a missing material itself can ask isMaterialNameDefined first, which searches the same two maps.
Reference<SceneNodeMaterial> SceneParser::getMaterialByName(const String& name) const
{
    MaterialNameMap::const_iterator m = material_name_map.find(name);
    if (m != material_name_map.end())
        return m->value;
    MaterialNameMap::const_iterator a = alias_map.find(name);
    if (a != alias_map.end())
        return a->value;
    throw SceneParserExcep("No such material defined '" + str(name) + "'");
}

// The alias stores the material itself, not its name, so later lookups take a single step. Only
// real material names are searched: if B is an alias of A, asking for C as an alias of B adds
// nothing, and an unknown name is ignored without an error or warning.
void SceneParser::addMaterialAlias(const String& current_name, const String& new_name)
{
    MaterialNameMap::const_iterator m = material_name_map.find(current_name);
    if (m != material_name_map.end())
        alias_map.insert(new_name, m->value);
}

String joinPath(const String& directory, const String& name)
{
    return String(FileUtils::join(str(directory), str(name)));
}

// Accepts null, so it can be called whether or not a document had metadata. The line break that
// separates this text from a failure message is added by parseSceneFile.
String describeSceneMetadata(const SceneNodeMetaData* metadata)
{
    if (metadata == nullptr)
        return String("No Metadata.");
    return String("Scene metadata: \t\t\tExporter: " + str(metadata->exporter) + " | Platform: " +
                  str(metadata->platform) + " | Author: " + str(metadata->author) +
                  " | Description: " + str(metadata->description) +
                  " | Date created: " + str(metadata->created_date));
}

} // namespace Vestra
