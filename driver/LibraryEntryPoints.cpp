/*
 * Connects the context to the library through three functions: one creates objects by class name
 * from a table, the other two start and stop the process-wide globals. Failures leave as return
 * codes, with a text for start-up. Objects go back through destroyLibraryObject, so they are
 * allocated and deleted on the library's side.
 */
#include "driver/LibraryEntryPoints.h"

#include "driver/HardwareInfoDLLAPI.h"
#include "driver/ImageSaverDLLAPI.h"
#include "driver/LibraryObjects.h"
#include "driver/ProcessGlobals.h"
#include "driver/ToneMapperDLLAPI.h"
#include "driver/VestraInterfaceImpl.h"
#include "foundation/Exception.h"
#include "host/InterfaceBase.h"
#include "host/VestraContext.h"

#include <cstring>

namespace
{

const int UNKNOWN_CLASS_NAME = 3;

typedef Vestra::InterfaceBase* (*Creator)();

// Each instantiation has the same signature, so constructors of different classes fit in one table
// of Creator pointers.
template <class T> Vestra::InterfaceBase* create()
{
    return new T();
}

struct LibraryClass
{
    const char* name;
    Creator creator; // null: the class is not part of this build yet
};

// In the order the names are compared.
const LibraryClass library_classes[] = {
    {"VestraInterface", &create<Vestra::VestraInterfaceImpl>},
    {"ToneMapperDLLAPI", &create<Vestra::ToneMapperDLLAPI>},
    {"ImageSaverDLLAPI", &create<Vestra::ImageSaverDLLAPI>},
    {"HardwareInfoDLLAPI", &create<Vestra::HardwareInfoDLLAPI>},
    {"MaterialSerialisationDLLAPI", &create<Vestra::MaterialSerialisationDLLAPI>},
    {"ImageMapDLLAPI", &create<Vestra::ImageMapDLLAPI>},
    {"TextureManagerDLLAPI", &create<Vestra::TextureManagerDLLAPI>},
    {"DataManagerDLLAPI", &create<Vestra::DataManagerDLLAPI>},
};

} // namespace

void registerVestraLibrary()
{
    Vestra::registerLibraryEntryPoints(
        {&createLibraryObject, &initialiseLibrary, &shutdownLibrary});
}

int createLibraryObject(const Vestra::String& class_name, Vestra::InterfaceBase*& object_out)
{
    // Cleared first, so both failure returns below leave the caller with null.
    object_out = nullptr;
    for (const LibraryClass& c : library_classes)
    {
        const size_t n = std::strlen(c.name);
        // Equal lengths are required before memcmp, which keeps it within both strings and stops a
        // prefix such as "ImageMap" from matching "ImageMapDLLAPI".
        if (class_name.length() != n || std::memcmp(class_name.data(), c.name, n) != 0)
            continue;
        if (c.creator == nullptr)
            return UNKNOWN_CLASS_NAME;
        object_out = c.creator();
        return 0;
    }
    return UNKNOWN_CLASS_NAME;
}

int initialiseLibrary(const Vestra::String& resources_dir, Vestra::String& error_out)
{
    try
    {
        initialiseGlobals(resources_dir.toStdString());
    }
    catch (const Vestra::Exception& e)
    {
        error_out = e.what();
        return 1;
    }
    return 0;
}

int shutdownLibrary()
{
    shutdownGlobals();
    return 0;
}

void destroyLibraryObject(Vestra::InterfaceBase* object)
{
    // Deleting through the base pointer relies on InterfaceBase's virtual destructor; a null
    // pointer is ignored.
    delete object;
}
