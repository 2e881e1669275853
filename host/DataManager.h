#pragma once

#include "api/host/Reference.h"
#include "api/host/String.h"
#include "api/host/ThreadSafeRefCounted.h"
#include "host/LibraryObjects.h"
#include "host/TextureManager.h"

namespace Vestra
{

class VestraContext;

// The engine's data caches (textures, index-of-refraction data, light profiles) as the host
// holds them, so that one render's loaded data serve the next. A front end hands it to
// Renderer::buildScene; the render driver reaches the caches through it. The context is used
// only while constructing.
class DataManager : public ThreadSafeRefCounted
{
public:
    // Creates "DataManagerDLLAPI", gives it the context's resources directory, creates the
    // texture manager and points it at the new caches' texture store. Failures from below are
    // kept as a text (getError) instead of escaping: the manager then has no caches.
    explicit DataManager(const Reference<VestraContext>& context);
    // The library object goes first, then the texture manager.
    ~DataManager() override;

    // Null when creation failed.
    DataManagerDLLAPIInterface* getLibraryObject() const { return dataManagerObject.getPointer(); }
    const Reference<TextureManager>& getTextureManager() const { return textureManager; }
    // Empty when the caches were made.
    const String& getError() const { return error; }

private:
    Reference<TextureManager> textureManager;
    Reference<DataManagerDLLAPIInterface> dataManagerObject;
    String error;
};

} // namespace Vestra
