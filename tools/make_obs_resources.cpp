// Writes the scrambled resource texts of the GPU programs below a resource directory, from the
// plain texts in the repository, and a checksum list of what it wrote.
//
// Usage: vestra-make-obs-resources RESOURCE_DIR CHECKSUM_LIST ENTRY...
//   obs:SOURCE            the text of SOURCE, as "data/obs/" + the hexadecimal hash of its file
//                         name (what loadObsResource reads)
//   obs-marked:SOURCE     the same, with every "$name" replaced by hashedName(name)
//   fixed:SOURCE=PATH     the text scrambled at PATH below RESOURCE_DIR (e.g. "data/OPT")
//   fixed-marked:SOURCE=PATH
//
// Beside the texts it writes the resource "shipped_hashed_names.txt": every marked name of the
// texts, one per line. The checksum list holds one line per file written, "<SHA-256 hex>  <path below RESOURCE_DIR>",
// as sha256sum -c reads it from RESOURCE_DIR. Two marked names with one hashed form, or two
// entries that land on one file, stop the tool with exit status 1 and nothing is written. The
// same inputs give the same bytes.

#include "foundation/Exception.h"
#include "foundation/FileChecksum.h"
#include "foundation/FileUtils.h"
#include "foundation/StringScrambler.h"
#include "renderer/shaders/ObsResources.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

struct Output
{
    std::string relative_path;
    std::string bytes;
};

std::string scrambledBytes(const std::string& text)
{
    const std::vector<uint32_t> words = StringScrambler::scramble(text);
    std::string bytes(words.size() * 4, '\0');
    std::memcpy(&bytes[0], words.data(), bytes.size()); // little-endian hosts only
    return bytes;
}

int run(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr,
                     "Usage: vestra-make-obs-resources RESOURCE_DIR CHECKSUM_LIST ENTRY...\n");
        return 2;
    }
    const std::string resource_dir = argv[1];
    const std::string checksum_list = argv[2];
    std::map<std::string, std::string> seen_names;
    std::map<std::string, std::string> source_of_output;
    std::vector<Output> outputs;
    for (int a = 3; a < argc; ++a)
    {
        const std::string entry = argv[a];
        const size_t colon = entry.find(':');
        if (colon == std::string::npos)
            throw Vestra::Exception("Entry without kind: '" + entry + "'");
        const std::string kind = entry.substr(0, colon);
        std::string source = entry.substr(colon + 1);
        std::string path;
        const bool marked = kind == "obs-marked" || kind == "fixed-marked";
        if (kind == "obs" || kind == "obs-marked")
            path = obsResourcePath("", source).substr(1); // "data/obs/<hex>"
        else if (kind == "fixed" || kind == "fixed-marked")
        {
            const size_t eq = source.rfind('=');
            if (eq == std::string::npos)
                throw Vestra::Exception("Entry without destination: '" + entry + "'");
            path = source.substr(eq + 1);
            source = source.substr(0, eq);
        }
        else
            throw Vestra::Exception("Unknown entry kind '" + kind + "'");
        const auto placed = source_of_output.emplace(path, source);
        if (!placed.second)
            throw Vestra::Exception("'" + source + "' and '" + placed.first->second +
                                    "' would both be written to " + path);
        std::string text;
        FileUtils::readEntireFile(source, text);
        if (marked)
            text = expandHashedNameMarks(text, seen_names);
        outputs.push_back(Output{path, scrambledBytes(text)});
    }

    // The marked names of all the texts, so that the program can refuse a generated identifier
    // that meets one of them in its hashed form.
    if (!seen_names.empty())
    {
        std::string names;
        for (const auto& entry : seen_names)
            names += entry.second + "\n";
        const std::string path = obsResourcePath("", shipped_hashed_names_resource).substr(1);
        if (!source_of_output.emplace(path, shipped_hashed_names_resource).second)
            throw Vestra::Exception(std::string("A text would be written over the name list ") +
                                    path);
        outputs.push_back(Output{path, scrambledBytes(names)});
    }

    std::string list;
    for (const Output& out : outputs)
    {
        const std::string full = FileUtils::join(resource_dir, out.relative_path);
        FileUtils::createDirsForPath(full);
        FileUtils::writeEntireFile(full, out.bytes);
        list += FileChecksum::sha256Hex(out.bytes) + "  " + out.relative_path + "\n";
    }
    FileUtils::writeEntireFile(checksum_list, list);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try
    {
        return run(argc, argv);
    }
    catch (const Vestra::Exception& e)
    {
        std::fprintf(stderr, "vestra-make-obs-resources: %s\n", e.what().c_str());
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        std::fprintf(stderr, "vestra-make-obs-resources: %s\n", e.what().c_str());
    }
    return 1;
}
