/*
 * Keeps a scene's top-level nodes and writes them out as a scene file. The node list, the parent
 * pointers, the UID map and the child range describe the same nodes, so addNode and replaceNodes
 * update them together, and updateNodes works through those two. Changed nodes gather in a
 * separate set until clearDirtyFlags empties it. After nodes are in place, loadDependencies runs
 * two passes over the graph, and writeSceneFile serialises it through writeXML.
 */
#include "api/scene/SceneNodeRoot.h"

#include "api/host/OFStream.h"
#include "api/host/ProgressListener.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/host/VestraException.h"
#include "api/scene/XMLWriter.h"
#include "foundation/FileUtils.h"

#include <string>

namespace Vestra
{

namespace
{

const char XML_DECLARATION[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

std::string uidText(SceneNodeUID id)
{
    return std::to_string(id);
}

} // namespace

// Numbering starts at 1 because UID 0 belongs to the root itself, which is never entered in
// uidMap.
SceneNodeRoot::SceneNodeRoot()
    : SceneNode(SceneNodeType::Root), uidMap(4), changedNodes(4), nextUID(1), changeCount(0),
      dependenciesLoaded(false)
{
    uid = ROOT_UID;
    name = "Scene";
}

// Only nodes whose parent is still this root are detached; one that has since been hung under
// another parent keeps that link.
SceneNodeRoot::~SceneNodeRoot()
{
    // Nodes held elsewhere outlive the root: they must not keep a pointer to it.
    for (SceneNodeRef& n : nodes)
        if (n.nonNull() && n->parent == this)
            n->parent = nullptr;
    changedNodes.clear();
}

SceneNodeRef SceneNodeRoot::clone() const
{
    return SceneNodeRef();
}

void SceneNodeRoot::updateReferences(const NodeRefMap&) {}

void SceneNodeRoot::process(SceneNodeOperation&) {}

uint32_t SceneNodeRoot::getMaxLayerIndex() const
{
    return 0;
}

bool SceneNodeRoot::references(const SceneNode*) const
{
    return false;
}

Vector<SceneNodeUID> SceneNodeRoot::getReferencedUIDs() const
{
    return Vector<SceneNodeUID>();
}

bool SceneNodeRoot::equals(const SceneNode* other) const
{
    return baseEquals(other);
}

// The child range is a pair of positions inside nodes. Run this after anything that changes the
// list, because growth can move the elements and leave the old positions dangling.
void SceneNodeRoot::pointChildrenAtNodes()
{
    children_begin = nodes.begin();
    children_end = nodes.end();
}

// The checks come before the list is touched, so a refused node leaves the root unchanged. nextUID
// stays above each UID added here: in a fresh root, a node with UID 7 moves it from 1 to 8, and
// the next node without a UID gets 8.
void SceneNodeRoot::addNode(const SceneNodeRef& node)
{
    if (node.isNull())
        return;
    if (node->uid == ROOT_UID)
        throw VestraException("Node UID 0 is reserved for the scene root.");
    if (node->uid == NO_UID && nextUID == NO_UID)
        throw VestraException("No more node UIDs are available.");

    nodes.push_back(node);
    node->parent = this;
    if (node->uid == NO_UID)
        node->uid = nextUID++;
    else if (node->uid + 1 > nextUID) // uid < NO_UID here, so uid + 1 cannot wrap
        nextUID = node->uid + 1;
    uidMap.insert(node->uid, node.getPointer());
    pointChildrenAtNodes();
}

// NO_UID is accepted; from then on addNode refuses nodes that bring no UID of their own.
void SceneNodeRoot::setNextUID(SceneNodeUID next)
{
    if (next == ROOT_UID)
        throw VestraException("Node UID 0 is reserved for the scene root.");
    nextUID = next;
}

SceneNode* SceneNodeRoot::findNode(SceneNodeUID id)
{
    if (id == ROOT_UID)
        return this;
    SceneNode** n = uidMap.find(id);
    return n ? *n : nullptr;
}

const SceneNode* SceneNodeRoot::findNode(SceneNodeUID id) const
{
    if (id == ROOT_UID)
        return this;
    SceneNode* const* n = uidMap.find(id);
    return n ? *n : nullptr;
}

// Never returns null: an unknown UID and a node of another type both throw. ROOT_UID does resolve,
// to the root, and then fails the type check. The kind text serves only the message.
SceneNode* SceneNodeRoot::getNodeOfType(SceneNodeUID id, SceneNodeType type, const char* kind)
{
    SceneNode* n = findNode(id);
    if (!n)
        throw VestraException("Failed to find node with UID " + uidText(id));
    if (n->nodeType != type)
        throw VestraException("Node with UID " + uidText(id) + " was not a " + kind + " node.");
    return n;
}

SceneNode* SceneNodeRoot::getMaterialByUID(SceneNodeUID id)
{
    return getNodeOfType(id, SceneNodeType::Material, "material");
}

SceneNode* SceneNodeRoot::getMediumByUID(SceneNodeUID id)
{
    return getNodeOfType(id, SceneNodeType::Medium, "medium");
}

void SceneNodeRoot::replaceNodes(const NodeRefMap& map)
{
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        if (nodes[i].isNull())
            continue;
        // The lookup uses the UID of the node now in the slot, so a replacement takes over the
        // same position in the list.
        const SceneNodeRef* replacement = map.find(nodes[i]->uid);
        if (replacement && replacement->nonNull() &&
            replacement->getPointer() != nodes[i].getPointer())
        {
            // The old version may live on elsewhere; it no longer hangs under this root.
            if (nodes[i]->parent == this)
                nodes[i]->parent = nullptr;
            // This assignment may drop the last reference to the old node, so its parent has to be
            // cleared beforehand.
            nodes[i] = *replacement;
            nodes[i]->parent = this;
            // The map holds plain pointers without ownership, so the entry must move to the new
            // node at once.
            uidMap.insert(nodes[i]->uid, nodes[i].getPointer());
        }
        // Runs for nodes that were not replaced too, since they may refer to one that was.
        nodes[i]->updateReferences(map);
    }
    pointChildrenAtNodes();
}

// Replacing comes first, so that a UID found in uidMap afterwards marks a node already dealt with.
// With nodes 3 and 5 present and nextUID at 6, passing 5, 9 and a node without UID swaps 5, adds 9
// and numbers the last one 10.
void SceneNodeRoot::updateNodes(const Vector<SceneNodeRef>& new_nodes)
{
    NodeRefMap map(4);
    for (const SceneNodeRef& n : new_nodes)
        if (n.nonNull() && n->uid != NO_UID) // a node without UID replaces nothing
            map.insert(n->uid, n);

    replaceNodes(map);

    for (const SceneNodeRef& n : new_nodes)
    {
        if (n.isNull() || n->uid == ROOT_UID)
            continue;
        if (n->uid != NO_UID && uidMap.contains(n->uid))
            continue; // it was a replacement
        addNode(n);
    }
    pointChildrenAtNodes();
}

SceneNodeRef SceneNodeRoot::firstOfType(SceneNodeType type) const
{
    for (const SceneNodeRef& n : nodes)
        if (n.nonNull() && n->nodeType == type)
            return n;
    return SceneNodeRef();
}

void SceneNodeRoot::clearDirtyFlags()
{
    // Flags are assigned directly because setDirtyFlags calls back into registerChangedNode.
    changedNodes.forEach(
        [](const SceneNode*, SceneNodeRef& node)
        {
            if (node.nonNull())
                node->dirtyFlags = 0;
        });
    changedNodes.clear();
}

// The stored reference keeps the node alive until the set is cleared, so its address stays valid
// as a key. Three calls for one node make one entry but raise changeCount by three; clearing the
// set does not reset the count.
void SceneNodeRoot::registerChangedNode(SceneNode* node)
{
    if (!changedNodes.contains(node))
        changedNodes.insert(node, SceneNodeRef(node));
    ++changeCount;
}

void SceneNodeRoot::loadDependencies(const String& scene_file_path)
{
    // Reset first, so that an exception in either pass leaves the flag false.
    dependenciesLoaded = false;
    const String directory(FileUtils::getDirectory(scene_file_path.toStdString()));
    {
        SceneNodeOperation op(SceneNodeOperation::LoadDependencies);
        op.path = scene_file_path;
        op.directory = directory;
        processRecursive(op);
    }
    {
        // A separate pass, because linking starts only once the loading pass has gone over the
        // whole graph.
        SceneNodeOperation op(SceneNodeOperation::LinkReferences);
        op.path = scene_file_path;
        op.directory = directory;
        processRecursive(op);
    }
    dependenciesLoaded = true;
}

void SceneNodeRoot::writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const
{
    writeOpenTag(stream, depth, "scene");
    const size_t count = nodes.size();
    float last_reported = 0.0f;
    for (size_t i = 0; i < count; ++i)
    {
        if (nodes[i].nonNull())
            nodes[i]->writeXML(stream, depth + 1, options);
        if (i + 1 < count)
            stream.write(String("\n"));
        if (options.progressListener)
        {
            // The fraction stays below 1, and steps of one percent or less are held back. With 50
            // nodes each step is 0.02, so every node after the first is reported; with 1000, the
            // first report comes at index 11.
            const float f = static_cast<float>(i) / static_cast<float>(count);
            if (f - last_reported > 0.01f)
            {
                options.progressListener->progress(f);
                last_reported = f;
            }
        }
    }
    writeCloseTag(stream, depth, "scene");
}

void SceneNodeRoot::writeSceneFile(const String& path, bool absolute_paths,
                                   ProgressListener* listener, const String& mesh_directory)
{
    const std::string final_path = path.toStdString();
    const std::string temp_path = final_path + "_temp";
    auto removeTemp = [&temp_path]()
    {
        if (FileUtils::fileExists(temp_path))
        {
            // A failed deletion is swallowed so that it cannot hide the error that led here.
            try
            {
                FileUtils::deleteFile(temp_path);
            }
            catch (FileUtils::FileUtilsExcep&)
            {
            }
        }
    };

    try
    {
        {
            // The inner braces end the stream's life before the move, and before the handlers
            // delete the file; some platforms refuse both on an open file.
            OFStream stream{String(temp_path)};
            if (!stream.isOpen())
                throw VestraException("Could not open '" + final_path +
                                      "' for writing: " + stream.getOpenError());
            stream.write(String(XML_DECLARATION));

            XMLWriteOptions options;
            // The final path is given, not the temporary one, so that nothing derived from it
            // carries the "_temp" ending.
            options.path = path;
            options.directory = FileUtils::getDirectory(final_path);
            options.absolutePaths = absolute_paths;
            options.progressListener = listener;
            options.meshDirectory = mesh_directory;
            writeXML(stream, 0, options);
            stream.close();
        }
        FileUtils::moveFile(temp_path, final_path);
    }
    catch (VestraException& e)
    {
        removeTemp();
        throw VestraException(e.what());
    }
    catch (FileUtils::FileUtilsExcep& e)
    {
        removeTemp();
        throw VestraException(e.what());
    }
    catch (...)
    {
        removeTemp();
        throw VestraException("An unhandled error has occured.");
    }
}

} // namespace Vestra
