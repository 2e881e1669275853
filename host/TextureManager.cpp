/*
 * Asks the context for one library object by name and keeps a counted reference to it, or records
 * an error text when that fails.
 */
#include "host/TextureManager.h"

#include "host/VestraContext.h"

namespace Vestra
{

TextureManager::TextureManager(const Reference<VestraContext>& context)
{
    InterfaceBase* object = nullptr;
    if (context.isNull() ||
        context->createLibraryObject(String("TextureManagerDLLAPI"), object) != 0)
    {
        error = "Failed to create Instance of 'TextureManagerDLLAPI'";
        return;
    }
    // The cast is unchecked and relies on the class name requested above.
    textureManagerObject = static_cast<TextureManagerDLLAPIInterface*>(object);
}

TextureManager::~TextureManager() {}

} // namespace Vestra
