#pragma once

#include "api/host/String.h"
#include "foundation/RefPtr.h"
#include "host/LibraryObjects.h"

class DataManagers;
class TextureServer;

namespace Vestra
{

// Holds the engine's data caches for a host DataManager.
class DataManagerDLLAPI : public DataManagerDLLAPIInterface
{
public:
    DataManagerDLLAPI();
    ~DataManagerDLLAPI() override;

    // New caches over the path, counted before the old ones are released.
    void setInstallPath(const String& path) override;
    DataManagers* getDataManagers() const override { return dataManagers.getPointer(); }

private:
    RefPtr<DataManagers> dataManagers;
};

// The texture store of a DataManager's caches; not owned.
class TextureManagerDLLAPI : public TextureManagerDLLAPIInterface
{
public:
    TextureManagerDLLAPI();
    ~TextureManagerDLLAPI() override;

    void setTextureServer(TextureServer* server) override { textureServer = server; }
    TextureServer* getTextureServer() const override { return textureServer; }

private:
    TextureServer* textureServer;
};

// Loads material files. Packed materials are unpacked below unpackDirectory +
// "/unpacked_materials".
class MaterialSerialisationDLLAPI : public MaterialSerialisationDLLAPIInterface
{
public:
    MaterialSerialisationDLLAPI();
    ~MaterialSerialisationDLLAPI() override;

    void loadMaterial(const String& path, Vector<SceneNodeRef>& nodes_out) override;
    void loadMaterialIntoScene(const String& path, const Reference<SceneNodeRoot>& root,
                               Vector<SceneNodeRef>& nodes_out) override;

private:
    const String unpackDirectory;
};

// Made by name and otherwise inert.
class ImageMapDLLAPI : public InterfaceBase
{
public:
    ImageMapDLLAPI();
    ~ImageMapDLLAPI() override;
};

} // namespace Vestra
