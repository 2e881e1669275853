/*
 * Reads resource texts from disk and hands them out only once their SHA-256 agrees with a checksum
 * list. Both loaders end in checkedText, which reads the file, looks up its path through
 * listedChecksum, compares the digests and only then decodes. The list is read afresh for each
 * load, so no state is kept between calls. registerShippedHashedNames fetches its name list by the
 * same route and feeds it to the renamer line by line.
 */
#include "renderer/gpu/ShippedGPUTexts.h"

#include "renderer/shaders/IdentifierRenamer.h"
#include "renderer/shaders/ObsResources.h"
#include "foundation/Exception.h"
#include "foundation/FileChecksum.h"
#include "foundation/FileUtils.h"

namespace
{

const char* const checksum_list_name = "data/obs_checksums.sha256";

// The checksum the list gives the relative path, or "" when it names none.
std::string listedChecksum(const std::string& resources_dir, const std::string& relative_path)
{
    std::string list;
    try
    {
        FileUtils::readEntireFile(FileUtils::join(resources_dir, checksum_list_name), list);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw Vestra::Exception(e.what());
    }
    size_t start = 0;
    while (start < list.size())
    {
        size_t end = list.find('\n', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string line = list.substr(start, end - start);
        // A last line without a newline ends the loop too: for "ab\ncd", end becomes 5 and start
        // 6, past the size.
        start = end + 1;
        // All that follows the first double space must equal the path, so "data/a" does not match
        // an entry for "data/ab".
        const size_t sep = line.find("  ");
        if (sep != std::string::npos && line.compare(sep + 2, std::string::npos, relative_path) == 0)
            return line.substr(0, sep);
    }
    return "";
}

std::string checkedText(const std::string& resources_dir, const std::string& relative_path,
                        const std::string& name)
{
    const std::string path = FileUtils::join(resources_dir, relative_path);
    std::string bytes;
    try
    {
        FileUtils::readEntireFile(path, bytes);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw Vestra::Exception(e.what());
    }
    const std::string expected = listedChecksum(resources_dir, relative_path);
    const std::string what = "GPU resource '" + name + "' (" + relative_path + ")";
    if (expected.empty())
        throw Vestra::Exception(what + " is not in " + checksum_list_name + ".");
    // The digest covers the stored bytes, before decoding, and is compared as text, so the case of
    // the hex digits matters.
    if (FileChecksum::sha256Hex(bytes) != expected)
        throw Vestra::Exception(what + " is damaged: its checksum does not match " +
                                checksum_list_name + ".");
    return decodeObsResource(bytes, name);
}

} // namespace

std::string readCheckedResourceFile(const std::string& resources_dir,
                                    const std::string& relative_path)
{
    return checkedText(resources_dir, relative_path, relative_path);
}

std::string loadCheckedObsResource(const std::string& resources_dir,
                                   const std::string& logical_name)
{
    // obsResourcePath joins with "/": the part below the directory is what the list names.
    const std::string full = obsResourcePath("", logical_name);
    // The empty directory leaves a leading "/", which substr(1) drops because listed paths have
    // none.
    return checkedText(resources_dir, full.substr(1), logical_name);
}

void registerShippedHashedNames(const std::string& resources_dir, const IdentifierRenamer& renamer)
{
    const std::string names = loadCheckedObsResource(resources_dir, shipped_hashed_names_resource);
    size_t start = 0;
    while (start < names.size())
    {
        size_t end = names.find('\n', start);
        if (end == std::string::npos)
            end = names.size();
        // Empty lines are skipped, so the renamer is not given an empty name.
        if (end > start)
            renamer.rename(names.substr(start, end - start));
        start = end + 1;
    }
}
