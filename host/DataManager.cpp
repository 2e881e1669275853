/*
 * Builds the host's handle on the engine's data caches. The constructor creates the library
 * object, has it make its caches, then creates a texture manager and points it at their texture
 * store; a failure on the way is turned into the error text.
 */
#include "host/DataManager.h"

#include "api/host/VestraException.h"
#include "foundation/Exception.h"
#include "host/VestraContext.h"
#include "renderer/loader/DataManagers.h"

namespace Vestra
{

DataManager::DataManager(const Reference<VestraContext>& context)
{
    InterfaceBase* object = nullptr;
    if (context.isNull() || context->createLibraryObject(String("DataManagerDLLAPI"), object) != 0)
    {
        error = "Failed to create Instance of 'DataManagerDLLAPI'";
        return;
    }
    dataManagerObject = static_cast<DataManagerDLLAPIInterface*>(object);
    try
    {
        dataManagerObject->setInstallPath(context->getResourcesDir());
        textureManager = new TextureManager(context);
        if (!textureManager->getError().empty())
        {
            error = textureManager->getError();
            return;
        }
        // The caches exist only after setInstallPath above, so that call has to come first. The
        // texture manager merely borrows the store it is given here.
        DataManagers* caches = dataManagerObject->getDataManagers();
        textureManager->getLibraryObject()->setTextureServer(caches ? &caches->getTextureServer()
                                                                    : nullptr);
    }
    catch (const Exception& e)
    {
        error = e.what();
    }
    catch (const VestraException& e)
    {
        error = e.what();
    }
}

DataManager::~DataManager()
{
    dataManagerObject.setNull();
    textureManager.setNull();
}

} // namespace Vestra
