// Unpacks arbitrary bytes as an archive into a private folder. Bad archives must end in
// VestraScenePackerExcep (or the file utilities' error for a folder it cannot use), never in a
// crash, a hang, a file outside the folder or an allocation the archive does not back.

#include "api/files/VestraScenePacker.h"
#include "foundation/FileUtils.h"
#include "fuzz/graphics/FuzzInputFile.h"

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
        std::string templ = "/tmp/vestra_fuzz_unpack_XXXXXX";
        if (!mkdtemp(templ.data()))
            abort();
        path = templ;
    }
    ~FuzzFolder() { FileUtils::deleteDirectoryRecursive(path); }

    std::string path;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzFolder folder;
    const std::string& archive = writeFuzzInput("pvrs", data, size);
    const std::string base = folder.path + "/base";
    try
    {
        FileUtils::createDirIfDoesNotExist(base);
        VestraScenePacker::unpackArchive(archive, base);
        // A second time must find the first folder again or pick a new one, never fail anew.
        VestraScenePacker::unpackArchive(archive, base);
    }
    catch (const VestraScenePackerExcep&)
    {
    }
    catch (const FileUtils::FileUtilsExcep&)
    {
    }
    // Everything an archive may write lies below base; the folder must hold nothing else.
    for (const std::string& name : FileUtils::getFilesInDir(folder.path))
        if (name != "." && name != ".." && name != "base")
            abort();
    FileUtils::deleteDirectoryRecursive(base);
    return 0;
}
