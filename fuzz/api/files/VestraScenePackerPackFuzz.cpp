// Packs arbitrary bytes as a scene file that sits in a private folder beside a texture
// "a.png", a mesh "m.vrmesh" and an included scene "inc.vrs". Bad scenes must end in
// VestraScenePackerExcep, never in a crash, endless recursion, or a file left behind in the
// archive's folder.

#include "api/files/VestraScenePacker.h"
#include "foundation/FileUtils.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

struct FuzzFolder
{
    FuzzFolder()
    {
        std::string templ = "/tmp/vestra_fuzz_pack_XXXXXX";
        if (!mkdtemp(templ.data()))
            abort();
        path = templ;
        FileUtils::createDir(path + "/out");
        FileUtils::writeEntireFile(path + "/a.png", std::string("not really a PNG"));
        FileUtils::writeEntireFile(path + "/m.vrmesh", std::string("VRMS"));
        FileUtils::writeEntireFile(
            path + "/inc.vrs",
            std::string("<scene><material><texture><path>a.png</path></texture></material>"
                        "</scene>"));
    }
    ~FuzzFolder() { FileUtils::deleteDirectoryRecursive(path); }

    std::string path;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzFolder folder;
    const std::string scene = folder.path + "/scene.vrs";
    FileUtils::writeEntireFile(scene, std::string(reinterpret_cast<const char*>(data), size));
    const std::string archive = folder.path + "/out/scene.pvrs";
    try
    {
        VestraScenePacker::packScene(scene, archive, nullptr);
    }
    catch (const VestraScenePackerExcep&)
    {
    }
    for (const std::string& name : FileUtils::getFilesInDir(folder.path + "/out"))
        if (name != "." && name != ".." && name != "scene.pvrs")
            abort();
    unlink(archive.c_str());
    return 0;
}
