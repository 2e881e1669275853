// Reads a shipped GPU text through the checksum list, both made of arbitrary bytes: the first
// byte gives the list's length, the list follows, the rest is the file "data/MSMK". Whatever the
// list or the file hold, the read ends in Vestra::Exception or gives the text of a file whose
// SHA-256 the list names for that path, never in a crash.

#include "renderer/gpu/ShippedGPUTexts.h"
#include "foundation/Exception.h"
#include "foundation/FileChecksum.h"
#include "foundation/FileUtils.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

// Made once and removed at exit; never destroyed, so that the removal can still read it.
const std::string& scratchDir()
{
    static const std::string* const dir = []
    {
        std::string templ =
            (std::filesystem::temp_directory_path() / "vestra_fuzz_XXXXXX").string();
        if (!mkdtemp(templ.data()))
            std::abort();
        std::filesystem::create_directories(templ + "/data");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratchDir(), ec);
        });
        return new std::string(templ);
    }();
    return *dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t list_size = size ? data[0] : 0;
    const size_t list_end = std::min(size, 1 + list_size);
    const std::string list(reinterpret_cast<const char*>(data) + (size ? 1 : 0),
                           list_end - (size ? 1 : 0));
    const std::string file(reinterpret_cast<const char*>(data) + list_end, size - list_end);
    const std::string& dir = scratchDir();
    FileUtils::writeEntireFile(dir + "/data/obs_checksums.sha256", list);
    FileUtils::writeEntireFile(dir + "/data/MSMK", file);
    try
    {
        readCheckedResourceFile(dir, "data/MSMK");
    }
    catch (const Vestra::Exception&)
    {
        return 0;
    }
    // Only a listed checksum lets a file through.
    if (list.find(FileChecksum::sha256Hex(file) + "  data/MSMK") == std::string::npos)
        __builtin_trap();
    return 0;
}
