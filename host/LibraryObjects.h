#pragma once

#include "api/host/Reference.h"
#include "api/host/String.h"
#include "api/host/Vector.h"
#include "api/scene/SceneNode.h"
#include "host/InterfaceBase.h"

class DataManagers;
class TextureServer;

namespace Vestra
{

class SceneNodeRoot;

// The operations the host calls on the small library objects it creates by name. The objects
// themselves live on the library side.

// "DataManagerDLLAPI": holds the engine's data caches.
class DataManagerDLLAPIInterface : public InterfaceBase
{
public:
    explicit DataManagerDLLAPIInterface(DestroyFunction f) : InterfaceBase(f) {}
    // New caches over the resources directory, replacing the ones held before.
    virtual void setInstallPath(const String& path) = 0;
    // Null before setInstallPath.
    virtual DataManagers* getDataManagers() const = 0;
};

// "TextureManagerDLLAPI": exposes a texture store it does not own.
class TextureManagerDLLAPIInterface : public InterfaceBase
{
public:
    explicit TextureManagerDLLAPIInterface(DestroyFunction f) : InterfaceBase(f) {}
    virtual void setTextureServer(TextureServer* server) = 0;
    virtual TextureServer* getTextureServer() const = 0;
};

// "MaterialSerialisationDLLAPI": reads material files. Failures are raised as
// VestraException with the loader's text.
class MaterialSerialisationDLLAPIInterface : public InterfaceBase
{
public:
    explicit MaterialSerialisationDLLAPIInterface(DestroyFunction f) : InterfaceBase(f) {}
    // The file's nodes, appended to nodes_out, with the UIDs the file gives them.
    virtual void loadMaterial(const String& path, Vector<SceneNodeRef>& nodes_out) = 0;
    // Loads, raises every loaded UID by the root's next free UID, adds the nodes to the root
    // and re-links the whole graph, under the root's mutex. Nothing is added when loading
    // fails.
    virtual void loadMaterialIntoScene(const String& path, const Reference<SceneNodeRoot>& root,
                                       Vector<SceneNodeRef>& nodes_out) = 0;
};

} // namespace Vestra
