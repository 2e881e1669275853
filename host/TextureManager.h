#pragma once

#include "api/host/Reference.h"
#include "api/host/String.h"
#include "api/host/ThreadSafeRefCounted.h"
#include "host/LibraryObjects.h"

namespace Vestra
{

class VestraContext;

// The host's handle on the engine's texture store.
class TextureManager : public ThreadSafeRefCounted
{
public:
    // Creates "TextureManagerDLLAPI" through the context; on failure the object stays empty
    // and getError says why.
    explicit TextureManager(const Reference<VestraContext>& context);
    ~TextureManager() override;

    // Null when creation failed.
    TextureManagerDLLAPIInterface* getLibraryObject() const
    {
        return textureManagerObject.getPointer();
    }
    const String& getError() const { return error; }

private:
    Reference<TextureManagerDLLAPIInterface> textureManagerObject;
    String error;
};

} // namespace Vestra
