#pragma once

// A render driver over a scene file the way its owners use it: the scene parsed, a film sized
// from a scene (the same one unless told otherwise), the data caches and a sink that records
// every message.

#include "driver/DriverMessages.h"
#include "driver/ProgramArguments.h"
#include "driver/VestraDriver.h"
#include "host/RenderBuffer.h"
#include "renderer/loader/DataManagers.h"
#include "renderer/world/World.h"
#include "foundation/FileUtils.h"
#include "foundation/LogMessage.h"
#include "foundation/PlatformUtils.h"
#include "foundation/SobolDirectionNumbers.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/loader/SceneFileSupport.h"
#include "tests/renderer/integrators/RenderTestSupport.h"

#include <optional>
#include <string>
#include <vector>

namespace driverrig
{

using rendertest::RecordingSink;

inline std::string cornellBoxText()
{
    std::string text;
    FileUtils::readEntireFile(scenefile::bundledScene("cornell_box.vrs"), text);
    return text;
}

// text with the first occurrence of what replaced by with (which must be there).
inline std::string replaced(std::string text, const std::string& what, const std::string& with)
{
    const size_t at = text.find(what);
    if (at != std::string::npos)
        text.replace(at, what.size(), with);
    return text;
}

// The bundled Cornell box at size x size pixels.
inline std::string cornellBoxOfSize(int size)
{
    const std::string n = std::to_string(size);
    return replaced(replaced(cornellBoxText(), "<width>256</width>", "<width>" + n + "</width>"),
                    "<height>256</height>", "<height>" + n + "</height>");
}

// The text with extra elements put before the closing scene tag.
inline std::string withNodes(const std::string& text, const std::string& nodes)
{
    return replaced(text, "</scene>", nodes + "</scene>");
}

inline Vestra::Reference<Vestra::SceneNodeRoot> parseText(const std::string& text,
                                                          const std::string& path)
{
    FileUtils::writeEntireFile(path, text);
    scenefile::LoadedScene scene;
    scenefile::parse(path, scene);
    return scene.root;
}

struct Rig
{
    // film_text: the scene the film is sized from; empty for the scene itself.
    Rig(const std::string& scene_text, const std::string& dir, const std::string& film_text = "",
        const std::string& resources = PlatformUtils::getResourceDirectoryPath(),
        const std::string& cache = "")
        : sobol_loaded_here(getSobolDirectionNumbers() == nullptr),
          scene_path(FileUtils::join(dir, "scene.vrs")),
          data_managers(new DataManagers(PlatformUtils::getResourceDirectoryPath()))
    {
        // The thin-lens camera draws Sobol points while it builds its tables.
        if (sobol_loaded_here)
            SobolTestSupport::ensureLoaded();
        FileUtils::createDirIfDoesNotExist(dir);
        root = parseText(scene_text, scene_path);
        film_root =
            film_text.empty() ? root : parseText(film_text, FileUtils::join(dir, "film.vrs"));
        render_buffer = new Vestra::RenderBuffer(film_root);
        driver = new VestraDriver(resources, dir, scene_path,
                                  cache.empty() ? FileUtils::join(dir, "cache") : cache,
                                  *render_buffer, data_managers, sink);
    }

    ~Rig()
    {
        driver = nullptr;
        if (sobol_loaded_here)
            freeSobolDirectionNumbers();
    }

    std::optional<int> initialise(std::vector<std::string> options = {})
    {
        options.insert(options.begin(), scene_path);
        options.insert(options.begin(), "vestra");
        // The table alone: the driver's own answer to values a parse would refuse is tested too.
        return driver->initialise(ArgumentParser(options, programOptionTable()));
    }

    void load(ShouldCancelCallback* cancel = nullptr)
    {
        uint64_t change_count = 0;
        driver->loadSceneGraph(*root, change_count, cancel);
    }

    int32_t build(const int32_t* seed = nullptr, ShouldCancelCallback* cancel = nullptr)
    {
        int32_t seed_out = 0;
        driver->buildScene(seed, seed_out, cancel);
        return seed_out;
    }

    // initialise, load and build; "" or the driver's failure.
    std::string run(std::vector<std::string> options = {}, const int32_t* seed = nullptr)
    {
        try
        {
            initialise(options);
            load();
            build(seed);
        }
        catch (const VestraDriverExcep& e)
        {
            return e.what();
        }
        return "";
    }

    // Every printed text, in order.
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        for (const RefPtr<ThreadMessage>& m : sink.ofType<LogMessage>())
            out.push_back(static_cast<LogMessage*>(m.getPointer())->msg);
        return out;
    }

    bool printed(const std::string& line)
    {
        for (const std::string& l : lines())
            if (l == line + "\n")
                return true;
        return false;
    }

    bool sobol_loaded_here;
    std::string scene_path;
    RecordingSink sink;
    RefPtr<DataManagers> data_managers;
    Vestra::Reference<Vestra::SceneNodeRoot> root;
    Vestra::Reference<Vestra::SceneNodeRoot> film_root;
    Vestra::Reference<Vestra::RenderBuffer> render_buffer;
    RefPtr<VestraDriver> driver;
};

} // namespace driverrig
