// Scene files and material files from any source. Each input is written to one private temp
// file and read as a scene file and as a material file; a text after a line holding only
// "--settings" is handed over as the settings text. Bad input must end in SceneParserExcep.

#include "api/scene/SceneNodeRoot.h"
#include "api/parser/SceneParser.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

// A directory holding the input file and an inifile.xml without settings; made on first use
// and removed when the process ends.
struct FuzzDirectory
{
    FuzzDirectory()
    {
        char templ[] = "/tmp/vestra_fuzz_scene_XXXXXX";
        if (mkdtemp(templ) == nullptr)
            abort();
        dir = templ;
        scene_path = dir + "/scene.vrs";
        ini_path = dir + "/inifile.xml";
        writeFile(ini_path, "<config><renderer_settings/></config>");
    }
    ~FuzzDirectory()
    {
        unlink(scene_path.c_str());
        unlink(ini_path.c_str());
        rmdir(dir.c_str());
    }

    static void writeFile(const std::string& path, const std::string& data)
    {
        FILE* f = fopen(path.c_str(), "wb");
        if (!f || (!data.empty() && fwrite(data.data(), 1, data.size(), f) != data.size()) ||
            fclose(f) != 0)
            abort();
    }

    std::string dir;
    std::string scene_path;
    std::string ini_path;
};

const FuzzDirectory& fuzzDirectory()
{
    static const FuzzDirectory d;
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzDirectory& d = fuzzDirectory();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string marker = "\n--settings\n";
    const size_t split = input.find(marker);
    const std::string scene = split == std::string::npos ? input : input.substr(0, split);
    const std::string settings =
        split == std::string::npos ? std::string() : input.substr(split + marker.size());
    FuzzDirectory::writeFile(d.scene_path, scene);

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
