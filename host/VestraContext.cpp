/*
 * Lets the host reach the library through registered function pointers. Registration fills a
 * process-wide table, a context copies it in initialise, and the other methods call through that
 * copy. Registration must therefore come before initialise; a null pointer makes the matching call
 * answer 3.
 */
#include "host/VestraContext.h"

#include "host/InterfaceBase.h"

#include <mutex>

namespace Vestra
{

namespace
{

// Guards the table below, which any thread may register into while another initialises a context.
std::mutex registration_mutex;
LibraryEntryPoints registered_entry_points = {nullptr, nullptr, nullptr};

const int UNKNOWN_CLASS_NAME = 3;

} // namespace

void registerLibraryEntryPoints(const LibraryEntryPoints& entry_points)
{
    std::lock_guard<std::mutex> lock(registration_mutex);
    registered_entry_points = entry_points;
}

VestraContext::VestraContext() : entryPoints{nullptr, nullptr, nullptr} {}

VestraContext::~VestraContext() {}

int VestraContext::initialise(const String& resources_dir, const String& app_data_dir,
                              String& error_out)
{
    error_out.assign("", 0);
    resourcesDir = resources_dir;
    appDataDir = app_data_dir;
    std::lock_guard<std::mutex> lock(registration_mutex);
    // A copy, so a later registration does not affect this context until it is initialised again.
    entryPoints = registered_entry_points;
    return 0;
}

int VestraContext::createLibraryObject(const String& class_name, InterfaceBase*& object_out) const
{
    if (entryPoints.createLibraryObject == nullptr)
    {
        // Cleared so the caller is not left with an old pointer.
        object_out = nullptr;
        return UNKNOWN_CLASS_NAME;
    }
    return entryPoints.createLibraryObject(class_name, object_out);
}

int VestraContext::initialiseLibrary(String& error_out) const
{
    if (entryPoints.initialiseLibrary == nullptr)
        return UNKNOWN_CLASS_NAME;
    return entryPoints.initialiseLibrary(resourcesDir, error_out);
}

int VestraContext::shutdownLibrary() const
{
    if (entryPoints.shutdownLibrary == nullptr)
        return UNKNOWN_CLASS_NAME;
    return entryPoints.shutdownLibrary();
}

} // namespace Vestra
