#pragma once

// The library with its "VestraInterface" replaced by a scripted one, for tests of the console
// driver against an engine whose answers they choose: every other class name is the library's
// own. The run state holds the installation's resources, an application-data folder of the
// test's own and a context over them.

#include "api/host/String.h"
#include "driver/ConsoleDriver.h"
#include "driver/LibraryEntryPoints.h"
#include "foundation/PlatformUtils.h"
#include "host/VestraContext.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <filesystem>

template <class Interface>
int createWithScriptedInterface(const Vestra::String& class_name,
                                Vestra::InterfaceBase*& object_out)
{
    if (class_name.toStdString() == "VestraInterface")
    {
        object_out = new Interface();
        return 0;
    }
    return createLibraryObject(class_name, object_out);
}

// Installs the scripted library while it lives.
template <class Interface> struct ScriptedConsoleRun
{
    explicit ScriptedConsoleRun(const ExternalTool::ScratchDir& dir)
    {
        Vestra::registerLibraryEntryPoints(
            {&createWithScriptedInterface<Interface>, &initialiseLibrary, &shutdownLibrary});
        state.resources_dir = PlatformUtils::getResourceDirectoryPath();
        state.app_data_dir = dir.file("appdata");
        std::filesystem::create_directory(state.app_data_dir);
        state.context = Vestra::Reference<Vestra::VestraContext>(new Vestra::VestraContext());
        Vestra::String error;
        EXPECT_EQ(0, state.context->initialise(Vestra::String(state.resources_dir),
                                               Vestra::String(state.app_data_dir), error));
    }
    ~ScriptedConsoleRun()
    {
        state.context = Vestra::Reference<Vestra::VestraContext>();
        registerVestraLibrary();
    }
    ScriptedConsoleRun(const ScriptedConsoleRun&) = delete;
    ScriptedConsoleRun& operator=(const ScriptedConsoleRun&) = delete;

    ConsoleRunState state;
};
