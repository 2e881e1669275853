#pragma once

#include "api/host/String.h"

namespace Vestra
{
class InterfaceBase;
}

// The library side of the context's three entry points. The program (the console, or a test)
// calls registerVestraLibrary once at start-up; contexts initialised afterwards reach these
// functions.
void registerVestraLibrary();

// A new object (count 0) for one of the class names the library knows, compared exactly:
// "VestraInterface", "ToneMapperDLLAPI", "ImageSaverDLLAPI", "HardwareInfoDLLAPI",
// "MaterialSerialisationDLLAPI", "ImageMapDLLAPI", "TextureManagerDLLAPI", "DataManagerDLLAPI".
// Any other name, and a name whose class this build does not have yet, stores null and
// answers 3.
int createLibraryObject(const Vestra::String& class_name, Vestra::InterfaceBase*& object_out);

// The process-wide start-up with the resources directory (counted: only the first call works).
// 0, or 1 with the failure's text in error_out.
int initialiseLibrary(const Vestra::String& resources_dir, Vestra::String& error_out);

// Balances one initialiseLibrary; the last one stops the services. Always 0.
int shutdownLibrary();

// The destroy function of every object the library allocates: deletes a non-null object.
void destroyLibraryObject(Vestra::InterfaceBase* object);
