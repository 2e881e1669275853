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

namespace Vestra
{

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
        scratch.nodes.resize(0);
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
        // Checked before anything is added, so a failure leaves the scene as it was.
        for (const SceneNodeRef& node : loaded)
            if (node->getUID() == ROOT_UID)
                throw VestraException("Material node has the scene root's UID.");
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
