// Scene files and material files from any source. Each input is written to one private temp
// file and read as a scene file and as a material file; a text after a line holding only
// "--settings" is handed over as the settings text. Bad input must end in SceneParserExcep.

#include "api/scene/SceneNodeRoot.h"
#include "api/parser/SceneParser.h"
#include "fuzz/SceneFuzzDirectory.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

const SceneFuzzDirectory& fuzzDirectory()
{
    static const SceneFuzzDirectory d("vestra_fuzz_scene");
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const SceneFuzzDirectory& d = fuzzDirectory();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string marker = "\n--settings\n";
    const size_t split = input.find(marker);
    const std::string scene = split == std::string::npos ? input : input.substr(0, split);
    const std::string settings =
        split == std::string::npos ? std::string() : input.substr(split + marker.size());
    SceneFuzzDirectory::writeFile(d.scene_path, scene);

    Vestra::SceneDirectories dirs;
    dirs.scene_directory = Vestra::String(d.dir);
    dirs.settings_directory = Vestra::String(d.dir);
    try
    {
        Vestra::SceneParser parser;
        Vestra::SceneNodeRootRef root =
            parser.parseSceneFile(Vestra::String(d.scene_path), dirs, Vestra::String(settings));
        if (root->getRenderSettings().isNull() || root->getBackgroundSettings().isNull())
            abort();
    }
    catch (const SceneParserExcep&)
    {
    }
    try
    {
        Vestra::SceneParser parser;
        Vestra::Vector<Vestra::SceneNodeRef> nodes;
        parser.parseSceneData(Vestra::String(d.scene_path), nodes, dirs);
    }
    catch (const SceneParserExcep&)
    {
    }
    return 0;
}
