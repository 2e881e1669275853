#pragma once

// Preview scenes for the tests of the material previews, written into a resources folder of the
// test's own: a sphere wearing the material "previewmaterial" before a camera, lit by a uniform
// environment, rendered with one thread by plain path tracing; and the engine objects a preview
// manager needs (a library context and a data manager).

#include "api/host/Reference.h"
#include "host/DataManager.h"
#include "host/VestraContext.h"

#include <string>

namespace guitest
{

struct PreviewSceneText
{
    // Empty: no metadata element.
    std::string scene_name;
    std::string material_name = "previewmaterial";
    // Without it the scene has no light at all (and the sphere's material emits nothing).
    bool light = true;
    bool camera = true;
    bool tone_mapping = true;
    int threads = 1;

    std::string text() const;
};

// Writes the scene as resources/data/preview_scenes/<folder>/<file>, and the installed
// inifile.xml into the resources folder when it has none; returns the path.
std::string writePreviewScene(const std::string& resources, const std::string& folder,
                              const std::string& file, const PreviewSceneText& scene);

// A context initialised on the resources folder (that of the build tree for an empty one) with
// its library started, and a data manager on it; the library is shut down when the engine goes.
struct PreviewEngine
{
    explicit PreviewEngine(const std::string& app_data_dir,
                           const std::string& resources_dir = std::string());
    ~PreviewEngine();
    PreviewEngine(const PreviewEngine&) = delete;
    PreviewEngine& operator=(const PreviewEngine&) = delete;

    Vestra::Reference<Vestra::VestraContext> context;
    Vestra::Reference<Vestra::DataManager> data_manager;
    bool library_started = false;
    // Why the context or the library did not start; empty when both did.
    std::string error;
};

} // namespace guitest
