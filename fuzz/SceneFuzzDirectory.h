#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// A private directory for harnesses that read scene files from disk: it holds the input file
// (scene.vrs) and an inifile.xml without settings. Made on first use and removed when the
// process ends.
struct SceneFuzzDirectory
{
    explicit SceneFuzzDirectory(const char* name_prefix)
    {
        std::string templ = std::string("/tmp/") + name_prefix + "_XXXXXX";
        if (mkdtemp(&templ[0]) == nullptr)
            abort();
        dir = templ;
        scene_path = dir + "/scene.vrs";
        ini_path = dir + "/inifile.xml";
        writeFile(ini_path, "<config><renderer_settings/></config>");
    }
    ~SceneFuzzDirectory()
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
