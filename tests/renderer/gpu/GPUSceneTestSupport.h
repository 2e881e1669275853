#pragma once

// What the GPU renderer's tests share: a scratch resources directory with the build's shipped
// GPU texts, whose kernel texts a test may replace.

#include "tests/foundation/ExternalTool.h"

#include "sorrel/vm/VMConstructionArgs.h"

#include <map>
#include <set>
#include <string>


namespace GPUSceneTest
{

// A scratch resources directory: the files of "data/obs" and the kernel texts "data/OPT",
// "data/MSMK" and "data/MSMKS" are the build's (links), and "data/obs_checksums.sha256" lists
// them and the texts a test replaced.
class FixtureResources
{
public:
    FixtureResources();

    const std::string& dir() const { return scratch.path(); }
    // Replaces a kernel text (path "data/MSMK", ...) by text, scrambled, keeping its listed
    // checksum unless relist.
    void replaceText(const std::string& path, const std::string& text, bool relist = true);
    // Replaces the build's resource of that logical name by text, scrambled and listed.
    void replaceObsText(const std::string& logical_name, const std::string& text);
    // Replaces it by bytes as they stand (not scrambled), listed.
    void replaceObsBytes(const std::string& logical_name, const std::string& bytes);
    // Takes the replaced text's line out of the checksum list.
    void unlist(const std::string& path);

private:
    void writeText(const std::string& path, const std::string& text);
    void writeBytes(const std::string& path, const std::string& bytes);
    void writeChecksums();

    ExternalTool::ScratchDir scratch;
    std::string build_checksums;
    std::map<std::string, std::string> fixture_checksums; // by path
    std::set<std::string> unlisted;
};

// The bytes as lower-case hexadecimal.
std::string hex(const void* data, size_t size);

// The output of python3 running script; std::runtime_error with it on a non-zero exit.
std::string runPython(const std::string& script);

} // namespace GPUSceneTest
