#pragma once

// What the GPU renderer's tests share: a resources directory with the stand-in kernel texts of
// tests/data/gpu beside the shipped GPU texts.

#include "tests/foundation/ExternalTool.h"

#include "sorrel/vm/VMConstructionArgs.h"

#include <map>
#include <string>


namespace GPUSceneTest
{

// A scratch resources directory: the files of "data/obs" are the build's (links), "data/OPT", "data/MSMK" and
// "data/MSMKS" are the stand-ins of tests/data/gpu ("$name" marks hashed, scrambled), and
// "data/obs_checksums.sha256" lists the build's files and the stand-ins.
class FixtureResources
{
public:
    FixtureResources();

    const std::string& dir() const { return scratch.path(); }
    // Replaces a stand-in (path "data/MSMK", ...) by text, scrambled, keeping its listed
    // checksum unless relist.
    void replaceText(const std::string& path, const std::string& text, bool relist = true);
    // Replaces the build's resource of that logical name by text, scrambled and listed.
    void replaceObsText(const std::string& logical_name, const std::string& text);
    // Replaces it by bytes as they stand (not scrambled), listed.
    void replaceObsBytes(const std::string& logical_name, const std::string& bytes);
    // Takes the stand-in's line out of the checksum list.
    void unlist(const std::string& path);

private:
    void writeText(const std::string& path, const std::string& text);
    void writeBytes(const std::string& path, const std::string& bytes);
    void writeChecksums();

    ExternalTool::ScratchDir scratch;
    std::string build_checksums;
    std::map<std::string, std::string> fixture_checksums; // by path
};

// The bytes as lower-case hexadecimal.
std::string hex(const void* data, size_t size);

// The output of python3 running script; std::runtime_error with it on a non-zero exit.
std::string runPython(const std::string& script);

} // namespace GPUSceneTest
