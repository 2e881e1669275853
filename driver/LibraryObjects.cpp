#include "driver/LibraryObjects.h"

#include "api/files/MaterialFile.h"
#include "api/host/Lock.h"
#include "api/host/VestraException.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/SceneNodeRoot.h"
#include "driver/LibraryEntryPoints.h"
#include "foundation/Exception.h"
#include "foundation/PlatformUtils.h"
#include "renderer/loader/DataManagers.h"

#include <functional>
#include <map>

namespace Vestra
{

namespace
{

// Linking nodes that refer to each other in a circle would make counted references that never
// let go of each other. UIDs resolve as the root resolves them: a later node of a UID wins.
void rejectCircularReferences(const Vector<SceneNodeRef>& nodes)
{
    std::map<SceneNodeUID, const SceneNode*> by_uid;
    for (const SceneNodeRef& node : nodes)
        by_uid[node->getUID()] = node.getPointer();
    std::map<const SceneNode*, int> state; // 1 on the current path, 2 finished
    std::function<void(const SceneNode*)> visit = [&](const SceneNode* node)
    {
        state[node] = 1;
        for (SceneNodeUID uid : node->getReferencedUIDs())
        {
            const auto target = by_uid.find(uid);
            if (target == by_uid.end())
                continue;
            const int s = state[target->second];
            if (s == 1)
                throw VestraException("Material file node '" + node->getName().toStdString() +
                                      "' refers to itself through its references.");
            if (s == 0)
                visit(target->second);
        }
        state[node] = 2;
    };
    for (const SceneNodeRef& node : nodes)
        if (state[node.getPointer()] == 0)
            visit(node.getPointer());
}

} // namespace

DataManagerDLLAPI::DataManagerDLLAPI() : DataManagerDLLAPIInterface(&destroyLibraryObject) {}

DataManagerDLLAPI::~DataManagerDLLAPI() {}

void DataManagerDLLAPI::setInstallPath(const String& path)
{
    dataManagers = RefPtr<DataManagers>(new DataManagers(path.toStdString()));
}

TextureManagerDLLAPI::TextureManagerDLLAPI()
    : TextureManagerDLLAPIInterface(&destroyLibraryObject), textureServer(nullptr)
{
}

TextureManagerDLLAPI::~TextureManagerDLLAPI() {}

MaterialSerialisationDLLAPI::MaterialSerialisationDLLAPI()
    : MaterialSerialisationDLLAPIInterface(&destroyLibraryObject)
{
}

MaterialSerialisationDLLAPI::~MaterialSerialisationDLLAPI() {}

void MaterialSerialisationDLLAPI::loadMaterial(const String& path, Vector<SceneNodeRef>& nodes_out)
{
    try
    {
        // The file's nodes pass through a root of their own, which keeps the UIDs they carry.
        SceneNodeRoot scratch;
        loadMaterialFile(unpackDirectory.toStdString(), path.toStdString(), scratch);
        for (const SceneNodeRef& node : scratch.nodes)
        {
            node->setParent(nullptr);
            nodes_out.push_back(node);
        }
    }
    catch (const Exception& e)
    {
        throw VestraException(e.what());
    }
    catch (const PlatformUtils::PlatformUtilsExcep& e)
    {
        throw VestraException(e.what());
    }
}

void MaterialSerialisationDLLAPI::loadMaterialIntoScene(const String& path,
                                                        const Reference<SceneNodeRoot>& root,
                                                        Vector<SceneNodeRef>& nodes_out)
{
    if (root.isNull())
        throw VestraException("No scene to load the material into.");
    Vector<SceneNodeRef> loaded;
    loadMaterial(path, loaded);

    Lock lock(root->getMutex());
    try
    {
        const uint32_t offset = root->getNextUID();
        for (const SceneNodeRef& node : loaded)
        {
            SceneNodeOperation op(SceneNodeOperation::OffsetUIDs);
            op.uidOffset = offset;
            node->processRecursive(op);
        }
        // A material file holds every node its material refers to, so its nodes link among
        // themselves; linking them in a root of their own first means a file that does not
        // link fails before anything is added to the scene.
        rejectCircularReferences(loaded);
        {
            SceneNodeRoot trial;
            for (const SceneNodeRef& node : loaded)
                trial.addNode(node);
            SceneNodeOperation trial_link(SceneNodeOperation::LinkReferences);
            trial.processRecursive(trial_link);
        }
        for (const SceneNodeRef& node : loaded)
            root->addNode(node);
        SceneNodeOperation link(SceneNodeOperation::LinkReferences);
        root->processRecursive(link);
    }
    catch (const Exception& e)
    {
        throw VestraException(e.what());
    }
    for (const SceneNodeRef& node : loaded)
        nodes_out.push_back(node);
}

ImageMapDLLAPI::ImageMapDLLAPI() : InterfaceBase(&destroyLibraryObject) {}

ImageMapDLLAPI::~ImageMapDLLAPI() {}

} // namespace Vestra
