/*
 * Builds a throwaway resources directory made mostly of links to the build's files, and swaps
 * single files for test content. A replacement takes the place of its link and, unless the old
 * checksum is to stay, is hashed. The checksum list is then rewritten from the build's list and
 * two records the fixture keeps: hashes of replaced files and paths held off the list. Changes
 * therefore add up over a fixture's life.
 */
#include "tests/renderer/gpu/GPUSceneTestSupport.h"

#include "tests/renderer/shaders/GPUCodeSupport.h"
#include "renderer/shaders/HashedName.h"
#include "renderer/shaders/IdentifierRenamer.h"
#include "renderer/shaders/MaterialOpenCLTypes.h"
#include "renderer/shaders/ObsResources.h"
#include "renderer/shaders/ShaderRewriting.h"
#include "renderer/shaders/VSLBuiltIns.h"
#include "foundation/FileChecksum.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringScrambler.h"
#include "sorrel/types/AggregateTypes.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <vector>

namespace GPUSceneTest
{

namespace
{

std::string scrambled(const std::string& text)
{
    // The words are copied in the machine's byte order, four bytes each, so the result's length is
    // a multiple of four whatever the text's length.
    const std::vector<uint32_t> words = StringScrambler::scramble(text);
    std::string bytes(words.size() * 4, '\0');
    std::memcpy(&bytes[0], words.data(), bytes.size());
    return bytes;
}

} // namespace

FixtureResources::FixtureResources()
{
    const std::string resources = PlatformUtils::getResourceDirectoryPath();
    std::filesystem::create_directories(dir() + "/data/obs");
    for (const auto& entry : std::filesystem::directory_iterator(resources + "/data/obs"))
        std::filesystem::create_symlink(entry.path(),
                                        dir() + "/data/obs/" + entry.path().filename().string());
    // Kept in memory because each writeChecksums filters this copy, not the list it wrote last.
    FileUtils::readEntireFile(resources + "/data/obs_checksums.sha256", build_checksums);
    // The path tracer's kernel texts as the build staged them.
    for (const char* path : {"data/OPT", "data/MSMK", "data/MSMKS"})
        std::filesystem::create_symlink(resources + "/" + path, dir() + "/" + path);
    writeChecksums();
}

void FixtureResources::writeText(const std::string& path, const std::string& text)
{
    writeBytes(path, scrambled(text));
}

// The link has to go before the write, which would otherwise follow it and overwrite the build's
// file.
void FixtureResources::writeBytes(const std::string& path, const std::string& bytes)
{
    std::filesystem::remove(dir() + "/" + path); // a link to the build's file
    FileUtils::writeEntireFile(dir() + "/" + path, bytes);
    fixture_checksums[path] = FileChecksum::sha256Hex(bytes);
}

void FixtureResources::writeChecksums()
{
    // The build's lines, less those of the files replaced here.
    std::string list;
    size_t start = 0;
    while (start < build_checksums.size())
    {
        size_t end = build_checksums.find('\n', start);
        // A last line without a line end still counts.
        if (end == std::string::npos)
            end = build_checksums.size();
        const std::string line = build_checksums.substr(start, end - start);
        start = end + 1;
        // For "ab12  data/MSMK" the separator is at 4 and the path starts at 6. A line without two
        // spaces is kept as it is.
        const size_t sep = line.find("  ");
        if (sep == std::string::npos || (fixture_checksums.count(line.substr(sep + 2)) == 0 &&
                                         unlisted.count(line.substr(sep + 2)) == 0))
            list += line + "\n";
    }
    for (const auto& entry : fixture_checksums)
        list += entry.second + "  " + entry.first + "\n";
    FileUtils::writeEntireFile(dir() + "/data/obs_checksums.sha256", list);
}

void FixtureResources::replaceText(const std::string& path, const std::string& text, bool relist)
{
    if (relist)
        writeText(path, text);
    else
    {
        // No hash is recorded here, so the path keeps the line it had, and a changed text no
        // longer matches it.
        std::filesystem::remove(dir() + "/" + path); // a link to the build's file
        FileUtils::writeEntireFile(dir() + "/" + path, scrambled(text));
    }
    writeChecksums();
}

void FixtureResources::replaceObsText(const std::string& logical_name, const std::string& text)
{
    // With an empty directory the path starts with a separator; dropping it gives the relative
    // form that the list uses and that writeBytes joins to dir().
    writeText(obsResourcePath("", logical_name).substr(1), text);
    writeChecksums();
}

void FixtureResources::replaceObsBytes(const std::string& logical_name, const std::string& bytes)
{
    writeBytes(obsResourcePath("", logical_name).substr(1), bytes);
    writeChecksums();
}

void FixtureResources::unlist(const std::string& path)
{
    // Erasing drops the fixture's own line, while the unlisted entry holds back the build's line,
    // which would otherwise come back.
    fixture_checksums.erase(path);
    unlisted.insert(path);
    writeChecksums();
}

std::string hex(const void* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    // Unsigned bytes keep both digit indices within 0 to 15.
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::string s;
    for (size_t i = 0; i < size; ++i)
    {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string runPython(const std::string& script)
{
    // Lives until the function returns, so the script exists while python3 runs.
    ExternalTool::ScratchDir dir;
    const std::string file = dir.write("script.py", script);
    const ExternalTool::Result r = ExternalTool::run("/usr/bin/python3 '" + file + "' 2>&1");
    if (r.exit_status != 0)
        throw std::runtime_error("python3 failed: " + r.output);
    return r.output;
}

} // namespace GPUSceneTest
