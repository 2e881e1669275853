// Feeds arbitrary bytes to the pure path-text functions and checks the relations
// between them that every caller relies on: an archive entry that passes isPathSafe
// is relative and has no ".." component, directory + separator + file name gives the
// path back, and a friendly file name has only allowed bytes and no separator.

#include "foundation/FileUtils.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

bool isSep(char c)
{
    return c == '/' || c == '\\';
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

std::vector<std::string> splitAtSeparators(const std::string& path)
{
    std::vector<std::string> parts(1);
    for (char c : path)
    {
        if (isSep(c))
            parts.emplace_back();
        else
            parts.back().push_back(c);
    }
    return parts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte chooses where the input is split into two paths for join.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = size == 0 ? 0 : (size_t)data[0] % size;
    const std::string path = input;
    const std::string dir = input.substr(0, cut);
    const std::string rest = input.substr(cut);

    // isPathSafe agrees with its definition.
    bool has_dotdot = false;
    for (const std::string& part : splitAtSeparators(path))
        has_dotdot = has_dotdot || part == "..";
    const bool absolute = path.empty() || isSep(path[0]) || (path.size() >= 2 && path[1] == ':');
    check(FileUtils::isPathSafe(path) == (!absolute && !has_dotdot));

    // Taking a path apart and putting it together again.
    const std::string directory = FileUtils::getDirectory(path);
    const std::string filename = FileUtils::getFilename(path);
    if (directory.size() + filename.size() == path.size())
    {
        check(directory.empty() && filename == path);
    }
    else
    {
        check(directory.size() + 1 + filename.size() == path.size());
        check(isSep(path[directory.size()]));
        check(path.compare(0, directory.size(), directory) == 0);
    }
    for (char c : filename)
        check(!isSep(c));

    const std::vector<std::string> components = FileUtils::getDirectoryComponents(path);
    std::string rebuilt;
    for (const std::string& component : components)
    {
        for (char c : component)
            check(!isSep(c));
        rebuilt += component + "/";
    }
    check(rebuilt + filename == FileUtils::toPlatformSlashes(path));

    // join keeps both halves and adds at most one separator.
    const std::string joined = FileUtils::join(dir, rest);
    check(joined == rest || joined == dir + "/" + rest);
    check(FileUtils::getFilename(FileUtils::join(dir, filename)) == filename);

    const std::string friendly = FileUtils::makeOSFriendlyFilename(path);
    check(friendly.size() >= path.size() && friendly.size() <= path.size() * 5);
    for (char c : friendly)
    {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '(' || c == ')' || c == ' ' ||
                             c == '-' || c == '.' || c == '_';
        check(allowed);
    }
    check(FileUtils::getFilename(friendly) == friendly);
    return 0;
}
