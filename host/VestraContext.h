#pragma once

#include "api/host/String.h"
#include "api/host/ThreadSafeRefCounted.h"

namespace Vestra
{

class InterfaceBase;

// The three functions through which the host reaches the library side. Result codes: 0
// success; createLibraryObject answers 3 for a name it does not know, initialiseLibrary 1 when
// the process-wide start-up failed (with its text in error_out).
struct LibraryEntryPoints
{
    int (*createLibraryObject)(const String& class_name, InterfaceBase*& object_out);
    int (*initialiseLibrary)(const String& resources_dir, String& error_out);
    int (*shutdownLibrary)();
};

// Called once by the library side at start-up (before any context is initialised), so that
// the class-name factory is the only join between the two sides. A later call replaces the
// entry points for contexts initialised afterwards.
void registerLibraryEntryPoints(const LibraryEntryPoints& entry_points);

// The directories of an installation and the library's entry points, shared by every host
// object of a front end. Read-only after initialise, so it may be used from any thread.
class VestraContext : public ThreadSafeRefCounted
{
public:
    // Empty paths, no entry points.
    VestraContext();
    ~VestraContext() override;

    // Empties error_out, takes both paths and the registered entry points; returns 0. Does not
    // start the library.
    int initialise(const String& resources_dir, const String& app_data_dir, String& error_out);

    // A new library object with count 0 in object_out and 0, or null and 3 for an unknown name
    // (compared exactly) and before initialise.
    int createLibraryObject(const String& class_name, InterfaceBase*& object_out) const;
    // The process-wide start-up with the resources directory; counted, so only the first call
    // works. 1 with the failure's text in error_out; 3 before initialise.
    int initialiseLibrary(String& error_out) const;
    // Balances one initialiseLibrary; the last one stops the services. 3 before initialise.
    int shutdownLibrary() const;

    const String& getResourcesDir() const { return resourcesDir; }
    const String& getAppDataDir() const { return appDataDir; }

private:
    String resourcesDir;
    String appDataDir;
    LibraryEntryPoints entryPoints;
};

} // namespace Vestra
